// Protocol bytes written by hand for tests.
#include "raw_client.h"

#include <cstring>

#include "kvrpc/callbuf.h"

namespace kvs::testing {

// Builds request bytes without the client library: Words writes numbers lowest byte first on any
// host, Append joins the pieces, and SurfaceRequest assembles a complete call from them.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

Bytes SurfaceRequest(const std::string& surface) {
  const uint32_t length = static_cast<uint32_t>(surface.size() + 1);
  const uint32_t block = 8 + ((length + 7) & ~7u);
  // Offset of the closing words: 16 bytes of header, 32 of name, 8 of argument description and the
  // text block. For "abcd" the length is 5, the block 16 and the trailer 72.
  const uint32_t trailer = 16 + 32 + 8 + block;
  Bytes request = Words({RPC_BUF_IN_ID, trailer, 0, 1});
  Bytes name(32, 0);
  std::memcpy(name.data(), "*** rpc_set_surface ***", 23);
  Append(&request, name);
  Append(&request, {0, 0, RPC_ARG_IN, RPC_MECH_COUNTED});
  Append(&request, Words({length, length, 0}));
  Bytes text(block - 8, 0);
  std::memcpy(text.data(), surface.c_str(), surface.size());
  Append(&request, text);
  Append(&request, Words({0, 0, RPC_BUF_INOUT_ID, 24, 3, 0}));
  return request;
}

}  // namespace kvs::testing
