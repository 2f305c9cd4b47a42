// Events: subscriptions, notifications and waits between the sessions of one server.
#include "operations.h"

namespace kvs {

void RegisterEventOperations(OperationTable* /*table*/) {}

}  // namespace kvs
