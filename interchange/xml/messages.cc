// The KVXML facility record and the per-thread error record of the XML library.
#include <cstring>

#include "korvane.h"
#include "kvxml/status.h"

namespace {

#define KVFAC KV_TEXTS_FAC
#define KVMSG KV_TEXTS_MSG
#define KVMSG_RESERVED KV_TEXTS_RESERVED
const char* const kv_texts_KVXML[] = {
#include "kvxml.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

#define KVFAC KV_RECORD_FAC
#define KVMSG KV_RECORD_MSG
#define KVMSG_RESERVED KV_RECORD_RESERVED
// clang-format off
#include "kvxml.def"
// clang-format on
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

// One per thread, made zeroed on the thread's first use and freed when it ends.
struct ErrorRecord {
  char text[KVXML_ERROR_TEXT_SIZE] = {};
  int user_value = 0;
  KvStatus client_status = 0;
};

ErrorRecord& ThreadRecord() {
  thread_local ErrorRecord record;
  return record;
}

}  // namespace

const sts_facility* kvxml::Facility() { return &kv_facility_KVXML; }

KvStatus kvxml::ReportArgs(KvStatus code, const kv::MsgArg* args, int count) {
  kv::StsMsgArgs(&kv_facility_KVXML, ThreadRecord().text, code, args, count);
  return code;
}

KvStatus kvxml::ReportClient(KvStatus client_status) {
  const std::string client_text = KvError();  // copied: the report reuses no client buffer
  return ReportClient(client_status, client_text.c_str());
}

KvStatus kvxml::ReportClient(KvStatus client_status, const char* text) {
  ThreadRecord().client_status = client_status;
  return Report(STS_KVXML_KORVANE_ERROR, text);
}

KvStatus kvxml::LastClientStatus() { return ThreadRecord().client_status; }

void kvxml::ClearClientStatus() { ThreadRecord().client_status = 0; }

KvStatus kvxml::ReportText(KvStatus code, const std::string& text) {
  char* dest = ThreadRecord().text;
  const size_t n = text.size() < KVXML_ERROR_TEXT_SIZE - 1 ? text.size() : KVXML_ERROR_TEXT_SIZE - 1;
  memcpy(dest, text.data(), n);
  dest[n] = '\0';
  return code;
}

const char* XMLErrorText(void) { return ThreadRecord().text; }

int XMLGetUserValue(void) { return ThreadRecord().user_value; }

void XMLSetUserValue(int value) { ThreadRecord().user_value = value; }
