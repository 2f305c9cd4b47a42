// Credentials, port and connection of the schema tool's jobs.
#include "connection_setup.h"

#include "diagnostics.h"
#include "kvbase/settings.h"
#include "kvbase/status.h"
#include "kvbase/sysinfo.h"
#include "sdl_context.h"

// Connects a job to its database and takes the connection down again, with the handle kept in the
// shared SdlContext. sdl_open_connection gathers the credentials, sets the port monitor address,
// allocates a connection, sets the options, connects and makes it current, stopping at the first
// failure. sdl_release_connection works from the stored handle, so it also cleans up after an open
// that stopped half way.
const SdlConnectionOption kSdlSchemaChangeOptions[2] = {{2, 2}, {1, -1}};

namespace {

const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

void sdl_credentials(std::optional<std::string>* user, std::optional<std::string>* password) {
  const SdlContext& ctx = sdl_context();
  *user = ctx.user;
  password->reset();
  if (ctx.password_supplied) {
    *password = ctx.password;
    return;
  }
  // A user name without a supplied password leads to a prompt even when ask_password is false.
  // With neither, both outputs stay unset and reach the connect call as null.
  if (!ctx.ask_password && !ctx.user) return;
  char answer[KVS_USERNAME_BUF] = "";
  if (ctx.user) {
    if (kvs_getuserpwd(ctx.user->c_str(), answer, 2) != nullptr && answer[0] != '\0') *password = std::string(answer);
    return;
  }
  char name[KVS_USERNAME_BUF] = "";
  process_username(name);
  *user = std::string(name);
  if (kvs_getuserpwd(nullptr, answer, 1) != nullptr && answer[0] != '\0') *password = std::string(answer);
}

bool sdl_use_port(int32_t port) {
  if (port == 0) return true;
  const std::string address = "tcp-" + std::to_string(port);
  if (KV_STS_SUCCESS(kvs_setenv("KORVANE_PORTMON_ADDR", address.c_str()))) return true;
  sdl_set_message("Unable to set KORVANE_PORTMON_ADDR to %s", address.c_str());
  return false;
}

bool sdl_open_connection(const SdlConnectionOption* options, int count, bool (*check)(KvStatus)) {
  SdlContext& ctx = sdl_context();
  std::optional<std::string> user;
  std::optional<std::string> password;
  sdl_credentials(&user, &password);
  if (!sdl_use_port(ctx.port)) return false;
  KvConnection connection = 0;
  if (!check(KvAllocateConnection(&connection))) return false;
  // Stored before the options and the connect, so that a failure in either still leaves the handle
  // for sdl_release_connection to free.
  ctx.connection = connection;
  for (int i = 0; i < count; ++i) {
    if (!check(KvSetConnectionOption(connection, options[i].option, options[i].value))) return false;
  }
  if (!check(KvConnectDatabase(connection, ctx.host.c_str(), ctx.database.c_str(), OrNull(user), OrNull(password)))) {
    return false;
  }
  return check(KvSetCurrentConnection(connection));
}

bool sdl_release_connection(bool (*check)(KvStatus)) {
  SdlContext& ctx = sdl_context();
  const KvConnection connection = ctx.connection;
  if (connection == 0) return true;
  bool ok = true;
  // check stands before "&& ok" here and below, so a failure in one step neither skips nor hides
  // the next.
  if (KvCurrentConnection() == connection) ok = check(KvNoCurrentConnection()) && ok;
  KvContext* context = nullptr;
  KvConnectionState state = INITED;
  // A state of INITED, or one that cannot be read, skips the disconnect; the free below runs
  // either way.
  if (KvCtxGetContextFromOffset(&context, connection) == STS_KORVANE_SUCCESS &&
      KvCtxGetConnectionState(context, &state) == STS_KORVANE_SUCCESS && state != INITED) {
    ok = check(KvDisconnectDatabase(connection)) && ok;
  }
  ok = check(KvFreeConnection(connection)) && ok;
  ctx.connection = 0;
  return ok;
}
