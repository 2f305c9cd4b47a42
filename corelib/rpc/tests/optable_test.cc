// The operation table: one valid row per operation, unique names, the
// exported set, and rows that match the protocol's argument lists.
#include "kvrpc/optable.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace optable_test {

using kvrpc::ArgCode;
using kvrpc::Op;
using kvrpc::OpId;
using kvrpc::OpSpec;

// Checks kvrpc's operation table from three sides: the form of each row, the exact text of a
// sample of rows, and the set of names marked as exported. SplitCodes turns a row's code string
// into one piece per argument, so the form test can set the text beside the parsed argument specs.
// An empty string gives no pieces at all, not one empty piece, which is what a row without
// arguments such as kvs_qtran_end needs. The tests share no state and can run in any order.
std::vector<std::string> SplitCodes(const std::string& codes) {
  std::vector<std::string> out;
  const std::string sep = " · ";
  size_t pos = 0;
  if (codes.empty()) return out;
  for (;;) {
    size_t next = codes.find(sep, pos);
    // For the last piece `next` is npos, and substr cuts the oversized count down to the end of
    // the string.
    out.push_back(codes.substr(pos, next - pos));
    if (next == std::string::npos) break;
    pos = next + sep.size();
  }
  return out;
}

TEST(OpTable, EveryRowIsWellFormed) {
  // Pins the row count, so adding or removing an operation has to be matched here. The ASSERT form
  // ends the test before the loop runs over an unexpected range.
  ASSERT_EQ(184, kvrpc::kOpCount);
  // regex_match must consume a whole code, so the order of the alternatives does not matter. A `#`
  // marks an argument number counted from 1: in "V · O[#3] · V · O4" the second argument takes its
  // size from the third, while I[32] has a fixed size.
  const std::regex code(
      "V|I4|O4|IO4|I4r|O4r|I8q|O8q|O8w|C1|C4|IC4|Idsc|Odsc|Ikey|Oentry|"
      "I\\[(#)?\\d+\\]|O\\[(#)?\\d+\\]|O\\[144 × #\\d+\\]|(I4|O4|IO4|I8|I24)x#\\d+|K\\[#\\d+\\]|"
      "Oentry \\(×#\\d+\\)");
  std::set<std::string> names;
  for (int i = 0; i < kvrpc::kOpCount; ++i) {
    const OpSpec& op = Op(static_cast<OpId>(i));
    // Adds the row's name to each failure inside the loop, which would otherwise show only values.
    SCOPED_TRACE(op.name);
    EXPECT_TRUE(names.insert(op.name).second) << "duplicate name";
    EXPECT_LE(std::string(op.name).size(), 31u);
    // Compares addresses, not contents: the lookup by name must lead to this very row, so a name
    // that finds another row fails.
    EXPECT_EQ(&op, kvrpc::FindOp(op.name));
    std::vector<std::string> codes = SplitCodes(op.codes);
    // Must stop the test on a mismatch, because the loop below indexes `codes` by argument number
    // up to arg_count.
    ASSERT_EQ(codes.size(), op.arg_count);
    ASSERT_LE(op.arg_count, RPC_MAX_ARGS);
    for (int a = 0; a < op.arg_count; ++a) {
      const kvrpc::ArgSpec& s = op.args[a];
      EXPECT_TRUE(std::regex_match(codes[a], code)) << codes[a];
      // Only one direction is required: a by-value argument must be input, but an input argument
      // may use another mechanism.
      if (s.mechanism == RPC_MECH_VALUE) {
        EXPECT_EQ(RPC_ARG_IN, s.direction);
      }
      if (s.size_rule == kvrpc::SizeRule::kTimesArg) {
        // Sizes and counts always come from a by-value argument.
        ASSERT_GE(s.size_arg, 1);
        // size_arg counts from 1, so 0 and anything above arg_count are rejected before `size_arg
        // - 1` is used as an index. With size_arg 3 the argument checked is args[2].
        ASSERT_LE(s.size_arg, op.arg_count);
        EXPECT_EQ(ArgCode::kV, op.args[s.size_arg - 1].code) << "argument " << a + 1;
      }
      if (s.mechanism == RPC_MECH_COUNTED) {
        // A counted argument cannot be the last one, since its count travels in the argument right
        // after it. The neighbours C1 · IO4 and IC4 · IO4 in the rows below have this shape.
        ASSERT_LT(a + 1, op.arg_count);
        EXPECT_EQ(ArgCode::kIO4, op.args[a + 1].code) << "count of argument " << a + 1;
      }
    }
  }
  EXPECT_EQ(nullptr, kvrpc::FindOp("kvs_no_such_operation"));
  EXPECT_EQ(nullptr, kvrpc::FindOp("kvs_get_server_info"));  // local work, not remote
}

