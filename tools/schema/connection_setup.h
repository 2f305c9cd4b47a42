// How the schema tool's jobs reach their database: the user and password (supplied by the
// library entries or asked on the console), the port monitor given with -d, and a
// connection set up with the job's options and made current.
#ifndef KVSCHEMA_CONNECTION_SETUP_H
#define KVSCHEMA_CONNECTION_SETUP_H

#include <cstdint>
#include <optional>
#include <string>

#include "korvane.h"

// The user and password to connect with: those the library entries supply, or asked on the
// console when the command line wants it (an empty answer passes no password).
void sdl_credentials(std::optional<std::string>* user, std::optional<std::string>* password);

// Points the client library at the port monitor on `port` (nothing for 0): the port
// monitor's address list names transports, so the item is "tcp-<port>". False with the
// message set when the environment cannot be changed.
bool sdl_use_port(int32_t port);

// One connection option to set before connecting.
struct SdlConnectionOption {
  KvConnectionOption option;
  int32_t value;
};

// The options of jobs that change the schema (the load, DDL scripts): data access mode 2
// (schema changes) and no limit on lock waits; their transactions run at priority 9.
extern const SdlConnectionOption kSdlSchemaChangeOptions[2];
constexpr KvTranPriority kSdlSchemaChangePriority = 9;

// Uses the port, allocates a connection (remembered in the context until it is freed), sets
// the options, connects to the context's database with the credentials and makes the
// connection current. `check` reports a failing call (false stops). True on success; on
// failure what was reached stays for sdl_release_connection.
bool sdl_open_connection(const SdlConnectionOption* options, int count, bool (*check)(KvStatus));

// Drops the current connection, disconnects and frees the connection the context holds, as
// far as each step goes; reports failures through `check` and answers whether all succeeded.
bool sdl_release_connection(bool (*check)(KvStatus));

#endif  // KVSCHEMA_CONNECTION_SETUP_H
