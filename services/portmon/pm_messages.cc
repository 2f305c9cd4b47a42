// Facility records of the port monitor and its administration command, and the status
// printer that knows them.
#include "portmon/pm_messages.h"

#include <stdarg.h>

#include <atomic>

#include "kvbase/msglog.h"

namespace {

#define KVFAC KV_TEXTS_FAC
#define KVMSG KV_TEXTS_MSG
#define KVMSG_RESERVED KV_TEXTS_RESERVED
const char* const kv_texts_PORTMON[] = {
#include "portmon.def"
};
const char* const kv_texts_PMADM[] = {
#include "pmadm.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

#define KVFAC KV_RECORD_FAC
#define KVMSG KV_RECORD_MSG
#define KVMSG_RESERVED KV_RECORD_RESERVED
// clang-format off
#include "portmon.def"
#include "pmadm.def"
// clang-format on
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

constexpr int kMaxAddedFacilities = 8;
// Published one slot at a time, so a reader never sees a half-written entry.
std::atomic<const sts_facility*> added_facilities[kMaxAddedFacilities];
std::atomic<int> added_count{0};

// msglog_putsts takes at most this many arguments; our messages need one or two.
constexpr int kMaxArguments = 16;

}  // namespace

const sts_facility* pm_facility_portmon(void) { return &kv_facility_PORTMON; }
const sts_facility* pm_facility_pmadm(void) { return &kv_facility_PMADM; }

void pm_add_facility(const sts_facility* facility) {
  if (facility == nullptr) return;
  int slot = added_count.load();
  while (slot < kMaxAddedFacilities) {
    if (added_count.compare_exchange_weak(slot, slot + 1)) {
      added_facilities[slot].store(facility);
      return;
    }
  }
}

const sts_facility* pm_find_facility(KvStatus status) {
  const int32_t number = static_cast<int32_t>(KV_STS_FACILITY(status));
  if (sts_is_syserror(status)) return nullptr;
  if (number == kv_facility_PORTMON.number) return &kv_facility_PORTMON;
  if (number == kv_facility_PMADM.number) return &kv_facility_PMADM;
  const int count = added_count.load();
  for (int i = 0; i < count && i < kMaxAddedFacilities; ++i) {
    const sts_facility* facility = added_facilities[i].load();
    if (facility != nullptr && facility->number == number) return facility;
  }
  return nullptr;
}

char* pm_sts_msgl(char* dest, KvStatus status, int argc, const intptr_t* args) {
  return sts_msgl_from_tab(pm_find_facility(status), dest, status, argc, args);
}

int pm_putsts(FILE* out, kvs_mutex* mutex, KvStatus status, int argc, ...) {
  intptr_t words[kMaxArguments] = {};
  if (argc < 0) argc = 0;
  if (argc > kMaxArguments) argc = kMaxArguments;
  va_list args;
  va_start(args, argc);
  for (int i = 0; i < argc; ++i) words[i] = va_arg(args, intptr_t);
  va_end(args);
  char text[KV_STS_MSG_SIZE];
  pm_sts_msgl(text, status, argc, words);
  return msglog_putmsg(out, nullptr, mutex, text);
}
