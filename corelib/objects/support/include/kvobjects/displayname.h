// The ring of text in which a connection formats the names of objects for messages, so
// that naming an object costs no allocation and a message can hold up to three names.
//
// Threading: none; the ring belongs to one connection.
#ifndef KVOBJECTS_DISPLAYNAME_H
#define KVOBJECTS_DISPLAYNAME_H

#include <cstdint>

class KvDisplayNameRing {
 public:
  static constexpr uint32_t kAreaSize = 2048;  // bytes of the ring
  static constexpr uint32_t kNameSize = 518;   // stretch taken for one name

  // The next free stretch of size bytes; the ring starts again at its beginning when the
  // stretch would reach or pass the end. REQUIRES: 0 < size < kAreaSize.
  char* Take(uint32_t size);
  // Offset of the next stretch, for tests.
  uint32_t Used() const { return used_; }

 private:
  char area_[kAreaSize] = {};
  uint32_t used_ = 0;  // bytes handed out since the ring last started again
};

#endif  // KVOBJECTS_DISPLAYNAME_H
