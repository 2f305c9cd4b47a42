// The server information record, filled from the flat server-information
// operation.
#include <cstring>

#include "kvrpc/kvs_ops.h"

KV_BEGIN_C

KvStatus kvs_get_server_info(kvs_server_info* info, int32_t size) {
  if (info == nullptr) return STS_KVS_NULLPTR;
  // The size must match exactly, so a caller built with a record of another size is refused before
  // anything is written to it.
  if (size != static_cast<int32_t>(sizeof(kvs_server_info))) return STS_KVS_BADSIZE;
  uint8_t data_version[4] = {};
  uint8_t server_version[4] = {};
  // One row of two words for each of the three time arguments, copied as a block below.
  uint32_t times[3][2] = {};
  int32_t last_backup = 0;
  int32_t page_size = 0;
  KvStatus st = kvs_get_server_info_flat(&last_backup, data_version, server_version, &page_size, times[0],
                                         times[1], times[2]);
  // The results are still in locals here, so a failed call leaves the caller's record untouched.
  if (!KV_STS_SUCCESS(st)) return st;
  std::memcpy(info->data_version, data_version, 3);
  std::memcpy(info->server_version, server_version, 3);
  info->last_backup = static_cast<uint32_t>(last_backup);
  info->page_size = static_cast<uint32_t>(page_size);
  std::memcpy(info->times, times, sizeof times);
  return st;
}

KV_END_C