// Compares a sample of rows character for character, so a changed code, a moved argument or
// different spacing fails. Rows not listed here are checked only for form, by the test above.
TEST(OpTable, RowsMatchTheProtocol) {
  struct Row {
    const char* name;
    const char* codes;
  };
  const Row rows[] = {
      {"kvs_tran_start", "V · O4 · V"},
      {"kvs_qtran_end", ""},
      {"kvs_tran_info", "V · O[16] · O[16] · O4 · O4 · O4 · O4 · O4 · O4 · O4"},
      {"kvs_stime_enum", "V · O[#3] · V · O4"},
      {"kvs_obj_locks_versions", "V · I8x#3 · V · O4x#5 · V · V"},
      {"kvs_mob_atts_read", "V · V · V · O4 · C1 · IO4 · O4 · V · V · V · V"},
      {"kvs_mob_get_objs_classes", "V · V · IO4x#4 · V · V · V"},
      {"kvs_index_enum_many", "V · Oentry (×#4) · O4x#4 · V · O4"},
      {"kvs_mob_index_enum_start",
       "V · V · O4 · V · Idsc · K[#7] · V · I4r · K[#10] · V · I4r · V · V · I4x#15 · V · V"},
      {"kvs_mob_index_insert_many", "V · V · Idsc · I[#5] · V · I4x#7 · V · I4x#9 · V · V · O4"},
      {"kvs_mob_build_m2m_rels", "V · I4x#3 · V · I4x#5 · V · V · V · V · I24x#10 · V · V · V · V · V · O4"},
      {"kvs_ep_ref_read",
       "V · V · V · IO4 · IC4 · IO4 · IC4 · IO4 · IO4 · IO4 · IO4 · IO4 · IO4 · IO4 · V · V"},
      {"kvs_index_key_dsc", "V · V · V · Odsc · O4 · V"},
      {"kvs_index_lookup", "V · V · V · Ikey · V · O4 · V"},
      {"kvs_event_wait", "V · O8q"},
      {"kvs_event_notify", "I8q"},
      {"kvs_rpc_set_passwd", "I[32] · I[32] · I[32] · IO4"},
      {"kvs_get_server_info_flat", "O4 · O4r · O4r · O4 · O8w · O8w · O8w"},
      {"kvs_silo_make", "I[256] · I[256] · V"},
      {"kvs_conn_enum", "O[144 × #2] · V · O4"},
      {"kvs_conn_kill", "I[144]"},
      {"test_create", "V · O4 · V · O8w · O8w"},
  };
  for (const Row& r : rows) {
    const OpSpec* op = kvrpc::FindOp(r.name);
    // Ends the test on a missing name, because the next line reads through the pointer.
    ASSERT_NE(nullptr, op) << r.name;
    EXPECT_STREQ(r.codes, op->codes) << r.name;
  }
  // The longest remote name still fits the request's name field.
  EXPECT_STREQ("kvs_oos_get_bucket_useful_size", Op(kvrpc::kOp_kvs_oos_get_bucket_useful_size).name);
}

