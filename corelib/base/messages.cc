// The core library's message facilities and the exported table that lists them.
#include "kvbase/status.h"

namespace {

// Builds the message tables by including the same .def lists twice under different macro
// definitions. The first pass fills one text array per facility, the second expands the record
// macros, and mess_tab then lists the facilities. Since both passes read the same lists, a message
// is added in one place only.
#define KVFAC KV_TEXTS_FAC
#define KVMSG KV_TEXTS_MSG
#define KVMSG_RESERVED KV_TEXTS_RESERVED
const char* const kv_texts_SS[] = {
#include "kvbase/messages/ss.def"
};
const char* const kv_texts_KORVANE[] = {
#include "kvbase/messages/korvane.def"
};
const char* const kv_texts_KVS[] = {
#include "kvbase/messages/kvs.def"
};
const char* const kv_texts_RPC[] = {
#include "kvbase/messages/rpc.def"
};
const char* const kv_texts_CFG[] = {
#include "kvbase/messages/cfg.def"
};
const char* const kv_texts_NET[] = {
#include "kvbase/messages/net.def"
};
const char* const kv_texts_PM[] = {
#include "kvbase/messages/pm.def"
};
const char* const kv_texts_KVSMON[] = {
#include "kvbase/messages/kvsmon.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

// The three names must be undefined before this point, as a macro cannot be redefined with a
// different body.
#define KVFAC KV_RECORD_FAC
#define KVMSG KV_RECORD_MSG
#define KVMSG_RESERVED KV_RECORD_RESERVED
// clang-format off
#include "kvbase/messages/ss.def"
#include "kvbase/messages/korvane.def"
#include "kvbase/messages/kvs.def"
#include "kvbase/messages/rpc.def"
#include "kvbase/messages/cfg.def"
#include "kvbase/messages/net.def"
#include "kvbase/messages/pm.def"
#include "kvbase/messages/kvsmon.def"
// clang-format on
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

}  // namespace

// The closing nullptr marks the end for a reader that has no count, so new facilities go before
// it.
const sts_facility* const mess_tab[] = {
    &kv_facility_SS,  &kv_facility_KORVANE, &kv_facility_KVS,    &kv_facility_RPC, &kv_facility_CFG,
    &kv_facility_NET, &kv_facility_PM,      &kv_facility_KVSMON, nullptr,
};
