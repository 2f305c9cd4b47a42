// The privilege table of the server's operations.
#include "privileges.h"

#include <algorithm>

#include "user_store.h"

namespace kvs {

namespace {

constexpr uint32_t kRead = kPrivilegeReadOnly;
constexpr uint32_t kWrite = kPrivilegeReadWrite;
constexpr uint32_t kAdmin = kPrivilegeAdministrator;

#define KV_ROW(name, required) {kvrpc::kOp_##name, required, required}
#define KV_ROW_OTHERS(name, required, others) {kvrpc::kOp_##name, required, others}

// clang-format off
const OperationPrivilege kRows[] = {
    // Transactions and logical time. A session sees and ends its own transactions; another
    // session's only an administrator does.
    KV_ROW(kvs_tran_start, kRead),
    KV_ROW_OTHERS(kvs_tran_abort, kRead, kAdmin),
    KV_ROW(kvs_tran_commit, kRead),
    KV_ROW(kvs_qtran_start, kRead),
    KV_ROW(kvs_qtran_end, kRead),
    KV_ROW_OTHERS(kvs_tran_info, kRead, kAdmin),
    KV_ROW_OTHERS(kvs_tran_enum_active, kRead, kAdmin),
    KV_ROW(kvs_tran_enable, kAdmin),
    KV_ROW(kvs_tran_enabled, kRead),
    KV_ROW(kvs_time, kRead),
    // Named versions.
    KV_ROW(kvs_stime_declare, kWrite),
    KV_ROW(kvs_stime_undeclare, kWrite),
    KV_ROW(kvs_stime_lookup, kRead),
    KV_ROW(kvs_stime_enum_start, kRead),
    KV_ROW(kvs_stime_enum, kRead),
    KV_ROW(kvs_stime_enum_end, kRead),
    // The object session and identifiers.
    KV_ROW(kvs_oos_init, kWrite),
    KV_ROW(kvs_oos_commit, kRead),
    KV_ROW(kvs_oos_schema_time, kRead),
    KV_ROW(kvs_oos_get_bucket_useful_size, kRead),
    KV_ROW(kvs_mob_allocate, kWrite),
    KV_ROW(kvs_mob_get_meta_schema_ids, kRead),
    KV_ROW(kvs_mob_get_schema_obj, kRead),
    KV_ROW(kvs_mob_get_objs_classes, kRead),
    KV_ROW(kvs_dict_eval, kRead),
    // Classes and objects.
    KV_ROW(kvs_mob_class_struct_make, kWrite),
    KV_ROW(kvs_mob_class_struct_unmake, kWrite),
    KV_ROW(kvs_mob_class_instances, kRead),
    KV_ROW(kvs_mob_class_enum_start, kRead),
    KV_ROW(kvs_mob_class_enum_many, kRead),
    KV_ROW(kvs_mob_class_enum_end, kRead),
    KV_ROW(kvs_mob_locks, kWrite),
    KV_ROW(kvs_mob_release_read_locks, kRead),
    KV_ROW(kvs_obj_lock_info, kRead),
    KV_ROW(kvs_mob_read, kRead),
    KV_ROW(kvs_mob_atts_read, kRead),
    KV_ROW(kvs_mob_rels_read, kRead),
    KV_ROW(kvs_mob_read_start, kRead),
    KV_ROW(kvs_mob_read_many, kRead),
    KV_ROW(kvs_mob_read_end, kRead),
    KV_ROW(kvs_mob_read_attvalue, kRead),
    KV_ROW(kvs_mob_write_attvalue, kWrite),
    KV_ROW(kvs_mob_write_many_start, kWrite),
    KV_ROW(kvs_mob_update_many, kWrite),
    KV_ROW(kvs_mob_create_many, kWrite),
    KV_ROW(kvs_ep_write_many, kWrite),
    KV_ROW(kvs_mob_class_write_many, kWrite),
    KV_ROW(kvs_mob_write_many_end, kWrite),
    // Indexes and entry points.
    KV_ROW(kvs_mob_index_struct_make, kWrite),
    KV_ROW(kvs_mob_index_struct_unmake, kWrite),
    KV_ROW(kvs_mob_index_entries, kRead),
    KV_ROW(kvs_mob_index_enum_start, kRead),
    KV_ROW(kvs_mob_index_enum_many, kRead),
    KV_ROW(kvs_mob_index_enum_end, kRead),
    KV_ROW(kvs_mob_index_insert_many, kWrite),
    KV_ROW(kvs_mob_index_delete_many, kWrite),
    KV_ROW(kvs_att_eps_struct_make, kWrite),
    KV_ROW(kvs_att_eps_struct_unmake, kWrite),
    KV_ROW(kvs_ep_enum_start, kRead),
    KV_ROW(kvs_mob_ep_enum_many_sl, kRead),
    KV_ROW(kvs_mob_ep_enum_end, kRead),
    KV_ROW(kvs_ep_read_objs_sl, kRead),
    KV_ROW(kvs_mob_build_rels, kWrite),
    KV_ROW(kvs_mob_build_m2m_rels, kWrite),
    // Bags and sorted lists.
    KV_ROW(kvs_bag_make, kWrite),
    KV_ROW(kvs_bag_user_arity, kRead),
    KV_ROW(kvs_bag_unmake, kWrite),
    KV_ROW(kvs_bag_add_items, kWrite),
    KV_ROW(kvs_bag_remove_item, kWrite),
    KV_ROW(kvs_bag_items, kRead),
    KV_ROW(kvs_bag_enum_start, kRead),
    KV_ROW(kvs_bag_enum, kRead),
    KV_ROW(kvs_bag_enum_end, kRead),
    KV_ROW(kvs_sl_make, kWrite),
    KV_ROW(kvs_sl_unmake, kWrite),
    KV_ROW(kvs_sl_count, kRead),
    KV_ROW(kvs_sl_insert, kWrite),
    KV_ROW(kvs_sl_delete, kWrite),
    KV_ROW(kvs_sl_access, kRead),
    KV_ROW(kvs_sl_fill, kRead),
    // SQL plans (a plan reads; the data changes of a method body need a writer, which the
    // run checks; the client makes its own changes through the calls above),
    // their dependencies, events and replication.
    KV_ROW(kvs_mob_exec_sqlplan, kRead),
    KV_ROW(kvs_mob_get_depends, kRead),
    KV_ROW(kvs_mob_get_recompile, kRead),
    KV_ROW(kvs_mob_write_sqlplan, kWrite),
    KV_ROW(kvs_mob_set_depends, kWrite),
    KV_ROW(kvs_event_subscribe, kRead),
    KV_ROW(kvs_event_unsubscribe, kRead),
    KV_ROW(kvs_event_notify, kRead),
    KV_ROW(kvs_event_wait, kRead),
    KV_ROW(kvs_mob_replicate_info, kRead),
    KV_ROW(kvs_mob_set_replicate, kAdmin),
    KV_ROW(kvs_mob_repl_set, kAdmin),
    KV_ROW(kvs_mob_repl_info, kAdmin),
    KV_ROW(kvs_mob_repl_unset, kAdmin),
    // Users. Anyone may check a password (that is how a client learns its privilege) and
    // change their own; the rest is an administrator's.
    KV_ROW(kvs_rpc_add_user, kAdmin),
    KV_ROW(kvs_rpc_drop_user, kAdmin),
    KV_ROW(kvs_rpc_grant_user_priv, kAdmin),
    KV_ROW(kvs_rpc_set_user_passwd, kAdmin),
    KV_ROW_OTHERS(kvs_rpc_set_passwd, kRead, kAdmin),
    KV_ROW(kvs_rpc_get_user_info, kRead),
    KV_ROW(kvs_user_enum, kAdmin),
    // The server as a whole.
    KV_ROW(kvs_get_server_info_flat, kRead),
    KV_ROW(kvs_monitor_get_server_state, kRead),
    // Monitor data: anyone may read it; other users' clients and transactions show only
    // to an administrator.
    KV_ROW_OTHERS(kvs_monitor_collect, kRead, kAdmin),
    KV_ROW(kvs_install_process_handler, kRead),
    KV_ROW(kvs_shutdown, kAdmin),
    // Administration: the log, version collects, data files and connections. Anyone may
    // read the state; changes are an administrator's. A connection list reaches other
    // users' clients only for an administrator.
    KV_ROW(kvs_new_log_file, kAdmin),
    KV_ROW(kvs_collect, kAdmin),
    KV_ROW(kvs_collect_timeout, kAdmin),
    KV_ROW(kvs_set_autocollect, kAdmin),
    KV_ROW(kvs_max_collect_time, kRead),
    KV_ROW(kvs_wait_for_adm_operation, kRead),
    KV_ROW(kvs_silo_make, kAdmin),
    KV_ROW(kvs_silo_modify_size, kAdmin),
    KV_ROW(kvs_silo_unmake, kAdmin),
    KV_ROW(kvs_silo_enum, kRead),
    KV_ROW_OTHERS(kvs_conn_enum, kRead, kAdmin),
    KV_ROW(kvs_conn_kill, kAdmin),
    // Backup and restore.
    KV_ROW(kvs_backup_start, kAdmin),
    KV_ROW(kvs_backup, kAdmin),
    KV_ROW(kvs_backup_end, kAdmin),
    KV_ROW(kvs_backup_silo_enum_start, kAdmin),
    KV_ROW(kvs_backup_silo_enum, kAdmin),
    KV_ROW(kvs_backup_silo_enum_end, kAdmin),
    KV_ROW(kvs_backup_file_enum, kAdmin),
    KV_ROW(kvs_restore, kAdmin),
};
// clang-format on

#undef KV_ROW
#undef KV_ROW_OTHERS

std::vector<OperationPrivilege> SortedRows() {
  std::vector<OperationPrivilege> rows(std::begin(kRows), std::end(kRows));
  std::sort(rows.begin(), rows.end(),
            [](const OperationPrivilege& a, const OperationPrivilege& b) { return a.op < b.op; });
  return rows;
}

}  // namespace

const std::vector<OperationPrivilege>& PrivilegeTable() {
  static const std::vector<OperationPrivilege> rows = SortedRows();
  return rows;
}

OperationPrivilege PrivilegeOf(kvrpc::OpId op) {
  const std::vector<OperationPrivilege>& rows = PrivilegeTable();
  const auto it = std::lower_bound(rows.begin(), rows.end(), op,
                                   [](const OperationPrivilege& row, kvrpc::OpId id) { return row.op < id; });
  if (it != rows.end() && it->op == op) return *it;
  return OperationPrivilege{op, kAdmin, kAdmin};
}

}  // namespace kvs
