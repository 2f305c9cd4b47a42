// The bodies that many methods of KvNative share, for the files that define the methods.
#ifndef KORVANECOM_KVNATIVE_CALLS_H
#define KORVANECOM_KVNATIVE_CALLS_H

#include "kvcom/api.h"
#include "kvnative.h"
#include "member_table.h"

namespace kv::korvanecom {

// Missing optional arguments arrive as VT_ERROR holding DISP_E_PARAMNOTFOUND.
inline bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

template <typename Lookup>
HRESULT KvNative::LookUpName(KvMember member, BSTR name, LONG* result, Lookup lookup, KvStatus no_such,
                             KvStatus also_no_such) {
  if (result == nullptr) return E_POINTER;
  std::string text;
  Failure why;
  if (FAILED(BstrToText(name, 256, &text, &why))) return Fail(why);
  EnterFrame();
  KvOid found = 0;
  const KvStatus st = lookup(&found, text.c_str());
  if (st == no_such || (also_no_such != 0 && st == also_no_such)) {
    // "No such" is an answer: 0.
    status_ = st;
    LeaveFrame();
    *result = 0;
    return S_OK;
  }
  *result = static_cast<LONG>(found);
  return EndCall(st, member);
}

template <typename Call>
HRESULT KvNative::FramedCall(KvMember member, Call call) {
  EnterFrame();
  return EndCall(call(), member);
}

template <typename T, typename Out, typename Call, typename Convert>
HRESULT KvNative::OutCall(KvMember member, Out* result, Call call, Convert convert) {
  if (result == nullptr) return E_POINTER;
  T value{};
  EnterFrame();
  const HRESULT hr = EndCall(call(&value), member);
  *result = convert(value);
  return hr;
}

template <typename T, typename Call>
HRESULT KvNative::ResultCall(KvMember member, LONG* result, Call call) {
  return OutCall<T>(member, result, call, [](T value) { return static_cast<LONG>(value); });
}

template <typename Call>
HRESULT KvNative::FlagCall(KvMember member, VARIANT_BOOL* result, Call call) {
  return OutCall<int>(member, result, call, [](int flag) { return flag == 1 ? VARIANT_TRUE : VARIANT_FALSE; });
}

template <typename Call>
HRESULT KvNative::OidListCall(KvMember member, VARIANT* result, Call call) {
  if (result == nullptr) return E_POINTER;
  KvSize count = 0;
  KvOid* oids = nullptr;
  EnterFrame();
  HRESULT hr = EndCall(call(&count, &oids), member);
  if (SUCCEEDED(hr)) {
    Failure why;
    hr = ListToVariant(KV_OID, oids, count, result, &why);
    if (FAILED(hr)) hr = Fail(why);
  }
  KvMFree(oids);
  return hr;
}

template <typename Next>
HRESULT KvNative::NextCall(KvMember member, LONG* result, Next next) {
  if (result == nullptr) return E_POINTER;
  KvOid found = 0;
  EnterFrame();
  const KvStatus st = next(&found);
  if (st == STS_KORVANE_ENDOFSTREAM) {
    status_ = st;
    LeaveFrame();
    *result = 0;
    return S_OK;
  }
  *result = static_cast<LONG>(found);
  return EndCall(st, member);
}

}  // namespace kv::korvanecom

#endif  // KORVANECOM_KVNATIVE_CALLS_H
