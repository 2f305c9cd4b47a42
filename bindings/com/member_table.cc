// The dispatch table, expanded from the member rows: descriptions, and for each member a
// slot call generated from the slot's own C++ signature.
#include "member_table.h"

#include <initializer_list>
#include <type_traits>
#include <utility>

namespace kv::korvanecom {
namespace {

// One argument slot read as the C++ type of the parameter.
template <typename T>
T SlotValue(VARIANT& slot) {
  if constexpr (std::is_same_v<T, BSTR>) {
    return slot.bstrVal;
  } else if constexpr (std::is_pointer_v<T>) {
    return static_cast<T>(slot.byref);
  } else if constexpr (std::is_same_v<T, VARIANT>) {
    return slot;
  } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
    return slot.boolVal;
  } else {
    static_assert(std::is_same_v<T, LONG>, "member parameters are I4, BSTR, BOOL or VARIANT");
    return slot.lVal;
  }
}

template <typename Method>
struct SlotSignature;

template <typename... Args>
struct SlotSignature<HRESULT (IKvNative::*)(Args...)> {
  template <auto Slot, size_t... I>
  static HRESULT Call(IKvNative* self, VARIANT* slots, std::index_sequence<I...>) {
    return (self->*Slot)(SlotValue<Args>(slots[I])...);
  }
  static constexpr size_t kCount = sizeof...(Args);
};

template <auto Slot>
HRESULT CallSlot(IKvNative* self, VARIANT* slots) {
  using Signature = SlotSignature<decltype(Slot)>;
  return Signature::template Call<Slot>(self, slots, std::make_index_sequence<Signature::kCount>());
}

template <auto Slot>
constexpr int SlotArity() {
  return static_cast<int>(SlotSignature<decltype(Slot)>::kCount);
}

constexpr MemberInfo MakeMember(DISPID dispid, MemberKind kind, const char* name, std::initializer_list<ParamInfo> params,
                                const char* text, const char* second_text, SlotCall call, int arity) {
  MemberInfo m;
  m.dispid = dispid;
  m.kind = kind;
  m.name = name;
  for (const ParamInfo& p : params) m.params[m.param_count++] = p;
  m.texts[0] = text;
  m.texts[1] = second_text;
  m.call = call;
  // The row and the slot's signature come from the same line of the table; a mismatch
  // here means the expansion itself is wrong.
  if (arity != m.param_count) throw "member row and slot signature differ";
  return m;
}

#define KVN_VT_I4 VT_I4
#define KVN_VT_BSTR VT_BSTR
#define KVN_VT_BOOL VT_BOOL
#define KVN_VT_VARIANT VT_VARIANT
#define KVN_KIND_PROPGET MemberKind::kPropGet
#define KVN_KIND_METHOD MemberKind::kMethod
#define KVN_UNPAREN(...) __VA_ARGS__

#undef KVP_IN
#undef KVP_OPT
#undef KVP_DEF
#undef KVP_INOUT
#undef KVP_RET
#define KVP_IN(type, name) ParamInfo{KVN_VT_##type, #name, ParamKind::kIn, 0}
#define KVP_OPT(type, name) ParamInfo{KVN_VT_##type, #name, ParamKind::kOptional, 0}
#define KVP_DEF(type, name, value) ParamInfo{KVN_VT_##type, #name, ParamKind::kDefault, value}
#define KVP_INOUT(type, name) ParamInfo{KVN_VT_##type, #name, ParamKind::kInOut, 0}
#define KVP_RET(type) ParamInfo{KVN_VT_##type, "result", ParamKind::kRetval, 0}

constexpr MemberInfo kMembers[] = {
#define KV_MEMBER(dispid, kind, name, params, text, second_text)                                              \
  MakeMember(dispid, KVN_KIND_##kind, #name, {KVN_UNPAREN params}, text, second_text,                       \
             &CallSlot<&IKvNative::KVN_SLOT(kind, name)>, SlotArity<&IKvNative::KVN_SLOT(kind, name)>()),
#include "korvanecom/ikvnative_members.def"
#undef KV_MEMBER
};

static_assert(std::size(kMembers) == static_cast<size_t>(KvMember::kCount));

constexpr bool DispidsAscend() {
  for (size_t i = 1; i < std::size(kMembers); ++i) {
    if (kMembers[i].dispid <= kMembers[i - 1].dispid) return false;
  }
  return true;
}
static_assert(DispidsAscend(), "rows stand in DISPID order, which is the slot order");

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

bool SameNameIgnoringCase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::span<const MemberInfo> Members() { return kMembers; }

const MemberInfo& Member(KvMember member) { return kMembers[static_cast<int>(member)]; }

const MemberInfo* FindMember(DISPID dispid) {
  for (const MemberInfo& m : kMembers) {
    if (m.dispid == dispid) return &m;
  }
  return nullptr;
}

const MemberInfo* FindMember(std::u16string_view name) {
  for (const MemberInfo& m : kMembers) {
    if (SameNameIgnoringCase(name, m.name)) return &m;
  }
  return nullptr;
}

const char* CallText(KvMember member, int branch) { return Member(member).texts[branch]; }

}  // namespace kv::korvanecom
