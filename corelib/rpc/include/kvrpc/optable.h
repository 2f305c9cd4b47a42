// The table of server operations: for every remote operation its name, its
// argument codes and, per argument, the direction, passing mechanism, size rule
// and byte-order conversion. The client's call engine fills argument vectors
// from it; the development server decodes requests and dispatches by name with
// the same rows. Built at compile time from optable.def; read-only.
#ifndef KVRPC_OPTABLE_H
#define KVRPC_OPTABLE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kvrpc/opmacros.h"
#include "kvrpc/rpc.h"

// Operation flags (optable.def).
#define KV_F_DSC_IN_PLACE 0x01u      // Idsc converted in the caller's memory and back
#define KV_F_OUT_ALWAYS 0x02u        // outputs converted whenever the exchange worked
#define KV_F_CHECK_INDEX_ENUM 0x04u  // bound keys and id array checked before the call
#define KV_F_CHECK_INDEX_MANY 0x08u  // key entries checked before the call
#define KV_F_ENTRIES 0x10u           // returned index entries converted on success only
#define KV_F_KEYS_OUT 0x20u          // returned bare keys laid out by a descriptor the caller gives

namespace kvrpc {

// Argument codes; one per token of optable.def.
// clang-format off
enum class ArgCode : uint8_t {
  kV, kI4, kO4, kIO4, kI4r, kO4r,
  kIN, kIK, kON, kOK, kOTXT, kOTXTK, kIPATH, kICONN, kOCONN,
  kI4X, kO4X, kIO4X, kI8X, kI24X,
  kI8q, kO8q, kO8w,
  kC1, kC4, kIC4,
  kIdsc, kOdsc, kIkey, kOentry, kOENTRYN, kKK, kIKENT,
};
// clang-format on

// How the byte size of an argument is found.
enum class SizeRule : uint8_t {
  kValue,        // by value: 4
  kFixed,        // `size` bytes
  kTimesArg,     // `size` bytes per unit of the 32-bit value of argument `size_arg`
  kTimesCount,   // counted: element size times the count in the next argument
  kEntryLength,  // the entry length field of the key's own descriptor
};

// What the client converts when the server's byte order differs.
enum class Conversion : uint8_t {
  kNone,
  kInt32,         // one 32-bit integer
  kInt32Array,    // 32-bit integers, count from the size rule or the count
  kLockEntries,   // pairs of 32-bit words
  kRecords24,     // {u32 x4, u64}
  kUInt64,        // one 8-byte value
  kWordPair,      // two 32-bit words, each in place
  kKeyDsc,        // 16-bit fields of a key descriptor
  kIndexKey,      // descriptor header and key, through the key marshaller
  kIndexEntries,  // returned entries, through the key unmarshaller
  kBareKey,       // key bytes laid out as the operation's descriptor says
  kKeyEntries,    // {u16 length, key} entries
  kConnRecords,   // the four u32 fields of 144-byte connection records
  kText,          // bytes, returned terminated within the field
  kPath,          // a path copied into a zeroed 256-byte field
};

struct ArgSpec {
  ArgCode code;
  uint8_t direction;     // RPC_ARG_*
  uint8_t mechanism;     // RPC_MECH_*
  uint8_t element_size;  // counted arguments: bytes per element
  SizeRule size_rule;
  uint16_t size;     // kFixed: bytes; kTimesArg: bytes per unit
  uint8_t size_arg;  // kTimesArg: 1-based argument holding the count
  uint8_t aux_arg;   // OENTRYN: 1-based argument with the number returned
  Conversion conversion;
};

struct OpSpec {
  const char* name;   // remote function name, also the C function's name
  const char* codes;  // the argument codes as written in the table
  const char* roles;  // the callers' use of each argument
  bool exported;
  uint32_t flags;  // KV_F_*
  uint8_t arg_count;
  const ArgSpec* args;  // arg_count specifications
};

// Operation identifiers in table order.
enum OpId : uint16_t {
#define KV_OP(name, vis, flags, args, roles) kOp_##name,
#define KV_OPC KV_OP
#define KV_OP0(name, vis, flags, roles) kOp_##name,
#include "kvrpc/optable.def"
#undef KV_OP
#undef KV_OPC
#undef KV_OP0
  kOpCount
};

// Fixed sizes of the records some codes carry.
constexpr int kConnRecordSize = 144;
constexpr int kPathFieldSize = 256;
constexpr int kIndexEntrySize = 294;

// The row of an operation. REQUIRES: id < kOpCount.
const OpSpec& Op(OpId id);

// The row whose remote name is `name`; null when there is none.
const OpSpec* FindOp(std::string_view name);

}  // namespace kvrpc

#endif
