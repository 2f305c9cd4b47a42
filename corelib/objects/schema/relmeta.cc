// The relationship meta-object: options, successor classes, the value check and the
// rules a relationship's own definition must satisfy.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/serviceregistry.h"
#include "metaobject_internal.h"
#include "kvrpc/keydsc.h"

namespace {

using kv::meta::NameForMessage;

// Marks check_function_ as looked up with no function found. It must differ from 0, which means
// not looked up yet, and CheckValue tests for it before casting the field to a function pointer.
constexpr intptr_t kNoFunction = -1;

// The two integers of a KV_INTEGER_LIST value; false when the slot holds no such pair.
bool ReadIntegerPair(const KvValueSlot* slot, int32_t pair[2]) {
  if (!slot->IsValid() || slot->TypeCode() != kKvIntegerList) return false;
  int32_t values[2] = {0, 0};
  uint32_t size = sizeof(values);
  // The size must be exactly two integers, so a list of one or three is refused before the copy.
  // The caller's pair is written only after the copy succeeds and keeps its contents on failure.
  if (slot->type->DataSize(&slot->value, 0) != sizeof(values)) return false;
  if (slot->type->CopyOut(&slot->value, values, &size, nullptr, nullptr) != STS_KORVANE_SUCCESS) return false;
  pair[0] = values[0];
  pair[1] = values[1];
  return true;
}

// 1 when the slot holds a KV_BOOLEAN or KV_INTEGER of 1, else 0.
int ReadFlag(const KvValueSlot* slot) {
  if (!slot->IsValid()) return 0;
  const void* data = slot->ValueData();
  if (data == nullptr) return 0;
  if (slot->TypeCode() == kKvBoolean || slot->TypeCode() == kKvInteger) {
    // Both accepted types are read as four bytes, and memcpy avoids assuming that the slot data is
    // aligned. A value such as 2 or -1 reads as 0, because just 1 counts as set.
    int32_t v = 0;
    std::memcpy(&v, data, sizeof(v));
    return v == 1 ? 1 : 0;
  }
  return 0;
}

// The successors of a relationship value; empty for none.
const KvPtrArray& SuccessorsOf(const KvObjHandle* object, KvOid relationship) {
  // Static storage lets the function return a reference even when the object has no value for the
  // relationship, so callers can count and index without a null test.
  static const KvPtrArray kNone;
  const KvRelValue* value = object->RelValue(relationship);
  return value == nullptr ? kNone : value->Successors();
}

// Whether one of cls's superclasses, other than `except`, is in list.
KvStatus SuperclassIn(KvObjCache* cache, KvObjHandle* cls, const KvPtrArray& list, KvOid except,
                      bool* found) {
  *found = false;
  // An object that is not a class has no superclasses to search. It gives success with found left
  // false, which callers treat as no match.
  if (cls->AsClass() == nullptr) return STS_KORVANE_SUCCESS;
  KvPtrArray supers;
  // A failure here skips the loop and is returned with found still false, so callers must test the
  // status before they trust the flag.
  const KvStatus st = cls->AsClass()->AllSuperclasses(cache, &supers);
  for (int32_t i = 0; KV_STS_SUCCESS(st) && i < supers.Count() && !*found; ++i) {
    const KvPtrItem s = supers.At(i);
    *found = s != except && list.Contains(s);
  }
  return st;
}

// A class taken from the cache (its missing blocks loaded unless deleted) or loaded.
KvStatus CachedOrLoaded(KvObjCache* cache, KvOid oid, KvObjHandle** cls) {
  *cls = cache->Lookup(oid);
  if (*cls == nullptr) return cache->FetchObject(oid, cls, 0);
  // A deleted object comes back as it stands, without its missing blocks. A caller that goes on to
  // read it has to test kKvStDeleted itself, as CheckNameUnique does.
  return (*cls)->Has(kKvStDeleted) ? STS_KORVANE_SUCCESS : cache->LoadMissingBlocks(*cls, 0);
}

const char* OwnNameOrEmpty(KvObjCache* cache, const KvObjHandle* object) {
  const char* name = object->OwnName(cache);
  return name == nullptr ? "" : name;
}

}  // namespace

// Tells whether a new {minimum, maximum} pair could reject counts the old pair allowed, with -1
// meaning no maximum. From {0,5}, both {1,5} and {0,3} restrict, while {0,10} and {0,-1} do not.
bool KvCardinalityRestricts(const int32_t old_value[2], const int32_t new_value[2]) {
  if (new_value[0] > old_value[0]) return true;
  if (old_value[1] != -1 && new_value[1] != -1 && new_value[1] < old_value[1]) return true;
  // Going from unbounded to any bound restricts: {0,-1} to {0,5} returns true. This case needs its
  // own test because -1 is numerically smaller than every real maximum.
  return old_value[1] == -1 && new_value[1] != -1;
}

KvStatus KvRelationshipObj::InitNew(KvObjCache* cache, KvObjHandle* class_object) {
  // The access mode is tested before the base class initialises anything, so a refused creation
  // leaves this object as it was.
  if (cache->DataAccessMode() != 2) return KvSetError(STS_KORVANE_INVALCREATION);
  return KvCachedObj::InitNew(cache, class_object);
}

KvStatus KvRelationshipObj::OnLoad(KvObjCache* cache) {
  const KvValueSlot* name = ValueSlot(cache->PredefinedOid(kKvPdName));
  // A relationship without a string name still loads successfully; it is just not registered. The
  // type test also protects the cast to const char* below.
  if (!name->IsValid() || name->TypeCode() != kKvString) return STS_KORVANE_SUCCESS;
  return RegisterName(cache, static_cast<const char*>(name->ValueData()));
}

