// KvNative methods: connection, transactions and versions, schema lookups by name, checks
// and connection figures.
#include <vector>

#include "kvnative_calls.h"

namespace kv::korvanecom {
namespace {

// Longest texts the methods pass on, in bytes.
constexpr size_t kHostBytes = 1024;
constexpr size_t kDatabaseBytes = 256;
// A version name is a prefix followed by 8 digits, so 20 + 8 gives the 28 of kVersionNameBytes;
// the two limits have to change together.
constexpr size_t kPrefixBytes = 20;
constexpr size_t kVersionNameBytes = 28;

// The text of an optional VARIANT argument, converted to a string first.
HRESULT OptionalText(const VARIANT& value, size_t max_bytes, const char* change_call, std::string* out,
                     Failure* why) {
  VARIANT text;
  // VariantChangeType releases what its destination holds before writing to it, so text must be a
  // valid empty VARIANT and not stack contents.
  VariantInit(&text);
  HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  // change_call is only the wording of the call for the error report, supplied by each caller so
  // that the report names the caller's own argument.
  if (FAILED(hr)) return Failure::Service(why, change_call, hr);
  hr = BstrToText(text.bstrVal, max_bytes, out, why);
  // The converted BSTR belongs to text, and out has its own copy by now. It is released whether or
  // not BstrToText succeeded, which is why hr is returned last.
  VariantClear(&text);
  return hr;
}

}  // namespace

// Converts every text before the client is asked to connect, then remembers the host and database
// names. The client call names connection_ itself, so the method goes to EndCall without entering
// a frame, as the disconnect and option methods do.
HRESULT KvNative::ConnectDatabase(BSTR hn, BSTR dn, VARIANT userName, VARIANT passwd) {
  // Connecting by number is refused while the thread has a current connection.
  KvNoCurrentConnection();
  std::string host, database, user, password;
  Failure why;
  if (FAILED(BstrToText(hn, kHostBytes, &host, &why)) || FAILED(BstrToText(dn, kDatabaseBytes, &database, &why))) {
    return Fail(why);
  }
  const bool with_user = !IsMissing(userName);
  // A password counts only together with a user name. Given alone it is ignored, and both go to
  // the client as nullptr.
  const bool with_password = with_user && !IsMissing(passwd);
  // The user name and the password go whole: a longer one is refused by the client, never
  // shortened into another user's name or into a password that might match.
  if (with_user && FAILED(OptionalText(userName, SIZE_MAX, "VariantChangeType(&userName, &userName, 0, VT_BSTR)",
                                       &user, &why))) {
    return Fail(why);
  }
  if (with_password && FAILED(OptionalText(passwd, SIZE_MAX, "VariantChangeType(&passwd, &passwd, 0, VT_BSTR)",
                                           &password, &why))) {
    return Fail(why);
  }
  const KvStatus st = KvConnectDatabase(connection_, host.c_str(), database.c_str(),
                                        with_user ? user.c_str() : nullptr, with_password ? password.c_str() : nullptr);
  HRESULT hr = EndCall(st, KvMember::ConnectDatabase, with_user ? 1 : 0);
  if (FAILED(hr)) return hr;
  // Both copies are made before the old names are freed, so the two members change together or not
  // at all. SysStringLen answers 0 for a null BSTR and SysAllocStringLen then makes an empty
  // string, so a null copy means that memory ran out.
  BSTR host_copy = SysAllocStringLen(hn, SysStringLen(hn));
  BSTR database_copy = SysAllocStringLen(dn, SysStringLen(dn));
  if (host_copy == nullptr || database_copy == nullptr) {
    SysFreeString(host_copy);
    SysFreeString(database_copy);
    return E_OUTOFMEMORY;
  }
  SysFreeString(host_name_);
  SysFreeString(database_name_);
  host_name_ = host_copy;
  database_name_ = database_copy;
  Log("connected to %s@%s\n", database.c_str(), host.c_str());
  return S_OK;
}

HRESULT KvNative::DisconnectDatabase() {
  // The thread's current connection is dropped first, as when connecting. The stored host and
  // database names are kept.
  KvNoCurrentConnection();
  return EndCall(KvDisconnectDatabase(connection_), KvMember::DisconnectDatabase);
}

HRESULT KvNative::SetConnectionOption(LONG option, LONG val) {
  return EndCall(KvSetConnectionOption(connection_, option, val), KvMember::SetConnectionOption);
}

HRESULT KvNative::GetConnectionOption(LONG option, LONG* result) {
  if (result == nullptr) return E_POINTER;
  // *result is written even when the call fails; it is then 0 unless the client stored something
  // in value.
  int32_t value = 0;
  const HRESULT hr = EndCall(KvGetConnectionOption(connection_, option, &value), KvMember::GetConnectionOption);
  *result = value;
  return hr;
}

HRESULT KvNative::NoCurrentConnection() { return EndCall(KvNoCurrentConnection(), KvMember::NoCurrentConnection); }

HRESULT KvNative::SetOwnPassword(BSTR oldPassword, BSTR newPassword) {
  std::string old_text, new_text;
  Failure why;
  // SIZE_MAX sets no limit, so neither password is shortened: what becomes the new password is the
  // whole text the caller gave.
  if (FAILED(BstrToText(oldPassword, SIZE_MAX, &old_text, &why)) ||
      FAILED(BstrToText(newPassword, SIZE_MAX, &new_text, &why))) {
    return Fail(why);
  }
  return FramedCall(KvMember::SetOwnPassword, [&] { return KvSetOwnPassword(old_text.c_str(), new_text.c_str()); });
}

HRESULT KvNative::StartTransaction(LONG priority) {
  return FramedCall(KvMember::StartTransaction, [&] { return KvStartTransaction(priority); });
}

HRESULT KvNative::AbortTransaction() {
  return FramedCall(KvMember::AbortTransaction, [] { return KvAbortTransaction(); });
}

HRESULT KvNative::CommitTransaction(VARIANT prefix, VARIANT* result) {
  if (result == nullptr) return E_POINTER;
  if (IsMissing(prefix)) {
    // Without a prefix nothing is named and the result stays as it was.
    return FramedCall(KvMember::CommitTransaction, [] { return KvCommitTransaction(nullptr, nullptr); });
  }
  std::string text;
  Failure why;
  if (FAILED(OptionalText(prefix, kPrefixBytes, "VariantChangeType(&prefix, &prefix, 0, VT_BSTR)", &text, &why))) {
    return Fail(why);
  }
  // The client allocates the version name, and this method has to release it with KvMFree. Success
  // and failure after the commit therefore both run on to the end instead of returning early.
  char* version_name = nullptr;
  EnterFrame();
  HRESULT hr = EndCall(KvCommitTransaction(text.c_str(), &version_name), KvMember::CommitTransaction, 1);
  if (SUCCEEDED(hr)) {
    // vt is set only once bstrVal holds a string. If the conversion fails, the caller gets an
    // empty VARIANT and not one that claims a BSTR it does not have.
    VariantInit(result);
    hr = TextToBstr(version_name, &result->bstrVal, &why);
    if (SUCCEEDED(hr)) result->vt = VT_BSTR;
    else hr = Fail(why);
  }
  KvMFree(version_name);
  return hr;
}

HRESULT KvNative::StartVersionAccess(VARIANT versionName) {
  // A missing name is sent as nullptr, which is distinct from an empty string, and needs no
  // conversion.
  if (IsMissing(versionName)) {
    return FramedCall(KvMember::StartVersionAccess, [] { return KvStartVersionAccess(nullptr); });
  }
  std::string name;
  Failure why;
  if (FAILED(OptionalText(versionName, kVersionNameBytes, "VariantChangeType(&versionName, &versionName, 0, VT_BSTR)",
                          &name, &why))) {
    return Fail(why);
  }
  EnterFrame();
  return EndCall(KvStartVersionAccess(name.c_str()), KvMember::StartVersionAccess, 1);
}

HRESULT KvNative::EndVersionAccess() {
  return FramedCall(KvMember::EndVersionAccess, [] { return KvEndVersionAccess(); });
}

HRESULT KvNative::GetObjectClass(LONG obj, LONG* result) {
  return ResultCall<KvOid>(KvMember::GetObjectClass, result, [&](KvOid* out) { return KvGetObjectClass(out, obj); });
}

HRESULT KvNative::GetClass(BSTR className, LONG* result) {
  // The status at the end is the client's answer for an unknown name. It is handed over so that
  // LookUpName can tell that case from other failures; each lookup below passes its own.
  return LookUpName(KvMember::GetClass, className, result, KvGetClass, STS_KORVANE_NOSUCHCLASS);
}

HRESULT KvNative::GetAttribute(BSTR attributeName, LONG* result) {
  return LookUpName(KvMember::GetAttribute, attributeName, result, KvGetAttribute, STS_KORVANE_NOSUCHATT);
}

HRESULT KvNative::GetClassAttribute(LONG clazz, BSTR attributeName, LONG* result) {
  // The lambda adds clazz, which the plain name lookups do not have. Two statuses are passed
  // because the name can be unknown to this class or unknown as an attribute altogether.
  return LookUpName(
      KvMember::GetClassAttribute, attributeName, result,
      [&](KvOid* out, const char* name) { return Kv_GetClassAttribute(out, clazz, name); },
      STS_KORVANE_NOSUCHCLASSATT, STS_KORVANE_NOSUCHATT);
}

HRESULT KvNative::GetRelationship(BSTR relationshipName, LONG* result) {
  return LookUpName(KvMember::GetRelationship, relationshipName, result, KvGetRelationship, STS_KORVANE_NOSUCHREL);
}

HRESULT KvNative::GetClassRelationship(LONG clazz, BSTR relationshipName, LONG* result) {
  return LookUpName(
      KvMember::GetClassRelationship, relationshipName, result,
      [&](KvOid* out, const char* name) { return Kv_GetClassRelationship(out, clazz, name); },
      STS_KORVANE_NOSUCHCLASSREL, STS_KORVANE_NOSUCHREL);
}

HRESULT KvNative::GetEntryPointDictionary(BSTR entryPointDictionaryName, LONG* result) {
  return LookUpName(KvMember::GetEntryPointDictionary, entryPointDictionaryName, result, KvGetEntryPointDictionary,
                    STS_KORVANE_NOSUCHEPDICT);
}

HRESULT KvNative::GetIndex(BSTR indexName, LONG* result) {
  return LookUpName(KvMember::GetIndex, indexName, result, KvGetIndex, STS_KORVANE_NOSUCHINDEX,
                    STS_KORVANE_NOSUCHCLASSINDEX);
}

HRESULT KvNative::CheckObject(LONG obj) {
  return FramedCall(KvMember::CheckObject, [&] { return KvCheckObject(obj); });
}

HRESULT KvNative::CheckProperty(LONG property, LONG obj) {
  // The check methods take the schema object first and obj second, the reverse of the value
  // methods. Both are LONG, so the compiler will not notice a swap.
  return FramedCall(KvMember::CheckProperty, [&] { return Kv_CheckProperty(property, obj); });
}

HRESULT KvNative::CheckAttribute(LONG attribute, LONG obj) {
  return FramedCall(KvMember::CheckAttribute, [&] { return Kv_CheckAttribute(attribute, obj); });
}

HRESULT KvNative::CheckRelationship(LONG relationship, LONG obj) {
  return FramedCall(KvMember::CheckRelationship, [&] { return Kv_CheckRelationship(relationship, obj); });
}

HRESULT KvNative::ObjectSize(LONG obj, LONG* result) {
  return ResultCall<KvSize>(KvMember::ObjectSize, result, [&](KvSize* out) { return KvObjectSize(out, obj); });
}

HRESULT KvNative::IsPredefinedObject(LONG obj, VARIANT_BOOL* result) {
  // The client answers in an int, while automation expects a VARIANT_BOOL, whose true is -1 and
  // not 1; FlagCall stands between the two.
  return FlagCall(KvMember::IsPredefinedObject, result, [&](int* flag) { return KvIsPredefinedObject(flag, obj); });
}

HRESULT KvNative::GetNumDataBytesReceived(LONG* result) {
  // The client function takes just the output pointer, the form ResultCall calls, so it is passed
  // without a lambda.
  return ResultCall<KvSize>(KvMember::GetNumDataBytesReceived, result, KvGetNumDataBytesReceived);
}

HRESULT KvNative::GetNumDataBytesSent(LONG* result) {
  return ResultCall<KvSize>(KvMember::GetNumDataBytesSent, result, KvGetNumDataBytesSent);
}

HRESULT KvNative::GetConnectionState(LONG* result) {
  return ResultCall<KvConnectionState>(KvMember::GetConnectionState, result, KvGetConnectionState);
}

HRESULT KvNative::IsInstanceOf(LONG obj, LONG clazz, VARIANT_BOOL* result) {
  return FlagCall(KvMember::IsInstanceOf, result, [&](int* flag) { return Kv_IsInstanceOf(flag, obj, clazz); });
}

}  // namespace kv::korvanecom
