// Facility record of the server-management service.
#include "portmon/kvsm_messages.h"

#include <atomic>

#include "portmon/pm_messages.h"

namespace {

// Builds the message facility by reading kvsm.def twice, first for the texts and then for the
// records, under macros defined anew each time, and registers it on request.
#define KVFAC KV_TEXTS_FAC
#define KVMSG KV_TEXTS_MSG
#define KVMSG_RESERVED KV_TEXTS_RESERVED
const char* const kv_texts_KVSM[] = {
#include "kvsm.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

#define KVFAC KV_RECORD_FAC
#define KVMSG KV_RECORD_MSG
#define KVMSG_RESERVED KV_RECORD_RESERVED
// clang-format off
#include "kvsm.def"
// clang-format on
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

std::atomic<bool> registered{false};

}  // namespace

const sts_facility* kvsm_facility(void) { return &kv_facility_KVSM; }

void kvsm_register_facility(void) {
  // The exchange lets one caller through, even when threads race.
  if (!registered.exchange(true)) pm_add_facility(&kv_facility_KVSM);
}
