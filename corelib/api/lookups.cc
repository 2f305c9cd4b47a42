// Entry-point and index lookups: the objects under an entry-point key or an index key,
// returned at once into library memory or a caller array; locks through an entry point;
// the key description of an index. Each lookup is written once as a template over the
// way its schema objects are given (name or identifier) and over where the objects go.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "callforms.h"
#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/errstate.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/lookups.h"
#include "kvobjects/streams.h"
#include "kvrpc/keydsc.h"
#include "lookups_keys.h"
#include "schemaresolve.h"
#include "staterules.h"

namespace {

// Longest entry-point key in bytes.
constexpr int32_t kMaxEntryPointKey = 256;
// First room of the library-memory index lookups; the array doubles when full.
constexpr size_t kFirstIndexRoom = 8;

using kv::SameMessage;

using kv::api::MissingName;

// ---- Entry points -------------------------------------------------------------------------

// What an entry-point call works on once its arguments are resolved.
struct EntryPointTarget {
  KvOid own_attribute = 0;  // the attribute the dictionary indexes
  KvOid attribute = 0;      // the dictionary attribute as the call sees it; 0 until resolved
  KvOid class_oid = 0;      // 0: every class
  uint32_t key_length = 0;
};

// Resolves the dictionary, the class and the dictionary attribute (through the class when
// one is given). A failure after the dictionary is known leaves target->own_attribute
// set, so the arguments can still be examined.
template <typename Name>
KvStatus ResolveEntryPoint(KvContext* ctx, Name dictionary, Name class_name, EntryPointTarget* target) {
  KvEntryPointDictObj* dict = nullptr;
  KvStatus st = KvResolveDictionary(ctx, dictionary, &dict);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!KV_STS_SUCCESS(dict->IndexedAttribute(ctx, &target->own_attribute))) {
    return KvSetErrorArgs(STS_KORVANE_NOSUCHATT, 1, dict->DisplayName(ctx, nullptr));
  }
  KvClassObj* class_object = nullptr;
  st = KvResolveOptionalClass(ctx, class_name, &class_object);
  if (!KV_STS_SUCCESS(st)) return st;
  KvOid attribute = target->own_attribute;
  if (class_object != nullptr) {
    target->class_oid = class_object->Oid();
    st = class_object->DictionaryAttribute(ctx, dict->Oid(), &attribute);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  KvObjHandle* attribute_object = nullptr;
  st = KvSchemaLookup::GetAttribute(*ctx, attribute, &attribute_object);
  if (!KV_STS_SUCCESS(st)) return st;
  auto* described = static_cast<KvAttributeObj*>(attribute_object);
  if (!described->TypeLoaded()) {
    st = described->LoadTypeInfo(ctx);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  target->attribute = attribute;
  return STS_KORVANE_SUCCESS;
}

// Measures the key by the dictionary attribute's encoding; INVALSTRINGSIZE naming the key
// outside 1..256 bytes.
KvStatus MeasureKey(KvContext* ctx, const char* key, EntryPointTarget* target) {
  KvObjHandle* attribute = ctx->Lookup(target->attribute);
  target->key_length = KvCtxEntryPointKeyLength(ctx, key, static_cast<KvAttributeObj*>(attribute));
  if (target->key_length == 0 || target->key_length > static_cast<uint32_t>(kMaxEntryPointKey)) {
    return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, key, 1, kMaxEntryPointKey);
  }
  return STS_KORVANE_SUCCESS;
}

// After a failed lookup or lock: an argument error replaces the failure; otherwise the
// failure stands when the attribute has dictionaries, and a key of an attribute without
// any simply has no objects.
KvStatus ExamineAfterFailure(KvContext* ctx, KvStateGuard* rule, const char* key, const EntryPointTarget& target,
                             KvStatus failure) {
  const KvOid attribute = target.own_attribute;
  if (attribute == 0) return rule->Exit(failure);
  int has_dictionaries = 0;
  const uint32_t length = target.key_length != 0 ? target.key_length : KvCtxEntryPointKeyLength(ctx, key, nullptr);
  if (length == 0 || length > static_cast<uint32_t>(kMaxEntryPointKey)) {
    return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, key, 1, kMaxEntryPointKey);
  }
  const KvStatus args = ctx->CheckEntryPointArgs(key, length, attribute, target.class_oid, &has_dictionaries);
  if (!KV_STS_SUCCESS(args)) return args;
  return has_dictionaries ? rule->Exit(failure) : STS_KORVANE_SUCCESS;
}

