// Class streams: the instances of a class and its subclasses, merged with the
// instances created and deleted in the transaction.
#include <cstdio>

#include "kvobjects/classmeta.h"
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

// The using-declaration names the base's member, so the pointer has KvObjCache's own type and
// applies to a plain KvObjCache without a cast. count carries the room in oids on entry and the
// number delivered on return.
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

// Closing here, while the object is still a KvClassStream, lets virtual steps reach this class's
// overrides; from a base destructor they would not.
KvClassStream::~KvClassStream() { Close(); }

KvStatus KvClassStream::Open(KvClassObj* class_object, KvContext* context, int own_only) {
  // Tested before the arguments, so a refused call leaves the fields of the running stream
  // untouched.
  if (!ended_) return AlreadyOpened();
  if (class_object == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // These are set before Start because Prepare and StartScan read them.
  context_ = context;
  class_ = class_object;
  own_only_ = own_only;
  return Start();
}

const char* KvClassStream::DisplayName(FILE* file) { return FormatName(file, "<Class Stream 0x%x>"); }

// Pushes the class itself first and then its subclasses in the order AllSubclasses gives them,
// each with its lists of created and deleted instances.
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
    // A subclass the context does not yield as a class object is still pushed, with null lists, so
    // it has no transaction changes to merge.
    KvClassBase* subclass = object != nullptr ? object->AsClass() : nullptr;
    const bool pushed = subclass != nullptr
                            ? PushSource(oid, &subclass->CreatedInstances(), &subclass->DeletedInstances())
                            : PushSource(oid, nullptr, nullptr);
    if (!pushed) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvClassStream::StartScan() {
  // Until the server hands out a handle, -1 means no enumeration is open. For a new class it stays
  // so, which makes Fill deliver nothing and EndScan skip the server.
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
  // Both end-of-stream codes count as success, so identifiers delivered along with them still
  // reach TakeBatch.
  if (!KV_STS_SUCCESS(status) && !IsCode(status, STS_KVS_ENDOFSTREAM) &&
      !IsCode(status, STS_KORVANE_ENDOFSTREAM)) {
    batch_ = 0;
    left_ = 0;
    // EnumStart was given the address of handle_ and may have written to it; the reset keeps
    // EndScan from ending a scan that did not start.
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
    // Unlike a failed start, this leaves handle_ as it is, so EndScan can still end the
    // enumeration.
    return status;
  }
  server_ended_ = ended;
  // Keeps the number within the buffer: with a capacity of 100, a count of 130 becomes 100 and -1
  // becomes 0.
  left_ = count < 0 ? 0 : (count > capacity_ ? capacity_ : count);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvClassStream::EndScan() {
  if (handle_ != -1) EnumEnd(context_, handle_);
  // Forgetting the handle makes a repeated call harmless, since the enumeration is ended once.
  handle_ = -1;
  return STS_KORVANE_SUCCESS;
}
