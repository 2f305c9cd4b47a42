// The server-call layer's translation of server and channel failures into client codes
// and messages.
#include <cstddef>

#include "kvobjects/serversession.h"

namespace {

// Message arguments of a translated code.
enum class MsgArgs {
  kNone,          // the text's conversions stay unfilled
  kDbHost,        // database name, host name
  kHost,          // host name
  kPriority,      // the session's priority, 0, 3
  kObject,        // the object concerned
  kZero,          // 0 in place of an object
  kEmpty,         // an empty text
  kEmptyNumber,   // an empty text, "number"
  kEmptyBoolean,  // an empty text, "boolean"
};

// One translation rule. FindRow matches on `from`, Raise sets `to` as the client's error, and
// `args` tells Raise which values go into that message.
struct StatusRow {
  KvStatus from;
  KvStatus to;
  MsgArgs args;
};

// Server codes may carry a severity chosen by the server, so rows match on facility and
// message only.
using kv::SameMessage;

// Searched first by MapConnectStatus, before kServerRows. A code listed in both tables takes its
// translation from here while a connection is being opened, so keep shared codes such as
// STS_KVS_INVPASSWD in step with the server table.
constexpr StatusRow kConnectRows[] = {
    {STS_KVS_CONNECTREJECT, STS_KORVANE_CONNECTREJECT, MsgArgs::kDbHost},
    {STS_KVS_INVPASSWD, STS_KORVANE_INVALPASSWD, MsgArgs::kNone},
    {STS_KVS_INVPASSWDLEN, STS_KORVANE_INVALPASSWDLEN, MsgArgs::kNone},
    {STS_KVS_INVPRIORITY, STS_KORVANE_INVALPRIO, MsgArgs::kPriority},
    {STS_KVS_INVUSERNAMELEN, STS_KORVANE_INVALUSERNAMELEN, MsgArgs::kNone},
    {STS_KVS_NOSECURITY, STS_KORVANE_NOSECURITY, MsgArgs::kNone},
    {STS_KVS_NOSUCHNODE, STS_KORVANE_NOSUCHHOST, MsgArgs::kHost},
    {STS_KVS_NOSUCHSERVER, STS_KORVANE_NOSUCHDB, MsgArgs::kDbHost},
    {STS_KVS_NOSUCHSURFACE, STS_KORVANE_INCOMPVERSION, MsgArgs::kNone},
    {STS_KVS_INCOMPVERSION, STS_KORVANE_INCOMPVERSION, MsgArgs::kNone},
    {STS_KVS_OPDENIED, STS_KORVANE_OPDENIED, MsgArgs::kNone},
    {STS_KVS_DBNAMETOOLONG, STS_KORVANE_DBNAMETOOLONG, MsgArgs::kNone},
    {STS_KVS_NOPMADDR, STS_KORVANE_NOPMADDR, MsgArgs::kNone},
    {STS_KVS_PMCONFAILED, STS_KORVANE_PMCONFAILED, MsgArgs::kNone},
    {STS_KVS_SERVERPREINITED, STS_KORVANE_SERVERPREINITED, MsgArgs::kNone},
};

// Searched first by MapObjectStatus. STS_KVS_OBJNOTFOUND and STS_KVS_INVOBJREAD also stand in
// kServerRows, but there the message gets 0; here it gets the object the call was about.
// STS_KVS_INVMOB and STS_KVS_NULLOBJID have a row only here, so MapServerStatus hands them back
// untranslated.
constexpr StatusRow kObjectRows[] = {
    {STS_KVS_INVMOB, STS_KORVANE_OBJECTNOTFOUND, MsgArgs::kObject},
    // The server cannot read the object: it was deleted, or never was.
    {STS_KVS_INVOBJREAD, STS_KORVANE_OBJECTNOTFOUND, MsgArgs::kObject},
    {STS_KVS_NULLOBJID, STS_KORVANE_OBJECTNOTFOUND, MsgArgs::kObject},
    {STS_KVS_OBJNOTFOUND, STS_KORVANE_OBJECTNOTFOUND, MsgArgs::kObject},
};

// The last table tried, whichever mapper a code enters through. Several server codes may share one
// client code: STS_KVS_INVTRANID and STS_KVS_TRANABORTED both end as STS_KORVANE_TRANABORTED, so
// the caller can't tell them apart afterwards.
constexpr StatusRow kServerRows[] = {
    {STS_RPC_CONNTIMEOUT, STS_KORVANE_CONNTIMEOUT, MsgArgs::kDbHost},
    {STS_KVS_DEADLOCKABORT, STS_KORVANE_DEADLOCKABORT, MsgArgs::kNone},
    {STS_KVS_DISCONNECT, STS_KORVANE_CONNLOST, MsgArgs::kDbHost},
    {STS_KVS_INVKEYLEN, STS_KORVANE_INVALKEYLEN, MsgArgs::kNone},
    {STS_KVS_INVPASSWD, STS_KORVANE_INVALPASSWD, MsgArgs::kNone},
    {STS_KVS_INVPASSWDLEN, STS_KORVANE_INVALPASSWDLEN, MsgArgs::kNone},
    {STS_KVS_INVSTREAM, STS_KORVANE_STREAMCLOSED, MsgArgs::kNone},
    {STS_KVS_INVTRANID, STS_KORVANE_TRANABORTED, MsgArgs::kNone},
    {STS_KVS_TRANABORTED, STS_KORVANE_TRANABORTED, MsgArgs::kNone},
    {STS_KVS_LOCKTIMEOUT, STS_KORVANE_WAITTIME, MsgArgs::kNone},
    {STS_KVS_NOSECURITY, STS_KORVANE_NOSECURITY, MsgArgs::kNone},
    {STS_KVS_NOSUCHSTIME, STS_KORVANE_NOSUCHVERSION, MsgArgs::kEmpty},
    {STS_KVS_NOTCOMPILED, STS_KORVANE_INVALIDATED_METHOD, MsgArgs::kNone},
    {STS_KVS_OBJNOTFOUND, STS_KORVANE_OBJECTNOTFOUND, MsgArgs::kZero},
    {STS_KVS_INVOBJREAD, STS_KORVANE_OBJECTNOTFOUND, MsgArgs::kZero},
    {STS_KVS_OPDENIED, STS_KORVANE_OPDENIED, MsgArgs::kNone},
    {STS_KVS_QUOTAEXCEEDED, STS_KORVANE_QUOTAEXCEEDED, MsgArgs::kNone},
    {STS_KVS_SQLRUNTIMEERR, STS_KORVANE_SQLRUNTIMEERR, MsgArgs::kNone},
    {STS_KVS_SQLSTACKOVF, STS_KORVANE_SQLSTACKOVF, MsgArgs::kNone},
    {STS_KVS_INVREPLSTATE, STS_KORVANE_INVREPLSTATE, MsgArgs::kNone},
    {STS_KVS_INCOMPVERSION, STS_KORVANE_INCOMPVERSION, MsgArgs::kNone},
    {STS_KVS_INVTRANSPORT, STS_KORVANE_INVTRANSPORT, MsgArgs::kNone},
    {STS_KVS_NOEVTACTIVE, STS_KORVANE_NOEVENTACTIVE, MsgArgs::kNone},
    {STS_KVS_REGISTEREVTFAIL, STS_KORVANE_EVENTSUBSCRIBEFAIL, MsgArgs::kNone},
    {STS_KVS_EVTTIMEOUT, STS_KORVANE_TIMEOUT, MsgArgs::kNone},
    {STS_KVS_SQLUSREXCEPTION, STS_KORVANE_USER_EXCEPTION, MsgArgs::kNone},
    {STS_KVS_SQLNULLOBJECT, STS_KORVANE_NULL_OBJECT, MsgArgs::kNone},
    {STS_KVS_SQLDIVBYZERO, STS_KORVANE_DIVISION_BY_ZERO, MsgArgs::kNone},
    {STS_KVS_SQLNUMOVERFLOW, STS_KORVANE_NUMERICOVERFLOW, MsgArgs::kNone},
    {STS_KVS_SQLOUTOFBOUNDS, STS_KORVANE_ARG_OUTOFBOUND, MsgArgs::kNone},
    {STS_KVS_NOTRAN, STS_KORVANE_NOTRANS, MsgArgs::kNone},
    {STS_KVS_SQLINVALCASTNUM, STS_KORVANE_INVALID_CAST, MsgArgs::kEmptyNumber},
    {STS_KVS_SQLINVALCASTBOOL, STS_KORVANE_INVALID_CAST, MsgArgs::kEmptyBoolean},
    {STS_KVS_NOOBJSELECTED, STS_KORVANE_NO_OBJ_SELECTED, MsgArgs::kNone},
    {STS_KVS_TOOMANYOBJS, STS_KORVANE_TOO_MANY_OBJS, MsgArgs::kNone},
    {STS_KVS_SQLINVALCLASS, STS_KORVANE_INVALID_CLASS, MsgArgs::kNone},
    {STS_KVS_SCHEMATRANABORTED, STS_KORVANE_SCHEMATRANABORTED, MsgArgs::kNone},
};

// Searches from the top and stops at the first match, so a second row for the same message in one
// table would have no effect. The result points into a constant table and stays valid; null means
// that the table has no translation.
template <size_t N>
const StatusRow* FindRow(const StatusRow (&rows)[N], KvStatus code) {
  for (const StatusRow& row : rows) {
    if (SameMessage(row.from, code)) return &row;
  }
  return nullptr;
}

// Lets a null name appear in the message as an empty text.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

namespace {

// Sets the client error for a row. The number after the code counts the values that follow it, so
// both must change together when a message gains or loses an argument. `priority` is read only for
// kPriority rows and `oid` only for kObject rows; callers pass 0 as `oid` where their table has no
// kObject row.
KvStatus Raise(const StatusRow& row, const char* database, const char* host, int32_t priority, KvOid oid) {
  switch (row.args) {
    case MsgArgs::kNone:
      return KvSetError(row.to);
    case MsgArgs::kDbHost:
      return KvSetErrorArgs(row.to, 2, OrEmpty(database), OrEmpty(host));
    case MsgArgs::kHost:
      return KvSetErrorArgs(row.to, 1, OrEmpty(host));
    case MsgArgs::kPriority:
      return KvSetErrorArgs(row.to, 3, priority, 0, 3);
    case MsgArgs::kObject:
      return KvSetErrorArgs(row.to, 1, oid);
    case MsgArgs::kZero:
      return KvSetErrorArgs(row.to, 1, 0u);
    case MsgArgs::kEmpty:
      return KvSetErrorArgs(row.to, 1, "");
    case MsgArgs::kEmptyNumber:
      return KvSetErrorArgs(row.to, 2, "", "number");
    case MsgArgs::kEmptyBoolean:
      return KvSetErrorArgs(row.to, 2, "", "boolean");
  }
  // Each enumerator returns inside the switch, so this is reached only by a value outside the
  // enumeration. The code is then returned without setting an error.
  return row.to;
}

}  // namespace

// Translates a code by kServerRows alone and is the fallback of the two mappers below. A code
// without a row comes back unchanged and no error is set for it.
KvStatus KvServerSession::MapServerStatus(KvStatus code) {
  // Every loss a call meets passes here: later calls report it without asking the channel.
  if (SameMessage(code, STS_KVS_DISCONNECT)) link_lost_ = true;
  const StatusRow* row = FindRow(kServerRows, code);
  if (row == nullptr) return code;
  // No row of kServerRows uses kObject, so the 0 given as object never reaches a message.
  const KvStatus mapped = Raise(*row, database_.c_str(), host_.c_str(), priority_, 0);
  // The test is on the incoming code, not the mapped one. The lock-wait detail comes after Raise,
  // because it extends an error that must already be set.
  return SameMessage(code, STS_KVS_LOCKTIMEOUT) ? AddLockWaitDetail(mapped) : mapped;
}

// Same as MapServerStatus, except that failures to find the object name `oid` in their message.
KvStatus KvServerSession::MapObjectStatus(KvStatus code, KvOid oid) {
  const StatusRow* row = FindRow(kObjectRows, code);
  // The fallback also records a lost link. A row for STS_KVS_DISCONNECT in kObjectRows would
  // bypass that and leave link_lost_ unset; the same holds for kConnectRows.
  if (row == nullptr) return MapServerStatus(code);
  return Raise(*row, database_.c_str(), host_.c_str(), priority_, oid);
}

// Used for failures to connect: the connect table decides first, and codes it lacks, such as
// STS_RPC_CONNTIMEOUT, are translated by the server table.
KvStatus KvServerSession::MapConnectStatus(KvStatus code) {
  const StatusRow* row = FindRow(kConnectRows, code);
  if (row == nullptr) return MapServerStatus(code);
  return Raise(*row, database_.c_str(), host_.c_str(), priority_, 0);
}
