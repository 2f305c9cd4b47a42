// Dispatch table of the server's operations.
#include "operations.h"

#include "kvs_errors.h"

namespace kvs {

namespace {

// The address of this function marks an empty slot: the constructor stores it everywhere and Has
// compares against it.
KvStatus Unsupported(ServerCall&) { return kUnsupported; }

OperationTable BuildTable() {
  // Set overwrites, so if two families register the same id, the later call here wins.
  OperationTable table;
  RegisterServerInfoOperations(&table);
  RegisterUserOperations(&table);
  RegisterTransactionOperations(&table);
  RegisterObjectReadOperations(&table);
  RegisterObjectWriteOperations(&table);
  RegisterVersionOperations(&table);
  RegisterEntryPointOperations(&table);
  RegisterIndexOperations(&table);
  RegisterCollectionOperations(&table);
  RegisterSchemaOperations(&table);
  RegisterEventOperations(&table);
  RegisterMonitorOperations(&table);
  RegisterRelationshipBuildOperations(&table);
  RegisterSqlPlanOperations(&table);
  RegisterMethodPlanOperations(&table);
  RegisterAdministrationOperations(&table);
  RegisterConnectionOperations(&table);
  RegisterDataFileOperations(&table);
  RegisterBackupOperations(&table);
  RegisterReplicationOperations(&table);
  return table;
}

}  // namespace

OperationTable::OperationTable() { handlers_.fill(&Unsupported); }

bool OperationTable::Has(kvrpc::OpId id) const { return handlers_[id] != &Unsupported; }

const OperationTable& ServerOperations() {
  // Built on the first call; C++ makes concurrent first callers wait until the table is complete.
  static const OperationTable table = BuildTable();
  return table;
}

bool OperationOfNumber(uint32_t number, kvrpc::OpId* id) {
  // Number 1 gives id 0 and kOpCount gives the last id; zero must be refused before the
  // subtraction wraps. On false, *id is left untouched.
  if (number == 0 || number > kvrpc::kOpCount) return false;
  *id = static_cast<kvrpc::OpId>(number - 1);
  return true;
}

bool OperationOfName(std::string_view name, kvrpc::OpId* id) {
  const kvrpc::OpSpec* spec = kvrpc::FindOp(name);
  if (spec == nullptr) return false;
  // FindOp yields a row, not its position, so the id is recovered by comparing row addresses.
  for (uint32_t i = 0; i < kvrpc::kOpCount; ++i) {
    if (&kvrpc::Op(static_cast<kvrpc::OpId>(i)) == spec) {
      *id = static_cast<kvrpc::OpId>(i);
      return true;
    }
  }
  return false;
}

bool ArgumentsMatch(const kvrpc::OpSpec& spec, const kvs_rpc_arg* args, uint32_t arg_count) {
  // Checked first because the loop indexes both arrays by this one count.
  if (arg_count != spec.arg_count) return false;
  for (uint32_t i = 0; i < arg_count; ++i) {
    const kvrpc::ArgSpec& expected = spec.args[i];
    const kvs_rpc_arg& arg = args[i];
    if (arg.direction != expected.direction || arg.mechanism != expected.mechanism) return false;
    // A null pointer passes whatever its size, so a handler can't take a match as proof that the
    // block is present.
    if (expected.size_rule == kvrpc::SizeRule::kFixed && arg.pointer != nullptr &&
        arg.size != expected.size) {
      return false;
    }
  }
  return true;
}

}  // namespace kvs
