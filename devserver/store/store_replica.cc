// A replica's side of the store: the master's state installed into an empty
// store, then the master's commits applied at the master's own times.
#include "kvstore/codec.h"
#include "kvstore/store_internal.h"

namespace kvstore {

KvStatus Store::InstallState(const std::string& snapshot_path) {
  State& s = *state_;
  {
    std::unique_lock<std::shared_mutex> write(s.mu);
    const bool empty = s.applied_time == 0 && s.active.empty() && s.objects.empty() && s.extents.empty() &&
                       s.tables.size() == 1 && s.tables.begin()->second->empty();
    if (!empty) return AsError(STS_KVS_INVREPLSTATE);
    KvStatus st = s.LoadSnapshot(snapshot_path);
    if (!KV_STS_SUCCESS(st)) {
      // Whatever part was read goes again: the store stays empty.
      s.objects.clear();
      s.extents.clear();
      s.tables.clear();
      s.tables.emplace(kMainTable, s.MakeTable(KeyOrder::Bytes()));
      s.orders.clear();
      s.last_time = s.applied_time = 0;
      s.next_oid = kFirstOid;
      s.horizon = 0;
      s.retained.clear();
      return st;
    }
  }
  // Durable only once its snapshot is in place; until then a restart finds
  // the store empty again.
  return s.Checkpoint();
}

KvStatus Store::ApplyReplicated(JournalRecord& record) {
  State& s = *state_;
  WriteSet writes;
  PendingCommit pending;
  {
    std::unique_lock<std::shared_mutex> write(s.mu);
    if (record.commit_time <= s.applied_time) return STS_SS_NORMAL;  // had it already
    if (record.commit_time != s.applied_time + 1) return AsError(STS_KVS_INVREPLSTATE);
    std::map<TableRef, std::shared_ptr<const KeyOrder>> new_orders;
    for (const JournalOp& op : record.ops) {
      const TableRef table{op.table_kind, op.table_id};
      if (!s.CheckRow(table, op.key, op.value ? &*op.value : nullptr, &new_orders)) return AsError(STS_KVS_INVOBJECT);
    }
    for (JournalOp& op : record.ops) {
      const TableRef table{op.table_kind, op.table_id};
      if (IsObjectKey(table, op.key)) {
        writes.objects.FindOrInsert(GetBe32(op.key.data() + 1)) = std::move(op.value);
        continue;
      }
      std::shared_ptr<const KeyOrder> order = s.OrderOf(table);
      if (order == nullptr) order = new_orders.at(table);
      writes.RowsOf(table, order)[op.key] = std::move(op.value);
    }
    s.next_oid = std::max(s.next_oid.load(), record.next_oid);
    const KvStatus st = s.StageCommit(writes, &pending);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return s.AwaitDurable(pending);
}

}  // namespace kvstore
