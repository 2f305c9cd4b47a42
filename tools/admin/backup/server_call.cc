// Ending the backup and replication commands after their server calls.
#include "server_call.h"

namespace kvadmin {

int AdminCallFailed(AdminState& state, KvStatus status) {
  AdminPrintStatus(state, status);
  AdminDisconnect(state);
  return 1;
}

int AdminFinish(AdminState& state) { return AdminDisconnect(state) == kAdminContinue ? 0 : 1; }

}  // namespace kvadmin
