// Temporary arrays that interface calls build from their arguments. Sizes come from the
// caller, so a failed allocation is answered with MEMORYFAULT instead of an exception
// that would cross the C interface.
#ifndef KORVANE_API_CALLARRAYS_H
#define KORVANE_API_CALLARRAYS_H

#include <new>
#include <stdexcept>
#include <vector>

#include "korvane.h"
#include "kvobjects/errstate.h"

// Makes room for `count` elements in `array`; MEMORYFAULT (recorded) when there is none.
template <typename T>
KvStatus KvReserveCallArray(std::vector<T>* array, KvSize count) {
  try {
    array->reserve(count);
  } catch (const std::bad_alloc&) {
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  } catch (const std::length_error&) {
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  return STS_KORVANE_SUCCESS;
}

#endif  // KORVANE_API_CALLARRAYS_H
