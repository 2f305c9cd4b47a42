// The object encoding in the transfer buffer: decoding of the ATT and REL blocks the
// server sends, and the creation, update, relationship-change and class entries of a
// commit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kvobjects/metaobject.h"
#include "kvobjects/objcache.h"

namespace {

// Puts a written schema object in front of a list of objects whose server structures the
// commit makes or updates. A commit tried again after a refused part writes the object
// again: it is still listed, and its structures made, once.
void ListForStructures(std::vector<KvObjHandle*>* list, KvObjHandle* object) {
  if (std::find(list->begin(), list->end(), object) == list->end()) list->insert(list->begin(), object);
}

// Wire constants of the encoding (fixed).
constexpr uint32_t kAttTag = 0x41545400;   // "ATT" and a zero byte
constexpr uint32_t kRelTag = 0x52454C00;   // "REL" and a zero byte
constexpr uint32_t kValueOverhead = 9;     // attribute (4), type code (1), header word (4)
constexpr uint32_t kBlockHeader = 8;       // tag and count; the size word counts itself out
constexpr uint32_t kRelValueOverhead = 8;  // relationship (4) and successor count (4)
constexpr uint8_t kOpAddOrdered = 4;
constexpr uint8_t kOpRemoveOrdered = 5;
constexpr uint8_t kOpReplaceOrdered = 6;
constexpr uint8_t kOpAdd = 7;
constexpr uint8_t kOpRemove = 8;
constexpr uint8_t kClassCreated = 4;
constexpr uint8_t kClassDeleted = 5;
constexpr uint8_t kEndOfEntry = 0;
constexpr uint8_t kAttributesFollow = 1;

// Reads through another stream, refusing to go past the bytes the object holds. Counts
// and lengths in a block come from the peer; checking them against what is left keeps a
// damaged reply from being read beyond its end or from sizing an allocation.
class BoundedReader : public KvValueBuffer {
 public:
  BoundedReader(KvValueBuffer* inner, uint64_t limit) : inner_(inner), left_(limit) {}

  KvStatus Put(const void* data, uint32_t total, uint32_t element_size) override {
    return inner_->Put(data, total, element_size);
  }
  KvStatus Get(void* data, uint32_t total, uint32_t element_size) override {
    if (total > left_) return Overrun();
    const KvStatus st = inner_->Get(data, total, element_size);
    if (KV_STS_SUCCESS(st)) left_ -= total;
    return st;
  }
  KvStatus ReadListValue(KvOid id, void* dest, KvType type, uint32_t count, uint32_t element_size,
                         uint32_t first) override {
    return inner_->ReadListValue(id, dest, type, count, element_size, first);
  }
  KvStatus WriteListValue(KvOid* id, const void* elements, KvType type, uint32_t count, uint32_t element_size,
                          uint32_t first, int truncate, int mode) override {
    return inner_->WriteListValue(id, elements, type, count, element_size, first, truncate, mode);
  }

  uint64_t Left() const { return left_; }
  // Whether `count` items of at least `each` bytes can still follow.
  bool Fits(int32_t count, uint32_t each) const {
    return count >= 0 && static_cast<uint64_t>(count) * each <= left_;
  }
  static KvStatus Overrun() {
    return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Object data is shorter than its block counts");
  }

 private:
  KvValueBuffer* inner_;
  uint64_t left_;
};

KvStatus DecodeAttributeBlock(BoundedReader* in, KvValueTable** out) {
  int32_t count = 0;
  KvStatus st = in->GetHeaderWord(&count);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!in->Fits(count, kValueOverhead)) return BoundedReader::Overrun();
  KvValueTable* table = new (std::nothrow) KvValueTable();
  if (table == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  for (int32_t i = 0; i < count; ++i) {
    KvOid attribute = 0;
    uint8_t code = 0;
    st = in->GetOid(&attribute);
    if (KV_STS_SUCCESS(st)) st = in->GetByte(&code);
    if (!KV_STS_SUCCESS(st)) break;
    const KvValueType* type = KvValueTypeOf(code);
    if (type->Validate() != STS_KORVANE_SUCCESS) {
      st = KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1,
                          "Objects stored on the database are notcompatible \t\t\twith constraints");
      break;
    }
    KvValueSlot* slot = table->Add(attribute, code, kKvSlotFromServer);
    if (slot == nullptr) {
      st = KvSetError(STS_KORVANE_MEMORYFAULT);
      break;
    }
    st = type->Get(&slot->value, in);
    if (!KV_STS_SUCCESS(st)) break;
  }
  if (!KV_STS_SUCCESS(st)) {
    delete table;
    return st;
  }
  delete *out;
  *out = table;
  return STS_KORVANE_SUCCESS;
}

