/* Large list values: the element wire forms and the piecewise exchange of a list value
 * that the server holds, over the two server calls that read and write a stretch of
 * such a value.
 *
 * Threading: as the connection that owns the KvLargeValueIO.
 */
#ifndef KVOBJECTS_LARGEVALUE_H
#define KVOBJECTS_LARGEVALUE_H

#include <stdint.h>

#include "kvbase/status.h"
#include "kvobjects/valuebuffer.h"

// What the exchange needs from the connection's server-call layer. The connection adds
// its transaction handle, read time and lock wait time to each call.
class KvLargeValueIO {
 public:
  virtual ~KvLargeValueIO() = default;
  // 1 when the server's byte order differs from ours.
  virtual int SwapBytes() const = 0;
  // Most bytes one exchange may carry (the buffer size less its spare room).
  virtual uint32_t PartSize() const = 0;
  // Reads up to *length bytes of value `id` from byte `offset` into `part` (room
  // *length); *length becomes the bytes the server returned.
  virtual KvStatus ReadAttValue(KvOid id, void* part, uint32_t* length, uint32_t offset) = 0;
  // Writes `length` bytes at byte `offset`. mode 0 creates the value and stores its
  // identifier through `id`; 1 writes into *id; 2 empties *id (no data).
  virtual KvStatus WriteAttValue(KvOid* id, const void* part, uint32_t length, uint32_t offset, int mode,
                                 int truncate) = 0;
};

// Bytes one element of list type `type` takes on the wire (boolean 1, date 4, timestamp
// and interval 8); `element_size` for every other type.
uint32_t KvLargeValueWireSize(KvType type, uint32_t element_size);

// Reads `count` elements from element `first` of value `id` into `dest` (in-memory form,
// `element_size` bytes each), in parts of whole elements. The first failure is returned.
KvStatus KvReadListValue(KvLargeValueIO* io, KvOid id, void* dest, KvType type, uint32_t count,
                         uint32_t element_size, uint32_t first);

// Writes `count` elements (in-memory form) at element `first`, in parts of whole
// elements. The first part uses `mode`, later parts mode 1; mode 2 empties the value
// with one call. `truncate` is handed with every part, so the value ends after the last.
// The first failure is returned.
KvStatus KvWriteListValue(KvLargeValueIO* io, KvOid* id, const void* elements, KvType type, uint32_t count,
                          uint32_t element_size, uint32_t first, int truncate, int mode);

// A KvValueBuffer over a caller's byte area, reversing multi-byte elements when `swap`
// is set. Used to encode and decode the parts of large values. Gets past the bytes
// held and puts past the room fail with INTERNALERROR.
class KvMemoryValueBuffer : public KvValueBuffer {
 public:
  KvMemoryValueBuffer(void* area, uint32_t size, int swap)
      : area_(static_cast<uint8_t*>(area)), size_(size), swap_(swap) {}
  KvStatus Put(const void* data, uint32_t total, uint32_t element_size) override;
  KvStatus Get(void* data, uint32_t total, uint32_t element_size) override;
  // Not available over a plain byte area: INTERNALERROR.
  KvStatus ReadListValue(KvOid id, void* dest, KvType type, uint32_t count, uint32_t element_size,
                         uint32_t first) override;
  KvStatus WriteListValue(KvOid* id, const void* elements, KvType type, uint32_t count, uint32_t element_size,
                          uint32_t first, int truncate, int mode) override;

  uint32_t position() const { return position_; }
  void Rewind() { position_ = 0; }
  int swap() const { return swap_; }

 private:
  uint8_t* area_;
  uint32_t size_;
  uint32_t position_ = 0;
  int swap_;
};

#endif  // KVOBJECTS_LARGEVALUE_H
