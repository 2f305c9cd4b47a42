/* Administration routines of the Java administration back end and the database
 * administration tool: the installation's directories and database files on this host,
 * the server-management service, administration connections and the database list,
 * and the ADM message facility.
 *
 * Every routine returns a status (odd = success) or the plain value its comment gives.
 * Database names are checked before they reach a path, a request or a connection:
 * 1 to 12 letters and digits (kvsadm_check_dbname).
 *
 * Threading: the routines keep process-wide state (directories, credentials, current
 * names, scan states, one expansion buffer) and serve one thread at a time; the natives
 * take one lock around each call. */
#ifndef KVSADM_KVSADM_H
#define KVSADM_KVSADM_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/llist.h"
#include "kvbase/status.h"
#include "kvrpc/rpc.h"

#define KVFAC KV_NUMBERS_FAC
#define KVMSG KV_NUMBERS_MSG
#define KVMSG_RESERVED KV_NUMBERS_RESERVED
enum {
#include "kvsadm/adm.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

#define KVFAC KV_CODES_FAC
#define KVMSG KV_CODES_MSG
#define KVMSG_RESERVED KV_CODES_RESERVED
KV_STS_ENUM{
#include "kvsadm/adm.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

/* Room of the routines' path buffers, terminator included. */
#define KVSADM_PATH_SIZE 256
/* Longest database name, and longest stored user name or password. */
#define KVSADM_DBNAME_MAX 12
#define KVSADM_CREDENTIAL_MAX 31

/* What kvsadm_cfg_file_info reports of a configuration file. */
typedef struct kvsadm_file_info {
  char created[32];  /* creation (birth, else modification) date, "%D-%b-%Y" */
  int32_t blocks;    /* size / 512 + 1 */
  uint32_t user;     /* owner id */
  uint32_t group;    /* group id */
  int32_t access;    /* 1 when the process may write the file */
  char owner[8];     /* "Admin." */
} kvsadm_file_info;

/* One database of kvsadm_db_list, an element of a list with a sentinel. */
typedef struct kvsadm_db_entry {
  llist_node links;
  char name[32];    /* at most 31 characters */
  int32_t state;    /* 1 online, 2 offline */
  int32_t access;   /* access flag of its configuration file */
  char access_text[8];
  char created[32];
  char owner[8];
} kvsadm_db_entry;

KV_BEGIN_C

/* The ADM facility record, and a status's formatted message (as sts_msg gives it, without
 * the leading dash) into text (KV_STS_MSG_SIZE bytes):
 * ADM codes from the record, every other code from the core library's table. */
KV_EXPORT const sts_facility* kvsadm_facility(void);
KV_EXPORT char* kvsadm_status_text(KvStatus status, char* text);

/* 1 for a name of 1 to 12 letters and digits; DBNAMETOOLONG over 12; else
 * INVDATABASENAME (null, empty, or any other character). */
KV_EXPORT KvStatus kvsadm_check_dbname(const char* name);

/* Directories: the settings KORVANE_HOME, KORVANE_CFG and KORVANE_LOG (environment, then
 * the settings store), kept once found; none when unset. */
KV_EXPORT const char* kvsadm_home_dir(void);
KV_EXPORT const char* kvsadm_cfg_dir(void);
KV_EXPORT const char* kvsadm_log_dir(void);
KV_EXPORT KvStatus kvsadm_set_cfg_dir(const char* home);
KV_EXPORT KvStatus kvsadm_set_log_dir(const char* home);
KV_EXPORT int kvsadm_init_dirs(void);

/* "(R/W)" for flag 1, else "(R)", copied into text; returns text. */
KV_EXPORT char* kvsadm_access_text(int flag, char* text);
/* 1, or FILEOPERFAIL when the file's status cannot be read. */
KV_EXPORT KvStatus kvsadm_cfg_file_info(const char* path, kvsadm_file_info* info);

/* File scans, one per family. Each call gives the complete path of the next file of the
 * family (into path, KVSADM_PATH_SIZE bytes) or null at the end. A call for another
 * database or directory than the open scan's starts a new scan. Names are matched
 * whole: "<db>.log*", "<db>.bjl*", "<db>_*_*.bak" (the name taken literally). */
KV_EXPORT char* kvsadm_cfg_file_next(char* path);
KV_EXPORT char* kvsadm_log_file_next(const char* db, char* path);
KV_EXPORT char* kvsadm_journal_file_next(const char* db, char* path);
KV_EXPORT char* kvsadm_backup_file_next(const char* directory, const char* db, char* path);
/* Closes every open scan. */
KV_EXPORT void kvsadm_search_reset(void);

/* 1 (also for a missing file and for a device under /dev/, which is never deleted), or
 * DELETEFAIL. */
KV_EXPORT KvStatus kvsadm_delete_file(const char* path);
/* Deletes <KORVANE_CFG>/<db>.cfg once; 1 when it is gone, else DELETEFAIL. */
KV_EXPORT KvStatus kvsadm_remove_config(const char* db);
/* 1, NOFILE, OPNOSPACE, INVALCOPY or FILEOPERFAIL. */
KV_EXPORT KvStatus kvsadm_copy_file(const char* source, const char* target);
KV_EXPORT KvStatus kvsadm_copy_named_file(const char* directory, const char* name, const char* compare,
                                          const char* new_name);
/* 1 when the database's configuration file exists, else NOFILE. */
KV_EXPORT KvStatus kvsadm_config_exists(const char* db);
KV_EXPORT const char* kvsadm_defaults_path(void);
KV_EXPORT KvStatus kvsadm_read_config(const char* db);
/* path with its $VAR components expanded, in a shared buffer (valid until the next
 * expansion); null when it does not fit. */
KV_EXPORT const char* kvsadm_file_path(const char* path);
KV_EXPORT KvStatus kvsadm_bind_silo(const char* db, const char* path);
KV_EXPORT KvStatus kvsadm_unbind_silo(const char* path);
/* 1 when the database named by the configuration file name has a data file on this host. */
KV_EXPORT int kvsadm_db_has_local_silo(const char* cfg_name);
/* The number of the database's data files (mirrors included) that exist, or the status
 * NODATABASEDEL when its configuration cannot be read. */
KV_EXPORT int32_t kvsadm_count_silo_files(const char* db);
/* 1, DBNAMETOOLONG, INVDATABASENAME, NODATABASECOPY or OPNOSPACE. A copy that fails
 * removes what it made. */
KV_EXPORT KvStatus kvsadm_copy_database(const char* db, const char* new_db);
/* 1, or NODATABASEDEL. */
KV_EXPORT KvStatus kvsadm_remove_database(const char* db);

/* Lists of kvsadm_db_entry with a sentinel. */
KV_EXPORT void kvsadm_list_free(llist_node* list);
KV_EXPORT llist_node* kvsadm_list_item(llist_node* list, int position);

/* Stored credentials: at most 31 characters each. A longer user name is refused (KVS
 * INVUSERNAMELEN), a longer password too (KVS INVPASSWDLEN); nothing is stored then. Empty
 * or null stores none. */
KV_EXPORT KvStatus kvsadm_set_user(const char* user, const char* password);
KV_EXPORT const char* kvsadm_user(void);
KV_EXPORT const char* kvsadm_password(void);
KV_EXPORT void kvsadm_set_current_db(const char* db);
KV_EXPORT const char* kvsadm_current_db(void);
KV_EXPORT void kvsadm_set_current_node(const char* node);
KV_EXPORT const char* kvsadm_current_node(void);

/* Administration connections to a database of this host. */
KV_EXPORT KvStatus kvsadm_connect(kvs_rpc_connection** handle, const char* db, const char* client,
                                  uint32_t port_size, int install_handler);
KV_EXPORT KvStatus kvsadm_connect_oper(kvs_rpc_connection** handle, const char* db);
KV_EXPORT KvStatus kvsadm_connect_mon(kvs_rpc_connection** handle, const char* db);
KV_EXPORT KvStatus kvsadm_connect_oos(kvs_rpc_connection** handle, const char* db);
/* Closes a connection after an operation unless the status says it is lost already. */
KV_EXPORT void kvsadm_disconnect(kvs_rpc_connection* handle, KvStatus status);

/* Server-management requests and waits. */
KV_EXPORT KvStatus kvsadm_kvsm_request(const char* db, const char* action, int wait);
KV_EXPORT KvStatus kvsadm_wait_server(const char* db);
KV_EXPORT KvStatus kvsadm_start_db(const char* db, int wait);
KV_EXPORT KvStatus kvsadm_init_db(const char* db, int wait);
KV_EXPORT KvStatus kvsadm_preinit_db(const char* db, int wait);
KV_EXPORT KvStatus kvsadm_stop_db(const char* db, int force, int wait);
KV_EXPORT KvStatus kvsadm_wait_server_gone(const char* db);
KV_EXPORT int kvsadm_db_preinited(const char* db);
KV_EXPORT KvStatus kvsadm_server_info(const char* db, void* info40);
/* The databases of this host with their state, sorted by name without case. */
KV_EXPORT KvStatus kvsadm_db_list(llist_node** list, int* count);
KV_EXPORT void kvsadm_db_list_insert(llist_node* list, kvsadm_db_entry* entry);

/* Test seams: the waits' sleep (default kvs_process_sleep), and the connection the
 * routines open (default kvs_connect); null restores the default. */
typedef void (*kvsadm_sleep_fn)(int seconds);
typedef KvStatus (*kvsadm_connect_fn)(kvs_rpc_connection** handle, const char* host, const char* db,
                                      const char* user, const char* password, const char* client,
                                      uint32_t port_size, int32_t priority);
KV_EXPORT void kvsadm_set_sleep_hook(kvsadm_sleep_fn hook);
KV_EXPORT void kvsadm_set_connect_hook(kvsadm_connect_fn hook);

KV_END_C

#ifdef __cplusplus
#include <string>
#include <vector>

namespace kvsadm {

// A database-file entry of the configuration read last: its directory, its mirror
// directory (empty when none) and its size in kilobytes.
struct ConfigSilo {
  std::string path;
  std::string mirror;
  int32_t size_kb = 0;
};
std::vector<ConfigSilo> ConfigSilos();

}  // namespace kvsadm
#endif

#endif
