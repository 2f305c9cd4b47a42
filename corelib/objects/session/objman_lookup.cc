// Object manager: typed access to schema objects, lookups by name, entry-point lookups
// merged with the transaction's pending changes, locks, counts and preallocation.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/lookups.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/smallroutines.h"
#include "metaobject_internal.h"

namespace {

using kv::meta::NameForMessage;
using kv::SameMessage;

// Schema objects are read without the lookup option; it comes back when the scope ends.
class LookupOptionOff {
 public:
  // The old option is read into saved_ before the body clears it. Scopes may nest: when
  // GetTypedObject runs inside CollectEntryPoint, the inner scope saves 0 and puts 0 back, so the
  // caller's value returns only when the outer scope ends.
  explicit LookupOptionOff(KvObjMan& om) : om_(om), saved_(om.LookupOption()) { om.SetLookupOption(0); }
  ~LookupOptionOff() { om_.SetLookupOption(saved_); }
  // While the scope lives the manager itself holds 0, so a server read that needs the caller's
  // option has to take it from here.
  uint32_t Saved() const { return saved_; }

 private:
  KvObjMan& om_;
  uint32_t saved_;
};

// The first dictionary attached to the attribute (its KvEntryPoint successor); 0 when none.
KvOid DictionaryOf(KvObjMan& om, KvOid attribute) {
  // An attribute that is not found, a missing relationship value and an empty successor list all
  // give 0, which the callers take as having no pending changes to merge.
  KvObjHandle* att = om.Lookup(attribute);
  if (att == nullptr) return 0;
  const KvRelValue* value = att->RelValue(om.PredefinedOid(kKvPdEntryPoint));
  if (value == nullptr || value->Successors().Count() == 0) return 0;
  return static_cast<KvOid>(value->Successors().At(0));
}

// What an entry-point lookup works with: the key as the server compares it and the
// classes asked for.
struct EntryPointQuery {
  char key[kKvKeyBufferSize];
  uint32_t key_length = 0;
  std::vector<KvOid> classes;  // empty: every class
};

// The steps run in a fixed order: the length is checked before the copy into the fixed buffer, and
// the attribute is read before the copy because it decides how case is treated. After a failure
// the query may be half filled and must not be used.
KvStatus PrepareQuery(KvObjMan& om, const char* key, uint32_t key_length, KvOid attribute, KvOid class_oid,
                      EntryPointQuery* query) {
  if (key == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // The length is the caller's and is not measured here. A length of zero passes, unlike in
  // FindNamed.
  if (key_length > kKvMaxSchemaName) {
    return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, key, 1, static_cast<int32_t>(kKvMaxSchemaName));
  }
  int case_sensitive = 0;
  KvObjHandle* att = nullptr;
  KvStatus st = KvSchemaLookup::GetAttribute(om, attribute, &att);
  if (!KV_STS_SUCCESS(st)) return st;
  // The cast relies on GetAttribute having returned only an object of the attribute kind.
  case_sensitive = static_cast<KvAttributeObj*>(att)->CaseSensitive();
  KvCopyKey(query->key, key, static_cast<int>(key_length), case_sensitive);
  query->key_length = key_length;
  // A class narrows the lookup to itself and all its subclasses. Zero leaves the list empty, so
  // nothing is filtered.
  if (class_oid != 0) {
    KvObjHandle* cls = nullptr;
    st = KvSchemaLookup::GetClass(om, class_oid, &cls);
    if (!KV_STS_SUCCESS(st)) return st;
    int32_t n = 0;
    KvOid* oids = nullptr;
    st = cls->AsClass()->ClassAndSubclasses(&om, &n, &oids);
    if (!KV_STS_SUCCESS(st)) return st;
    query->classes.assign(oids, oids + n);
    // The array from ClassAndSubclasses belongs to the caller and is released with free, so its
    // contents are copied into the vector first.
    free(oids);
  }
  return STS_KORVANE_SUCCESS;
}

// Every object the server holds under the key; option is the caller's lookup option.
KvStatus ServerObjects(KvObjMan& om, EntryPointQuery* query, KvOid attribute, uint32_t option,
                       std::vector<KvOid>* out) {
  // An empty class list goes to the server as a null pointer with a count of zero.
  uint32_t* classes = query->classes.empty() ? nullptr : query->classes.data();
  const uint32_t class_count = static_cast<uint32_t>(query->classes.size());
  int32_t found = 0;
  // No handle ties the start and next calls together, only the manager does, so the read is reset
  // first and then drained in one go.
  om.ResetEntryPointRead();
  KvStatus st = om.StartEntryPointRead(&found, query->key, query->key_length, attribute, classes, class_count, 1,
                                       option);
  if (!KV_STS_SUCCESS(st)) return st;
  // The reported number only sizes the vector; the loop below decides how many objects there are.
  // A negative number is raised to 0 because the cast to size_t would turn it into a huge one.
  out->reserve(static_cast<size_t>(std::max(found, 0)));
  for (;;) {
    KvOid oid = 0;
    st = om.NextEntryPointObject(&oid, query->key, query->key_length, attribute, classes, class_count, option);
    // End of stream is the normal way out of the loop, so it is tested before the general failure
    // check.
    if (SameMessage(st, STS_KORVANE_ENDOFSTREAM)) break;
    if (!KV_STS_SUCCESS(st)) return st;
    out->push_back(oid);
  }
  return STS_KORVANE_SUCCESS;
}

// The objects under the key: in a transaction first those added in it, then the server's
// that were not removed in it.
KvStatus CollectEntryPoint(KvObjMan& om, const char* key, uint32_t key_length, KvOid attribute, KvOid class_oid,
                           std::vector<KvOid>* out) {
  LookupOptionOff off(om);
  EntryPointQuery query;
  // The output vector is not touched until both the query and the server read have succeeded, so a
  // failure leaves it as it was.
  KvStatus st = PrepareQuery(om, key, key_length, attribute, class_oid, &query);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvEpKeyChanges* changes = nullptr;
  if (om.LookupForms() == KvLookupForms::kTransaction) {
    const KvOid dictionary = DictionaryOf(om, attribute);
    // Pending changes are filed by dictionary, not by attribute, and are searched with the
    // prepared key rather than the caller's text.
    if (dictionary != 0) changes = om.PendingEntryPoints().Find(query.key, query.key_length, dictionary);
  }
  const KvOid* classes = query.classes.empty() ? nullptr : query.classes.data();
  const int32_t class_count = static_cast<int32_t>(query.classes.size());
  // When AllDefault holds for the classes asked for, the merge is skipped and the server's list
  // goes out unchanged. Without a class list the test is not made and the changes are merged.
  if (changes != nullptr && class_count > 0 && changes->AllDefault(classes, class_count)) changes = nullptr;
  std::vector<KvOid> server;
  // The scope above has set the manager's option to 0, so the saved one is passed on for the
  // server to use.
  st = ServerObjects(om, &query, attribute, off.Saved(), &server);
  if (!KV_STS_SUCCESS(st)) return st;
  // This path replaces the output while the merge below appends to it; the two agree because
  // callers pass an empty vector.
  if (changes == nullptr) {
    *out = std::move(server);
    return STS_KORVANE_SUCCESS;
  }
  std::unique_ptr<KvPtrArray> added;
  std::unique_ptr<KvPtrArray> removed;
  changes->CollectChanges(classes, class_count, &added, &removed);
  // Either list may be absent after CollectChanges, hence the test on the pointer. If 7 was added
  // in the transaction, the server holds 3 and 5, and 5 was removed, the result is 7, 3.
  for (int32_t i = 0; added && i < added->Count(); ++i) out->push_back(static_cast<KvOid>(added->At(i)));
  for (KvOid oid : server) {
    if (!changes->IsRemoved(oid, classes, class_count)) out->push_back(oid);
  }
  return STS_KORVANE_SUCCESS;
}

// On entry *status holds the error to report when the name is unknown; on return it holds the
// outcome. The name cache is tried first and the server only in schema mode. With fetch false the
// answer is in oid_out, and a null return can still mean success, so callers must look at the
// status.
KvObjHandle* FindNamed(KvObjMan& om, const char* name, int32_t kind, uint32_t option, KvStatus* status,
                       bool fetch, KvOid* oid_out) {
  const KvStatus not_found = *status;
  if (name == nullptr) {
    *status = KvSetError(STS_KORVANE_NULLPOINTER);
    return nullptr;
  }
  // Scanning one character past the limit is enough to tell that a name is too long without
  // walking to its end.
  const size_t length = strnlen(name, kKvMaxSchemaName + 1);
  if (length == 0 || length > kKvMaxSchemaName) {
    *status = KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, name, 1, static_cast<int32_t>(kKvMaxSchemaName));
    return nullptr;
  }
  LookupOptionOff off(om);
  CharPtrU32HashMap* map = om.SchemaNameMap(kind);
  char lowered[kKvKeyBufferSize];
  // Passing 0 for case sensitivity makes schema names match whatever their case. The same copy
  // serves the cache and, further down, the server.
  KvCopyKey(lowered, name, static_cast<int>(length), 0);
  const Pix pos = map != nullptr ? map->Seek(lowered, static_cast<int16_t>(length)) : nullptr;
  const uint32_t* entry = pos != nullptr ? map->Contents(pos) : nullptr;
  if (entry != nullptr) {
    // This value marks a name recorded as having no object. It gives the caller's not-found error
    // at once, without asking the server even in schema mode.
    if (*entry == 0xFFFFFFFFu) {
      *status = KvSetErrorArgs(not_found, 1, name);
      return nullptr;
    }
    // This value marks a name that more than one object shares, so an error is reported instead of
    // picking one of them.
    if (*entry == 0xFFFFFFFEu) {
      *status = KvSetErrorArgs(STS_KORVANE_MULTIPLYDEFINEDPROP, 1, name);
      return nullptr;
    }
    // An entry whose object is not in the cache is no error yet; control falls through to the mode
    // check below.
    KvObjHandle* object = om.LookupKind(*entry, kind);
    if (object != nullptr) {
      if (om.TransactionHandle() != 0) om.MarkSchemaRead(object);
      *oid_out = object->Oid();
      *status = STS_KORVANE_SUCCESS;
      return object;
    }
  }
  // In the other modes the whole schema is cached, so a miss is final.
  if (om.DataAccessMode() != kKvModeSchema) {
    *status = KvSetErrorArgs(not_found, 1, name);
    return nullptr;
  }
  // Only part of the schema is cached in this mode: the server knows the rest.
  KvObjHandle* meta_class = nullptr;
  // The server is given the class that stands for the kind together with its subclasses, so an
  // object of a derived kind is found too.
  KvStatus st = KvSchemaLookup::GetClass(om, om.PredefinedOid(kind), &meta_class);
  int32_t n = 0;
  KvOid* classes = nullptr;
  if (KV_STS_SUCCESS(st)) st = meta_class->AsClass()->ClassAndSubclasses(&om, &n, &classes);
  if (!KV_STS_SUCCESS(st)) {
    *status = st;
    return nullptr;
  }
  int32_t found = 0;
  st = om.GetSchemaObject(om.PredefinedOid(kind), static_cast<uint32_t>(kind), 0, classes, static_cast<uint32_t>(n),
                          lowered, &found, option);
  // Freed before the status is examined, so none of the returns below has to do it.
  free(classes);
  // No match comes back in two forms, an error status or success with a zero identifier. Both
  // become the caller's not-found error.
  if (SameMessage(st, STS_KVS_KEYNOTFOUND) || (KV_STS_SUCCESS(st) && found == 0)) {
    *status = KvSetErrorArgs(not_found, 1, name);
    return nullptr;
  }
  if (!KV_STS_SUCCESS(st)) {
    *status = st;
    return nullptr;
  }
  *oid_out = static_cast<KvOid>(found);
  // LookupSchemaName needs only the identifier, so the object is not loaded.
  if (!fetch) {
    *status = STS_KORVANE_SUCCESS;
    return nullptr;
  }
  KvObjHandle* object = nullptr;
  st = om.FetchObject(static_cast<KvOid>(found), &object, 0);
  // A name can still lead to a deleted object. Whether the fetch reports that or the handle is
  // flagged, the name counts as not found. The flag is read only after a successful fetch.
  if (SameMessage(st, STS_KORVANE_OBJECTDELETED) || (KV_STS_SUCCESS(st) && object->Has(kKvStDeleted))) {
    *status = KvSetErrorArgs(not_found, 1, name);
    return nullptr;
  }
  *status = st;
  return KV_STS_SUCCESS(st) ? object : nullptr;
}

}  // namespace

