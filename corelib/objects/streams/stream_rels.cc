// Relationship streams (successors and predecessors) and the property streams over an
// object's attributes, relationships and inverse relationships.
#include <cstdlib>

#include "kvobjects/classmeta.h"
#include "kvobjects/errstate.h"
#include "kvobjects/propops.h"
#include "kvobjects/streams.h"

// ---------------------------------------------------------------------------------------
// Relationship streams

KvRelationshipStream::~KvRelationshipStream() { Close(); }

const char* KvRelationshipStream::DisplayName(FILE* file) { return FormatName(file, "<Relationship Stream 0x%x>"); }

const char* KvInverseRelationshipStream::DisplayName(FILE* file) {
  return FormatName(file, "<Inverse Relationship Stream 0x%x>");
}

// Takes over oids, which must come from malloc, since Close and the next OpenOn release it with
// free. A null array gives an open stream with nothing in it, whatever count says. The old array
// is released first, so oids must not be the one already held.
void KvRelationshipStream::OpenOn(int32_t count, KvOid* oids) {
  free(objects_);
  objects_ = oids;
  count_ = oids != nullptr ? count : 0;
  position_ = 0;
  ended_ = 0;
}

KvStatus KvRelationshipStream::NextObject(KvOid* oid) {
  if (ended_) return NotOpened();
  // Running out does not close the stream: position_ stays put, and further calls report the end
  // again until Close.
  if (position_ >= count_) {
    *oid = 0;
    return EndOfStream();
  }
  *oid = objects_[position_++];
  return STS_KORVANE_SUCCESS;
}

// Needs no check for an open stream: free accepts null, so the destructor can run this again after
// an explicit Close.
KvStatus KvRelationshipStream::Close() {
  free(objects_);
  objects_ = nullptr;
  count_ = 0;
  position_ = 0;
  ended_ = 1;
  return STS_KORVANE_SUCCESS;
}

