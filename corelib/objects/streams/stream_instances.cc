// Class streams: the instances of a class and its subclasses, merged with the
// instances created and deleted in the transaction.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/epchangemap.h"
#include "kvobjects/lookups.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/smallroutines.h"
#include "kvobjects/errstate.h"
#include "kvobjects/streams.h"

namespace {

// The cache keeps its server side of class enumeration for its own kind; the streams
// reach it through member pointers, which keep the virtual dispatch (tests replace it).
struct ClassEnumeration : KvObjCache {
  using KvObjCache::ClassEnumerationEnd;
  using KvObjCache::ClassEnumerationNext;
  using KvObjCache::ClassEnumerationStart;
};

KvStatus EnumStart(KvObjCache* cache, KvOid class_oid, KvOid* oids, int32_t* count, int32_t* handle, int* ended) {
  auto start = &ClassEnumeration::ClassEnumerationStart;
  return (cache->*start)(class_oid, oids, count, handle, ended);
}

KvStatus EnumNext(KvObjCache* cache, int32_t handle, KvOid* oids, int32_t* count, int* ended) {
  auto next = &ClassEnumeration::ClassEnumerationNext;
  return (cache->*next)(handle, oids, count, ended);
}

void EnumEnd(KvObjCache* cache, int32_t handle) {
  auto end = &ClassEnumeration::ClassEnumerationEnd;
  (cache->*end)(handle);
}

}  // namespace

KvClassStream::~KvClassStream() { Close(); }