// Where the objects of an entry-point lookup go: a caller array of *count elements (the
// array may be null to count only), or an array allocated here.
struct EntryPointOutput {
  KvSize* count;
  KvOid* array;     // caller-array form
  KvOid** m_array;  // library-memory form
  bool library;     // which of the two
};

template <typename Name>
KvStatus EntryPointLookup(KvContext* ctx, const EntryPointOutput& out, KvString key, Name dictionary,
                          Name class_name, const char* function) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (out.count == nullptr || key == nullptr || MissingName(dictionary)) return KvSetError(STS_KORVANE_NULLPOINTER);
  // The library-memory form stores its array through this pointer.
  if (out.library && out.m_array == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  const KvSize capacity = *out.count;
  *out.count = 0;
  if (out.library) *out.m_array = nullptr;
  KvStateGuard rule(ctx, KvStateRule::kRead, function);
  if (!rule.ok()) return rule.status();

  EntryPointTarget target;
  KvStatus st = ResolveEntryPoint(ctx, dictionary, class_name, &target);
  if (!KV_STS_SUCCESS(st)) {
    return SameMessage(st, STS_KORVANE_NOSUCHATT) ? ExamineAfterFailure(ctx, &rule, key, target, st) : rule.Exit(st);
  }
  st = MeasureKey(ctx, key, &target);
  if (!KV_STS_SUCCESS(st)) return st;

  int32_t found = 0;
  if (out.library) {
    st = KvSchemaLookup::MLookupEntryPoint(*ctx, key, target.key_length, target.attribute, target.class_oid, &found,
                                           out.m_array);
  } else {
    found = static_cast<int32_t>(capacity);
    st = KvSchemaLookup::LookupEntryPoint(*ctx, key, target.key_length, target.attribute, target.class_oid, &found,
                                          out.array);
  }
  if (KV_STS_SUCCESS(st)) {
    *out.count = static_cast<KvSize>(found);
    return st;
  }
  if (SameMessage(st, STS_KORVANE_ARRAYTOOSMALL)) {
    *out.count = static_cast<KvSize>(found);
    return rule.Exit(st);
  }
  *out.count = 0;
  return ExamineAfterFailure(ctx, &rule, key, target, st);
}

template <typename Name>
KvStatus LockFromEntryPoint(KvContext* ctx, KvLock lock, KvString key, Name dictionary, Name class_name,
                            const char* function) {
  if (ctx == nullptr || key == nullptr || MissingName(dictionary)) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kLock, function);
  if (!rule.ok()) return rule.status();
  EntryPointTarget target;
  KvStatus st = ResolveEntryPoint(ctx, dictionary, class_name, &target);
  if (KV_STS_SUCCESS(st)) {
    st = MeasureKey(ctx, key, &target);
    if (!KV_STS_SUCCESS(st)) return st;
    st = KvSchemaLookup::LockObjectsFromEntryPoint(*ctx, lock, key, target.key_length, target.attribute,
                                                    target.class_oid);
    if (KV_STS_SUCCESS(st)) return st;
  } else if (!SameMessage(st, STS_KORVANE_NOSUCHATT)) {
    return rule.Exit(st);
  }
  const int32_t mode = lock;
  const KvStatus mode_check = KvCheckLockModes(1, &mode);
  if (!KV_STS_SUCCESS(mode_check)) return mode_check;
  return ExamineAfterFailure(ctx, &rule, key, target, st);
}

// ---- Indexes ------------------------------------------------------------------------------

// Key values given as typed values, one pointer per criterion.
struct TypedKeys {
  void** values;
  bool Missing() const { return values == nullptr; }
  KvStatus Resolve(KvContext*, KvOid, KvSize, void*** out) {
    *out = values;
    return STS_KORVANE_SUCCESS;
  }
};

// Key values given as packed texts, converted once the index is known.
struct PackedKeys {
  const char* texts;
  KvKeyTextValues converted;
  bool Missing() const { return texts == nullptr; }
  KvStatus Resolve(KvContext* ctx, KvOid index, KvSize criteria, void*** out) {
    const KvStatus st = KvCtxConvertKeyTexts(ctx, index, texts, criteria, &converted);
    *out = converted.values;
    return st;
  }
};