TEST(OpTable, ExportedSet) {
  const std::set<std::string> expected = {
      "kvs_tran_start",
      "kvs_tran_abort",
      "kvs_tran_commit",
      "kvs_saved_commit",
      "kvs_qtran_start",
      "kvs_qtran_end",
      "kvs_tran_info",
      "kvs_tran_enum_active",
      "kvs_tran_enable",
      "kvs_tran_enabled",
      "kvs_time",
      "kvs_versions",
      "kvs_stime_declare",
      "kvs_stime_undeclare",
      "kvs_stime_lookup",
      "kvs_stime_enum_start",
      "kvs_stime_enum",
      "kvs_stime_enum_end",
      "kvs_obj_make",
      "kvs_obj_unmake",
      "kvs_obj_read",
      "kvs_obj_write",
      "kvs_obj_locks",
      "kvs_obj_locks_versions",
      "kvs_obj_unlocks",
      "kvs_obj_fetch",
      "kvs_obj_lock_info",
      "kvs_oos_init",
      "kvs_mob_allocate",
      "kvs_mob_read",
      "kvs_mob_write",
      "kvs_mob_write_many_start",
      "kvs_mob_update_many",
      "kvs_mob_create_many",
      "kvs_mob_write_many_end",
      "kvs_mob_import_create",
      "kvs_ep_import_create",
      "kvs_dict_make",
      "kvs_dict_unmake",
      "kvs_dict_bind",
      "kvs_dict_unbind",
      "kvs_dict_eval",
      "kvs_dict_entries",
      "kvs_dict_max_keylen",
      "kvs_dict_arity",
      "kvs_dict_depth",
      "kvs_dict_set_default_arity",
      "kvs_dict_enum_start",
      "kvs_dict_enum",
      "kvs_dict_enum_many",
      "kvs_dict_enum_end",
      "kvs_index_make",
      "kvs_index_unmake",
      "kvs_index_insert",
      "kvs_index_delete",
      "kvs_index_lookup",
      "kvs_index_enum_start",
      "kvs_index_enum",
      "kvs_index_enum_many",
      "kvs_index_enum_end",
      "kvs_index_entries",
      "kvs_index_key_dsc",
      "kvs_ep_ref_read",
      "kvs_ep_ref_next_class",
      "kvs_bag_make",
      "kvs_bag_user_arity",
      "kvs_bag_unmake",
      "kvs_bag_add_items",
      "kvs_bag_remove_item",
      "kvs_bag_items",
      "kvs_bag_enum_start",
      "kvs_bag_enum",
      "kvs_bag_enum_end",
      "kvs_mob_exec_sqlplan",
      "kvs_mob_set_replicate",
      "kvs_mob_replicate_info",
      "kvs_add_user",
      "kvs_drop_user",
      "kvs_grant_user_priv",
      "kvs_set_user_passwd",
      "kvs_set_passwd",
      "kvs_get_user_info",
      "kvs_user_enum",
      "kvs_get_server_info",
      "kvs_get_server_info_flat",
      "kvs_monitor_collect",
      "kvs_monitor_get_server_state",
      "kvs_collect",
      "kvs_collect_versions",
      "kvs_collect_timeout",
      "kvs_max_collect_time",
      "kvs_set_autocollect",
      "kvs_clear_cache",
      "kvs_silo_make",
      "kvs_silo_unmake",
      "kvs_silo_modify_size",
      "kvs_silo_enum",
      "kvs_backup_start",
      "kvs_backup",
      "kvs_backup_end",
      "kvs_backup_silo_enum_start",
      "kvs_backup_silo_enum",
      "kvs_backup_silo_enum_end",
      "kvs_backup_file_enum",
      "kvs_restore",
      "kvs_shutdown",
      "kvs_new_log_file",
      "kvs_wait_for_adm_operation",
      "kvs_conn_enum",
      "kvs_conn_kill",
      "kvs_rpc_disable_connects",
      "kvs_rpc_enable_connects",
      "kvs_rpc_exclusive_access",
      "kvs_install_process_handler",
  };
  // Guards the list itself: a name typed twice would collapse in the set and leave 113.
  ASSERT_EQ(114u, expected.size());
  // The seven functions with local work are exported besides the table's rows.
  std::set<std::string> exported = {"kvs_add_user",        "kvs_drop_user",  "kvs_grant_user_priv",
                                    "kvs_set_user_passwd", "kvs_set_passwd", "kvs_get_user_info",
                                    "kvs_get_server_info"};
  // With seven names seeded, the other 107 expected names must come from table rows with
  // `exported` set.
  for (int i = 0; i < kvrpc::kOpCount; ++i) {
    const OpSpec& op = Op(static_cast<OpId>(i));
    if (op.exported) exported.insert(op.name);
  }
  // Set equality works both ways: a missing export fails, and so does an extra one.
  // kvs_rpc_set_passwd, for example, has a row but is not expected here, so marking it exported
  // would break this test.
  EXPECT_EQ(expected, exported);
}

}  // namespace optable_test