KvStatus KvClassStream::Open(KvClassObj* class_object, KvContext* context, int own_only) {
  if (!ended_) return AlreadyOpened();
  if (class_object == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  context_ = context;
  class_ = class_object;
  own_only_ = own_only;
  return Start();
}

const char* KvClassStream::DisplayName(FILE* file) { return FormatName(file, "<Class Stream 0x%x>"); }

KvStatus KvClassStream::Prepare() {
  if (!PushSource(class_->Oid(), &class_->CreatedInstances(), &class_->DeletedInstances())) {
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  if (own_only_) return STS_KORVANE_SUCCESS;
  const KvPtrArray* subclasses = nullptr;
  const KvStatus status = class_->AllSubclasses(context_, &subclasses);
  if (!KV_STS_SUCCESS(status)) return status;
  for (int32_t i = 0; subclasses != nullptr && i < subclasses->Count(); ++i) {
    const auto oid = static_cast<KvOid>(subclasses->At(i));
    KvObjHandle* object = context_->Lookup(oid);
    KvClassBase* subclass = object != nullptr ? object->AsClass() : nullptr;
    const bool pushed = subclass != nullptr
                            ? PushSource(oid, &subclass->CreatedInstances(), &subclass->DeletedInstances())
                            : PushSource(oid, nullptr, nullptr);
    if (!pushed) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvClassStream::StartScan() {
  handle_ = -1;
  server_ended_ = 0;
  const KvOid oid = CurrentSource().oid;
  KvObjHandle* object = context_->Lookup(oid);
  if (object != nullptr && object->Has(kKvStNew)) {
    // A class of this transaction has nothing on the server yet.
    TakeBatch(0);
    return STS_KORVANE_SUCCESS;
  }
  int32_t count = capacity_;
  int ended = 0;
  const KvStatus status = EnumStart(context_, oid, buffer_.data(), &count, &handle_, &ended);
  if (!KV_STS_SUCCESS(status) && !IsCode(status, STS_KVS_ENDOFSTREAM) &&
      !IsCode(status, STS_KORVANE_ENDOFSTREAM)) {
    batch_ = 0;
    left_ = 0;
    handle_ = -1;
    return status;
  }
  server_ended_ = ended;
  TakeBatch(count);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvClassStream::Fill() {
  if (handle_ == -1 || server_ended_) {
    left_ = 0;
    return STS_KORVANE_SUCCESS;
  }
  int32_t count = capacity_;
  int ended = 0;
  const KvStatus status = EnumNext(context_, handle_, buffer_.data(), &count, &ended);
  if (!KV_STS_SUCCESS(status) && !IsCode(status, STS_KVS_ENDOFSTREAM) &&
      !IsCode(status, STS_KORVANE_ENDOFSTREAM)) {
    return status;
  }
  server_ended_ = ended;
  left_ = count < 0 ? 0 : (count > capacity_ ? capacity_ : count);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvClassStream::EndScan() {
  if (handle_ != -1) EnumEnd(context_, handle_);
  handle_ = -1;
  return STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Entry-point streams

KvEntryPointStream::~KvEntryPointStream() { Close(); }

const char* KvEntryPointStream::DisplayName(FILE* file) { return FormatName(file, "<Entry Point Stream 0x%x>"); }

KvStatus KvEntryPointStream::Open(const char* key, uint32_t key_length, KvOid attribute, KvOid class_oid,
                                  int lookup, KvContext* context) {
  if (!ended_) return AlreadyOpened();
  context_ = context;
  lookup_ = lookup;
  classes_.clear();
  if (!lookup) return Start();  // no sources: every Next is the end
  if (key == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (key_length >= kKeyRoom) {
    return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, key, 1, static_cast<int32_t>(KvContext::kMaxEntryPointKey));
  }
  KvObjHandle* att = nullptr;
  KvStatus status = KvSchemaLookup::GetAttribute(*context_, attribute, &att);
  if (!KV_STS_SUCCESS(status)) return status;
  KvCopyKey(key_, key, static_cast<int>(key_length), static_cast<KvAttributeObj*>(att)->CaseSensitive());
  key_length_ = key_length;
  attribute_ = attribute;
  if (class_oid != 0) {
    KvObjHandle* cls = nullptr;
    status = KvSchemaLookup::GetClass(*context_, class_oid, &cls);
    if (!KV_STS_SUCCESS(status)) return status;
    int32_t n = 0;
    KvOid* oids = nullptr;
    status = cls->AsClass()->ClassAndSubclasses(context_, &n, &oids);
    if (!KV_STS_SUCCESS(status)) return status;
    classes_.assign(oids, oids + n);
    free(oids);
  }
  return Start();
}

KvStatus KvEntryPointStream::Prepare() {
  if (!lookup_) return STS_KORVANE_SUCCESS;
  const KvOid* classes = classes_.empty() ? nullptr : classes_.data();
  const auto class_count = static_cast<int32_t>(classes_.size());
  const KvEpKeyChanges* changes = nullptr;
  KvObjHandle* att = context_->Lookup(attribute_);
  const KvRelValue* dictionaries =
      att != nullptr ? att->RelValue(context_->PredefinedOid(kKvPdEntryPoint)) : nullptr;
  if (dictionaries != nullptr && dictionaries->Successors().Count() > 0) {
    const auto dictionary = static_cast<KvOid>(dictionaries->Successors().At(0));
    changes = context_->PendingEntryPoints().Find(key_, key_length_, dictionary);
  }
  std::unique_ptr<KvPtrArray> added;
  std::unique_ptr<KvPtrArray> removed;
  if (changes != nullptr) changes->CollectChanges(classes, class_count, &added, &removed);
  return PushSource(0, added.get(), removed.get()) ? STS_KORVANE_SUCCESS : KvSetError(STS_KORVANE_MEMORYFAULT);
}

KvStatus KvEntryPointStream::StartScan() {
  // The request, the class list and the key share one transfer buffer.
  const int32_t limit = static_cast<int32_t>(context_->BufferSize() / 4) - 1;
  const auto class_count = static_cast<int32_t>(classes_.size());
  const auto key_words = static_cast<int32_t>(key_length_ / 4);
  int32_t request = capacity_;
  if (request + class_count > limit) request -= class_count;
  if (request + key_words > limit) request -= key_words;
  request_ = request > 0 ? request : 1;
  for (int32_t& word : continuation_) word = 0;
  batch_ = capacity_;
  left_ = capacity_;
  return Fill();
}

KvStatus KvEntryPointStream::Fill() {
  if (!lookup_) {
    left_ = 0;
    return STS_KORVANE_SUCCESS;
  }
  int32_t asked = request_;
  int32_t found = 0;
  int32_t read = 0;
  uint32_t* classes = classes_.empty() ? nullptr : classes_.data();
  const KvStatus status = context_->ReadEntryPointObjects(
      context_->TransactionHandle(), context_->ReadTime(), attribute_, key_, key_length_, classes,
      static_cast<uint32_t>(classes_.size()), buffer_.data(), &asked, &found, continuation_,
      context_->LookupOption(), context_->LockWaitTime(), &read);
  if (!KV_STS_SUCCESS(status) && !IsCode(status, STS_KVS_ENDOFSTREAM) &&
      !IsCode(status, STS_KORVANE_ENDOFSTREAM)) {
    return status;
  }
  // A batch is short when it brings fewer than were asked, not fewer than the buffer holds.
  batch_ = request_;
  left_ = read < 0 ? 0 : (read > request_ ? request_ : read);
  return STS_KORVANE_SUCCESS;
}
