// The server's side of the operation table: one handler per remote operation,
// found by the operation's position in the shared table (its function number
// is that position plus one). Operations without a handler answer KVS
// UNSUPPORTED, so a client always gets an answer.
//
// Threading: the table is built once, before the first session, and only read
// afterwards.
#ifndef KVS_OPERATIONS_H
#define KVS_OPERATIONS_H

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/optable.h"
#include "server_call.h"

namespace kvs {

using OperationHandler = KvStatus (*)(ServerCall& call);

class OperationTable {
 public:
  OperationTable();

  void Set(kvrpc::OpId id, OperationHandler handler) { handlers_[id] = handler; }
  // The handler of `id`; the unsupported answer when none was set.
  OperationHandler Get(kvrpc::OpId id) const { return handlers_[id]; }
  // Whether a handler was set for `id`.
  bool Has(kvrpc::OpId id) const;

 private:
  std::array<OperationHandler, kvrpc::kOpCount> handlers_;
};

// The table with every operation this server implements.
const OperationTable& ServerOperations();

// Function numbers handed to clients: never 0, stable for the server's life.
constexpr uint32_t FunctionNumberOf(kvrpc::OpId id) { return static_cast<uint32_t>(id) + 1; }
// The operation of a number or a name; false when there is none.
bool OperationOfNumber(uint32_t number, kvrpc::OpId* id);
bool OperationOfName(std::string_view name, kvrpc::OpId* id);

// True when the call's argument descriptors match the operation's row:
// count, directions, mechanisms, and the size of every fixed-size block.
bool ArgumentsMatch(const kvrpc::OpSpec& spec, const kvs_rpc_arg* args, uint32_t arg_count);

// Registration of each family of operations (one file each).
void RegisterServerInfoOperations(OperationTable* table);
void RegisterUserOperations(OperationTable* table);
void RegisterTransactionOperations(OperationTable* table);
void RegisterObjectReadOperations(OperationTable* table);
void RegisterObjectWriteOperations(OperationTable* table);
void RegisterVersionOperations(OperationTable* table);
void RegisterEntryPointOperations(OperationTable* table);
void RegisterIndexOperations(OperationTable* table);
void RegisterCollectionOperations(OperationTable* table);
void RegisterSchemaOperations(OperationTable* table);
void RegisterEventOperations(OperationTable* table);
// One event of the server's event board: how often it was signalled and how many
// sessions subscribe to it.
struct EventActivity {
  uint32_t event = 0;  // bit number, 0 to 63
  uint32_t triggers = 0;
  uint32_t subscribers = 0;
};
std::vector<EventActivity> EventActivityOf(Server& server);
void RegisterMonitorOperations(OperationTable* table);

// Kept with the event operations: ends every event wait of the server's sessions (the
// waits answer as a lost connection), and drops the server's subscriptions once no
// session of it runs. Server::Stop calls them in this order.
void CloseEventWaits(const Server* server);
void DropEventBoard(const Server* server);
void RegisterRelationshipBuildOperations(OperationTable* table);
void RegisterSqlPlanOperations(OperationTable* table);
void RegisterMethodPlanOperations(OperationTable* table);
// Administration: the server's log and version collects, the connection list, data files.
void RegisterAdministrationOperations(OperationTable* table);
void RegisterConnectionOperations(OperationTable* table);
void RegisterDataFileOperations(OperationTable* table);
void RegisterBackupOperations(OperationTable* table);
void RegisterReplicationOperations(OperationTable* table);

}  // namespace kvs

#endif
