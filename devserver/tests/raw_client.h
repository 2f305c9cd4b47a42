// Bytes of the protocol written out by hand, for tests that send the server exact or
// deliberately broken requests through the shared protocol client (rpc_client.h).
#ifndef KVS_TESTS_RAW_CLIENT_H
#define KVS_TESTS_RAW_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "rpc_client.h"

namespace kvs::testing {

using Bytes = std::vector<uint8_t>;
using RawClient = kvtest::RawRpcClient;

// Little-endian words, as a client of our byte order writes them.
Bytes Words(std::initializer_list<uint32_t> words);
void Append(Bytes* out, const Bytes& more);

// The surface call, exactly as the client library writes it.
Bytes SurfaceRequest(const std::string& surface);

}  // namespace kvs::testing

#endif
