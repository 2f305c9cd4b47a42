// VARIANT life: initialising, clearing what a value owns, and deep copies.
#include <cstring>

#include "kvcom/api.h"

namespace {

// The value types a VARIANT may hold by value.
bool KnownScalar(VARTYPE vt) {
  // VariantClear and VariantCopy both refuse a type not listed here, so a new type must be added
  // here as well as given its ownership handling in both.
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

void VariantInit(VARIANTARG* v) {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (v == nullptr) return E_INVALIDARG;
  const VARTYPE vt = v->vt;
  // Tested before VT_ARRAY because a reference to an array carries both flags and must not destroy
  // the array.
  if (vt & VT_BYREF) {
    // A reference owns nothing.
  } else if (vt & VT_ARRAY) {
    HRESULT hr = SafeArrayDestroy(v->parray);
    // A locked array stays in place with its type, so the value can be cleared again later.
    if (FAILED(hr)) return hr;
  } else if (!KnownScalar(vt)) {
    return DISP_E_BADVARTYPE;
  } else if (vt == VT_BSTR) {
    SysFreeString(v->bstrVal);
  } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && v->punkVal != nullptr) {
    v->punkVal->Release();
  }
  v->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  // Without this, clearing the destination would release the source before it is copied.
  if (dest == src) return S_OK;
  // Checked before the clear, so an unsupported source leaves the destination as it was.
  if (!(src->vt & (VT_BYREF | VT_ARRAY)) && !KnownScalar(src->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  // Starts as a bitwise copy; the branches below replace or add a reference to what is owned.
  VARIANT copy = *src;
  if (src->vt & VT_BYREF) {
    // References are copied as they stand.
  } else if (src->vt & VT_ARRAY) {
    hr = SafeArrayCopy(src->parray, &copy.parray);
  } else if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (copy.bstrVal == nullptr) hr = E_OUTOFMEMORY;
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
    src->punkVal->AddRef();
  }
  // The destination is already VT_EMPTY here, its old value gone.
  if (FAILED(hr)) return hr;
  *dest = copy;
  return S_OK;
}

}  // extern "C"