KvStatus DecodeRelationshipBlock(BoundedReader* in, KvRelTable** out) {
  int32_t count = 0;
  KvStatus st = in->GetHeaderWord(&count);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!in->Fits(count, kRelValueOverhead)) return BoundedReader::Overrun();
  KvRelTable* table = new (std::nothrow) KvRelTable();
  if (table == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  for (int32_t i = 0; i < count && KV_STS_SUCCESS(st); ++i) {
    KvOid relationship = 0;
    int32_t successors = 0;
    st = in->GetOid(&relationship);
    if (KV_STS_SUCCESS(st)) st = in->GetHeaderWord(&successors);
    if (!KV_STS_SUCCESS(st)) break;
    if (!in->Fits(successors, 4)) {
      st = BoundedReader::Overrun();
      break;
    }
    if (successors == 0) continue;  // an empty relationship has no value
    KvOid* oids = static_cast<KvOid*>(std::malloc(static_cast<size_t>(successors) * sizeof(KvOid)));
    KvRelValue* value =
        oids == nullptr ? nullptr : new (std::nothrow) KvRelValue(relationship, kKvRelComplete);
    if (value == nullptr) {
      std::free(oids);
      st = KvSetError(STS_KORVANE_MEMORYFAULT);
      break;
    }
    st = in->Get(oids, static_cast<uint32_t>(successors) * 4, 4);
    if (KV_STS_SUCCESS(st) && (!value->InitPredefined(successors, oids) || !table->Adopt(value))) {
      st = KvSetError(STS_KORVANE_MEMORYFAULT);
    }
    if (!KV_STS_SUCCESS(st)) delete value;
    std::free(oids);
  }
  if (!KV_STS_SUCCESS(st)) {
    delete table;
    return st;
  }
  delete *out;
  *out = table;
  return STS_KORVANE_SUCCESS;
}

KvStatus WrongTag(uint32_t tag) {
  char text[96];
  std::snprintf(text, sizeof(text), "Wrong data tag read (%d, %d): %d", static_cast<int32_t>(kAttTag),
                static_cast<int32_t>(kRelTag), static_cast<int32_t>(tag));
  return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, text);
}

}  // namespace

void KvDecodedBlocks::Free() {
  delete values;
  delete relationships;
  values = nullptr;
  relationships = nullptr;
}