// ---- Typed access -----------------------------------------------------------------------

KvStatus KvSchemaLookup::GetTypedObject(KvObjMan& om, KvOid oid, int32_t kind, KvStatus wrong_kind,
                                        KvObjHandle** out) {
  *out = nullptr;
  LookupOptionOff off(om);
  KvObjHandle* object = om.LookupKind(oid, kind);
  // Outside schema mode a cached object of the right kind is returned directly. In schema mode
  // objects are loaded as they are needed, so the second half also deals with deleted and partly
  // loaded ones.
  if (om.DataAccessMode() != kKvModeSchema) {
    if (object != nullptr) {
      if (om.TransactionHandle() != 0) om.MarkSchemaRead(object);
      *out = object;
      return STS_KORVANE_SUCCESS;
    }
    // The fetch tells two causes of a miss apart. An identifier of some other kind of object ends
    // in the wrong_kind error, while one of the right kind shows that the cache lacked a schema
    // object.
    const KvStatus st = om.FetchWithAttributes(oid, &object, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (object->Kind() == kind) {
      // With no transaction open, the freshly fetched object is simply returned.
      if (om.TransactionHandle() != 0) {
        // The whole schema is cached in these modes: a schema object that was not means
        // someone changed the schema under this transaction.
        om.TranAbort(om.TransactionHandle());
        // Cleared only after the abort, which needs the handle. Later tests for a nonzero handle
        // then see no open transaction.
        om.SetTransactionHandle(0);
        return KvSetError(STS_KORVANE_SCHEMATRANABORTED);
      }
      *out = object;
      return STS_KORVANE_SUCCESS;
    }
    return KvSetErrorArgs(wrong_kind, 1, NameForMessage(&om, object));
  }
  if (object != nullptr) {
    if (object->Has(kKvStDeleted)) return KvSetErrorArgs(STS_KORVANE_OBJECTDELETED, 1, oid);
    // A cached object may lack some of its blocks, so they are loaded before it is handed out.
    const KvStatus st = om.LoadMissingBlocks(object, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    *out = object;
    return STS_KORVANE_SUCCESS;
  }
  // LookupKind missed, but the object may be cached under another kind. That settles the error
  // without a fetch.
  object = om.Lookup(oid);
  if (object != nullptr) {
    if (object->Has(kKvStDeleted)) return KvSetErrorArgs(STS_KORVANE_OBJECTDELETED, 1, oid);
    return KvSetErrorArgs(wrong_kind, 1, NameForMessage(&om, object));
  }
  const KvStatus st = om.FetchObject(oid, &object, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  if (object->Kind() != kind) return KvSetErrorArgs(wrong_kind, 1, NameForMessage(&om, object));
  *out = object;
  return STS_KORVANE_SUCCESS;
}

// This and the four wrappers below pair a kind with the error given when the identifier names
// something else.
KvStatus KvSchemaLookup::GetClass(KvObjMan& om, KvOid oid, KvObjHandle** out) {
  return GetTypedObject(om, oid, kKvKindClass, STS_KORVANE_CLASSEXPECTED, out);
}
KvStatus KvSchemaLookup::GetAttribute(KvObjMan& om, KvOid oid, KvObjHandle** out) {
  return GetTypedObject(om, oid, kKvKindAttribute, STS_KORVANE_ATTEXPECTED, out);
}
KvStatus KvSchemaLookup::GetRelationship(KvObjMan& om, KvOid oid, KvObjHandle** out) {
  return GetTypedObject(om, oid, kKvKindRelationship, STS_KORVANE_RELEXPECTED, out);
}
KvStatus KvSchemaLookup::GetIndex(KvObjMan& om, KvOid oid, KvObjHandle** out) {
  return GetTypedObject(om, oid, kKvKindIndex, STS_KORVANE_INDEXEXPECTED, out);
}
// A wrong kind gives the same error here as an unknown name does in FindEPDictionaryByName.
KvStatus KvSchemaLookup::GetEPDictionary(KvObjMan& om, KvOid oid, KvObjHandle** out) {
  return GetTypedObject(om, oid, kKvKindEntryPointDictionary, STS_KORVANE_NOSUCHEPDICT, out);
}

// ---- Lookups by name --------------------------------------------------------------------

KvObjHandle* KvSchemaLookup::FindSchemaObject(KvObjMan& om, const char* name, int32_t kind, KvStatus* status) {
  // Needed by FindNamed but dropped here, since the handle is the answer. The caller must have set
  // *status to its not-found error.
  KvOid oid = 0;
  return FindNamed(om, name, kind, 0, status, true, &oid);
}

KvStatus KvSchemaLookup::FindClassByName(KvObjMan& om, const char* name, KvObjHandle** out) {
  // The starting value is an input: FindNamed reports it when no class has the name.
  KvStatus status = STS_KORVANE_NOSUCHCLASS;
  *out = FindSchemaObject(om, name, kKvKindClass, &status);
  return status;
}

KvStatus KvSchemaLookup::FindIndexByName(KvObjMan& om, const char* name, KvObjHandle** out) {
  KvStatus status = STS_KORVANE_NOSUCHINDEX;
  *out = FindSchemaObject(om, name, kKvKindIndex, &status);
  return status;
}

KvStatus KvSchemaLookup::FindEPDictionaryByName(KvObjMan& om, const char* name, KvObjHandle** out) {
  KvStatus status = STS_KORVANE_NOSUCHEPDICT;
  *out = FindSchemaObject(om, name, kKvKindEntryPointDictionary, &status);
  return status;
}

// Resolves a name without loading the object. *status must hold the not-found error on entry; any
// failure returns 0.
KvOid KvSchemaLookup::LookupSchemaName(KvObjMan& om, const char* name, int32_t kind, uint32_t class_list_option,
                                       KvStatus* status) {
  KvOid oid = 0;
  FindNamed(om, name, kind, class_list_option, status, false, &oid);
  return KV_STS_SUCCESS(*status) ? oid : 0;
}

// ---- Entry points -----------------------------------------------------------------------

uint32_t KvCtxEntryPointKeyLength(KvObjCache* cache, const char* key, KvAttributeObj* attribute) {
  if (key == nullptr) return 0;
  // The type information has to be loaded before the encoding is read.
  if (attribute != nullptr && !attribute->TypeLoaded()) attribute->LoadTypeInfo(cache);
  if (attribute != nullptr && attribute->Encoding() == 9) {
    // These keys are measured in two-byte steps up to a pair of zero bytes. The bytes 'A', 0, 'B',
    // 0, 0, 0 give 4, where strlen would stop at 1. Counting ends just past kKvMaxSchemaName,
    // which is enough for PrepareQuery to refuse the key.
    uint32_t bytes = 0;
    while (bytes <= kKvMaxSchemaName && (key[bytes] != 0 || key[bytes + 1] != 0)) bytes += 2;
    return bytes;
  }
  return static_cast<uint32_t>(strlen(key));
}

// *count is the capacity of oids on entry and the number found on return. With oids null only the
// number is returned and the entry value is ignored.
KvStatus KvSchemaLookup::LookupEntryPoint(KvObjMan& om, const char* key, uint32_t key_length, KvOid attribute,
                                          KvOid class_oid, int32_t* count, KvOid* oids) {
  if (count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  std::vector<KvOid> found;
  const KvStatus st = CollectEntryPoint(om, key, key_length, attribute, class_oid, &found);
  if (!KV_STS_SUCCESS(st)) return st;
  const int32_t n = static_cast<int32_t>(found.size());
  if (oids != nullptr) {
    // Nothing is copied in part. With room for 3 and 5 found, *count becomes 5 and the caller can
    // retry with a larger array.
    if (*count < n) {
      *count = n;
      return KvSetErrorArgs(STS_KORVANE_ARRAYTOOSMALL, 1, n);
    }
    std::copy(found.begin(), found.end(), oids);
  }
  *count = n;
  return STS_KORVANE_SUCCESS;
}

// Same lookup, but the array is allocated here and the caller must release it with free. Both
// outputs are cleared first, so a failed lookup leaves a null array and a zero count.
KvStatus KvSchemaLookup::MLookupEntryPoint(KvObjMan& om, const char* key, uint32_t key_length, KvOid attribute,
                                           KvOid class_oid, int32_t* count, KvOid** oids) {
  if (count == nullptr || oids == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *oids = nullptr;
  *count = 0;
  std::vector<KvOid> found;
  const KvStatus st = CollectEntryPoint(om, key, key_length, attribute, class_oid, &found);
  if (!KV_STS_SUCCESS(st)) return st;
  // Returning early avoids malloc(0), whose null result would be mistaken for lack of memory.
  if (found.empty()) return STS_KORVANE_SUCCESS;
  *oids = static_cast<KvOid*>(malloc(found.size() * sizeof(KvOid)));
  if (*oids == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  std::copy(found.begin(), found.end(), *oids);
  *count = static_cast<int32_t>(found.size());
  return STS_KORVANE_SUCCESS;
}

// Builds the list from the transaction's additions and the server's objects, then locks it in one
// call. Pending changes are consulted here whichever lookup form is set.
KvStatus KvSchemaLookup::LockObjectsFromEntryPoint(KvObjMan& om, int32_t mode, const char* key,
                                                   uint32_t key_length, KvOid attribute, KvOid class_oid) {
  std::vector<KvOid> oids;
  {
    // The inner block ends this scope before the locking call, which therefore runs with the
    // caller's option restored.
    LookupOptionOff off(om);
    EntryPointQuery query;
    KvStatus st = PrepareQuery(om, key, key_length, attribute, class_oid, &query);
    if (!KV_STS_SUCCESS(st)) return st;
    const KvOid dictionary = DictionaryOf(om, attribute);
    const KvEpKeyChanges* changes =
        dictionary != 0 ? om.PendingEntryPoints().Find(query.key, query.key_length, dictionary) : nullptr;
    if (changes != nullptr) {
      std::unique_ptr<KvPtrArray> added;
      std::unique_ptr<KvPtrArray> removed;
      const KvOid* classes = query.classes.empty() ? nullptr : query.classes.data();
      changes->CollectChanges(classes, static_cast<int32_t>(query.classes.size()), &added, &removed);
      for (int32_t i = 0; added && i < added->Count(); ++i) {
        const KvOid oid = static_cast<KvOid>(added->At(i));
        KvObjHandle* object = om.Lookup(oid);
        // The server does not know objects created in this transaction yet.
        if (object == nullptr || !object->Has(kKvStNew)) oids.push_back(oid);
      }
    }
    // The server's objects are appended behind the ones collected above.
    st = ServerObjects(om, &query, attribute, off.Saved(), &oids);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (oids.empty()) return STS_KORVANE_SUCCESS;
  // The locking call takes one mode for each object, so the single mode is repeated.
  std::vector<int32_t> modes(oids.size(), mode);
  return om.LockObjectsInChunks(static_cast<uint32_t>(oids.size()), oids.data(), modes.data());
}

// ---- Locks ------------------------------------------------------------------------------

KvStatus KvSchemaLookup::LockObjects(KvObjMan& om, const KvOid* oids, const int32_t* modes, int32_t count) {
  // This also keeps a negative count from reaching the cast to size_t below.
  if (count <= 0) return STS_KORVANE_SUCCESS;
  // Working copies: the caller's arrays stay as they were given.
  std::unique_ptr<KvOid[]> collected(new (std::nothrow) KvOid[static_cast<size_t>(count)]);
  std::unique_ptr<int32_t[]> collected_modes(new (std::nothrow) int32_t[static_cast<size_t>(count)]);
  if (!collected || !collected_modes) return KvSetError(STS_KORVANE_MEMORYFAULT);
  uint32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    // An object that is not cached goes to the server unchecked. A deleted or frozen one refuses
    // the whole request before any lock has been asked for.
    KvObjHandle* object = om.Lookup(oids[i]);
    if (object != nullptr) {
      if (object->Has(kKvStDeleted)) return KvSetErrorArgs(STS_KORVANE_OBJECTDELETED, 1, oids[i]);
      if (object->Freeze() == 1) return KvSetErrorArgs(STS_KORVANE_FROZENOBJECT, 1, NameForMessage(&om, object));
      // The server does not know objects created here yet, so there is nothing to lock.
      if (object->Has(kKvStNew)) continue;
    }
    // Identifiers and modes are packed together to stay in step. Given 10, 11 and 12 with 11 new,
    // entries 0 and 1 hold 10 and 12 with their own modes, and n is 2.
    collected[n] = oids[i];
    collected_modes[n] = modes[i];
    ++n;
  }
  if (n == 0) return STS_KORVANE_SUCCESS;
  const KvStatus st = om.LockObjectsInChunks(n, collected.get(), collected_modes.get());
  if (KV_STS_SUCCESS(st)) return st;
  // Server errors with a counterpart in this layer are translated; the remaining ones pass through
  // unchanged.
  if (SameMessage(st, STS_KVS_DEADLOCK)) return KvSetError(STS_KORVANE_DEADLOCK);
  if (SameMessage(st, STS_KVS_INVLOCKTYPE)) return KvSetError(STS_KORVANE_INVALLOCK);
  if (SameMessage(st, STS_KORVANE_OBJECTNOTFOUND)) {
    // The server does not say which object it lacks: ask for each one's class in turn.
    for (uint32_t i = 0; i < n; ++i) {
      // The first probe that fails supplies the status to return.
      uint32_t probe = collected[i];
      const KvStatus missing = om.GetObjectsClasses(&probe, 1, 0);
      if (!KV_STS_SUCCESS(missing)) return missing;
    }
    // Reached when every probe succeeded, so no identifier can be named and 0 is given instead.
    return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, 0);
  }
  return st;
}

// ---- Instance counts --------------------------------------------------------------------

KvStatus KvSchemaLookup::OwnInstanceCount(KvObjMan& om, int32_t* count, KvOid class_oid, int caching) {
  KvObjHandle* object = nullptr;
  KvStatus st = GetClass(om, class_oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  KvClassBase* cls = object->AsClass();
  int32_t stored = 0;
  // A class created in this session has no instances on the server, so its stored count stays 0
  // without a call. Otherwise the server is asked only when no count is cached.
  if (!object->Has(kKvStNew) && !om.CachedInstanceCount(class_oid, &stored)) {
    st = om.ClassInstances(om.TransactionHandle(), om.ReadTime(), class_oid, &stored, static_cast<uint32_t>(caching),
                           static_cast<uint32_t>(om.LockWaitTime()));
    if (!KV_STS_SUCCESS(st)) return st;
    // Only the server's figure is kept. Local creations and deletions are applied afresh on each
    // call and would be counted twice if they were stored too. With 100 stored, 3 created and 1
    // deleted the result is 102.
    om.KeepInstanceCount(class_oid, stored);
  }
  *count = stored + (cls != nullptr ? cls->CreatedInstances().Count() - cls->DeletedInstances().Count() : 0);
  return STS_KORVANE_SUCCESS;
}

// Adds up the own counts of the class and all its subclasses. *count is written only when every
// one of them succeeded.
KvStatus KvSchemaLookup::InstanceCount(KvObjMan& om, int32_t* count, KvOid class_oid, int caching) {
  KvObjHandle* object = nullptr;
  KvStatus st = GetClass(om, class_oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  int32_t n = 0;
  KvOid* classes = nullptr;
  st = object->AsClass()->ClassAndSubclasses(&om, &n, &classes);
  if (!KV_STS_SUCCESS(st)) return st;
  int32_t total = 0;
  // A failure ends the loop through its condition instead of returning, so the array below is
  // still freed.
  for (int32_t i = 0; i < n && KV_STS_SUCCESS(st); ++i) {
    int32_t own = 0;
    st = OwnInstanceCount(om, &own, classes[i], caching);
    total += own;
  }
  free(classes);
  if (!KV_STS_SUCCESS(st)) return st;
  *count = total;
  return STS_KORVANE_SUCCESS;
}

// ---- Preallocated identifiers -----------------------------------------------------------

namespace {

// One identifier for each four bytes: a buffer size of 8000 gives 2000.
int32_t BufferCapacity(const KvObjMan& om) { return static_cast<int32_t>(om.BufferSize() / 4); }

}  // namespace

// The unused identifiers lie between preallocated_next_ and preallocated_filled_. *count is the
// number wanted on entry and the number available on return, which can be larger, or smaller when
// the buffer cannot hold that many.
KvStatus KvSchemaLookup::PreallocateObjects(KvObjMan& om, int32_t* count) {
  // The buffer is made on first use and its capacity is fixed from then on, so the calls that
  // follow work with the recorded capacity.
  if (om.preallocated_ == nullptr) {
    const int32_t capacity = BufferCapacity(om);
    if (capacity <= 0) return KvSetError(STS_KORVANE_MEMORYFAULT);
    om.preallocated_ = static_cast<KvOid*>(malloc(static_cast<size_t>(capacity) * sizeof(KvOid)));
    if (om.preallocated_ == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
    om.preallocated_capacity_ = capacity;
    om.preallocated_next_ = 0;
    om.preallocated_filled_ = 0;
  }
  // A negative request counts as zero and just reports what is left.
  const int32_t wanted = std::max(*count, 0);
  int32_t remaining = om.preallocated_filled_ - om.preallocated_next_;
  if (remaining < wanted) {
    if (remaining == 0) {
      om.preallocated_next_ = 0;
      om.preallocated_filled_ = 0;
    } else if (om.preallocated_next_ > 0) {
      // The unused part moves to the front so that new identifiers can follow it. The two ranges
      // may overlap, hence memmove.
      memmove(om.preallocated_, om.preallocated_ + om.preallocated_next_,
              static_cast<size_t>(remaining) * sizeof(KvOid));
      om.preallocated_next_ = 0;
      om.preallocated_filled_ = remaining;
    }
    // With capacity 100, next 40 and filled 50, a request for 30 keeps 10, asks for 20 and reports
    // 30. A request for 500 asks for 90 and reports 100.
    const int32_t target = std::min(wanted, om.preallocated_capacity_);
    const int32_t ask = target - remaining;
    if (ask > 0) {
      const KvStatus st = om.AllocateOids(om.TransactionHandle(), om.preallocated_ + remaining, static_cast<uint32_t>(ask));
      // The positions were already updated for the move, so after a failure the identifiers that
      // were left can still be handed out.
      if (!KV_STS_SUCCESS(st)) return st;
      om.preallocated_filled_ = remaining + ask;
    }
    remaining = om.preallocated_filled_ - om.preallocated_next_;
  }
  *count = remaining;
  return STS_KORVANE_SUCCESS;
}

// Returns 1 and uses up one identifier, or returns 0 and leaves *oid alone when none is left. It
// does not refill the buffer.
int KvSchemaLookup::NextPreallocatedOid(KvObjMan& om, KvOid* oid) {
  if (om.preallocated_ == nullptr || om.preallocated_next_ >= om.preallocated_filled_) return 0;
  *oid = om.preallocated_[om.preallocated_next_++];
  return 1;
}

int32_t KvSchemaLookup::NumPreallocatedObjects(const KvObjMan& om) {
  return om.preallocated_ == nullptr ? 0 : om.preallocated_filled_ - om.preallocated_next_;
}

// Identifiers go to out, which is required, and handles to made, which may be null. After a
// failure the objects made so far remain, and so do their entries in the arrays.
KvStatus KvSchemaLookup::CreateObjects(KvObjMan& om, KvOid class_oid, int32_t count, KvOid* out,
                                       KvObjHandle** made) {
  if (count <= 0) return STS_KORVANE_SUCCESS;
  if (out == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvObjHandle* object = nullptr;
  KvStatus st = GetClass(om, class_oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  KvClassBase* cls = object->AsClass();
  // At least 1, so that the loop advances even when the buffer capacity is 0.
  const int32_t chunk = std::max(BufferCapacity(om), 1);
  std::vector<KvOid> oids(static_cast<size_t>(std::min(chunk, count)));
  for (int32_t done = 0; done < count;) {
    // With a chunk of 1000, a count of 2500 is handled as 1000, 1000 and 500, reusing the same
    // vector.
    const int32_t n = std::min(chunk, count - done);
    int32_t have = 0;
    while (have < n && NextPreallocatedOid(om, &oids[static_cast<size_t>(have)])) ++have;
    // Preallocated identifiers go first and the server supplies the rest. With 3 on hand and 10
    // needed, 7 are requested and stored from position 3.
    if (have < n) {
      st = om.AllocateOids(om.TransactionHandle(), oids.data() + have, static_cast<uint32_t>(n - have));
      if (!KV_STS_SUCCESS(st)) return st;
    }
    for (int32_t i = 0; i < n; ++i) {
      KvObjHandle* object = cls->MakeClientObject(&om, oids[static_cast<size_t>(i)], true);
      if (object == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
      out[done + i] = oids[static_cast<size_t>(i)];
      if (made != nullptr) made[done + i] = object;
    }
    done += n;
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Class enumeration ------------------------------------------------------------------

KvStatus KvSchemaLookup::ClassEnumStart(KvObjMan& om, KvOid class_oid, int32_t* handle, KvOid* oids, int32_t* count,
                                        uint32_t option) {
  KvObjHandle* cls = nullptr;
  // The class is fetched only to check the identifier, so a wrong one fails here with the
  // class-expected error before an enumeration is started.
  const KvStatus st = GetClass(om, class_oid, &cls);
  if (!KV_STS_SUCCESS(st)) return st;
  // The qualified name selects the call of the server session, a base of the manager.
  return om.KvServerSession::ClassEnumStart(om.TransactionHandle(), om.ReadTime(), handle, class_oid, oids, count,
                                            option);
}

// Takes the handle that ClassEnumStart gave; ClassEnumEnd takes the same one.
KvStatus KvSchemaLookup::ClassEnumNext(KvObjMan& om, int32_t handle, KvOid* oids, int32_t* count) {
  return om.ClassEnumMany(static_cast<uint32_t>(handle), oids, count);
}

KvStatus KvSchemaLookup::ClassEnumEnd(KvObjMan& om, int32_t handle) {
  return om.KvServerSession::ClassEnumEnd(static_cast<uint32_t>(handle));
}
