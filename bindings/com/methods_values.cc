// KvNative methods: objects and their values.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kvbindings/texts.h"
#include "kvnative_calls.h"

namespace kv::korvanecom {
namespace {

using kvbindings::ConvertedTexts;
// The two directions of text conversion for attributes held in UTF-16: Narrowed for values read
// from the database, Widened for values about to be written.
constexpr auto Narrowed = ConvertedTexts::Narrowed;
constexpr auto Widened = ConvertedTexts::Widened;

// The VARIANT a reference stands for.
const VARIANT& Referenced(const VARIANT& value) {
  // Automation callers may pass a VARIANT that only points to another. One level is followed, and
  // a null pointer gives back the argument itself. Nothing is copied, so the result is valid only
  // as long as the caller's VARIANT.
  return value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal != nullptr ? *value.pvarVal : value;
}

}  // namespace

HRESULT KvNative::ListArgument(KvType element, const VARIANT& list, ListValue* out) {
  Failure why;
  // Fail has already been given the reason when this returns, so callers pass a failed HRESULT on
  // as it is.
  return FAILED(VariantToList(element, list, out, &why)) ? Fail(why) : S_OK;
}

HRESULT KvNative::OidArrayCall(KvMember member, const VARIANT& list, KvStatus (*call)(KvSize, KvOid*)) {
  ListValue oids;
  HRESULT hr = ListArgument(KV_OID, list, &oids);
  if (FAILED(hr)) return hr;
  // An empty list is not cut short: the client is called with a count of 0 and its status decides.
  return FramedCall(member, [&] { return call(oids.count(), static_cast<KvOid*>(oids.data())); });
}

HRESULT KvNative::LoadObjects(VARIANT objs) {
  return OidArrayCall(KvMember::LoadObjects, objs, KvLoadNumObjects);
}

HRESULT KvNative::FreeObjects(VARIANT objs) {
  return OidArrayCall(KvMember::FreeObjects, objs, KvFreeNumObjects);
}

HRESULT KvNative::GetValue(LONG obj, LONG attribute, VARIANT* result) {
  if (result == nullptr) return E_POINTER;
  KvType type = KV_NULL;
  void* value = nullptr;
  KvSize rank = 0;
  EnterFrame();
  // Once this call has succeeded, value is memory from the client, and each later return has to
  // release it with KvMFree.
  KvStatus st = Kv_MGetValue(obj, attribute, &type, &value, &rank, nullptr);
  if (!KV_STS_SUCCESS(st)) return EndCall(st, KvMember::GetValue);
  // A scalar has rank 0 and leaves this vector empty, hence the rank tests before dimensions[0] is
  // used. A list of three elements has rank 1 and dimensions[0] equal to 3.
  std::vector<KvSize> dimensions(rank, 0);
  for (KvSize i = 0; i < rank; ++i) {
    st = Kv_GetDimension(obj, attribute, i, &dimensions[i]);
    if (!KV_STS_SUCCESS(st)) {
      KvMFree(value);
      return EndCall(st, KvMember::GetValue, 1);
    }
  }
  // Texts of an attribute held in UTF-16 are handed over as every other text is.
  const bool texts =
      type == KV_STRING || type == KV_TEXT || type == KV_STRING_LIST || type == KV_STRING_ARRAY;
  // Declared at this level so that converted texts last until ResultToVariant has read them. shown
  // points to either the converted or the original data, while value stays the pointer to free.
  ConvertedTexts narrowed(Narrowed);
  const void* shown = value;
  if (texts && value != nullptr && kvbindings::AttributeHoldsUtf16(attribute)) {
    const bool scalar = type == KV_STRING || type == KV_TEXT;
    shown = scalar ? static_cast<const void*>(narrowed.Text(value))
                   : narrowed.Table(value, rank > 0 ? dimensions[0] : 0);
  }
  // Ends the frame only after the last question to the client. st can only be a success here, so
  // the returned HRESULT is not needed.
  EndCall(st, KvMember::GetValue);
  Failure why;
  VariantInit(result);
  const HRESULT hr = ResultToVariant(type, shown, rank, rank > 0 ? dimensions[0] : 0, result, &why);
  KvMFree(value);
  return FAILED(hr) ? Fail(why) : S_OK;
}

HRESULT KvNative::GetType(LONG obj, LONG attribute, LONG* result) {
  return ResultCall<KvType>(KvMember::GetType, result, [&](KvType* type) {
    // Only the type is asked for; the null pointers keep the value itself from being fetched.
    return Kv_GetValue(obj, attribute, type, nullptr, nullptr, nullptr, nullptr);
  });
}

HRESULT KvNative::GetListElements(LONG obj, LONG attribute, LONG type, LONG numElements, LONG offset,
                                  VARIANT* result) {
  if (result == nullptr) return E_POINTER;
  HRESULT hr = CheckCount(numElements, KvMember::GetListElements);
  if (FAILED(hr)) return hr;
  const KvType element = ElementType(type);
  // The extra element keeps a request for 0 from allocating zero bytes, for which calloc may
  // return null and look like exhausted memory. The cast comes before the addition, so the sum is
  // formed in size_t and not in LONG.
  void* elements = std::calloc(static_cast<size_t>(numElements) + 1, ValueSize(element));
  if (elements == nullptr) return E_OUTOFMEMORY;
  // Goes in as the room in the buffer and comes back as the number of elements read: with 10
  // requested and 4 reported, the array returned has 4.
  KvSize count = static_cast<KvSize>(numElements);
  EnterFrame();
  hr = EndCall(Kv_GetListElements(obj, attribute, type, elements, &count, static_cast<KvSize>(offset)),
               KvMember::GetListElements);
  if (SUCCEEDED(hr)) {
    Failure why;
    VariantInit(result);
    hr = ListToVariant(element, elements, count, result, &why);
    if (FAILED(hr)) hr = Fail(why);
  }
  std::free(elements);
  return hr;
}

HRESULT KvNative::GetDimension(LONG obj, LONG attribute, LONG rankIndex, LONG* result) {
  return ResultCall<KvSize>(KvMember::GetDimension, result, [&](KvSize* size) {
    return Kv_GetDimension(obj, attribute, static_cast<KvSize>(rankIndex), size);
  });
}

HRESULT KvNative::CreateObject(LONG clazz, LONG* result) {
  return ResultCall<KvOid>(KvMember::CreateObject, result,
                           [&](KvOid* out) { return Kv_CreateObject(out, clazz); });
}

HRESULT KvNative::CreateObjects(LONG clazz, LONG numObjects, VARIANT* result) {
  if (result == nullptr) return E_POINTER;
  HRESULT hr = CheckCount(numObjects, KvMember::CreateObjects);
  if (FAILED(hr)) return hr;
  KvOid* oids = static_cast<KvOid*>(std::calloc(static_cast<size_t>(numObjects) + 1, sizeof(KvOid)));
  if (oids == nullptr) return E_OUTOFMEMORY;
  EnterFrame();
  hr = EndCall(Kv_CreateNumObjects(static_cast<KvSize>(numObjects), oids, clazz), KvMember::CreateObjects);
  if (SUCCEEDED(hr)) {
    Failure why;
    VariantInit(result);
    // The creating call reports no count of its own, so after a success the requested number is
    // the length of the array.
    hr = ListToVariant(KV_OID, oids, static_cast<uint32_t>(numObjects), result, &why);
    if (FAILED(hr)) hr = Fail(why);
  }
  std::free(oids);
  return hr;
}

HRESULT KvNative::RemoveObject(LONG obj) {
  return FramedCall(KvMember::RemoveObject, [&] { return KvRemoveObject(obj); });
}

HRESULT KvNative::SetValue(LONG obj, LONG attribute, LONG type, VARIANT value) {
  const VARIANT& given = Referenced(value);
  Failure why;
  if (HoldsNoValue(given)) {
    // What a NULL value reads as writes NULL back, whatever the attribute's type.
    return FramedCall(KvMember::SetValue,
                      [&] { return Kv_SetValue(obj, attribute, KV_NULL, nullptr, 0, KvSize{0}); });
  }
  if (IsScalar(type)) {
    ScalarValue scalar;
    if (FAILED(VariantToValue(type, given, &scalar, &why))) return Fail(why);
    // The attribute's encoding is looked up inside the lambda, so that it happens within the
    // frame. widened is local to it as well and lasts until Kv_SetValue has returned.
    return FramedCall(KvMember::SetValue, [&] {
      const void* data = scalar.data();
      ConvertedTexts widened(Widened);
      if ((type == KV_STRING || type == KV_TEXT) && data != nullptr &&
          kvbindings::AttributeHoldsUtf16(attribute)) {
        data = widened.Text(data);
      }
      return Kv_SetValue(obj, attribute, type, const_cast<void*>(data), 0, KvSize{0});
    });
  }
  ListValue list;
  HRESULT hr = ListArgument(ElementType(type), given, &list);
  if (FAILED(hr)) return hr;
  if (list.count() == 0) {
    // An empty array sets the empty value: a list of no elements has no dimension to give.
    return FramedCall(KvMember::SetValue,
                      [&] { return Kv_SetValue(obj, attribute, type, nullptr, 0, KvSize{0}); });
  }
  EnterFrame();
  void* data = list.data();
  ConvertedTexts widened(Widened);
  if (ElementType(type) == KV_STRING && kvbindings::AttributeHoldsUtf16(attribute)) {
    data = widened.Table(data, list.count());
  }
  // A list is written with rank 1 and its length as the only dimension: three elements give 1 and
  // 3, where a scalar passes rank 0.
  return EndCall(Kv_SetValue(obj, attribute, type, data, 1, static_cast<KvSize>(list.count())),
                 KvMember::SetValue, 1);
}

HRESULT KvNative::SetListElements(LONG obj, LONG attribute, LONG type, VARIANT list, LONG offset,
                                  VARIANT_BOOL discardAfter) {
  ListValue elements;
  // A list of no elements still goes to the client, because the call also carries the request to
  // discard what follows the range.
  HRESULT hr = ListArgument(ElementType(type), Referenced(list), &elements);
  if (FAILED(hr)) return hr;
  // Only the automation true (-1, the default) asks for the elements after the range to go.
  const int discard = discardAfter == VARIANT_TRUE ? 1 : 0;
  return FramedCall(KvMember::SetListElements, [&] {
    return Kv_SetListElements(obj, attribute, type, elements.data(), elements.count(),
                              static_cast<KvSize>(offset), discard);
  });
}

HRESULT KvNative::RemoveValue(LONG obj, LONG attribute) {
  return FramedCall(KvMember::RemoveValue, [&] { return Kv_RemoveValue(obj, attribute); });
}

HRESULT KvNative::IsDefaultValue(LONG obj, LONG attr, VARIANT_BOOL* result) {
  return FlagCall(KvMember::IsDefaultValue, result, [&](int* flag) {
    // The same client call as in GetType, here with the default flag as its only output.
    return Kv_GetValue(obj, attr, nullptr, nullptr, nullptr, nullptr, flag);
  });
}

HRESULT KvNative::GetInstancesNumber(LONG clazz, LONG* result) {
  return ResultCall<KvSize>(KvMember::GetInstancesNumber, result,
                            [&](KvSize* count) { return Kv_GetInstancesNumber(count, clazz); });
}

}  // namespace kv::korvanecom
