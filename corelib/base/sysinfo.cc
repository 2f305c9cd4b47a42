// Host and system words, the system identifier and the user's login name.
#include "kvbase/sysinfo.h"

char *SysInfoNodeName(char *buffer) { buffer[0] = '\0'; return buffer; }
char *SysInfoUpperNodeName(char *buffer) { buffer[0] = '\0'; return buffer; }
char *SysInfoSysName(char *buffer) { buffer[0] = '\0'; return buffer; }
char *SysInfoRelease(char *buffer) { buffer[0] = '\0'; return buffer; }
char *SysInfoMachine(char *buffer) { buffer[0] = '\0'; return buffer; }
int SysInfoSystemId(char *buffer, int) { buffer[0] = '\0'; return 0; }
int process_username(char *buffer) { buffer[0] = '\0'; return STS_SS_ABORT; }
char *kvs_getusername(char *, const char *) { return nullptr; }
char *kvs_getuserpwd(const char *, char *, int) { return nullptr; }
int kvs_process_sleep(int) { return 1; }
int kvs_process_usleep(int, int) { return 1; }
KvStatus kvs_open_directory(const char *, kvs_dirlist **) { return STS_SS_ABORT; }
KvStatus kvs_read_directory(kvs_dirlist *, kvs_dirent **) { return STS_SS_ABORT; }
KvStatus kvs_close_directory(kvs_dirlist *) { return STS_SS_ABORT; }
KvStatus kvs_create_directory(char *) { return STS_SS_ABORT; }
pstat *pstat_init(pstat *record) { return record; }
int pstat_time(const pstat *, kvs_interval *, kvs_interval *) { return 1; }
void pstat_free(pstat *) {}
