// Arrays and byte buffers of a remote call's arguments, in and out, in the
// byte order this server answers in. Counts come from the client and are
// bounded by the bytes its block really holds.
#ifndef KVS_CALL_ARRAYS_H
#define KVS_CALL_ARRAYS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server_call.h"

namespace kvs {

// Whether this server answers in the other byte order.
bool ForeignOrder(const ServerCall& call);
// A word as it travels (in the answering order) from a host value, and back.
uint32_t WireWord(const ServerCall& call, uint32_t value);

// `count` 32-bit integers of argument `index`; false when the block holds
// fewer than that.
bool InWords(const ServerCall& call, uint32_t index, uint32_t count, std::vector<uint32_t>* words);
// The first `length` bytes of argument `index` (clipped to its block).
std::string InBytes(const ServerCall& call, uint32_t index, uint32_t length);
// The same appended to `out`.
void AppendInBytes(const ServerCall& call, uint32_t index, uint32_t length, std::string* out);
// The same bytes seen in place in the call, valid while the call lasts.
std::string_view InBytesView(const ServerCall& call, uint32_t index, uint32_t length);

// Capacity, in elements, of a counted out argument `index` whose in-out count
// follows it: the smaller of the count sent and what the block holds.
uint32_t CountedCapacity(const ServerCall& call, uint32_t index, uint32_t element_size);
// Stores 32-bit integers into a counted out argument and its count.
void OutCountedWords(ServerCall& call, uint32_t index, const std::vector<uint32_t>& words);
// Stores bytes into a counted out argument and its count.
void OutCountedBytes(ServerCall& call, uint32_t index, const std::string& bytes);
// The answer of one batch of an index or entry-point scan: the objects into the counted
// array at 3 and, when the client asked for keys, their bytes into the counted array at 1
// (else a key count of 0); ENDOFSTREAM once the scan has nothing left.
KvStatus AnswerScanBatch(ServerCall& call, const std::vector<uint32_t>& oids, bool with_keys,
                         const std::string& keys, bool more);
// Stores 32-bit integers into a by-reference out array (no count follows).
void OutWords(ServerCall& call, uint32_t index, const std::vector<uint32_t>& words);

}  // namespace kvs

#endif