KvStatus KvRelationshipObj::MakeServerStructures(KvObjCache*) { return STS_KORVANE_SUCCESS; }

CharPtrU32HashMap* KvRelationshipObj::NameMap(KvObjCache* cache) {
  return cache->SchemaNameMap(kKvKindRelationship);
}

// Answers 1 when no successor classes are defined, even for a null class. Otherwise the class must
// be listed itself or have a listed superclass: with B listed, a class derived from B is accepted.
int KvRelationshipObj::AcceptsSuccessorClass(KvObjCache* cache, KvObjHandle* class_object) {
  const KvRelValue* successors = RelValue(cache->PredefinedOid(kKvPdSuccessors));
  if (successors == nullptr || successors->Successors().Count() == 0) return 1;
  if (class_object == nullptr) return 0;
  // The exact match is tried first because collecting the superclasses goes back to the cache and
  // can fail. Such a failure further down answers 0.
  if (successors->Contains(class_object->Oid())) return 1;
  KvClassBase* cls = class_object->AsClass();
  if (cls == nullptr) return 0;
  KvPtrArray supers;
  if (!KV_STS_SUCCESS(cls->AllSuperclasses(cache, &supers))) return 0;
  for (int32_t i = 0; i < supers.Count(); ++i) {
    if (successors->Contains(static_cast<KvOid>(supers.At(i)))) return 1;
  }
  return 0;
}

void KvRelationshipObj::LoadOptions(KvObjCache* cache) {
  // The options are read once and then kept in the fields. A later change to the cardinality or
  // order value is not picked up here while options_loaded_ stays set.
  if (options_loaded_) return;
  int32_t pair[2] = {0, -1};
  // With no readable pair the bounds become {0,-1}, no minimum and no maximum, which CheckValue
  // recognises as needing no count.
  if (!ReadIntegerPair(EffectiveValue(cache, cache->PredefinedOid(kKvPdCardinality)), pair)) {
    pair[0] = 0;
    pair[1] = -1;
  }
  card_min_ = pair[0];
  card_max_ = pair[1];
  preserve_order_ = ReadFlag(EffectiveValue(cache, cache->PredefinedOid(kKvPdPreserveOrder)));
  options_loaded_ = 1;
}

KvStatus KvRelationshipObj::ResolveCheckFunction(const char** resolved_name) {
  *resolved_name = nullptr;
  // check_function_ has three states: 0 is unresolved, kNoFunction is known to be absent, and
  // anything else is the function's address. Once it is resolved this returns early with
  // resolved_name null, so the name is reported only by the call that did the lookup.
  if (check_function_ != 0) return STS_KORVANE_SUCCESS;
  const char* name =
      predefined_index_ == kKvNotPredefined ? nullptr : KvDaemonLookup(predefined_index_, kKvEventCheck);
  if (name == nullptr) {
    // Remembering the absence spares later checks the lookup. It covers relationships that are not
    // predefined as well as predefined ones with no name for the check event.
    check_function_ = kNoFunction;
    return STS_KORVANE_SUCCESS;
  }
  KvServiceFunction function = KvServiceRegistry::Find(name, 0, KvServiceKind::kCheck);
  // The field stays unresolved, so that registering the function later takes effect.
  if (function == nullptr) return KvSetErrorArgs(STS_KORVANE_NOSUCHFUNC, 1, name);
  check_function_ = reinterpret_cast<intptr_t>(function);
  *resolved_name = name;
  return STS_KORVANE_SUCCESS;
}

