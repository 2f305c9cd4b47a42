/* The database administration tool's server operations: one database of this host at a
 * time, through the server-management service, the port monitors' listings and short
 * administration connections (each opened for one call and closed after it).
 *
 * Every routine returns a status (odd = success). Lists are circular lists of malloc'ed
 * records behind a sentinel: the routines hand out the sentinel and the count, the
 * caller walks from sentinel->next back to the sentinel and frees the whole list with
 * kvsadm_list_free. A host of null is the local node.
 *
 * Threading: the stored credentials are kept under a lock (a start worker writes them
 * while the window thread may read them); the rest serves one thread at a time. */
#ifndef KVDBA_DBA_OPS_H
#define KVDBA_DBA_OPS_H

#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/llist.h"
#include "kvbase/status.h"
#include "kvsadm/kvsadm.h"

typedef struct dba_user_record {
  llist_node links;
  char name[32];
  int32_t privilege; /* 0 READ ONLY, 1 READ/WRITE, 2 ADMIN */
} dba_user_record;

typedef struct dba_stime_record {
  llist_node links;
  char name[32];
  int32_t time;
} dba_stime_record;

typedef struct dba_tran_record {
  llist_node links;
  int32_t id;
  char host[16]; /* first name of kvs_tran_info */
  char user[16]; /* second name */
  int32_t values[7];
} dba_tran_record;

typedef struct dba_silo_record {
  llist_node links;
  char path[256];
  int32_t id;
  int32_t capacity_kb;
  int32_t used_kb;
} dba_silo_record;

/* Administration operations waited for. */
enum { DBA_OP_COLLECT = 1, DBA_OP_SILO_MAKE = 2, DBA_OP_SILO_UNMAKE = 4, DBA_OP_SILO_RESIZE = 8 };

KV_BEGIN_C

/* Credentials stored by a successful administrator check; copies, empty for none. */
KV_EXPORT void dba_credentials(char user[32], char password[32]);

KV_EXPORT KvStatus dba_kvsm_request(const char* host, const char* db, const char* action, int wait);
KV_EXPORT KvStatus dba_wait_server(const char* host, const char* db);
KV_EXPORT KvStatus dba_start_db(const char* host, const char* db, int wait);
KV_EXPORT KvStatus dba_init_db(const char* host, const char* db, int wait);
KV_EXPORT KvStatus dba_preinit_db(const char* host, const char* db, int wait);
KV_EXPORT KvStatus dba_check_admin(const char* user, const char* password);
KV_EXPORT KvStatus dba_db_list(llist_node** list, int* count);
KV_EXPORT KvStatus dba_mark_online(llist_node* list);
KV_EXPORT KvStatus dba_stop_db(const char* host, const char* db, int mode);
KV_EXPORT int dba_db_preinited(const char* host, const char* db);
/* Waits until no running port monitor lists the database's server (a server told to stop
 * answers first and leaves the list a moment later): 1 once it is off line, 0 when it is
 * still listed after about 30 seconds or the listing fails. */
KV_EXPORT int dba_wait_offline(const char* host, const char* db);

KV_EXPORT KvStatus dba_user_list(const char* host, const char* db, llist_node** list, int* count);
KV_EXPORT KvStatus dba_user_add(const char* host, const char* db, const char* user, const char* password,
                                int privilege);
KV_EXPORT KvStatus dba_user_drop(const char* host, const char* db, const char* user);
KV_EXPORT KvStatus dba_user_set_password(const char* host, const char* db, const char* user, const char* password);
KV_EXPORT KvStatus dba_user_grant(const char* host, const char* db, const char* user, int privilege);

KV_EXPORT KvStatus dba_silo_list(const char* host, const char* db, llist_node** list, int* count);
KV_EXPORT KvStatus dba_silo_make(const char* host, const char* db, const char* path, int32_t size_kb, int wait);
KV_EXPORT KvStatus dba_silo_unmake(const char* host, const char* db, const char* path, int wait);
KV_EXPORT KvStatus dba_silo_resize(const char* host, const char* db, const char* path, int32_t size_kb, int wait);
KV_EXPORT KvStatus dba_restore(const char* host, const char* db, const char* device, int shutdown);
KV_EXPORT KvStatus dba_collect(const char* host, const char* db, int level, int wait);

KV_EXPORT KvStatus dba_stime_list(const char* host, const char* db, llist_node** list, int* count);
KV_EXPORT KvStatus dba_stime_declare(const char* host, const char* db, const char* name, int32_t* time);
KV_EXPORT KvStatus dba_stime_undeclare(const char* host, const char* db, const char* name);

KV_EXPORT KvStatus dba_tran_list(const char* host, const char* db, llist_node** list, int* count);
KV_EXPORT KvStatus dba_tran_abort(const char* host, const char* db, int32_t id);
KV_EXPORT KvStatus dba_tran_enable(const char* host, const char* db);
KV_EXPORT KvStatus dba_tran_disable(const char* host, const char* db);
KV_EXPORT KvStatus dba_tran_enabled(const char* host, const char* db, int32_t* enabled);

/* Test seams: the waits' sleep in seconds (default kvs_process_sleep), and the longest
 * the wait for a started server sleeps over all its attempts before it gives up
 * (seconds; default 120). */
typedef void (*dba_sleep_fn)(int seconds);
KV_EXPORT void dba_set_sleep_hook(dba_sleep_fn hook);
KV_EXPORT void dba_set_online_timeout(int seconds);

KV_END_C

#endif
