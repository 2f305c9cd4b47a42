// The ADM message facility and status texts that know it.
#include <cctype>
#include <cstring>

#include "kvbase/status.h"
#include "kvsadm/kvsadm.h"

namespace {

#define KVFAC KV_TEXTS_FAC
#define KVMSG KV_TEXTS_MSG
#define KVMSG_RESERVED KV_TEXTS_RESERVED
const char* const kv_texts_ADM[] = {
#include "kvsadm/adm.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

#define KVFAC KV_RECORD_FAC
#define KVMSG KV_RECORD_MSG
#define KVMSG_RESERVED KV_RECORD_RESERVED
// clang-format off
#include "kvsadm/adm.def"
// clang-format on
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

}  // namespace

const sts_facility* kvsadm_facility(void) { return &kv_facility_ADM; }

char* kvsadm_status_text(KvStatus status, char* text) {
  text[0] = '\0';
  // The formatted form, as every other message of the suite reads: without the printed
  // form's leading dash ("ADM-F-NODATABASEDEL, ...").
  return kv::StsMsgArgs(&kv_facility_ADM, text, status, nullptr, 0);
}

KvStatus kvsadm_check_dbname(const char* name) {
  if (name == nullptr || name[0] == '\0') return STS_ADM_INVDATABASENAME;
  const size_t length = std::strlen(name);
  for (size_t i = 0; i < length; ++i) {
    if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) return STS_ADM_INVDATABASENAME;
  }
  return length > KVSADM_DBNAME_MAX ? STS_ADM_DBNAMETOOLONG : KvStatus{1};
}