KvStatus KvDecodeObjectBlocks(KvValueBuffer* stream, uint64_t limit, KvDecodedBlocks* out) {
  BoundedReader in(stream, limit);
  // A tag alone cannot start a block: a block needs its tag and its count.
  while (in.Left() > 4) {
    uint32_t tag = 0;
    KvStatus st = in.GetUInt32(&tag);
    if (!KV_STS_SUCCESS(st)) return st;
    if (tag == kAttTag) {
      st = DecodeAttributeBlock(&in, &out->values);
    } else if (tag == kRelTag) {
      st = DecodeRelationshipBlock(&in, &out->relationships);
    } else {
      st = WrongTag(tag);
    }
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvDecodeListedObjectBlocks(KvValueBuffer* stream, uint64_t limit, KvDecodedBlocks* out) {
  BoundedReader in(stream, limit);
  uint32_t tag = 0;
  KvStatus st = in.GetUInt32(&tag);
  if (!KV_STS_SUCCESS(st)) return st;
  if (tag == kAttTag) {
    st = DecodeAttributeBlock(&in, &out->values);
    if (KV_STS_SUCCESS(st)) st = in.GetUInt32(&tag);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (tag != kRelTag) return WrongTag(tag);
  return DecodeRelationshipBlock(&in, &out->relationships);
}

// ---- Writing -------------------------------------------------------------------------

namespace {

// The three words that open a block: its size, its tag and the number of values in it.
// Written as one run of 4-byte elements, which puts the same bytes as three single words
// and costs the stream one call instead of three.
struct BlockHead {
  uint32_t size = kBlockHeader;
  uint32_t tag = 0;
  int32_t count = 0;
};

static_assert(sizeof(BlockHead) == 12, "a block head is three words");

// Null values are left out of an attribute block.
BlockHead AttributeHead(const KvValueTable* values) {
  BlockHead head;
  head.tag = kAttTag;
  for (int32_t i = 0; values != nullptr && i < values->Count(); ++i) {
    const KvValueSlot* slot = values->At(i);
    if (slot->IsNull()) continue;
    head.size += slot->WireSize() + kValueOverhead;
    ++head.count;
  }
  return head;
}

// Emptied values are left out of a relationship block.
BlockHead RelationshipHead(const KvRelTable* relationships) {
  BlockHead head;
  head.tag = kRelTag;
  for (int32_t i = 0; relationships != nullptr && i < relationships->Count(); ++i) {
    const KvRelValue* value = relationships->At(i);
    if (value->IsEmptied()) continue;
    head.size += kRelValueOverhead + 4 * static_cast<uint32_t>(value->Successors().Count());
    ++head.count;
  }
  return head;
}

// An area the stream handed out for one whole entry, filled as a stream. The sizes the
// entry was measured with decide the area; a value that writes more than it announced is
// refused here instead of running past it, and one that writes less leaves the area
// short (see Filled). Being final, the typed puts of the entry's own words compile to
// plain stores.
class AreaWriter final : public KvValueBuffer {
 public:
  AreaWriter(uint8_t* area, uint32_t size) : at_(area), end_(area + size) {}

  KvStatus Put(const void* data, uint32_t total, uint32_t /*element_size*/) override {
    if (total > static_cast<size_t>(end_ - at_)) return Mismatch();
    // Most puts are one word or one byte: copies of a known size need no call.
    if (total == 4) {
      std::memcpy(at_, data, 4);
    } else if (total == 1) {
      *at_ = *static_cast<const uint8_t*>(data);
    } else {
      std::memcpy(at_, data, total);
    }
    at_ += total;
    return STS_KORVANE_SUCCESS;
  }
  KvStatus Get(void*, uint32_t, uint32_t) override { return Mismatch(); }
  KvStatus ReadListValue(KvOid, void*, KvType, uint32_t, uint32_t, uint32_t) override { return Mismatch(); }
  KvStatus WriteListValue(KvOid*, const void*, KvType, uint32_t, uint32_t, uint32_t, int, int) override {
    return Mismatch();
  }

  // Every byte of the area written.
  KvStatus Filled() const { return at_ == end_ ? STS_KORVANE_SUCCESS : Mismatch(); }

 private:
  static KvStatus Mismatch() {
    return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Object entry differs from its measured size");
  }

  uint8_t* at_;
  uint8_t* const end_;
};

// The values of an attribute block after its head.
template <typename Out>
KvStatus PutAttributeValues(Out* out, const KvValueTable* values) {
  KvStatus st = STS_KORVANE_SUCCESS;
  for (int32_t i = 0; KV_STS_SUCCESS(st) && values != nullptr && i < values->Count(); ++i) {
    const KvValueSlot* slot = values->At(i);
    if (slot->IsNull()) continue;
    st = out->PutOid(slot->attribute);
    if (KV_STS_SUCCESS(st)) st = out->PutByte(static_cast<uint8_t>(slot->TypeCode()));
    if (KV_STS_SUCCESS(st)) st = slot->type->Put(&slot->value, out);
  }
  return st;
}

// A relationship block, head included; the table learns its largest value on the way.
template <typename Out>
KvStatus PutRelationshipBlock(Out* out, KvRelTable* relationships) {
  if (relationships != nullptr) relationships->SetLargest(0, 0);
  const BlockHead head = RelationshipHead(relationships);
  KvStatus st = out->Put(&head, sizeof head, 4);
  for (int32_t i = 0; KV_STS_SUCCESS(st) && relationships != nullptr && i < relationships->Count(); ++i) {
    const KvRelValue* value = relationships->At(i);
    if (value->IsEmptied()) continue;
    const int32_t n = value->Successors().Count();
    st = out->PutOid(value->Relationship());
    if (KV_STS_SUCCESS(st)) st = out->PutHeaderWord(n);
    for (int32_t k = 0; KV_STS_SUCCESS(st) && k < n; ++k)
      st = out->PutOid(static_cast<KvOid>(value->Successors().At(k)));
    if (n > relationships->LargestCount()) relationships->SetLargest(value->Relationship(), n);
  }
  return st;
}

// The identifier, the class and the attribute block's head, as one run of words.
struct CreationHead {
  KvOid oid;
  KvOid class_oid;
  BlockHead attributes;
};

static_assert(sizeof(CreationHead) == 20, "the creation's head is five words");

template <typename Out>
KvStatus PutCreation(Out* out, const CreationHead& head, const KvValueTable* values, KvRelTable* relationships) {
  KvStatus st = out->Put(&head, sizeof head, 4);
  if (KV_STS_SUCCESS(st)) st = PutAttributeValues(out, values);
  if (KV_STS_SUCCESS(st)) st = PutRelationshipBlock(out, relationships);
  return st;
}

}  // namespace

uint32_t KvObjHandle::AttributeBlockSize() const { return AttributeHead(values_).size; }

uint32_t KvObjHandle::RelationshipBlockSize() const { return RelationshipHead(relationships_).size; }

uint32_t KvObjHandle::EncodedSize() const { return 4 + AttributeBlockSize() + RelationshipBlockSize(); }

KvStatus KvObjHandle::WriteAttributeBlock(KvObjCache* cache) {
  KvValueBuffer* out = cache->ObjectStream();
  const BlockHead head = AttributeHead(values_);
  const KvStatus st = out->Put(&head, sizeof head, 4);
  return KV_STS_SUCCESS(st) ? PutAttributeValues(out, values_) : st;
}

KvStatus KvObjHandle::WriteRelationshipBlock(KvObjCache* cache) {
  return PutRelationshipBlock(cache->ObjectStream(), relationships_);
}

namespace {

KvStatus PutOperation(KvValueBuffer* out, uint8_t op, KvOid relationship, const KvPtrArray& oids) {
  KvStatus st = out->PutByte(op);
  if (KV_STS_SUCCESS(st)) st = out->PutOid(relationship);
  if (KV_STS_SUCCESS(st)) st = out->PutHeaderWord(oids.Count());
  for (int32_t i = 0; KV_STS_SUCCESS(st) && i < oids.Count(); ++i)
    st = out->PutOid(static_cast<KvOid>(oids.At(i)));
  return st;
}

}  // namespace

KvStatus KvObjHandle::WriteRelationshipChanges(KvObjCache* cache) {
  KvValueBuffer* out = cache->ObjectStream();
  bool started = false;
  // The object's identifier goes once, in front of its first operation.
  auto start = [&]() -> KvStatus {
    if (started) return STS_KORVANE_SUCCESS;
    started = true;
    return out->PutOid(oid_);
  };
  static const KvPtrArray kNone;
  for (int32_t i = 0; relationships_ != nullptr && i < relationships_->Count(); ++i) {
    KvRelValue* value = relationships_->At(i);
    if (value->ChangeState() == kKvUnchanged) continue;
    // A value the server has already emptied (a creation or an earlier flush sent it) has
    // nothing left to send: its options are not needed, and an untouched value of a created
    // object never had them read.
    if (value->IsEmptied() && value->ClearedOnServer()) continue;
    if (!value->OptionsCached())
      return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "RS PropVal opts not cached");
    const bool ordered = value->PreserveOrder() != 0;
    KvStatus st = STS_KORVANE_SUCCESS;
    if (value->IsEmptied()) {
      st = start();
      if (KV_STS_SUCCESS(st))
        st = PutOperation(out, ordered ? kOpRemoveOrdered : kOpRemove, value->Relationship(), kNone);
      if (!KV_STS_SUCCESS(st)) return st;
      continue;
    }
    if (value->Added().Count() > 0 || ordered) {
      st = start();
      if (KV_STS_SUCCESS(st)) {
        if (ordered && value->Successors().Count() > 0) {
          st = PutOperation(out, kOpReplaceOrdered, value->Relationship(), value->Successors());
        } else {
          st = PutOperation(out, ordered ? kOpAddOrdered : kOpAdd, value->Relationship(), value->Added());
        }
      }
    }
    if (KV_STS_SUCCESS(st) && value->Removed().Count() > 0) {
      st = start();
      if (KV_STS_SUCCESS(st))
        st = PutOperation(out, ordered ? kOpRemoveOrdered : kOpRemove, value->Relationship(),
                          value->Removed());
    }
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return started ? out->PutByte(kEndOfEntry) : STS_KORVANE_SUCCESS;
}

KvStatus KvObjHandle::WriteCreation(KvObjCache* cache) {
  KvValueBuffer* out = cache->ObjectStream();
  CreationHead head{oid_, 0, AttributeHead(values_)};
  GetClassOid(&head.class_oid);
  // The whole entry goes straight into the part being filled when it fits there as it is;
  // else through the stream, which reverses words and sends full parts on the way.
  const uint64_t size = 16 + uint64_t{head.attributes.size} + RelationshipHead(relationships_).size;
  const uint32_t bytes = size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
  KvStatus st = STS_KORVANE_SUCCESS;
  if (uint8_t* area = bytes != 0 ? out->PutArea(bytes) : nullptr) {
    AreaWriter writer(area, bytes);
    st = PutCreation(&writer, head, values_, relationships_);
    if (KV_STS_SUCCESS(st)) st = writer.Filled();
    if (KV_STS_SUCCESS(st)) out->PutAreaFilled(bytes);
  } else {
    st = PutCreation(out, head, values_, relationships_);
  }
  if (KV_STS_SUCCESS(st) && cache->DataAccessMode() == 2 && kind_ != kKvKindInstance) {
    ListForStructures(&cache->CreatedSchemaList(), this);
  }
  return st;
}

KvStatus KvObjHandle::WriteUpdate(KvObjCache* cache) {
  KvValueBuffer* out = cache->ObjectStream();
  const bool attributes = Has(kKvStAttributesChanged) && values_ != nullptr;
  const bool relationships = Has(kKvStRelationshipsChanged) && relationships_ != nullptr;
  KvStatus st = STS_KORVANE_SUCCESS;
  if (attributes) {
    st = out->PutOid(oid_);
    if (KV_STS_SUCCESS(st)) st = out->PutByte(kAttributesFollow);
    if (KV_STS_SUCCESS(st)) st = WriteAttributeBlock(cache);
  }
  if (KV_STS_SUCCESS(st) && relationships) st = WriteRelationshipChanges(cache);
  if (KV_STS_SUCCESS(st) && cache->DataAccessMode() == 2 && kind_ != kKvKindInstance) {
    ListForStructures(&cache->ChangedSchemaList(), this);
  }
  return st;
}

KvStatus KvWriteClassEntry(KvObjCache* cache, KvClassBase* class_object) {
  KvValueBuffer* out = cache->ObjectStream();
  const KvPtrArray& created = class_object->CreatedInstances();
  const KvPtrArray& deleted = class_object->DeletedInstances();
  if (created.Count() == 0 && deleted.Count() == 0) return STS_KORVANE_SUCCESS;
  KvStatus st = out->PutOid(class_object->Oid());
  const struct {
    uint8_t marker;
    const KvPtrArray* oids;
  } parts[] = {{kClassCreated, &created}, {kClassDeleted, &deleted}};
  for (const auto& part : parts) {
    if (!KV_STS_SUCCESS(st) || part.oids->Count() == 0) continue;
    st = out->PutByte(part.marker);
    if (KV_STS_SUCCESS(st)) st = out->PutHeaderWord(part.oids->Count());
    // The identifiers go in runs of words: the same bytes as one word at a time.
    KvOid run[256];
    for (int32_t i = 0; KV_STS_SUCCESS(st) && i < part.oids->Count();) {
      uint32_t n = 0;
      for (; n < 256 && i < part.oids->Count(); ++n, ++i) run[n] = static_cast<KvOid>(part.oids->At(i));
      st = out->Put(run, 4 * n, 4);
    }
  }
  return KV_STS_SUCCESS(st) ? out->PutByte(kEndOfEntry) : st;
}