// Runs on the relationship's definition to validate one owner's value in three stages: classes of
// the added successors, number of successors, then the registered check function. The first
// failure ends the check, so the function sees only values that passed the built-in rules.
KvStatus KvRelationshipObj::CheckValue(KvObjCache* cache, KvRelValue* value, KvObjHandle* owner) {
  const KvRelValue* successor_classes = RelValue(cache->PredefinedOid(kKvPdSuccessors));
  if (successor_classes != nullptr && successor_classes->Successors().Count() > 0) {
    // Only added successors are tested; those already linked are not examined again. The loop is
    // skipped when no successor classes are defined, which saves fetching headers that
    // AcceptsSuccessorClass would accept anyway.
    for (int32_t i = 0; i < value->Added().Count(); ++i) {
      KvObjHandle* successor = nullptr;
      const KvStatus st = cache->FetchHeader(static_cast<KvOid>(value->Added().At(i)), &successor, 0);
      if (!KV_STS_SUCCESS(st)) return st;
      if (!AcceptsSuccessorClass(cache, successor->Class())) {
        return KvSetErrorArgs(STS_KORVANE_INVALSUCCESSOR, 3, NameForMessage(cache, successor), NameForMessage(cache, this),
                              NameForMessage(cache, owner));
      }
    }
  }
  LoadOptions(cache);
  // The default bounds {0,-1} cannot be broken, so the owner is not fetched for them.
  if (card_min_ != 0 || card_max_ != -1) {
    KvObjHandle* loaded = nullptr;
    KvStatus st = cache->FetchWithRelationships(owner->Oid(), &loaded, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    // The count comes from the owner as fetched, not from the value argument. No value at all
    // counts as zero successors, which still fails a minimum of 1.
    const KvRelValue* current = loaded->RelValue(oid_);
    const int32_t n = current == nullptr ? 0 : current->Successors().Count();
    // With bounds {1,3}, counts of 0 and 4 are refused and 1 to 3 pass. The maximum is compared
    // only when it is positive, so -1 leaves the count open above.
    if (n < card_min_ || (card_max_ > 0 && card_max_ < n)) {
      return KvSetErrorArgs(STS_KORVANE_INVALSUCCSNB, 3, n, NameForMessage(cache, this), NameForMessage(cache, owner));
    }
  }
  const char* resolved_now = nullptr;
  KvStatus st = ResolveCheckFunction(&resolved_now);
  if (!KV_STS_SUCCESS(st)) return st;
  if (check_function_ == kNoFunction) return STS_KORVANE_SUCCESS;
  KvObjHandle* loaded = nullptr;
  st = cache->FetchWithRelationships(owner->Oid(), &loaded, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvRelValue* current = loaded->RelValue(oid_);
  // If the fetched owner holds no value for this relationship, the function is given the
  // successors of the value being checked.
  if (current == nullptr) current = value;
  // The function receives plain copies of the three lists. They belong to this method and are
  // freed right after the call, so a check function must not keep the pointers.
  KvOid* successors = current->CopySuccessors();
  KvOid* added = value->Added().CopyOutOids();
  KvOid* removed = value->Removed().CopyOutOids();
  auto check = reinterpret_cast<KvRelationshipCheck>(check_function_);
  const KvStatus result = check(cache, 8, current->Successors().Count(), successors, value->Added().Count(),
                                added, value->Removed().Count(), removed, oid_, owner->Oid());
  std::free(successors);
  std::free(added);
  std::free(removed);
  // Only the facility part of the status is compared. Any status of the library's own facility is
  // passed on, errors included; a status from another facility is replaced by INVALSTATUS.
  if (KV_STS_FACILITY(result) == KV_STS_FACILITY(STS_KORVANE_SUCCESS)) return result;
  // The function's name is known only if this very call resolved it, so later calls report an
  // empty name.
  return KvSetErrorArgs(STS_KORVANE_INVALSTATUS, 1, resolved_now != nullptr ? resolved_now : "");
}

// Uses the first successor of the inverse relationship. A relationship without an inverse, one
// whose inverse does not exist, and one whose inverse is another kind of object all give INVALREL,
// while other fetch errors pass through unchanged.
KvStatus KvRelationshipObj::LoadInverse(KvObjCache* cache, KvRelationshipObj** inverse) {
  *inverse = nullptr;
  const KvPtrArray& inverses = SuccessorsOf(this, cache->PredefinedOid(kKvPdInverseRelationship));
  if (inverses.Count() == 0) return KvSetErrorArgs(STS_KORVANE_INVALREL, 1, NameForMessage(cache, this));
  KvObjHandle* found = nullptr;
  const KvStatus st = cache->FetchObject(static_cast<KvOid>(inverses.At(0)), &found, 0);
  // The kind has to be tested before the static_cast below, which performs no check of its own.
  if (st == STS_KORVANE_OBJECTNOTFOUND || (KV_STS_SUCCESS(st) && found->Kind() != kKvKindRelationship)) {
    return KvSetErrorArgs(STS_KORVANE_INVALREL, 1, NameForMessage(cache, this));
  }
  if (!KV_STS_SUCCESS(st)) return st;
  *inverse = static_cast<KvRelationshipObj*>(found);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvRelationshipObj::InverseFor(KvObjCache* cache, int32_t count, const KvOid* successors, bool adding,
                                       KvRelationshipObj** inverse) {
  // The inverse is loaded before any successor is looked at, so a relationship with a broken
  // definition fails first, even when count is 0.
  KvStatus st = LoadInverse(cache, inverse);
  for (int32_t i = 0; KV_STS_SUCCESS(st) && i < count; ++i) {
    KvObjHandle* successor = nullptr;
    st = adding ? cache->FetchHeader(successors[i], &successor, 0)
                : cache->FetchUnloaded(successors[i], &successor, 0);
    // One frozen successor refuses the whole list, and the loop stops there with that object named
    // in the error.
    if (KV_STS_SUCCESS(st) && successor->Freeze() == 1) {
      st = KvSetErrorArgs(STS_KORVANE_FROZENOBJECT, 1, NameForMessage(cache, successor));
    }
  }
  // LoadInverse may have filled the pointer before a successor failed. Clearing it means callers
  // get either success with an inverse or an error with null.
  if (!KV_STS_SUCCESS(st)) *inverse = nullptr;
  return st;
}

KvStatus KvRelationshipObj::InverseForAdd(KvObjCache* cache, int32_t count, const KvOid* successors,
                                          KvRelationshipObj** inverse) {
  return InverseFor(cache, count, successors, true, inverse);
}

KvStatus KvRelationshipObj::InverseForRemove(KvObjCache* cache, int32_t count, const KvOid* successors,
                                             KvRelationshipObj** inverse) {
  return InverseFor(cache, count, successors, false, inverse);
}

KvStatus KvRelationshipObj::CheckNameUnique(KvObjCache* cache, const char* name) {
  const KvPtrArray& classes = SuccessorsOf(this, cache->PredefinedOid(kKvPdRelationshipOf));
  for (int32_t i = 0; i < classes.Count(); ++i) {
    KvObjHandle* cls = nullptr;
    const KvStatus st = CachedOrLoaded(cache, static_cast<KvOid>(classes.At(i)), &cls);
    if (!KV_STS_SUCCESS(st)) return st;
    // CachedOrLoaded leaves deleted classes incomplete, so they have to be skipped before their
    // properties are searched.
    if (cls->Has(kKvStDeleted) || cls->AsClass() == nullptr) continue;
    // Passing oid_ keeps the relationship from being reported as a duplicate of itself.
    if (cls->AsClass()->FindOtherProperty(cache, name, oid_) != 0) {
      return KvSetErrorArgs(STS_KORVANE_MULTIPLYDEFINEDPROP, 1, name);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Looks through the classes that own this relationship and stops at the first one with an
// instance. Check passes the answer to the other rules, several of which apply only when instances
// exist.
KvStatus KvRelationshipObj::HasInstances(KvObjCache* cache, int* has) {
  *has = 0;
  const KvRelValue* classes = RelValue(cache->PredefinedOid(kKvPdRelationshipOf));
  for (int32_t i = 0; classes != nullptr && i < classes->Successors().Count(); ++i) {
    const KvOid oid = static_cast<KvOid>(classes->Successors().At(i));
    // Classes newly added as owners do not count. A relationship that gains a populated class but
    // whose earlier owners are empty is still treated as having no instances.
    if (classes->Added().Contains(oid)) continue;
    KvObjHandle* cls = cache->Lookup(oid);
    // Deleted classes are dropped before the load, so unlike in CheckNameUnique no second test is
    // needed afterwards.
    if (cls != nullptr && cls->Has(kKvStDeleted)) continue;
    KvStatus st = cls != nullptr ? cache->LoadMissingBlocks(cls, 0) : cache->FetchObject(oid, &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (cls->AsClass() == nullptr) continue;
    st = cls->AsClass()->HasInstance(cache, has);
    if (!KV_STS_SUCCESS(st) || *has) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// Having more than one owning class requires the sharable flag to be 1. With the flag absent or 0,
// one owner passes and two are refused.
KvStatus KvRelationshipObj::CheckSharing(KvObjCache* cache) {
  const int sharable = ReadFlag(ValueSlot(cache->PredefinedOid(kKvPdSharable)));
  const KvRelValue* classes = RelValue(cache->PredefinedOid(kKvPdRelationshipOf));
  if (!sharable && classes != nullptr && classes->Successors().Count() > 1) {
    return KvSetErrorArgs(STS_KORVANE_INVALRELMODIF6, 1, NameForMessage(cache, this));
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvRelationshipObj::CheckOwnValues(KvObjCache* cache, int has_instances) {
  const KvOid automatic = cache->PredefinedOid(kKvPdAutomatic);
  const KvOid preserve = cache->PredefinedOid(kKvPdPreserveOrder);
  const KvOid cardinality = cache->PredefinedOid(kKvPdCardinality);
  for (int32_t i = 0; values_ != nullptr && i < values_->Count(); ++i) {
    KvValueSlot* slot = values_->At(i);
    // A slot is passed over only when it is neither newly set nor null, so null slots are checked
    // whatever their change state.
    if (slot->ChangeState() != kKvChangeSet && !slot->IsNull()) continue;
    KvObjHandle* attribute = cache->Lookup(slot->attribute);
    if (attribute == nullptr) continue;
    KvStatus st = cache->CheckAttributeValue(attribute, slot, this);
    if (!KV_STS_SUCCESS(st)) return st;
    // Automatic may be set on one side of a relationship pair only. The inverse is fetched so that
    // its own flag can be read, and the error names both sides.
    if (slot->attribute == automatic && ReadFlag(slot) == 1) {
      const KvRelValue* inverse_value = RelValue(cache->PredefinedOid(kKvPdInverseRelationship));
      if (inverse_value != nullptr && inverse_value->Successors().Count() > 0) {
        KvObjHandle* inverse = nullptr;
        st = cache->FetchObject(static_cast<KvOid>(inverse_value->Successors().At(0)), &inverse, 0);
        if (!KV_STS_SUCCESS(st)) return st;
        if (ReadFlag(inverse->ValueSlot(automatic)) == 1) {
          return KvSetErrorArgs(STS_KORVANE_INVALRELMODIF7, 2, NameForMessage(cache, inverse), NameForMessage(cache, this));
        }
      }
    } else if (slot->attribute == preserve && has_instances && saved_order_present_ &&
               ReadFlag(slot) != saved_order_) {
      return KvSetErrorArgs(STS_KORVANE_INVALRELMODIF1, 2, NameForMessage(cache, attribute), NameForMessage(cache, this));
    } else if (slot->attribute == cardinality && has_instances && saved_card_present_) {
      int32_t now[2] = {0, -1};
      if (ReadIntegerPair(slot, now) && KvCardinalityRestricts(saved_card_, now)) {
        return KvSetErrorArgs(STS_KORVANE_INVALCARDMODIF, 2, NameForMessage(cache, attribute), NameForMessage(cache, this));
      }
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Checks a change to the successor classes and also adjusts the list: an emptied one may receive
// the kKvPdObject class, and that class is dropped again once a more specific one stands beside
// it. Callers must expect value to be modified.
KvStatus KvRelationshipObj::CheckSuccessorChange(KvObjCache* cache, KvRelValue* value, int has_instances) {
  KvObjHandle* meta = cache->LookupKind(cache->PredefinedOid(kKvPdSuccessors), kKvKindRelationship);
  if (meta != nullptr) {
    // The relationship that describes successor lists checks this relationship's own list, with
    // this object as the owner. The step is skipped when that definition is not in the cache.
    const KvStatus st = static_cast<KvRelationshipObj*>(meta)->CheckValue(cache, value, this);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  const KvOid object_class = cache->PredefinedOid(kKvPdObject);
  if (value->IsEmptied()) {
    // Predefined relationships may not lose their last successor class, so they are refused before
    // the default is put in.
    if (Has(kKvStPredefined) || predefined_index_ != kKvNotPredefined) {
      return KvSetErrorArgs(STS_KORVANE_INVALSUCCREMOVE, 1, NameForMessage(cache, this));
    }
    // A relationship left without successor classes accepts any object.
    if ((value->Removed().Count() > 0 || Has(kKvStNew)) && !value->Contains(object_class)) {
      value->SetChangeState(kKvChangeSet);
      if (!value->InsertSuccessor(object_class, 1, 0)) return KvSetError(STS_KORVANE_MEMORYFAULT);
    }
    return STS_KORVANE_SUCCESS;
  }
  if (value->Removed().Count() > 0) {
    const KvStatus st = CheckRemovedSuccessors(cache, value, has_instances);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (value->Added().Count() > 0) {
    // The general class would make the specific ones pointless, so {kKvPdObject, A} becomes {A}.
    // This has to happen before the counts are compared below.
    if (value->Contains(object_class) && value->Successors().Count() > 1)
      value->RemoveSuccessor(object_class);
    // Equal counts mean that every successor class is new and none of the earlier ones is left.
    // Adding B to {A} gives 1 against 2 and passes; replacing the general class by A gives 1
    // against 1 and is refused when instances exist.
    if (has_instances && value->Added().Count() == value->Successors().Count()) {
      KvObjHandle* successors_meta = cache->Lookup(cache->PredefinedOid(kKvPdSuccessors));
      return KvSetErrorArgs(STS_KORVANE_INVALRELMODIF5, 2,
                            successors_meta ? NameForMessage(cache, successors_meta) : "", NameForMessage(cache, this));
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Applies two separate rules. Removed classes with instances must stay covered by a remaining
// superclass, and the classes that own the inverse must still be acceptable successors. The second
// rule runs even when this relationship has no instances.
KvStatus KvRelationshipObj::CheckRemovedSuccessors(KvObjCache* cache, KvRelValue* value, int has_instances) {
  const KvOid object_class = cache->PredefinedOid(kKvPdObject);
  KvStatus st = STS_KORVANE_SUCCESS;
  for (int32_t i = 0; has_instances && i < value->Removed().Count(); ++i) {
    const KvOid removed = static_cast<KvOid>(value->Removed().At(i));
    if (removed == object_class) continue;
    KvObjHandle* cls = nullptr;
    st = CachedOrLoaded(cache, removed, &cls);
    if (!KV_STS_SUCCESS(st)) return st;
    int has = 0;
    if (cls->AsClass() != nullptr) st = cls->AsClass()->HasInstance(cache, &has);
    if (!KV_STS_SUCCESS(st)) return st;
    // A removed class without instances leaves no objects that the new list would exclude, so it
    // needs no substitute.
    if (!has) continue;
    bool kept = false;
    // Removing C is accepted while its superclass B stays listed. The kKvPdObject class is left
    // out of the search and so cannot serve as the remaining superclass.
    st = SuperclassIn(cache, cls, value->Successors(), object_class, &kept);
    if (!KV_STS_SUCCESS(st)) return st;
    if (!kept) {
      KvObjHandle* meta = cache->Lookup(cache->PredefinedOid(kKvPdSuccessors));
      return KvSetErrorArgs(STS_KORVANE_INVALRELMODIF2, 3, NameForMessage(cache, cls),
                            meta ? NameForMessage(cache, meta) : "", NameForMessage(cache, this));
    }
  }
  // From here the other direction is checked. Objects of the classes owning the inverse are the
  // ones this relationship points to, so each owner must be listed itself or through a superclass.
  KvRelationshipObj* inverse = nullptr;
  st = LoadInverse(cache, &inverse);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvPtrArray& owners = SuccessorsOf(inverse, cache->PredefinedOid(kKvPdRelationshipOf));
  for (int32_t i = 0; i < owners.Count(); ++i) {
    const KvOid owner = static_cast<KvOid>(owners.At(i));
    if (owner == object_class || value->Contains(owner)) continue;
    KvObjHandle* cls = nullptr;
    st = cache->FetchObject(owner, &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    bool valid = false;
    // Passing 0 rather than object_class lets the general class count as a match here, unlike in
    // the loop above.
    st = SuperclassIn(cache, cls, value->Successors(), 0, &valid);
    if (!KV_STS_SUCCESS(st)) return st;
    if (!valid) {
      // Two names, each used twice: a fourth name would reuse the first one's stretch.
      const char* owner_name = NameForMessage(cache, cls);
      const char* own_name = NameForMessage(cache, this);
      return KvSetErrorArgs(STS_KORVANE_INVALRELMODIF3, 4, owner_name, own_name, owner_name, own_name);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// The mirror of the second rule in CheckRemovedSuccessors: a class added as an owner must be an
// acceptable successor of the inverse, itself or through a superclass.
KvStatus KvRelationshipObj::CheckAddedOwners(KvObjCache* cache, KvRelValue* value) {
  KvObjHandle* meta = cache->LookupKind(cache->PredefinedOid(kKvPdRelationshipOf), kKvKindRelationship);
  KvStatus st = STS_KORVANE_SUCCESS;
  if (meta != nullptr) st = static_cast<KvRelationshipObj*>(meta)->CheckValue(cache, value, this);
  KvRelationshipObj* inverse = nullptr;
  if (KV_STS_SUCCESS(st)) st = LoadInverse(cache, &inverse);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvOid object_class = cache->PredefinedOid(kKvPdObject);
  const KvPtrArray& targets = SuccessorsOf(inverse, cache->PredefinedOid(kKvPdSuccessors));
  // An inverse with no successor classes, or with just the general one, accepts any owner, so no
  // class has to be loaded.
  if (targets.Count() == 0 || (targets.Count() == 1 && targets.At(0) == object_class))
    return STS_KORVANE_SUCCESS;
  for (int32_t i = 0; i < value->Added().Count(); ++i) {
    const KvOid added = static_cast<KvOid>(value->Added().At(i));
    if (added == object_class || targets.Contains(added)) continue;
    KvObjHandle* cls = nullptr;
    st = cache->FetchObject(added, &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    bool valid = false;
    st = SuperclassIn(cache, cls, targets, 0, &valid);
    if (!KV_STS_SUCCESS(st)) return st;
    if (!valid) return KvSetErrorArgs(STS_KORVANE_INVALRELMODIF4, 2, NameForMessage(cache, this), NameForMessage(cache, cls));
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvRelationshipObj::CheckNameAcrossInverse(KvObjCache* cache) {
  KvRelationshipObj* inverse = nullptr;
  KvStatus st = LoadInverse(cache, &inverse);
  if (!KV_STS_SUCCESS(st)) return st;
  // An inverse that belongs to no class yet imposes no name rule, so its successor classes are not
  // loaded.
  if (SuccessorsOf(inverse, cache->PredefinedOid(kKvPdRelationshipOf)).Count() == 0)
    return STS_KORVANE_SUCCESS;
  const char* name = OwnNameOrEmpty(cache, this);
  const KvPtrArray& targets = SuccessorsOf(inverse, cache->PredefinedOid(kKvPdSuccessors));
  for (int32_t i = 0; i < targets.Count(); ++i) {
    KvObjHandle* cls = nullptr;
    st = cache->FetchObject(static_cast<KvOid>(targets.At(i)), &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    // The successor classes of the inverse are where this relationship's name has to be free.
    // Passing oid_ leaves this relationship itself out of the search.
    if (cls->AsClass() != nullptr && cls->AsClass()->FindOtherProperty(cache, name, oid_) != 0) {
      return KvSetErrorArgs(STS_KORVANE_MULTIPLYDEFINEDPROP, 1, name);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Validates the relationship's own definition. Instances are determined first because the later
// rules depend on them; then come the inverse, sharing, attribute values, the remaining
// relationship values and finally the name. The first error ends the check.
KvStatus KvRelationshipObj::Check(KvObjCache* cache) {
  int has_instances = 0;
  KvStatus st = HasInstances(cache, &has_instances);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvOid inverse_oid = cache->PredefinedOid(kKvPdInverseRelationship);
  KvRelValue* inverse_value = RelValue(inverse_oid);
  KvObjHandle* inverse_meta = cache->LookupKind(inverse_oid, kKvKindRelationship);
  if (inverse_value != nullptr && inverse_meta != nullptr) {
    st = static_cast<KvRelationshipObj*>(inverse_meta)->CheckValue(cache, inverse_value, this);
    if (!KV_STS_SUCCESS(st)) return st;
    const uint32_t change = inverse_value->ChangeState();
    // The inverse is fixed once instances exist. The removal test below is therefore reached only
    // for a value whose state is neither set nor modified.
    if (has_instances && (change == kKvChangeSet || change == kKvChangeModified)) {
      return KvSetErrorArgs(STS_KORVANE_INVALRELMODIF1, 2, NameForMessage(cache, inverse_meta), NameForMessage(cache, this));
    }
    if (has_instances && inverse_value->Removed().Count() > 0) {
      KvObjHandle* removed = cache->Lookup(static_cast<KvOid>(inverse_value->Removed().At(0)));
      // Detects an inverse deleted while instances of this relationship exist. Only the cache is
      // consulted, so a removed inverse that is not cached raises no error here.
      if (removed != nullptr && removed->Kind() == kKvKindRelationship && removed->Has(kKvStDeleted)) {
        return KvSetErrorArgs(STS_KORVANE_INVALRELDELETE, 1, NameForMessage(cache, this));
      }
    }
  }
  st = CheckSharing(cache);
  if (KV_STS_SUCCESS(st)) st = CheckOwnValues(cache, has_instances);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvOid successors_oid = cache->PredefinedOid(kKvPdSuccessors);
  for (int32_t i = 0; relationships_ != nullptr && i < relationships_->Count(); ++i) {
    KvRelValue* value = relationships_->At(i);
    const uint32_t change = value->ChangeState();
    // Unchanged values need no check, and the inverse has already been handled above.
    if ((change != kKvChangeSet && change != kKvChangeModified) || value->Relationship() == inverse_oid)
      continue;
    if (value->Relationship() == successors_oid) {
      st = CheckSuccessorChange(cache, value, has_instances);
    } else if (value->Relationship() == cache->PredefinedOid(kKvPdRelationshipOf) &&
               value->Added().Count() > 0) {
      st = CheckAddedOwners(cache, value);
    } else {
      KvObjHandle* meta = cache->LookupKind(value->Relationship(), kKvKindRelationship);
      if (meta != nullptr) st = static_cast<KvRelationshipObj*>(meta)->CheckValue(cache, value, this);
    }
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // The owning classes are searched for a duplicate only when the name itself was set, which
  // avoids loading them for other changes.
  if (ValueSlot(cache->PredefinedOid(kKvPdName))->ChangeState() == kKvChangeSet) {
    st = CheckNameUnique(cache, OwnNameOrEmpty(cache, this));
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // The classes an inverse set in this transaction leads to must not already use the name.
  if (inverse_value != nullptr && inverse_value->ChangeState() == kKvChangeSet)
    return CheckNameAcrossInverse(cache);
  return STS_KORVANE_SUCCESS;
}

// ---- Relationship builders -------------------------------------------------------------

KvStatus KvPropertyObj::KeyTypeFacts(KvObjCache* cache, int32_t* basic_type, int32_t* byte_size,
                                     int32_t* encoding) {
  *basic_type = 0;
  *byte_size = 0;
  *encoding = 1;
  // The facts are stored on the attribute's type object, not on the attribute, so the first type
  // successor is followed. An attribute without one is reported as an internal error.
  const KvPtrArray& types = SuccessorsOf(this, cache->PredefinedOid(kKvPdAttributeType));
  if (types.Count() == 0) return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Attribute without a type");
  KvObjHandle* type = nullptr;
  const KvStatus st = cache->FetchWithAttributes(static_cast<KvOid>(types.At(0)), &type, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  // Reads an integer property of the type. A missing or non-integer value yields the fallback: 0
  // for basic type and size, 1 for the encoding.
  auto word = [cache, type](int32_t property, int32_t fallback) {
    const KvValueSlot* slot = type->ValueSlot(cache->PredefinedOid(property));
    if (!slot->IsValid() || slot->TypeCode() != kKvInteger) return fallback;
    int32_t v = 0;
    std::memcpy(&v, slot->ValueData(), sizeof(v));
    return v;
  };
  *basic_type = word(kKvPdBasicType, 0);
  *byte_size = word(kKvPdMaxSize, 0);
  *encoding = word(kKvPdCharacterEncoding, 1);
  return STS_KORVANE_SUCCESS;
}

namespace {

// Appends one row of attribute, basic type, size and encoding for each attribute. Rows are added
// at the end, so the order of the callers' calls fixes the layout of the whole table.
KvStatus AppendKeyRows(KvObjCache* cache, int32_t count, const KvOid* attributes,
                       std::vector<KvBuildKeyRow>* rows) {
  kvs_index_key_limits_init();
  for (int32_t i = 0; i < count; ++i) {
    KvObjHandle* attribute = nullptr;
    KvStatus st = cache->FetchObject(attributes[i], &attribute, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    // Must come before the cast to KvPropertyObj below, since the oid comes from the caller and
    // may name any kind of object.
    if (attribute->Kind() != kKvKindAttribute)
      return KvSetErrorArgs(STS_KORVANE_ATTEXPECTED, 1, NameForMessage(cache, attribute));
    int32_t basic_type = 0;
    int32_t byte_size = 0;
    int32_t encoding = 0;
    st = static_cast<KvPropertyObj*>(attribute)->KeyTypeFacts(cache, &basic_type, &byte_size, &encoding);
    if (!KV_STS_SUCCESS(st)) return st;
    // The range test keeps an unexpected basic type from indexing outside the limit table; such a
    // type gets 0, meaning no fixed size.
    const int32_t fixed =
        basic_type >= 0 && basic_type < KVS_KEY_LIMIT_ROWS ? kvs_index_key_limit[basic_type].size : 0;
    KvBuildKeyRow row{};
    row.words[0] = attributes[i];
    row.words[1] = static_cast<uint32_t>(basic_type);
    // A size in the limit table wins over the declared one. If the table gives 4, the row holds 4
    // whatever the type declares; if it gives 0, a declared maximum of 20 is used.
    row.words[2] = static_cast<uint32_t>(fixed != 0 ? fixed : byte_size);
    row.words[3] = static_cast<uint32_t>(encoding);
    rows->push_back(row);
  }
  return STS_KORVANE_SUCCESS;
}

// A class and all its subclasses, malloc'ed.
KvStatus ExpandClass(KvObjCache* cache, KvOid class_oid, int32_t* count, KvOid** oids) {
  KvObjHandle* cls = nullptr;
  KvStatus st = cache->FetchObject(class_oid, &cls, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  // Tested before AsClass is used below. On this error the caller's count and pointer are
  // untouched, so their initial 0 and null remain.
  if (cls->AsClass() == nullptr) return KvSetErrorArgs(STS_KORVANE_CLASSEXPECTED, 1, NameForMessage(cache, cls));
  return cls->AsClass()->ClassAndSubclasses(cache, count, oids);
}

}  // namespace

// Links objects of two classes, subclasses included, by comparing key attributes. With n = 2 the
// rows are a0, a1, b0, b1, so both attribute lists must hold n entries.
KvStatus KvRelationshipObj::BuildFromPkFk(KvObjCache* cache, KvOid class_a, const KvOid* attributes_a,
                                          KvOid class_b, const KvOid* attributes_b, int32_t n,
                                          uint32_t out_argument) {
  int32_t count_a = 0;
  int32_t count_b = 0;
  KvOid* classes_a = nullptr;
  KvOid* classes_b = nullptr;
  std::vector<KvBuildKeyRow> rows;
  // Each step runs only if the one before succeeded, so every path reaches the frees at the end.
  // The arrays start as null, which free accepts when an expansion never happened.
  KvStatus st = ExpandClass(cache, class_a, &count_a, &classes_a);
  if (KV_STS_SUCCESS(st)) st = ExpandClass(cache, class_b, &count_b, &classes_b);
  if (KV_STS_SUCCESS(st)) st = AppendKeyRows(cache, n, attributes_a, &rows);
  if (KV_STS_SUCCESS(st)) st = AppendKeyRows(cache, n, attributes_b, &rows);
  if (KV_STS_SUCCESS(st)) {
    const KvPtrArray& inverses = SuccessorsOf(this, cache->PredefinedOid(kKvPdInverseRelationship));
    const KvOid inverse = inverses.Count() > 0 ? static_cast<KvOid>(inverses.At(0)) : 0;
    st = cache->BuildRelationships(classes_a, static_cast<uint32_t>(count_a), classes_b,
                                   static_cast<uint32_t>(count_b), oid_, inverse, rows.data(),
                                   static_cast<uint32_t>(rows.size()), out_argument);
    if (!KV_STS_SUCCESS(st)) {
      // The failing object is recorded before the error is rebuilt, because BuildBoundFailure
      // fetches further objects through the same cache.
      KvSetInvalidObject(cache->FailingObject());
      if (st == STS_KORVANE_INVALSUCCSNB) st = BuildBoundFailure(cache);
      if (st == STS_KORVANE_UNMATCHEDFKEY) {
        KvObjHandle* a = cache->Lookup(class_a);
        KvObjHandle* b = cache->Lookup(class_b);
        // The generic status is raised again with the names of both classes and this relationship.
        // An empty name stands in for a class that is not in the cache.
        st = KvSetErrorArgs(STS_KORVANE_UNMATCHEDFKEY, 3, b ? NameForMessage(cache, b) : "",
                            a ? NameForMessage(cache, a) : "", NameForMessage(cache, this));
      }
    }
  }
  std::free(classes_a);
  std::free(classes_b);
  return st;
}

// Like BuildFromPkFk, but the match runs through a link class that holds keys for both sides. The
// link class is passed on as given, while the other two are expanded to their subclasses.
KvStatus KvRelationshipObj::BuildManyToMany(KvObjCache* cache, KvOid class_a, const KvOid* attributes_a,
                                            int32_t a, KvOid class_b, const KvOid* attributes_b, int32_t b,
                                            KvOid link_class, const KvOid* link_a, const KvOid* link_b,
                                            uint32_t out_argument) {
  int32_t count_a = 0;
  int32_t count_b = 0;
  KvOid* classes_a = nullptr;
  KvOid* classes_b = nullptr;
  std::vector<KvBuildKeyRow> rows;
  KvStatus st = ExpandClass(cache, class_a, &count_a, &classes_a);
  if (KV_STS_SUCCESS(st)) st = ExpandClass(cache, class_b, &count_b, &classes_b);
  // The order of these four calls is the row layout: keys of a, keys of b, then the link
  // attributes for a and for b. With a = 2 and b = 1 that makes 2, 1, 2 and 1 rows, 6 in all, and
  // passing a and b along lets the receiver find the boundaries.
  if (KV_STS_SUCCESS(st)) st = AppendKeyRows(cache, a, attributes_a, &rows);
  if (KV_STS_SUCCESS(st)) st = AppendKeyRows(cache, b, attributes_b, &rows);
  if (KV_STS_SUCCESS(st)) st = AppendKeyRows(cache, a, link_a, &rows);
  if (KV_STS_SUCCESS(st)) st = AppendKeyRows(cache, b, link_b, &rows);
  if (KV_STS_SUCCESS(st)) {
    const KvPtrArray& inverses = SuccessorsOf(this, cache->PredefinedOid(kKvPdInverseRelationship));
    const KvOid inverse = inverses.Count() > 0 ? static_cast<KvOid>(inverses.At(0)) : 0;
    st = cache->BuildManyToManyRelationships(
        classes_a, static_cast<uint32_t>(count_a), classes_b, static_cast<uint32_t>(count_b), link_class,
        oid_, inverse, rows.data(), static_cast<uint32_t>(rows.size()), static_cast<uint32_t>(a),
        static_cast<uint32_t>(b), out_argument);
    if (!KV_STS_SUCCESS(st)) KvSetInvalidObject(cache->FailingObject());
    if (st == STS_KORVANE_INVALSUCCSNB) st = BuildBoundFailure(cache);
  }
  std::free(classes_a);
  std::free(classes_b);
  return st;
}

// Turns a bare cardinality failure into an error naming the relationship, the owner and the count.
// It looks for the side that is already at its maximum, trying this relationship first and then
// its inverse.
KvStatus KvRelationshipObj::BuildBoundFailure(KvObjCache* cache) {
  KvRelationshipObj* inverse = nullptr;
  // If neither side proves to be full, or the owner cannot be fetched, the error falls back to
  // this relationship with a count of 1.
  KvRelationshipObj* full = this;
  int32_t held = 0;
  KvObjHandle* owner = nullptr;
  // The server linked nothing past a maximum: the relationship whose maximum the owner
  // holds already is the one the next link would have broken.
  if (KV_STS_SUCCESS(cache->FetchWithRelationships(cache->FailingObject(), &owner, 0))) {
    // A missing inverse is tolerated, since an error is already being reported; only this side is
    // then examined.
    if (!KV_STS_SUCCESS(LoadInverse(cache, &inverse))) inverse = nullptr;
    for (KvRelationshipObj* relationship : {this, inverse}) {
      if (relationship == nullptr) continue;
      // The maximum is read straight from the field below, so the options must be loaded first on
      // each side.
      relationship->LoadOptions(cache);
      const KvRelValue* value = owner->RelValue(relationship->Oid());
      const int32_t count = value == nullptr ? 0 : value->Successors().Count();
      if (relationship->card_max_ > 0 && count >= relationship->card_max_) {
        full = relationship;
        held = count;
        break;
      }
    }
  }
  // The reported number is the one the refused link would have reached: with a maximum of 3 and 3
  // successors held, it says 4.
  return KvSetErrorArgs(STS_KORVANE_INVALSUCCSNB, 3, held + 1, NameForMessage(cache, full),
                        owner != nullptr ? NameForMessage(cache, owner) : "");
}
