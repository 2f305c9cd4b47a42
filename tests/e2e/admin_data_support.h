// Objects written and read back through a hand-made client of the development server,
// for the end-to-end tests of the backup and replication commands.
#ifndef E2E_ADMIN_DATA_SUPPORT_H
#define E2E_ADMIN_DATA_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvbase/status.h"
#include "rpc_client.h"

namespace e2e {

// A session on the object surface of database `name` (upper case) served behind the
// monitor at monitor_port; null when the server cannot be reached within the tests' deadline
// for a state (kvtest::kStateDeadline).
std::unique_ptr<kvtest::RawRpcClient> OpenObjectSession(uint16_t monitor_port, const std::string& name);

// Commits `count` objects whose attribute block holds `size` bytes made from the
// object's identifier and `generation`; their identifiers. *start_result gets what the
// server answered to the transaction's start.
std::vector<uint32_t> CommitObjects(kvtest::RawRpcClient& client, uint32_t count, uint32_t size,
                                    uint32_t generation, KvStatus* start_result = nullptr);

// Whether the object reads back, newest state, with the contents CommitObjects gave it.
bool ReadsBack(kvtest::RawRpcClient& client, uint32_t oid, uint32_t size, uint32_t generation);

// Whether the server answers that the object does not exist.
bool Absent(kvtest::RawRpcClient& client, uint32_t oid);

}  // namespace e2e

#endif
