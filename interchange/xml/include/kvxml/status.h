/* Status codes of the XML library (facility KVXML, STS_KVXML_*) and the calling thread's
 * error record: the text of the last reported status, a value kept for the caller and the
 * status of the last failed client call.
 *
 * Threading: each thread has its own record, made on its first use.
 */
#ifndef KVXML_STATUS_H
#define KVXML_STATUS_H

#include <stdint.h>

#include "kvbase/status.h"

#define KVFAC KV_NUMBERS_FAC
#define KVMSG KV_NUMBERS_MSG
#define KVMSG_RESERVED KV_NUMBERS_RESERVED
enum {
#include "kvxml.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

#define KVFAC KV_CODES_FAC
#define KVMSG KV_CODES_MSG
#define KVMSG_RESERVED KV_CODES_RESERVED
KV_STS_ENUM{
#include "kvxml.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

/* Room of the per-thread text, terminator included. */
#define KVXML_ERROR_TEXT_SIZE 1024

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's text of the last reported status; valid until its next report. */
const char* XMLErrorText(void);
/* The value the caller keeps in the calling thread's record (0 at first). */
int XMLGetUserValue(void);
void XMLSetUserValue(int value);

#ifdef __cplusplus
}

#include <string>

namespace kvxml {

// The KVXML facility record; static for the life of the process.
const sts_facility* Facility();

// Formats `code`'s message with `args` into the calling thread's text and returns
// `code`. Arguments beyond the message's conversions are ignored; missing ones print as
// nothing or 0. The text is cut at 255 characters.
template <typename... Args>
KvStatus Report(KvStatus code, const Args&... args);

// Reports a failed client call: stores `client_status` in the thread's record and
// reports KORVANE_ERROR with the client's own error text. Returns KORVANE_ERROR.
KvStatus ReportClient(KvStatus client_status);

// The same with `text` in place of the client's own text.
KvStatus ReportClient(KvStatus client_status, const char* text);

// The client status stored by the last ReportClient of this thread (0 when none since
// the last ClearClientStatus).
KvStatus LastClientStatus();
void ClearClientStatus();

// Puts `text` back as the thread's text (a status reported again) and returns `code`.
KvStatus ReportText(KvStatus code, const std::string& text);

// The client's own text for a value of `length` characters or bytes that `attribute` of
// `object` cannot hold ("Invalid size 2 for attribute <KvAttribute "c"> in <N19 0x1a2>"),
// for the paths that read values from text: a char is given a text of one character, and
// the client never sees the rest of a longer one. The names are read on the current
// connection.
std::string SizeRefusalText(uint32_t object, uint32_t attribute, size_t length);

// The client's own text for a numeric that an attribute cannot hold (NUMERICOVERFLOW), which
// the paths that read numerics from text give for a text no numeric holds.
const char* NumericOverflowText();

// True for the client's own SUCCESS, the only client status taken as good.
inline bool ClientOk(KvStatus status) { return status == STS_KORVANE_SUCCESS; }

KvStatus ReportArgs(KvStatus code, const kv::MsgArg* args, int count);

template <typename... Args>
KvStatus Report(KvStatus code, const Args&... args) {
  const kv::MsgArg list[sizeof...(Args) + 1] = {kv::MsgArg(args)..., kv::MsgArg(0)};
  return ReportArgs(code, list, static_cast<int>(sizeof...(Args)));
}

}  // namespace kvxml

#endif

#endif
