/* Status codes, message facilities and the functions that print a code as its message: the
 * C interface (kvbase/status_c.h), and for the libraries' C++ the record pass of a message list
 * and the counted, typed form of sts_msg. */
#ifndef KVBASE_STATUS_H
#define KVBASE_STATUS_H

#include "kvbase/status_c.h"

/* The record pass of a message list (see the description of message lists in status_c.h). */
#define KV_TEXTS_FAC(fac, num, name, version, count)
#define KV_TEXTS_MSG(fac, name, sev, text) #name ", " text,
#define KV_TEXTS_RESERVED(fac, tag, text) #tag ", " text,

#define KV_RECORD_FAC(fac, num, name, version, count)                                            \
  static_assert(sizeof(kv_texts_##fac) / sizeof(kv_texts_##fac[0]) == (count),                   \
                "message list of " name " does not hold its declared count");                   \
  const sts_facility kv_facility_##fac = {(num), name, version, (count), kv_texts_##fac};
#define KV_RECORD_MSG(fac, name, sev, text)
#define KV_RECORD_RESERVED(fac, tag, text)

#ifdef __cplusplus
#include <cstddef>
#include <type_traits>

namespace kv {

// True when two codes are the same message of the same facility, whatever severity each
// carries (a raiser may have given the message a severity of its own).
inline bool SameMessage(KvStatus a, KvStatus b) { return KV_STS_WITH_SEV(a, 0) == KV_STS_WITH_SEV(b, 0); }

// True when a failure means that the connection to the server is gone: it was lost, or the
// server no longer answers. A commit that failed so may still have been made.
inline bool ConnectionGone(KvStatus status) {
  return SameMessage(status, STS_KORVANE_CONNLOST) || SameMessage(status, STS_KORVANE_CONNTIMEOUT);
}

// One argument of a message, kept with its type so that formatting never reads a value
// as a type it was not passed as.
struct MsgArg {
  enum class Kind : uint8_t { kSigned, kUnsigned, kDouble, kText, kPointer };
  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const char* s;
    const void* p;
  };

  template <typename T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  MsgArg(T v) {  // NOLINT: implicit by design, built from a parameter pack
    using U = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    if constexpr (std::is_signed_v<U>) {
      kind = Kind::kSigned;
      i = static_cast<int64_t>(v);
    } else {
      kind = Kind::kUnsigned;
      u = static_cast<uint64_t>(v);
    }
  }
  MsgArg(double v) : kind(Kind::kDouble), d(v) {}  // NOLINT
  MsgArg(const char* v) : kind(Kind::kText), s(v) {}  // NOLINT
  MsgArg(std::nullptr_t) : kind(Kind::kText), s(nullptr) {}  // NOLINT
  template <typename T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char>)
  MsgArg(const T* v) : kind(Kind::kPointer), p(v) {}  // NOLINT
};

// sts_msg_va_l_from_tab with count typed arguments. Conversions beyond count print as
// nothing (%s) or 0. Returns dest.
KV_EXPORT char* StsMsgArgs(const sts_facility* fac, char* dest, KvStatus status, const MsgArg* args,
                           int count);

}  // namespace kv

// sts_msg for C++ callers: the arguments are counted and typed, so a message with more
// conversions than arguments prints them as nothing or 0. C++ code must not declare the C
// entry in a scope where it calls sts_msg: a call without arguments would then prefer it.
template <typename... Args>
inline char* sts_msg(char* dest, KvStatus status, const Args&... args) {
  const kv::MsgArg list[sizeof...(Args) + 1] = {kv::MsgArg(args)..., kv::MsgArg(0)};
  return kv::StsMsgArgs(nullptr, dest, status, list, static_cast<int>(sizeof...(Args)));
}
#endif

#endif