// The whole list is read here, so NextObject only steps through an array and does not go back to
// the object.
KvStatus KvSuccessorStream::Open(KvObjHandle* object, KvRelationshipObj* relationship) {
  if (IsOpen()) return AlreadyOpened();
  if (object == nullptr || relationship == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  int32_t count = 0;
  KvOid* oids = nullptr;
  // The property operations validate the relationship for the object as every
  // successor read does.
  const KvStatus status = KvPropOps::MGetSuccessors(context_, object, relationship, &count, &oids);
  if (!KV_STS_SUCCESS(status)) return status;
  OpenOn(count, oids);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPredecessorStream::Open(KvObjHandle* object, KvRelationshipObj* relationship) {
  if (IsOpen()) return AlreadyOpened();
  if (object == nullptr || relationship == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  int32_t count = 0;
  KvOid* oids = nullptr;
  const KvStatus status = KvPropOps::MGetPredecessors(context_, object, relationship, &count, &oids);
  if (!KV_STS_SUCCESS(status)) return status;
  // The array passes to the stream here, as for successors, and must not be freed by this
  // function.
  OpenOn(count, oids);
  return STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Property streams

namespace {

// The class object of object; null (error set) when it cannot be had.
KvClassObj* ClassOf(KvContext* context, KvObjHandle* object, KvStatus* status) {
  KvOid class_oid = 0;
  *status = object->GetClassOid(&class_oid);
  if (!KV_STS_SUCCESS(*status)) return nullptr;
  KvObjHandle* class_object = nullptr;
  *status = context->FetchObject(class_oid, &class_object, 0);
  if (!KV_STS_SUCCESS(*status)) return nullptr;
  // The fetch can succeed and still yield no class object. That case is turned into an error
  // because the callers return *status when they get null and would otherwise report success.
  KvClassBase* base = class_object != nullptr ? class_object->AsClass() : nullptr;
  auto* found = KvAsClassObject(base);
  if (found == nullptr) *status = KvSetError(STS_KORVANE_CLASSEXPECTED);
  return found;
}

// A relationship value can be present and yet hold nothing: emptied, marked gone, or with no
// successors left. All of these count as having none.
bool HasSuccessors(const KvRelValue* value) {
  return value != nullptr && !value->IsEmptied() && value->ChangeState() != kKvChangeGone &&
         value->Successors().Count() > 0;
}

}  // namespace

// Common start of the three Open methods below. It drops the entries of an earlier use but leaves
// ended_ alone, so an Open that fails after this point does not make the stream count as open.
KvStatus KvObjectPropertyStream::BeginOpen() {
  if (IsOpen()) return AlreadyOpened();
  entries_.clear();
  position_ = 0;
  return STS_KORVANE_SUCCESS;
}

// Serves the list that Open has built, without looking at the object again; flag is therefore the
// state at Open. At the end both outputs are zeroed.
KvStatus KvObjectPropertyStream::NextProperty(KvOid* property, int* flag) {
  if (ended_) return NotOpened();
  if (position_ >= entries_.size()) {
    *property = 0;
    *flag = 0;
    return EndOfStream();
  }
  *property = entries_[position_].property;
  *flag = entries_[position_].flag;
  ++position_;
  return STS_KORVANE_SUCCESS;
}

// entries_ is kept until the next BeginOpen clears it; ended_ alone stops NextProperty.
KvStatus KvObjectPropertyStream::Close() {
  ended_ = 1;
  return STS_KORVANE_SUCCESS;
}

const char* KvObjectAttributeStream::DisplayName(FILE* file) {
  return FormatName(file, "<Object Attribute Stream 0x%x>");
}

const char* KvObjectRelationshipStream::DisplayName(FILE* file) {
  return FormatName(file, "<Object Relationship Stream 0x%x>");
}

const char* KvObjectInverseRelationshipStream::DisplayName(FILE* file) {
  return FormatName(file, "<Object Inverse Relationship Stream 0x%x>");
}

// Lists every attribute of the object's class, set or not. For a class with attributes A and B and
// an object with a valid slot for B only, the entries are A with flag 0 and B with flag 1.
KvStatus KvObjectAttributeStream::Open(KvObjHandle* object) {
  KvStatus status = BeginOpen();
  if (!KV_STS_SUCCESS(status)) return status;
  if (object == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  const KvClassObj* class_object = ClassOf(context_, object, &status);
  if (class_object == nullptr) return status;
  const KvPtrArray& attributes = class_object->AllAttributes();
  for (int32_t i = 0; i < attributes.Count(); ++i) {
    const auto attribute = static_cast<KvOid>(attributes.At(i));
    // Only the object's own slot counts; a default does not.
    const KvValueSlot* slot = object->ValueSlot(attribute);
    const int has = slot != nullptr && slot->attribute == attribute && slot->IsValid() ? 1 : 0;
    entries_.push_back({attribute, has});
  }
  FinishOpen();
  return STS_KORVANE_SUCCESS;
}

// Relationships of the class without successors are listed too, with flag 0, so the caller sees
// the full set and not just the ones in use.
KvStatus KvObjectRelationshipStream::Open(KvObjHandle* object) {
  KvStatus status = BeginOpen();
  if (!KV_STS_SUCCESS(status)) return status;
  if (object == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  const KvClassObj* class_object = ClassOf(context_, object, &status);
  if (class_object == nullptr) return status;
  const KvPtrArray& relationships = class_object->AllRelationships();
  for (int32_t i = 0; i < relationships.Count(); ++i) {
    const auto relationship = static_cast<KvOid>(relationships.At(i));
    entries_.push_back({relationship, HasSuccessors(object->RelValue(relationship)) ? 1 : 0});
  }
  FinishOpen();
  return STS_KORVANE_SUCCESS;
}

// Works from the object's table rather than from the class: an entry counts as inverse when its
// relationship is not among those of the class. Only relationships with a live value get in, so
// flag is always 1.
KvStatus KvObjectInverseRelationshipStream::Open(KvObjHandle* object) {
  KvStatus status = BeginOpen();
  if (!KV_STS_SUCCESS(status)) return status;
  if (object == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  const KvClassObj* class_object = ClassOf(context_, object, &status);
  if (class_object == nullptr) return status;
  // Must come before the table is read, so that the loop runs over what the pruning leaves.
  status = object->PruneMissingProperties(context_);
  if (!KV_STS_SUCCESS(status)) return status;
  const KvPtrArray& own = class_object->AllRelationships();
  const KvRelTable* table = object->Relationships();
  // A null table gives an open stream with no entries.
  for (int32_t i = 0; table != nullptr && i < table->Count(); ++i) {
    const KvRelValue* value = table->At(i);
    if (value == nullptr || value->IsEmptied() || value->ChangeState() == kKvChangeGone) continue;
    if (own.Contains(value->Relationship())) continue;
    entries_.push_back({value->Relationship(), 1});
  }
  FinishOpen();
  return STS_KORVANE_SUCCESS;
}
