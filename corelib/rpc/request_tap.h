// A process-wide observer of the request packets that channels send, for tools that
// replay a client's exchanges on a bare socket (the benchmarks). While no tap is set,
// a call pays one atomic load for it.
//
// Threading: the tap is called on the sending thread with the channel's call mutex
// held; set or clear it while no call runs.
#ifndef KVRPC_REQUEST_TAP_H
#define KVRPC_REQUEST_TAP_H

#include <cstdint>

namespace kvrpc {

// Sees one whole request packet (8-byte header and payload) as it was sent.
using RequestTap = void (*)(void* context, const uint8_t* packet, uint32_t length);

// Sets the tap (null clears it); `context` is passed back on every call.
void SetRequestTap(RequestTap tap, void* context);

// Hands a sent packet to the tap, if one is set.
void TapRequest(const uint8_t* packet, uint32_t length);

}  // namespace kvrpc

#endif
