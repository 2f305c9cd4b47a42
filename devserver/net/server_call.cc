// Bounded access to the arguments of one remote call.
#include "server_call.h"

#include <algorithm>
#include <cstring>

#include "privileges.h"

namespace kvs {

namespace {

// Reversing four bytes is its own inverse, so one function serves reads and writes: when foreign,
// 0x00000102 becomes 0x02010000 and back.
uint32_t Order(uint32_t value, bool foreign) { return foreign ? __builtin_bswap32(value) : value; }

}  // namespace

bool ServerCall::MayActForOthers() const { return session.privilege >= PrivilegeOf(id).over_others; }

// The bound is the operation table's count, so args_ must hold at least that many entries; Session
// runs ArgumentsMatch before it builds a call.
kvs_rpc_arg* ServerCall::Arg(uint32_t index) const {
  return index < spec.arg_count ? &args_[index] : nullptr;
}

uint32_t ServerCall::Value(uint32_t index) const {
  const kvs_rpc_arg* arg = Arg(index);
  // An absent argument or one of another mechanism gives 0, which a caller cannot tell from a 0
  // that was sent.
  return arg != nullptr && arg->mechanism == RPC_MECH_VALUE ? arg->value : 0;
}

bool ServerCall::Int(uint32_t index, uint32_t* value) const {
  const kvs_rpc_arg* arg = Arg(index);
  // On false, *value is left as it was.
  if (arg == nullptr || arg->pointer == nullptr || arg->size < 4) return false;
  uint32_t raw;
  std::memcpy(&raw, arg->pointer, 4);
  *value = Order(raw, foreign_);
  return true;
}

void ServerCall::SetInt(uint32_t index, uint32_t value) {
  kvs_rpc_arg* arg = Arg(index);
  if (arg == nullptr || arg->pointer == nullptr || arg->size < 4) return;
  const uint32_t raw = Order(value, foreign_);
  std::memcpy(arg->pointer, &raw, 4);
}

void ServerCall::SetWordPair(uint32_t index, uint32_t first, uint32_t second) {
  kvs_rpc_arg* arg = Arg(index);
  if (arg == nullptr || arg->pointer == nullptr || arg->size < 8) return;
  // Each word is swapped by itself, so first stays at the lower address; one 64-bit swap would
  // also exchange the two.
  const uint32_t words[2] = {Order(first, foreign_), Order(second, foreign_)};
  std::memcpy(arg->pointer, words, 8);
}

void ServerCall::SetBytes(uint32_t index, const void* data, size_t length) {
  kvs_rpc_arg* arg = Arg(index);
  if (arg == nullptr || arg->pointer == nullptr) return;
  // Ten bytes into a 16-byte block leave six zeros; twenty are cut to 16 without notice.
  const size_t copied = std::min<size_t>(length, arg->size);
  std::memcpy(arg->pointer, data, copied);
  std::memset(static_cast<uint8_t*>(arg->pointer) + copied, 0, arg->size - copied);
}

std::string ServerCall::Text(uint32_t index) const {
  const kvs_rpc_arg* arg = Arg(index);
  if (arg == nullptr || arg->pointer == nullptr) return std::string();
  const char* text = static_cast<const char*>(arg->pointer);
  // No NUL is needed: a full 4-byte block gives four characters.
  return std::string(text, strnlen(text, arg->size));
}

const uint8_t* ServerCall::Bytes(uint32_t index, uint32_t* length) const {
  const kvs_rpc_arg* arg = Arg(index);
  if (arg == nullptr || arg->pointer == nullptr) {
    *length = 0;
    return nullptr;
  }
  *length = arg->size;
  // Points into the argument's own block, not a copy.
  return static_cast<const uint8_t*>(arg->pointer);
}

uint64_t ServerCall::RequestBytes() const {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < spec.arg_count; ++i) {
    const kvs_rpc_arg& arg = args_[i];
    // Blocks of 100 in, 8 in-out and 512 out count as 108.
    if (arg.pointer != nullptr && arg.mechanism != RPC_MECH_VALUE &&
        (arg.direction == RPC_ARG_IN || arg.direction == RPC_ARG_INOUT)) {
      bytes += arg.size;
    }
  }
  return bytes;
}

}  // namespace kvs
