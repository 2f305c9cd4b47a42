// File tools: names and paths, file operations, whole-file I/O and back-ups.
#include "kvbase/filetools.h"

int ft_validname(const char *, int *) { return 0; }
KvStatus ft_buildfilename(const char *, const char *, char *) { return STS_SS_ABORT; }
KvStatus ft_buildcompletename(const char *, const char *, const char *, char *) { return STS_SS_ABORT; }
KvStatus ft_getfilename(const char *, char *) { return STS_SS_ABORT; }
KvStatus ft_getpathname(const char *, char *) { return STS_SS_ABORT; }
KvStatus ft_getfilextension(const char *, char *) { return STS_SS_ABORT; }
int ft_filexists(const char *) { return 0; }
int ft_isadirectory(const char *) { return 0; }
KvStatus ft_getfileinfo(const char *, ft_fileinfo *) { return STS_SS_ABORT; }
KvStatus ft_chmod(const char *, int) { return STS_SS_ABORT; }
KvStatus ft_deletefile(const char *) { return STS_SS_ABORT; }
KvStatus ft_renamefile(const char *, const char *) { return STS_SS_ABORT; }
KvStatus ft_copyfile(const char *, const char *, int, int) { return STS_SS_ABORT; }
KvStatus ft_readfile(const char *, int, char **, size_t *) { return STS_SS_ABORT; }
KvStatus ft_savefile(const char *, int, const void *, size_t) { return STS_SS_ABORT; }
KvStatus ft_newversions(const char *, int) { return STS_SS_ABORT; }
KvStatus ft_open_file(const char *, int, int, int, int *) { return STS_SS_ABORT; }
KvStatus ft_write_file_datachunk(int, uint64_t, size_t, const void *, size_t *) { return STS_SS_ABORT; }
KvStatus ft_read_file_datachunk(int, uint64_t, size_t, void *, size_t *) { return STS_SS_ABORT; }
int ft_close_file(int) { return 0; }
KvStatus ft_search_init(const char *, const char *, ft_search *) { return STS_SS_ABORT; }
KvStatus ft_search_pattern(ft_search *, char *) { return STS_SS_ABORT; }
int ft_search_free(ft_search *) { return 1; }
KvStatus ft_fs_freesize(const char *, uint64_t *) { return STS_SS_ABORT; }
KvStatus ft_part_size(const char *, uint64_t *) { return STS_SS_ABORT; }
