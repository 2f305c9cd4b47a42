// What the monitor-data client's files share.
#ifndef KVSMON_INTERNAL_H
#define KVSMON_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "kvsmon/kvsmon.h"

namespace kvsmon {

inline size_t Align8(size_t offset) { return (offset + 7) & ~static_cast<size_t>(7); }

// Bytes one row of `set` takes in a reply.
size_t RowLength(const kvsmon_column_set& set);

// Where entry `entry` starts in a reply; INVCOLLECTION when an entry before it, or it,
// does not carry its own index or does not fit.
KvStatus FindEntry(const kvsmon_request* request, const uint8_t* reply, size_t length, int32_t entry, size_t* at);

// Checks the entry `index` at offset `at` of a reply and gives its length and value count.
KvStatus ReadEntry(const kvsmon_request* request, int32_t index, const uint8_t* reply, size_t length, size_t at,
                   size_t* entry_length, int32_t* values);

// The server call the wait polls with; tests put a wrapper around it.
using CollectCall = KvStatus (*)(const void* request, uint32_t length, void* reply, int32_t* available);
void SetWaitCollectCall(CollectCall call);

}  // namespace kvsmon

#endif  // KVSMON_INTERNAL_H
