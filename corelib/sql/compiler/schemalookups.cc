// Class hierarchy, entry-point dictionary and attribute type questions asked through the
// client interface.
#include "kvsql/schemalookups.h"

#include <cstring>

namespace {

// Whether `member` is among all superclasses of `of`.
bool AmongSuperclasses(KvContext* connection, KvOid of, KvOid member) {
  KvSize count = 0;
  KvOid* superclasses = nullptr;
  // A failed lookup counts as "not a superclass", so callers cannot tell an error from a real no.
  if (!KV_STS_SUCCESS(KvCtx_MGetAllSuperclasses(connection, &count, &superclasses, of))) return false;
  bool found = false;
  for (KvSize i = 0; i < count && !found; ++i) found = superclasses[i] == member;
  // The client interface allocated the list, so it is released here whether or not a match ended
  // the loop early.
  KvMFree(superclasses);
  return found;
}

KvStatus ReadWord(KvContext* connection, KvOid object, const char* attribute, int32_t* value) {
  KvSize size = sizeof(int32_t);
  *value = 0;
  return KvCtxGetValue(connection, object, attribute, nullptr, value, nullptr, &size, nullptr);
}

}  // namespace

// A class counts as its own subclass. If B derives from A, asking about (B, A) searches the
// superclasses of B for A.
bool sqlClassIsSubclassOf(KvContext* connection, KvOid a, KvOid b) {
  return a == b || AmongSuperclasses(connection, a, b);
}

// The same search with the roles exchanged: (A, B) also looks for A among the superclasses of B.
bool sqlClassIsSuperclassOf(KvContext* connection, KvOid a, KvOid b) {
  return a == b || AmongSuperclasses(connection, b, a);
}

KvStatus sqlEntryPointMakeKind(KvContext* connection, char* text, int32_t* kind, int32_t* unique_key,
                               int32_t* case_sensitive, KvOid dictionary) {
  // The caller's buffer must hold kSqlMakeEntryTextSize bytes, as that size is handed to the read.
  KvSize size = kSqlMakeEntryTextSize;
  text[0] = '\0';
  KvStatus st = KvCtxGetValue(connection, dictionary, "KvMakeEntryFunction", nullptr, text, nullptr, &size, nullptr);
  if (!KV_STS_SUCCESS(st)) return st;
  // Only the first 10 characters are compared, so a longer text starting with "make-entry" gets
  // this kind too.
  if (strncmp(text, "make-entry", 10) == 0) {
    *kind = kSqlMakeEntry;
  } else if (strncmp(text, "make-full-text-entry", 20) == 0) {
    *kind = kSqlMakeFullTextEntry;
  } else {
    *kind = kSqlMakeEntryOther;
  }
  st = ReadWord(connection, dictionary, "KvUniqueKey", unique_key);
  // On this return the kind is already stored, but case_sensitive has not been written.
  if (!KV_STS_SUCCESS(st)) return st;
  return ReadWord(connection, dictionary, "KvCaseSensitive", case_sensitive);
}

KvStatus sqlGetAttributeTypeInfo(KvContext* connection, int32_t* basic_type, int32_t* encoding, KvOid attribute) {
  *basic_type = KV_NULL;
  KvOid type_object = 0;
  const KvStatus st = KvCtx_GetAttributeType(connection, &type_object, attribute);
  if (!KV_STS_SUCCESS(st)) return st;
  KvType found = KV_NULL;
  KvSize size = sizeof(int32_t);
  int32_t code = 0;
  // A failed or null read is no error here: the basic type stays KV_NULL and the call still
  // succeeds.
  if (KV_STS_SUCCESS(KvCtxGetValue(connection, type_object, "KvBasicType", &found, &code, nullptr, &size, nullptr)) &&
      found != KV_NULL) {
    *basic_type = code;
  }
  // The encoding is optional and its status is ignored; ReadWord stores 0 before it tries the
  // read.
  if (encoding != nullptr) ReadWord(connection, type_object, "KvCharacterEncoding", encoding);
  return STS_KORVANE_SUCCESS;
}
