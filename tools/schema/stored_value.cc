// Reading an attribute's stored value into a typed value.
#include "diagnostics.h"
#include "loader.h"

// Fetches an attribute's data, then its dimensions, and copies both into a typed value. It returns
// 0 on failure; a default value returns 1 with *value left null, so callers must test both. The
// fetched buffer is freed on either path.
int sdl_read_stored_value(KvOid object, const char* attribute, std::unique_ptr<SdlTypedValue>* value) {
  value->reset();
  KvType type = KV_NULL;
  void* data = nullptr;
  KvSize rank = 0;
  int is_default = 0;
  if (!sdl_check_status(KvMGetValue(object, attribute, &type, &data, &rank, &is_default))) {
    KvMFree(data);
    return 0;
  }
  int result = 1;
  if (!is_default) {
    uint32_t dims[SdlTypedValue::kMaxRank] = {};
    // Capping the count keeps the loop's writes inside dims; rank 0 queries no dimension.
    const uint32_t ranks = rank < SdlTypedValue::kMaxRank ? rank : SdlTypedValue::kMaxRank;
    for (uint32_t i = 0; i < ranks && result; ++i) {
      if (!sdl_check_status(KvGetDimension(object, attribute, i, &dims[i]))) result = 0;
    }
    if (result) {
      *value = SdlTypedValue::Copy(type, data, rank, dims);
      if (*value == nullptr) {
        sdl_set_message("Type %d not supported by this version", static_cast<int>(type));
        result = 0;
      }
    }
  }
  KvMFree(data);
  return result;
}
