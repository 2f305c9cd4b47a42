// Opening a channel with a password hash already made (the development
// server's replication logs in with the hash its settings hold). Otherwise as
// kvs_connect, whose argument checks the caller makes itself.
#ifndef KVRPC_CONNECT_HASHED_H
#define KVRPC_CONNECT_HASHED_H

#include <stdint.h>

#include "kvrpc/rpc.h"

namespace kvrpc {

KvStatus ConnectWithHash(kvs_rpc_connection** handle, const char* host, const char* database, const char* user,
                         const uint8_t password_hash[32], const char* surface, uint32_t port_size,
                         int32_t priority);

}  // namespace kvrpc

#endif
