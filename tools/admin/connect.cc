// Connecting a command to its database's server through the low-level server interface,
// and the disconnection.
#include <string>

#include "kvadmin/frontend.h"
#include "kvbase/msglog.h"
#include "kvbase/settings.h"
#include "kvbase/sysinfo.h"

namespace kvadmin {

namespace {

// The buffer size asked of the server and the priority of every administration channel.
constexpr uint32_t kPortSize = 65536;
constexpr int32_t kPriority = 0;

// An empty string in the state means "not given", which kvs_connect receives as a null pointer.
// The result points into `text` and lasts only while that string is unchanged.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

AdminState& AdminGlobalState() {
  // Created on the first call and shared by all callers, so a handler sees what the global options
  // stored earlier.
  static AdminState state;
  return state;
}

void AdminPrintStatus(const AdminState& state, KvStatus status) {
  msglog_putsts(state.err, nullptr, nullptr, status, 0);
}

int AdminPrepareLogin(AdminState& state) {
  // -p without a user name falls back to the name of the process's user, settled first because the
  // prompt below is given that name.
  if (state.password_flag && state.user.empty()) {
    char user[KVS_USERNAME_BUF];
    const int status = process_username(user);
    // A status with its low bit set is a success; the tests in this file rely on that.
    if (!(status & 1)) {
      AdminPrintStatus(state, static_cast<KvStatus>(status));
      return 1;
    }
    state.user = user;
  }
  // A user name alone is enough to ask for a password, even without -p. A null answer becomes an
  // empty password, which is then passed on as none.
  if ((state.password_flag || !state.user.empty()) && state.password.empty()) {
    char password[KVS_USERNAME_BUF];
    const char* answer = kvs_getuserpwd(state.user.c_str(), password, 2);
    state.password = answer != nullptr ? answer : "";
  }
  AdminApplyPort(state);
  return kAdminContinue;
}

void AdminApplyPort(AdminState& state) {
  // Port 0 leaves an address already set in the environment in force; port 5000 sets "tcp-5000".
  if (state.port == 0) return;
  const std::string address = "tcp-" + std::to_string(state.port);
  kvs_setenv("KORVANE_PORTMON_ADDR", address.c_str());
  if (state.verbosity > 3) std::fprintf(state.out, "set KORVANE_PORTMON_ADDR=%s\n", address.c_str());
}

KvStatus AdminOpenChannel(AdminState& state, const char* surface) {
  const KvStatus status = kvs_connect(&state.connection, OrNull(state.host), state.database.c_str(),
                                      OrNull(state.user), OrNull(state.password), surface, kPortSize, kPriority);
  // AdminDisconnect takes a non-null pointer for an open connection, so a failed connect must not
  // leave one behind.
  if (!(status & 1)) state.connection = nullptr;
  return status;
}

int AdminConnect(AdminState& state, const char* surface) {
  if (const int answer = AdminPrepareLogin(state); answer != kAdminContinue) return answer;
  if (state.verbosity > 2) {
    std::fprintf(state.err, "Connecting to database %s, host %s, port %d", state.database.c_str(),
                 state.host.empty() ? "(default)" : state.host.c_str(), state.port);
    if (!state.user.empty()) std::fprintf(state.err, ", as %s", state.user.c_str());
    std::fputs(" ... ", state.err);
    // The line has no newline yet; flushing shows it while the connect is still waiting.
    std::fflush(state.err);
  }
  const KvStatus status = AdminOpenChannel(state, surface);
  if (!(status & 1)) {
    if (state.verbosity > 2) std::fputs("failed\n", state.err);
    AdminPrintStatus(state, status);
    return 1;
  }
  if (state.verbosity > 2) std::fputs("done\n", state.err);
  return kAdminContinue;
}

int AdminDisconnect(AdminState& state) {
  // Without a connection this succeeds silently, so a repeated call does no harm.
  if (state.connection == nullptr) return kAdminContinue;
  if (state.verbosity > 2) {
    std::fputs("Diconnecting ... ", state.err);
    std::fflush(state.err);
  }
  const KvStatus status = kvs_disconnect(state.connection);
  // Cleared before the status is checked, so even a failed disconnect is not tried again on the
  // same pointer.
  state.connection = nullptr;
  if (!(status & 1)) {
    if (state.verbosity > 2) std::fputs("failed\n", state.err);
    AdminPrintStatus(state, status);
    return 1;
  }
  if (state.verbosity > 2) std::fputs("done\n", state.err);
  return kAdminContinue;
}

}  // namespace kvadmin
