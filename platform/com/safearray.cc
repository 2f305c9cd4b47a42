// Safe arrays. Each descriptor is allocated with a 16-byte prefix holding its element
// type (so SafeArrayGetVartype can answer), its bounds follow it in the same block, and
// the data is a zeroed block of its own.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvcom/api.h"

namespace {

// Added to the descriptor size when the block is allocated and subtracted again by VartypeSlot and
// FreeDescriptor, so all three must agree on it.
constexpr size_t kPrefix = 16;  // keeps the descriptor 16-byte aligned
constexpr ULONG kMaxLocks = 0xFFFF;

struct ElementKind {
  VARTYPE vt;
  ULONG size;
  USHORT features;
};

// A type missing from this table cannot be made into an array: KindOf returns null and creation
// fails, as for VT_DISPATCH. A new element type that owns something also needs a feature flag here
// and a branch in ClearElements and SafeArrayCopy.
constexpr ElementKind kElementKinds[] = {
    {VT_UI1, 1, 0},           {VT_I2, 2, 0},
    {VT_I4, 4, 0},            {VT_I8, 8, 0},
    {VT_R4, 4, 0},            {VT_R8, 8, 0},
    {VT_BOOL, 2, 0},          {VT_DATE, 8, 0},
    {VT_ERROR, 4, 0},         {VT_BSTR, sizeof(BSTR), FADF_BSTR},
    {VT_DECIMAL, sizeof(DECIMAL), 0}, {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT},
};

const ElementKind* KindOf(VARTYPE vt) {
  for (const ElementKind& kind : kElementKinds) {
    if (kind.vt == vt) return &kind;
  }
  return nullptr;
}

// Valid just for descriptors made by NewDescriptor, since it reads memory in front of the pointer
// it is given.
VARTYPE* VartypeSlot(SAFEARRAY* array) {
  return reinterpret_cast<VARTYPE*>(reinterpret_cast<char*>(array) - kPrefix);
}

// SAFEARRAY already contains one bound, so dims - 1 more are added; dims must be at least 1 or the
// subtraction wraps.
size_t DescriptorBytes(UINT dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

// Elements of every dimension together; false when the count or its bytes overflow.
bool ElementCount(const SAFEARRAY* array, size_t* count) {
  size_t total = 1;
  for (USHORT d = 0; d < array->cDims; ++d) {
    const size_t n = array->rgsabound[d].cElements;
    // Dividing first finds the overflow before the multiplication can wrap. A dimension of zero
    // elements skips the division and makes the total 0.
    if (n != 0 && total > SIZE_MAX / n) return false;
    total *= n;
  }
  // Two dimensions of 0xFFFFFFFF elements still fit a 64-bit count, but not once multiplied by
  // sizeof(VARIANT); this second test catches that.
  if (array->cbElements != 0 && total > SIZE_MAX / array->cbElements) return false;
  *count = total;
  return true;
}

void FreeDescriptor(SAFEARRAY* array) { std::free(reinterpret_cast<char*>(array) - kPrefix); }

// A descriptor for dims dimensions of vt, bounds given first to last; data not made.
SAFEARRAY* NewDescriptor(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  const ElementKind* kind = KindOf(vt);
  // cDims is a 16-bit field, hence the upper limit on dims.
  if (kind == nullptr || dims == 0 || dims > 0xFFFF || bounds == nullptr) return nullptr;
  // The zeroed block gives cLocks 0 and pvData null, so a new descriptor starts unlocked and
  // without data.
  char* block = static_cast<char*>(std::calloc(1, kPrefix + DescriptorBytes(dims)));
  if (block == nullptr) return nullptr;
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  *VartypeSlot(array) = vt;
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | kind->features);
  array->cbElements = kind->size;
  // Bounds are stored last dimension first. Given {2, 0} and {3, 5}, rgsabound[1] gets {2, 0} and
  // rgsabound[0] gets {3, 5}, which is why the bound getters index with cDims - dim.
  for (UINT d = 0; d < dims; ++d) array->rgsabound[dims - 1 - d] = bounds[d];
  return array;
}

// The feature flags decide how elements are released, not the stored VARTYPE. Slots never filled
// are null texts or VT_EMPTY values, because the data block starts zeroed. The slots are not
// reset, so the block must be freed afterwards.
void ClearElements(SAFEARRAY* array, size_t count) {
  if (array->pvData == nullptr) return;
  if (array->fFeatures & FADF_BSTR) {
    auto* texts = static_cast<BSTR*>(array->pvData);
    for (size_t i = 0; i < count; ++i) SysFreeString(texts[i]);
  } else if (array->fFeatures & FADF_VARIANT) {
    auto* values = static_cast<VARIANT*>(array->pvData);
    for (size_t i = 0; i < count; ++i) VariantClear(&values[i]);
  }
}

}  // namespace