// Where the objects of an index lookup go: at most the capacity into a caller array, or
// all of them into an array allocated here (freed with KvMFree).
class IndexCollector {
 public:
  IndexCollector(KvOid* array, KvSize capacity) : array_(array), capacity_(capacity), library_(false) {}
  IndexCollector() : library_(true) {}
  ~IndexCollector() { free(owned_); }

  KvStatus Prepare() {
    if (!library_) return STS_KORVANE_SUCCESS;
    owned_ = static_cast<KvOid*>(malloc(kFirstIndexRoom * sizeof(KvOid)));
    if (owned_ == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
    capacity_ = kFirstIndexRoom;
    return STS_KORVANE_SUCCESS;
  }
  // Whether another object is wanted.
  bool Wants() const { return library_ || count_ < capacity_; }
  KvStatus Add(KvOid oid) {
    if (library_ && count_ == capacity_) {
      const size_t room = static_cast<size_t>(capacity_) * 2;
      auto* grown = static_cast<KvOid*>(realloc(owned_, room * sizeof(KvOid)));
      if (grown == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
      owned_ = grown;
      capacity_ = static_cast<KvSize>(room);
    }
    (library_ ? owned_ : array_)[count_++] = oid;
    return STS_KORVANE_SUCCESS;
  }
  KvSize Count() const { return count_; }
  // Hands the library array to the caller.
  KvOid* Release() {
    KvOid* released = owned_;
    owned_ = nullptr;
    return released;
  }

 private:
  KvOid* array_ = nullptr;
  KvOid* owned_ = nullptr;
  KvSize capacity_ = 0;
  KvSize count_ = 0;
  bool library_;
};

// A temporary index stream in the context's stream table. The lookup leaves the
// connection's state, and the state the stream rule saves, as it found them.
class LookupStream {
 public:
  explicit LookupStream(KvContext* ctx)
      : ctx_(ctx), found_state_(ctx->State()), found_saved_(ctx->SavedStreamState()) {}
  ~LookupStream() { Discard(); }

  KvStatus Open(KvIndexObj* index, KvClassObj* class_object, KvSize criteria, void** values) {
    stream_ = new (std::nothrow) KvIndexStream(ctx_, 0, 1);
    if (stream_ == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
    KvStatus st = stream_->Open(index, class_object, KVDIRECT, static_cast<int32_t>(criteria), values, nullptr,
                                values, nullptr, 0);
    if (KV_STS_SUCCESS(st)) st = KvStreamEnter(ctx_, stream_, &handle_);
    return st;
  }
  KvStatus Next(KvOid* oid) { return stream_->NextObject(oid); }
  KvStatus Close() {
    const KvStatus st = stream_->Close();
    Discard();
    return st;
  }
  // Takes the stream out of the table, deletes it and puts the states back.
  void Discard() {
    if (handle_ != 0) ctx_->ClearStreamSlot(handle_);
    handle_ = 0;
    delete stream_;
    stream_ = nullptr;
    ctx_->SetState(found_state_);
    ctx_->SetSavedStreamState(found_saved_);
  }

 private:
  KvContext* ctx_;
  KvConnectionState found_state_;
  KvConnectionState found_saved_;
  KvIndexStream* stream_ = nullptr;
  int32_t handle_ = 0;
};

KvStatus ReadIndexObjects(LookupStream* stream, IndexCollector* collector) {
  while (collector->Wants()) {
    KvOid oid = 0;
    const KvStatus st = stream->Next(&oid);
    if (SameMessage(st, STS_KORVANE_ENDOFSTREAM)) break;
    if (!KV_STS_SUCCESS(st)) return st;
    const KvStatus added = collector->Add(oid);
    if (!KV_STS_SUCCESS(added)) return added;
  }
  return stream->Close();
}

template <typename Name, typename Keys>
KvStatus IndexLookupBody(KvContext* ctx, IndexCollector* collector, Keys* keys, KvSize criteria, Name index_name,
                         Name class_name) {
  KvIndexObj* index = nullptr;
  KvStatus st = KvResolveIndex(ctx, index_name, &index);
  KvClassObj* class_object = nullptr;
  if (KV_STS_SUCCESS(st)) st = KvResolveOptionalClass(ctx, class_name, &class_object);
  void** values = nullptr;
  if (KV_STS_SUCCESS(st)) st = keys->Resolve(ctx, index->Oid(), criteria, &values);
  if (KV_STS_SUCCESS(st)) st = collector->Prepare();
  if (!KV_STS_SUCCESS(st)) return st;
  LookupStream stream(ctx);
  st = stream.Open(index, class_object, criteria, values);
  if (KV_STS_SUCCESS(st)) st = ReadIndexObjects(&stream, collector);
  return st;
}

// The index lookups read through an index stream, so they take the stream rule; the
// state is always put back before the call returns.
template <typename Name, typename Keys>
KvStatus IndexLookup(KvContext* ctx, IndexCollector* collector, Keys* keys, KvSize criteria, Name index_name,
                     Name class_name, const char* function) {
  const KvConnectionState found_state = ctx->State();
  const KvConnectionState found_saved = ctx->SavedStreamState();
  KvStateGuard rule(ctx, KvStateRule::kStreamOpen, function);
  if (!rule.ok()) return rule.status();
  const KvStatus st = IndexLookupBody(ctx, collector, keys, criteria, index_name, class_name);
  ctx->SetState(found_state);
  ctx->SetSavedStreamState(found_saved);
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

template <typename Name, typename Keys>
KvStatus MGetFromIndex(KvContext* ctx, KvSize* count, KvOid** array, Keys keys, KvSize criteria, Name index,
                       Name class_name, const char* function) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  // The array pointer is written through, so it is required like the count.
  if (count == nullptr || array == nullptr || keys.Missing() || MissingName(index)) {
    return KvSetError(STS_KORVANE_NULLPOINTER);
  }
  *count = 0;
  *array = nullptr;
  IndexCollector collector;
  const KvStatus st = IndexLookup(ctx, &collector, &keys, criteria, index, class_name, function);
  if (!KV_STS_SUCCESS(st)) return st;
  *count = collector.Count();
  *array = collector.Release();
  return st;
}

template <typename Name, typename Keys>
KvStatus GetFromIndex(KvContext* ctx, KvSize* count, KvOid* array, Keys keys, KvSize criteria, Name index,
                      Name class_name, const char* function) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (count == nullptr || keys.Missing() || MissingName(index)) return KvSetError(STS_KORVANE_NULLPOINTER);
  // A room of objects with nowhere to put them would be written through null.
  if (array == nullptr && *count > 0) return KvSetError(STS_KORVANE_NULLPOINTER);
  const KvSize capacity = *count;
  *count = 0;
  IndexCollector collector(array, capacity);
  const KvStatus st = IndexLookup(ctx, &collector, &keys, criteria, index, class_name, function);
  *count = collector.Count();
  return st;
}

}  // namespace

extern "C" {

KvStatus KvCtxMGetObjectsFromEntryPoint(KvContext* ctx, KvSize* count, KvOid** objects, KvString key,
                                        const char* dictionary, const char* class_name) {
  return EntryPointLookup(ctx, EntryPointOutput{count, nullptr, objects, true}, key, dictionary, class_name,
                          "KvMGetObjectsFromEntryPoint");
}

KvStatus KvCtx_MGetObjectsFromEntryPoint(KvContext* ctx, KvSize* count, KvOid** objects, KvString key,
                                         KvOid dictionary, KvOid class_oid) {
  return EntryPointLookup(ctx, EntryPointOutput{count, nullptr, objects, true}, key, dictionary, class_oid,
                          "Kv_MGetObjectsFromEntryPoint");
}

KvStatus KvCtxGetObjectsFromEntryPoint(KvContext* ctx, KvSize* count, KvOid* objects, KvString key,
                                       const char* dictionary, const char* class_name) {
  return EntryPointLookup(ctx, EntryPointOutput{count, objects, nullptr, false}, key, dictionary, class_name,
                          "KvGetObjectsFromEntryPoint");
}

KvStatus KvCtx_GetObjectsFromEntryPoint(KvContext* ctx, KvSize* count, KvOid* objects, KvString key,
                                        KvOid dictionary, KvOid class_oid) {
  return EntryPointLookup(ctx, EntryPointOutput{count, objects, nullptr, false}, key, dictionary, class_oid,
                          "Kv_GetObjectsFromEntryPoint");
}

KvStatus KvCtx_GetClassAttributeFromDictionary(KvContext* ctx, KvOid* attribute, KvOid dictionary,
                                               KvOid class_oid) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (attribute == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (dictionary == 0 || class_oid == 0) return KvSetErrorArgs(STS_KORVANE_NOSUCHCLASS, 1, "0");
  // Unlike most calls, this one clears its output only once the read rule has passed.
  KvStateGuard rule(ctx, KvStateRule::kRead, "Kv_GetClassAttributeFromDictionary");
  if (!rule.ok()) return rule.status();
  *attribute = 0;
  KvClassObj* class_object = nullptr;
  KvStatus st = KvResolveClass(ctx, class_oid, &class_object);
  if (KV_STS_SUCCESS(st)) st = class_object->DictionaryAttribute(ctx, dictionary, attribute);
  return rule.Exit(st);
}

KvStatus KvCtxLockObjectsFromEntryPoint(KvContext* ctx, KvLock lock, KvString key, const char* dictionary,
                                        const char* class_name) {
  return LockFromEntryPoint(ctx, lock, key, dictionary, class_name, "KvLockObjectsFromEntryPoint");
}

KvStatus KvCtx_LockObjectsFromEntryPoint(KvContext* ctx, KvLock lock, KvString key, KvOid dictionary,
                                         KvOid class_oid) {
  return LockFromEntryPoint(ctx, lock, key, dictionary, class_oid, "Kv_LockObjectsFromEntryPoint");
}

KvStatus KvCtxMGetObjectsFromIndex(KvContext* ctx, KvSize* count, KvOid** objects, void** key_values,
                                   KvSize criteria, const char* index, const char* class_name) {
  return MGetFromIndex(ctx, count, objects, TypedKeys{key_values}, criteria, index, class_name,
                       "KvMGetObjectsFromIndex");
}

KvStatus KvCtx_MGetObjectsFromIndex(KvContext* ctx, KvSize* count, KvOid** objects, void** key_values,
                                    KvSize criteria, KvOid index, KvOid class_oid) {
  return MGetFromIndex(ctx, count, objects, TypedKeys{key_values}, criteria, index, class_oid,
                       "Kv_MGetObjectsFromIndex");
}

KvStatus KvCtxGetObjectsFromIndex(KvContext* ctx, KvSize* count, KvOid* objects, void** key_values,
                                  KvSize criteria, const char* index, const char* class_name) {
  return GetFromIndex(ctx, count, objects, TypedKeys{key_values}, criteria, index, class_name,
                      "KvGetObjectsFromIndex");
}

KvStatus KvCtx_GetObjectsFromIndex(KvContext* ctx, KvSize* count, KvOid* objects, void** key_values,
                                   KvSize criteria, KvOid index, KvOid class_oid) {
  return GetFromIndex(ctx, count, objects, TypedKeys{key_values}, criteria, index, class_oid,
                      "Kv_GetObjectsFromIndex");
}

KvStatus KvCtx_MGetObjectsFromIndexStr(KvContext* ctx, KvSize* count, KvOid** objects, const char* key_texts,
                                       KvSize criteria, KvOid index, KvOid class_oid) {
  return MGetFromIndex(ctx, count, objects, PackedKeys{key_texts, {}}, criteria, index, class_oid,
                       "Kv_MGetObjectsFromIndex");
}

KvStatus KvCtx_GetObjectsFromIndexStr(KvContext* ctx, KvSize* count, KvOid* objects, const char* key_texts,
                                      KvSize criteria, KvOid index, KvOid class_oid) {
  return GetFromIndex(ctx, count, objects, PackedKeys{key_texts, {}}, criteria, index, class_oid,
                      "Kv_GetObjectsFromIndex");
}

KvStatus KvCtxGetIndexKeyDesc(KvContext* ctx, KvOid index, void* buffer, KvSize* size) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (buffer == nullptr || size == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvIndexObj* index_object = nullptr;
  const KvStatus st = KvResolveIndex(ctx, index, &index_object);
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  kvs_key_dsc dsc = index_object->KeyDescriptor();
  if (ctx->Swap()) kvs_index_key_dsc_swap(&dsc, &dsc);
  static_assert(sizeof dsc == KVS_KEY_DSC_SIZE, "a key description is 38 bytes");
  *size = KVS_KEY_DSC_SIZE;
  memcpy(buffer, &dsc, KVS_KEY_DSC_SIZE);
  return STS_KORVANE_SUCCESS;
}

}  // extern "C"
