/* The byte stream that value-type descriptors write values to and read them from: typed
 * puts and gets over the object transfer buffer, and the large-value exchanges of lists
 * that the server holds.
 *
 * The connection's transfer buffer implements this interface; tests use an in-memory
 * double. Byte order: every multi-byte element is reversed by the implementation when
 * the server's order differs from ours; byte data (characters, raw blocks) never is.
 *
 * Threading: a buffer belongs to one connection and is used by one thread at a time.
 */
#ifndef KVOBJECTS_VALUEBUFFER_H
#define KVOBJECTS_VALUEBUFFER_H

#include <stdint.h>

#include "kvbase/status.h"

#ifndef KVOBJECTS_KVOID_DEFINED
#define KVOBJECTS_KVOID_DEFINED
typedef uint32_t KvOid;
#endif

typedef int32_t KvType;

class KvValueBuffer {
 public:
  virtual ~KvValueBuffer() = default;

  // Appends `total` bytes, reversing each element of `element_size` bytes when the
  // byte orders differ (element_size 1: copied as is). Returns SUCCESS or the failure
  // of sending a full part.
  virtual KvStatus Put(const void* data, uint32_t total, uint32_t element_size) = 0;
  // Takes the next `total` bytes into `data`, reversing as Put does. A failure of
  // fetching the next part is returned; bytes already taken stay taken.
  virtual KvStatus Get(void* data, uint32_t total, uint32_t element_size) = 0;

  // Large list values held by the server. Elements are in the in-memory form of the
  // list type `type` (element_size bytes each). ReadListValue reads `count` elements
  // from element `first` into `dest`. WriteListValue writes `count` elements at
  // `first`; mode 0 creates the value (its new identifier is stored through `id`),
  // 1 writes into the value *id, 2 empties it (no elements); `truncate` cuts the value
  // after the written elements.
  virtual KvStatus ReadListValue(KvOid id, void* dest, KvType type, uint32_t count, uint32_t element_size,
                                 uint32_t first) = 0;
  virtual KvStatus WriteListValue(KvOid* id, const void* elements, KvType type, uint32_t count,
                                  uint32_t element_size, uint32_t first, int truncate, int mode) = 0;

  // Room for `bytes` bytes that go out exactly as the caller writes them: a place in the
  // stream when no byte order is reversed and they all fit where the stream is now, else
  // null (the caller then uses Put). Nothing is taken until PutAreaFilled(bytes), which
  // the caller calls once it has written every byte.
  virtual uint8_t* PutArea(uint32_t /*bytes*/) { return nullptr; }
  virtual void PutAreaFilled(uint32_t /*bytes*/) {}

  // Typed forms over Put and Get.
  KvStatus PutHeaderWord(int32_t v) { return Put(&v, 4, 4); }
  KvStatus GetHeaderWord(int32_t* v) { return Get(v, 4, 4); }
  KvStatus PutByte(uint8_t v) { return Put(&v, 1, 1); }
  KvStatus GetByte(uint8_t* v) { return Get(v, 1, 1); }
  KvStatus PutBoolean(uint8_t v) { return Put(&v, 1, 1); }
  KvStatus GetBoolean(uint8_t* v) { return Get(v, 1, 1); }
  KvStatus PutShort(int16_t v) { return Put(&v, 2, 2); }
  KvStatus GetShort(int16_t* v) { return Get(v, 2, 2); }
  KvStatus PutInteger(int32_t v) { return Put(&v, 4, 4); }
  KvStatus GetInteger(int32_t* v) { return Get(v, 4, 4); }
  KvStatus PutUInt32(uint32_t v) { return Put(&v, 4, 4); }
  KvStatus GetUInt32(uint32_t* v) { return Get(v, 4, 4); }
  KvStatus PutOid(KvOid v) { return Put(&v, 4, 4); }
  KvStatus GetOid(KvOid* v) { return Get(v, 4, 4); }
  KvStatus PutChars(const void* chars, uint32_t n) { return Put(chars, n, 1); }
  KvStatus GetChars(void* chars, uint32_t n) { return Get(chars, n, 1); }
};

#endif  // KVOBJECTS_VALUEBUFFER_H