extern "C" {

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  SAFEARRAY* array = NewDescriptor(vt, dims, bounds);
  if (array == nullptr) return nullptr;
  size_t count = 0;
  if (!ElementCount(array, &count)) {
    FreeDescriptor(array);
    return nullptr;
  }
  const size_t bytes = count * array->cbElements;
  // An array without elements still gets one byte, because calloc may return null for a size of
  // zero and that would look like a failed allocation.
  array->pvData = std::calloc(bytes != 0 ? bytes : 1, 1);
  if (array->pvData == nullptr) {
    FreeDescriptor(array);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements) {
  // The bound holds the count first and the lower bound second, the reverse of the parameter
  // order.
  SAFEARRAYBOUND bound{elements, lower_bound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // Refused before anything is released, so the caller still owns an intact array and can destroy
  // it after unlocking.
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  size_t count = 0;
  // Elements go first, then the data block, and the descriptor last, since both earlier steps read
  // it.
  if (ElementCount(array, &count)) ClearElements(array, count);
  std::free(array->pvData);
  FreeDescriptor(array);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  // A null array copies to a null array and counts as success.
  if (array == nullptr) return S_OK;
  VARTYPE vt = VT_EMPTY;
  HRESULT hr = SafeArrayGetVartype(array, &vt);
  if (FAILED(hr)) return hr;
  SAFEARRAYBOUND bounds[1];
  SAFEARRAYBOUND* all = array->cDims == 1 ? bounds : new (std::nothrow) SAFEARRAYBOUND[array->cDims];
  if (all == nullptr) return E_OUTOFMEMORY;
  // Turns the stored order back into first to last, because SafeArrayCreate reverses the bounds
  // again.
  for (USHORT d = 0; d < array->cDims; ++d) all[d] = array->rgsabound[array->cDims - 1 - d];
  SAFEARRAY* made = SafeArrayCreate(vt, array->cDims, all);
  if (all != bounds) delete[] all;
  if (made == nullptr) return E_OUTOFMEMORY;
  size_t count = 0;
  ElementCount(array, &count);
  if (vt == VT_BSTR) {
    auto* from = static_cast<BSTR*>(array->pvData);
    auto* to = static_cast<BSTR*>(made->pvData);
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
      if (from[i] == nullptr) continue;
      // Copying by length keeps zero units inside a text, where a copy up to the first zero would
      // cut it.
      to[i] = SysAllocStringLen(from[i], SysStringLen(from[i]));
      if (to[i] == nullptr) hr = E_OUTOFMEMORY;
    }
  } else if (vt == VT_VARIANT) {
    auto* from = static_cast<VARIANT*>(array->pvData);
    auto* to = static_cast<VARIANT*>(made->pvData);
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = VariantCopy(&to[i], &from[i]);
  } else {
    std::memcpy(made->pvData, array->pvData, count * array->cbElements);
  }
  if (FAILED(hr)) {
    // Slots the loop did not reach are still zero, so destroying the partial copy releases just
    // the elements already made.
    SafeArrayDestroy(made);
    return hr;
  }
  *copy = made;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// Success takes a lock that the caller must give back with SafeArrayUnaccessData; until then
// SafeArrayDestroy refuses the array.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(array);
  *data = SUCCEEDED(hr) ? array->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // Dimensions are numbered from 1, so 0 is out of range too.
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  // The sum is made in 64 bits because the lower bound plus the count can pass 32 bits on the way.
  // Lower bound 1 with 3 elements gives 3; an empty dimension with lower bound 0 gives -1.
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + static_cast<int64_t>(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  if (!(array->fFeatures & FADF_HAVEVARTYPE)) return E_INVALIDARG;
  *vt = *VartypeSlot(array);
  return S_OK;
}

}  // extern "C"
