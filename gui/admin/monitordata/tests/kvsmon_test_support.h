// A column of a monitor request descriptor, for the tests.
#ifndef KVSMON_TEST_SUPPORT_H
#define KVSMON_TEST_SUPPORT_H

#include <cstring>

#include "kvsmon/kvsmon.h"

namespace kvsmontest {

inline kvsmon_column Column(const char* name, int32_t position, int32_t size, int32_t type,
                            kvsmon_value* holder = nullptr, kvsmon_value_callback callback = nullptr) {
  kvsmon_column column{};
  std::strncpy(column.name, name, sizeof(column.name));
  column.position = position;
  column.size = size;
  column.type = type;
  column.holder = holder;
  column.callback = callback;
  return column;
}

}  // namespace kvsmontest

#endif  // KVSMON_TEST_SUPPORT_H
