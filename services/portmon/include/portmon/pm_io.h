// Bounded descriptor I/O for the port monitor and its administrators: every read and
// write waits at most a given time, retries interrupted calls and never raises SIGPIPE.
#ifndef PORTMON_PM_IO_H
#define PORTMON_PM_IO_H

#include <stddef.h>
#include <stdint.h>

namespace portmon {

// Reads exactly size bytes, waiting at most timeout_ms for each piece (negative: no
// limit). True when all arrived; false on end of file, error or time-out.
bool ReadFull(int fd, void* buffer, size_t size, int timeout_ms);

// Writes exactly size bytes (send with MSG_NOSIGNAL on sockets), waiting at most
// timeout_ms whenever the descriptor is full. True when all went out.
bool WriteFull(int fd, const void* buffer, size_t size, int timeout_ms);

// Reads and drops whatever the descriptor holds right now, without waiting.
void Drain(int fd);

// Makes the descriptor non-blocking; false on failure.
bool SetNonBlocking(int fd);

}  // namespace portmon

#endif
