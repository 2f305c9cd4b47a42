// The dispatch table of IKvNative: one description per member, expanded from the member
// table (ikvnative_members.def) together with the slot each member calls. Name lookup,
// Invoke, the type information and the log texts of the methods all read it.
#ifndef KORVANECOM_MEMBER_TABLE_H
#define KORVANECOM_MEMBER_TABLE_H

#include <span>
#include <string_view>

#include "korvanecom/ikvnative.h"

namespace kv::korvanecom {

enum class ParamKind : uint8_t {
  kIn,        // required
  kOptional,  // may be left out; arrives as VT_ERROR holding DISP_E_PARAMNOTFOUND
  kDefault,   // may be left out; arrives as its default value
  kInOut,     // passed by reference
  kRetval,    // the result, always last
};

struct ParamInfo {
  VARTYPE vt = VT_EMPTY;  // VT_I4, VT_BSTR, VT_BOOL or VT_VARIANT
  const char* name = nullptr;
  ParamKind kind = ParamKind::kIn;
  int32_t default_value = 0;  // kDefault only
};

enum class MemberKind : uint8_t { kMethod, kPropGet };

// Calls a member's slot on an object with its arguments laid out one per parameter:
// the value of an argument, a reference (byref) for in/out arguments and the result.
using SlotCall = HRESULT (*)(IKvNative* self, VARIANT* slots);

inline constexpr int kMaxParams = 8;

struct MemberInfo {
  DISPID dispid = 0;
  MemberKind kind = MemberKind::kMethod;
  const char* name = nullptr;
  ParamInfo params[kMaxParams] = {};
  int param_count = 0;  // the result included
  const char* texts[2] = {};
  SlotCall call = nullptr;

  bool HasResult() const { return param_count > 0 && params[param_count - 1].kind == ParamKind::kRetval; }
  int ArgumentCount() const { return HasResult() ? param_count - 1 : param_count; }
  int RequiredCount() const {
    int n = 0;
    while (n < ArgumentCount() && (params[n].kind == ParamKind::kIn || params[n].kind == ParamKind::kInOut)) ++n;
    return n;
  }
};

// Every member in table order (DISPID order, which is also the slot order).
std::span<const MemberInfo> Members();
const MemberInfo& Member(KvMember member);
// The member with that DISPID, or with that name (ASCII letters compared ignoring case);
// null when there is none.
const MemberInfo* FindMember(DISPID dispid);
const MemberInfo* FindMember(std::u16string_view name);
// The call text of a member's branch (0 or 1), "" when it has none.
const char* CallText(KvMember member, int branch = 0);

// Compares a UTF-16 name with an ASCII name, ignoring the case of ASCII letters.
bool SameNameIgnoringCase(std::u16string_view a, std::string_view b);

}  // namespace kv::korvanecom

#endif  // KORVANECOM_MEMBER_TABLE_H
