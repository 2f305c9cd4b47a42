// Invoke and name lookup over the dispatch table.
#include "dispatch.h"

#include <cstring>

#include "kvcom/api.h"
#include "member_table.h"

namespace kv::korvanecom {
namespace {

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The argument slots of one call; those it converted it owns and clears.
class Slots {
 public:
  Slots() {
    for (VARIANT& v : slots_) VariantInit(&v);
    VariantInit(&in_out_);
    VariantInit(&result_);
  }
  ~Slots() {
    for (int i = 0; i < kMaxParams; ++i) {
      if (owned_[i]) VariantClear(&slots_[i]);
    }
    VariantClear(&in_out_);
    VariantClear(&result_);
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  VARIANT* data() { return slots_; }
  VARIANT& operator[](int i) { return slots_[i]; }
  void Own(int i) { owned_[i] = true; }
  VARIANT& in_out() { return in_out_; }
  VARIANT& result() { return result_; }

 private:
  VARIANT slots_[kMaxParams];
  bool owned_[kMaxParams] = {};
  VARIANT in_out_;  // an in/out argument given by value (members have at most one)
  VARIANT result_;  // storage of the member's result
};

// Lays out argument k of the member from the caller's value (null when left out).
HRESULT PlaceArgument(const ParamInfo& param, const VARIANT* given, Slots& slots, int k) {
  VARIANT& slot = slots[k];
  if (given == nullptr || IsMissing(*given)) {
    switch (param.kind) {
      case ParamKind::kOptional:
        slot.vt = VT_ERROR;
        slot.scode = DISP_E_PARAMNOTFOUND;
        return S_OK;
      case ParamKind::kDefault:
        slot.vt = param.vt;
        if (param.vt == VT_BOOL) {
          slot.boolVal = static_cast<VARIANT_BOOL>(param.default_value);
        } else {
          slot.lVal = param.default_value;
        }
        return S_OK;
      default:
        return DISP_E_PARAMNOTOPTIONAL;
    }
  }
  if (param.kind == ParamKind::kInOut) {
    if (given->vt == (VT_BYREF | VT_I4)) {
      slot.byref = given->plVal;
      return S_OK;
    }
    // A value given by value is converted into storage of our own; the member's
    // change of it goes nowhere.
    VARIANT& storage = slots.in_out();
    HRESULT hr = VariantChangeType(&storage, given, 0, param.vt);
    if (FAILED(hr)) return hr;
    slot.byref = &storage.lVal;
    return S_OK;
  }
  if (param.vt == VT_VARIANT || given->vt == param.vt) {
    slot = *given;  // borrowed: the caller keeps what it holds
    return S_OK;
  }
  HRESULT hr = VariantChangeType(&slot, given, 0, param.vt);
  if (SUCCEEDED(hr)) slots.Own(k);
  return hr;
}

// Points the last slot at the result storage, in the form the member writes.
void PlaceResult(const ParamInfo& param, Slots& slots, int k) {
  VARIANT& result = slots.result();
  switch (param.vt) {
    case VT_VARIANT: slots[k].byref = &result; break;
    case VT_BSTR: slots[k].byref = &result.bstrVal; break;
    case VT_BOOL: slots[k].byref = &result.boolVal; break;
    default: slots[k].byref = &result.lVal; break;
  }
}

bool KindAllowed(const MemberInfo& m, WORD flags) {
  if (m.kind == MemberKind::kPropGet) return (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0;
  return (flags & DISPATCH_METHOD) != 0;
}

// Moves the thread's error information (if any) into excep.
void FillException(HRESULT failure, EXCEPINFO* excep) {
  std::memset(excep, 0, sizeof *excep);
  excep->scode = failure;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) return;
  info->GetSource(&excep->bstrSource);
  info->GetDescription(&excep->bstrDescription);
  info->GetHelpFile(&excep->bstrHelpFile);
  info->GetHelpContext(&excep->dwHelpContext);
  info->Release();
}

}  // namespace

HRESULT GetIdsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_INVALIDARG;
  if (count == 0) return S_OK;
  const MemberInfo* m = names[0] != nullptr ? FindMember(std::u16string_view(names[0])) : nullptr;
  HRESULT hr = S_OK;
  ids[0] = m != nullptr ? m->dispid : DISPID_UNKNOWN;
  if (m == nullptr) hr = DISP_E_UNKNOWNNAME;
  for (UINT i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (int k = 0; m != nullptr && names[i] != nullptr && k < m->ArgumentCount(); ++k) {
      if (SameNameIgnoringCase(std::u16string_view(names[i]), m->params[k].name)) ids[i] = k;
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT Invoke(IKvNative* self, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
               UINT* arg_error) {
  const MemberInfo* m = FindMember(member);
  if (m == nullptr || !KindAllowed(*m, flags)) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (params == nullptr) params = &none;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  const UINT given = params->cArgs;
  if (given > static_cast<UINT>(m->ArgumentCount()) || given < static_cast<UINT>(m->RequiredCount())) {
    return DISP_E_BADPARAMCOUNT;
  }
  Slots slots;
  for (int k = 0; k < m->ArgumentCount(); ++k) {
    const UINT position = given - 1 - static_cast<UINT>(k);  // arguments arrive last first
    const VARIANT* value = static_cast<UINT>(k) < given ? &params->rgvarg[position] : nullptr;
    HRESULT hr = PlaceArgument(m->params[k], value, slots, k);
    if (FAILED(hr)) {
      if (arg_error != nullptr && value != nullptr) *arg_error = position;
      return hr;
    }
  }
  if (m->HasResult()) PlaceResult(m->params[m->param_count - 1], slots, m->param_count - 1);

  const HRESULT hr = m->call(self, slots.data());
  if (FAILED(hr)) {
    if (excep != nullptr) FillException(hr, excep);
    return DISP_E_EXCEPTION;
  }
  if (m->HasResult()) {
    VARIANT& value = slots.result();
    const VARTYPE vt = m->params[m->param_count - 1].vt;
    if (vt != VT_VARIANT) value.vt = vt;
    if (result != nullptr) {
      *result = value;  // handed over
      VariantInit(&value);
    }
  }
  return S_OK;
}

}  // namespace kv::korvanecom
