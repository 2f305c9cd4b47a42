// The display-name ring of a connection.
#include "kvobjects/displayname.h"

#include <cassert>

char* KvDisplayNameRing::Take(uint32_t size) {
  assert(size > 0 && size < kAreaSize);
  if (used_ + size >= kAreaSize) used_ = 0;
  char* stretch = area_ + used_;
  used_ += size;
  return stretch;
}
