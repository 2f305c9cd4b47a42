// KvNative methods: entry points, relationships, locks and streams.
#include <vector>

#include "kvnative_calls.h"

namespace kv::korvanecom {
namespace {

// The four methods that take an entry point hand this limit to BstrToText with the key. It counts
// bytes, as the limits of the session methods do, and not the characters of the BSTR.
constexpr size_t kKeyBytes = 256;

}  // namespace

// The key is converted first, so a BSTR that cannot be converted is reported through Fail before
// the client is asked anything. The lambda only borrows key, a local of this method, so it must
// not be kept beyond the OidListCall it is passed to.
HRESULT KvNative::GetObjectsFromEntryPoint(BSTR entryPoint, LONG epdict, LONG clazz, VARIANT* result) {
  std::string key;
  Failure why;
  if (FAILED(BstrToText(entryPoint, kKeyBytes, &key, &why))) return Fail(why);
  return OidListCall(KvMember::GetObjectsFromEntryPoint, result, [&](KvSize* count, KvOid** oids) {
    return Kv_MGetObjectsFromEntryPoint(count, oids, key.data(), epdict, clazz);
  });
}

// Looks up a single object by lending the client an array of one. One match gives its OID, no
// match gives 0, and several matches are an error rather than an arbitrary pick among them.
HRESULT KvNative::GetObjectFromEntryPoint(BSTR entryPoint, LONG epdict, LONG clazz, LONG* result) {
  if (result == nullptr) return E_POINTER;
  std::string key;
  Failure why;
  if (FAILED(BstrToText(entryPoint, kKeyBytes, &key, &why))) return Fail(why);
  // Goes in as the room available at found and comes back as the number of objects: 1 yields the
  // OID, 0 yields a result of 0.
  KvSize count = 1;
  KvOid found = 0;
  EnterFrame();
  const KvStatus st = Kv_GetObjectsFromEntryPoint(&count, &found, key.data(), epdict, clazz);
  // Two or more matches do not fit the single slot. This path returns through FailOwn and skips
  // EndCall, so the status is stored by hand, and *result is left unwritten.
  if (st == STS_KORVANE_ARRAYTOOSMALL) {
    status_ = st;
    return FailOwn("too many match");
  }
  *result = count > 0 ? static_cast<LONG>(found) : 0;
  return EndCall(st, KvMember::GetObjectFromEntryPoint);
}

HRESULT KvNative::GetSuccessorNumber(LONG obj, LONG relationship, LONG* result) {
  return ResultCall<KvSize>(KvMember::GetSuccessorNumber, result, [&](KvSize* count) {
    // With a null array the client is asked for the count alone, so no OIDs have to be allocated
    // or freed to learn the number.
    return Kv_GetSuccessors(count, nullptr, obj, relationship);
  });
}

HRESULT KvNative::GetSuccessor(LONG obj, LONG relationship, LONG* result) {
  if (result == nullptr) return E_POINTER;
  // The same one-slot read as in GetObjectFromEntryPoint: the capacity goes in, the number found
  // comes out, and a second successor makes the call fail instead of being dropped silently.
  KvSize count = 1;
  KvOid found = 0;
  EnterFrame();
  const KvStatus st = Kv_GetSuccessors(&count, &found, obj, relationship);
  if (st == STS_KORVANE_ARRAYTOOSMALL) {
    status_ = st;
    return FailOwn("too many successors");
  }
  // Only a successful read with no successor answers 0; a failure is reported as one.
  *result = count > 0 ? static_cast<LONG>(found) : 0;
  return EndCall(st, KvMember::GetSuccessor);
}

// Method serves both as the C++ name and as the KvMember value, so an error is reported under the
// method that was called. A client call used here must take count, oids, obj and relationship in
// that order.
#define KVN_RELATED_LIST(Method, Call)                                                                \
  HRESULT KvNative::Method(LONG obj, LONG relationship, VARIANT* result) {                            \
    return OidListCall(KvMember::Method, result,                                                      \
                       [&](KvSize* count, KvOid** oids) { return Call(count, oids, obj, relationship); }); \
  }
KVN_RELATED_LIST(GetSuccessors, Kv_MGetSuccessors)
KVN_RELATED_LIST(GetPredecessors, Kv_MGetPredecessors)
KVN_RELATED_LIST(GetAddedSuccessors, Kv_MGetAddedSuccessors)
KVN_RELATED_LIST(GetRemovedSuccessors, Kv_MGetRemovedSuccessors)
#undef KVN_RELATED_LIST

#define KVN_CLASS_LIST(Method, Call)                                                                          \
  HRESULT KvNative::Method(LONG clazz, VARIANT* result) {                                                     \
    return OidListCall(KvMember::Method, result, [&](KvSize* count, KvOid** oids) { return Call(count, oids, clazz); }); \
  }
KVN_CLASS_LIST(GetAllAttributes, Kv_MGetAllAttributes)
KVN_CLASS_LIST(GetAllRelationships, Kv_MGetAllRelationships)
KVN_CLASS_LIST(GetAllInverseRelationships, Kv_MGetAllInverseRelationships)
KVN_CLASS_LIST(GetAllSuperclasses, Kv_MGetAllSuperclasses)
KVN_CLASS_LIST(GetAllSubclasses, Kv_MGetAllSubclasses)
#undef KVN_CLASS_LIST

KvStatus KvNative::RemoveAll(LONG obj, LONG relationship) {
  // Having nothing to remove counts as success here, so that SetSuccessor and SetSuccessors can go
  // on to add to a relationship that was empty. The client is called bare: the caller enters the
  // frame before and passes the status to EndCall after.
  const KvStatus st = Kv_RemoveAllSuccessors(obj, relationship);
  return st == STS_KORVANE_NOSUCCESSORS ? STS_KORVANE_SUCCESS : st;
}

HRESULT KvNative::RemoveAllSuccessors(LONG obj, LONG relationship) {
  // Calls the client directly and not through RemoveAll, so the status for a relationship without
  // successors reaches FramedCall unchanged.
  return FramedCall(KvMember::RemoveAllSuccessors, [&] { return Kv_RemoveAllSuccessors(obj, relationship); });
}

HRESULT KvNative::AddSuccessor(LONG obj, LONG relationship, LONG successor, LONG where, LONG position) {
  EnterFrame();
  // position matters only with KVAFTER, where it is the OID of the successor to insert after. For
  // other values of where it is ignored and the client gets four arguments. The last argument of
  // EndCall, 0 or 1, tells the two forms apart.
  if (where == KVAFTER) {
    return EndCall(Kv_AddSuccessor(obj, relationship, successor, where, static_cast<KvOid>(position)),
                   KvMember::AddSuccessor, 0);
  }
  return EndCall(Kv_AddSuccessor(obj, relationship, successor, where), KvMember::AddSuccessor, 1);
}

HRESULT KvNative::AddSuccessors(LONG obj, LONG relationship, VARIANT successors) {
  ListValue oids;
  HRESULT hr = ListArgument(KV_OID, successors, &oids);
  // An empty list ends here with the success code of ListArgument: there is nothing to add, so no
  // frame is entered and the client is not called.
  if (FAILED(hr) || oids.count() == 0) return hr;
  return FramedCall(KvMember::AddSuccessors, [&] {
    return Kv_AddNumSuccessors(obj, relationship, oids.count(), static_cast<KvOid*>(oids.data()));
  });
}

HRESULT KvNative::RemoveSuccessor(LONG obj, LONG relationship, LONG successor) {
  // The client call takes an array, so the single OID needs an address of its own; the array
  // length passed below is 1.
  KvOid one = static_cast<KvOid>(successor);
  return FramedCall(KvMember::RemoveSuccessor, [&] { return Kv_RemoveNumSuccessors(obj, relationship, 1, &one); });
}

HRESULT KvNative::RemoveSuccessors(LONG obj, LONG relationship, VARIANT successors) {
  ListValue oids;
  HRESULT hr = ListArgument(KV_OID, successors, &oids);
  // Unlike in AddSuccessors, an empty list is not cut short: the call is made with a count of 0
  // and the client's status is the answer.
  if (FAILED(hr)) return hr;
  return FramedCall(KvMember::RemoveSuccessors, [&] {
    return Kv_RemoveNumSuccessors(obj, relationship, oids.count(), static_cast<KvOid*>(oids.data()));
  });
}

HRESULT KvNative::SetSuccessor(LONG obj, LONG relationship, LONG successors) {
  // Replacing takes two client calls, each with its own EnterFrame and EndCall, numbered 0 for the
  // removal and 1 for the add. A failed removal returns before the add, so the new successor is
  // not put beside the old ones.
  EnterFrame();
  HRESULT hr = EndCall(RemoveAll(obj, relationship), KvMember::SetSuccessor, 0);
  if (FAILED(hr)) return hr;
  EnterFrame();
  return EndCall(Kv_AddSuccessor(obj, relationship, successors, KVAPPEND), KvMember::SetSuccessor, 1);
}

HRESULT KvNative::SetSuccessors(LONG obj, LONG relationship, VARIANT successors) {
  // The list is read before anything is removed, so a bad list changes nothing.
  ListValue oids;
  HRESULT hr = ListArgument(KV_OID, successors, &oids);
  if (FAILED(hr)) return hr;
  EnterFrame();
  hr = EndCall(RemoveAll(obj, relationship), KvMember::SetSuccessors, 0);
  // An empty list is a valid request to clear the relationship. With three successors stored, a
  // list of two leaves those two, and an empty list leaves none, since the removal has already
  // run.
  if (FAILED(hr) || oids.count() == 0) return hr;
  EnterFrame();
  return EndCall(Kv_AddNumSuccessors(obj, relationship, oids.count(), static_cast<KvOid*>(oids.data())),
                 KvMember::SetSuccessors, 1);
}

HRESULT KvNative::LockObjects(VARIANT objs, LONG lock) {
  ListValue oids;
  HRESULT hr = ListArgument(KV_OID, objs, &oids);
  if (FAILED(hr) || oids.count() == 0) return hr;
  // The client takes one lock per object, so the single lock is repeated: three objects give three
  // equal entries. The length must stay that of oids. The parentheses matter, as braces would ask
  // for a list of two elements instead.
  std::vector<KvLock> locks(oids.count(), lock);
  return FramedCall(KvMember::LockObjects, [&] {
    return KvLockNumObjects(oids.count(), static_cast<KvOid*>(oids.data()), locks.data());
  });
}

HRESULT KvNative::LockObjectsFromEntryPoint(LONG lock, BSTR entryPoint, LONG attribute, LONG clazz) {
  std::string key;
  Failure why;
  if (FAILED(BstrToText(entryPoint, kKeyBytes, &key, &why))) return Fail(why);
  return FramedCall(KvMember::LockObjectsFromEntryPoint,
                    [&] { return Kv_LockObjectsFromEntryPoint(lock, key.data(), attribute, clazz); });
}

// ---- Streams ------------------------------------------------------------------------------------

HRESULT KvNative::OpenInstancesStream(LONG clazz, LONG nbObjectsPerCall, LONG* result) {
  // The handle goes back to the caller as a LONG. The caller passes it to the reading methods and
  // ends it with CloseStream; nothing in the opening methods closes it.
  return ResultCall<KvStream>(KvMember::OpenInstancesStream, result, [&](KvStream* stream) {
    return Kv_OpenInstancesStream(stream, clazz, static_cast<KvSize>(nbObjectsPerCall));
  });
}

HRESULT KvNative::OpenOwnInstancesStream(LONG clazz, LONG nbObjectsPerCall, LONG* result) {
  return ResultCall<KvStream>(KvMember::OpenOwnInstancesStream, result, [&](KvStream* stream) {
    return Kv_OpenOwnInstancesStream(stream, clazz, static_cast<KvSize>(nbObjectsPerCall));
  });
}

HRESULT KvNative::OpenSuccessorsStream(LONG obj, LONG relationship, LONG* result) {
  return ResultCall<KvStream>(KvMember::OpenSuccessorsStream, result, [&](KvStream* stream) {
    return Kv_OpenSuccessorsStream(stream, obj, relationship);
  });
}

HRESULT KvNative::OpenPredecessorsStream(LONG obj, LONG relationship, LONG* result) {
  return ResultCall<KvStream>(KvMember::OpenPredecessorsStream, result, [&](KvStream* stream) {
    return Kv_OpenPredecessorsStream(stream, obj, relationship);
  });
}

HRESULT KvNative::OpenEntryPointStream(BSTR entryPoint, LONG attribute, LONG clazz, LONG nbObjectsPerCall,
                                       LONG* result) {
  std::string key;
  Failure why;
  // Converting the key before the stream is opened means that a bad key leaves no open stream
  // behind.
  if (FAILED(BstrToText(entryPoint, kKeyBytes, &key, &why))) return Fail(why);
  return ResultCall<KvStream>(KvMember::OpenEntryPointStream, result, [&](KvStream* stream) {
    return Kv_OpenEntryPointStream(stream, key.data(), attribute, clazz, static_cast<KvSize>(nbObjectsPerCall));
  });
}

HRESULT KvNative::NextObject(LONG stream, LONG* result) {
  return NextCall(KvMember::NextObject, result, [&](KvOid* out) { return KvNextObject(stream, out); });
}

HRESULT KvNative::NextProperty(LONG stream, LONG* result) {
  return NextCall(KvMember::NextProperty, result, [&](KvOid* out) {
    // The client writes this flag along with the property. The method has no parameter to return
    // it in, so it is dropped.
    int flag = 0;
    return KvNextProperty(stream, out, &flag);
  });
}

HRESULT KvNative::ReadStream(KvMember member, LONG stream, LONG count, std::vector<KvOid>* oids) {
  // Shared by NextObjects and SkipObjects. The count is checked before the casts to unsigned types
  // below, where a negative number would turn into a very large one.
  HRESULT hr = CheckCount(count, member);
  if (FAILED(hr)) return hr;
  try {
    // The client writes straight into the vector's storage, so it must have its full size before
    // the read. The exception is caught because a C++ exception must not leave a COM method.
    oids->assign(static_cast<size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Goes in as the room in oids and comes back as the number read. If 10 are asked for and the
  // client reports 3, the resize below trims the list from ten slots to three.
  KvSize read = static_cast<KvSize>(count);
  EnterFrame();
  KvStatus st = KvNextObjects(stream, oids->data(), &read);
  // Reaching the end is no error: the caller gets success with an empty list and can recognise the
  // end by that.
  if (st == STS_KORVANE_ENDOFSTREAM) {
    st = STS_KORVANE_SUCCESS;
    read = 0;
  }
  oids->resize(read);
  return EndCall(st, member);
}

HRESULT KvNative::NextObjects(LONG stream, LONG num, VARIANT* result) {
  if (result == nullptr) return E_POINTER;
  // Asking for nothing leaves both the stream position and *result as they were.
  if (num == 0) return S_OK;
  std::vector<KvOid> oids;
  HRESULT hr = ReadStream(KvMember::NextObjects, stream, num, &oids);
  if (FAILED(hr)) return hr;
  Failure why;
  // Done only after a successful read, so a failed one leaves *result untouched. VariantInit does
  // not release earlier contents; it treats *result as a plain output.
  VariantInit(result);
  hr = ListToVariant(KV_OID, oids.data(), static_cast<uint32_t>(oids.size()), result, &why);
  return FAILED(hr) ? Fail(why) : S_OK;
}

HRESULT KvNative::SkipObjects(LONG stream, LONG* num) {
  if (num == nullptr) return E_POINTER;
  if (*num == 0) return S_OK;
  // Skipping is reading into a list that is then thrown away, so it needs room for *num OIDs.
  // Afterwards *num holds the number really passed: ask for 10 with 4 read, and it becomes 4. On
  // failure it keeps the requested number.
  std::vector<KvOid> oids;
  HRESULT hr = ReadStream(KvMember::SkipObjects, stream, *num, &oids);
  if (SUCCEEDED(hr)) *num = static_cast<LONG>(oids.size());
  return hr;
}

HRESULT KvNative::OpenIndexObjectsStream(LONG index, LONG clazz, LONG direction, LONG numCriteria,
                                         VARIANT startValues, VARIANT endValues, LONG numObjectsPerBuffer,
                                         LONG* result) {
  if (result == nullptr) return E_POINTER;
  // Each bound is optional by itself, and a missing one reaches the client as nullptr. With both
  // missing, the index description is not needed and not fetched.
  const bool with_start = !IsMissing(startValues);
  const bool with_end = !IsMissing(endValues);
  // Declared outside the block because the pointers taken from them are used in the opening call
  // at the end of the method.
  KeyValues start, end;
  if (with_start || with_end) {
    // The key values take the types of the index's criteria.
    HRESULT hr = CheckCount(numCriteria, KvMember::OpenIndexObjectsStream);
    if (FAILED(hr)) return hr;
    KvIndexDescription description{};
    EnterFrame();
    hr = EndCall(Kv_GetIndexInfo(index, nullptr, &description, nullptr, nullptr), KvMember::OpenIndexObjectsStream);
    if (FAILED(hr)) return hr;
    Failure why;
    const uint32_t criteria = static_cast<uint32_t>(numCriteria);
    // The start is converted before the end, and the first failure stops the test, so why
    // describes the bound that failed first.
    if ((with_start && FAILED(VariantToKey(startValues, description, criteria, &start, &why))) ||
        (with_end && FAILED(VariantToKey(endValues, description, criteria, &end, &why)))) {
      return Fail(why);
    }
  }
  return ResultCall<KvStream>(KvMember::OpenIndexObjectsStream, result, [&](KvStream* stream) {
    return Kv_OpenIndexObjectsStream(stream, index, clazz, direction, static_cast<KvSize>(numCriteria),
                                     with_start ? start.pointers() : nullptr, with_end ? end.pointers() : nullptr,
                                     static_cast<KvSize>(numObjectsPerBuffer));
  });
}

HRESULT KvNative::OpenAttributesStream(LONG obj, LONG* result) {
  return ResultCall<KvStream>(KvMember::OpenAttributesStream, result,
                              [&](KvStream* stream) { return KvOpenAttributesStream(stream, obj); });
}

HRESULT KvNative::OpenRelationshipsStream(LONG obj, LONG* result) {
  return ResultCall<KvStream>(KvMember::OpenRelationshipsStream, result,
                              [&](KvStream* stream) { return KvOpenRelationshipsStream(stream, obj); });
}

HRESULT KvNative::OpenInverseRelationshipsStream(LONG obj, LONG* result) {
  return ResultCall<KvStream>(KvMember::OpenInverseRelationshipsStream, result,
                              [&](KvStream* stream) { return KvOpenInverseRelationshipsStream(stream, obj); });
}

HRESULT KvNative::CloseStream(LONG stream) {
  return FramedCall(KvMember::CloseStream, [&] { return KvCloseStream(stream); });
}

HRESULT KvNative::OpenVersionStream(LONG* result) {
  return ResultCall<KvStream>(KvMember::OpenVersionStream, result, KvOpenVersionStream);
}

HRESULT KvNative::NextVersion(LONG versionStream, BSTR* result) {
  if (result == nullptr) return E_POINTER;
  // Room for the longest name (a 20-character prefix and 8 digits) and its terminator.
  char name[KV_VERSION_NAME_MAX_LEN + 1] = {};
  EnterFrame();
  // The size passed includes the terminator. *result is written only after a successful read, so a
  // failed call leaves the caller's BSTR pointer alone.
  HRESULT hr = EndCall(KvNextVersion(versionStream, name, sizeof name), KvMember::NextVersion);
  if (FAILED(hr)) return hr;
  Failure why;
  hr = TextToBstr(name, result, &why);
  return FAILED(hr) ? Fail(why) : S_OK;
}

}  // namespace kv::korvanecom
