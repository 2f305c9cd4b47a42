// Schema propagation: keeping the flattened lists and name maps of a class and of every
// class below it in step with the properties and superclasses the transaction changes.
#include "kvobjects/propagation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/smallroutines.h"
#include "metaobject_internal.h"

namespace {

using kv::meta::kNameUnknown;
using kv::meta::NameText;
using kv::meta::Successors;

// The routine UpdateObjectLink uses to change a superclass link. It is never null: it starts with
// the default and the setter replaces null by that same default.
KvSuccessorEdit g_successor_edit = KvEditSuccessorInCache;

// Checks the object twice, first by kind while loading and then by the conversion to a class
// object; a failure of the conversion gives the same CLASSEXPECTED error.
KvStatus LoadClass(KvObjCache* cache, KvOid oid, KvClassObj** out) {
  KvObjHandle* object = nullptr;
  const KvStatus st = KvLoadSchemaObject(cache, oid, kKvKindClass, STS_KORVANE_CLASSEXPECTED, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = KvAsClassObject(object);
  if (*out == nullptr) return KvSetErrorArgs(STS_KORVANE_CLASSEXPECTED, 1, object->DisplayName(cache, nullptr));
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Passing null restores the in-cache edit.
void KvSetSuccessorEdit(KvSuccessorEdit edit) { g_successor_edit = edit != nullptr ? edit : KvEditSuccessorInCache; }

// Adds (add non-zero) or removes a successor and mirrors the edit on the inverse relationship.
// Adding 7 to object 12 under a relationship with inverse R also puts 12 into 7's R value.
KvStatus KvEditSuccessorInCache(KvObjCache* cache, KvObjHandle* object, KvOid relationship, KvOid successor,
                                int add) {
  KvRelValue* value = object->RelValue(relationship);
  if (value == nullptr) {
    // With no value there is nothing to remove, so the removal counts as done.
    if (!add) return STS_KORVANE_SUCCESS;
    value = object->AddRelValue(relationship, kKvRelComplete);
    if (value == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  // Only a failed insertion is an error. Removing a successor that is not there falls through, and
  // the object is still marked as changed.
  if (add ? !value->InsertSuccessor(successor, 1, 0) : !value->RemoveSuccessor(successor)) {
    if (add) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  cache->MarkRelationshipsChanged(object);
  KvObjHandle* meta = cache->Lookup(relationship);
  KvObjHandle* other = cache->Lookup(successor);
  // If either lookup finds nothing, the forward edit stands alone and the call still succeeds.
  if (meta == nullptr || other == nullptr) return STS_KORVANE_SUCCESS;
  // The inverse is read from the relationship object itself. An empty list means there is no other
  // side to maintain; otherwise the first entry is used.
  const KvPtrArray& inverse = Successors(meta, cache->PredefinedOid(kKvPdInverseRelationship));
  if (inverse.Count() == 0) return STS_KORVANE_SUCCESS;
  const KvOid inverse_oid = static_cast<KvOid>(inverse.At(0));
  KvRelValue* back = other->RelValue(inverse_oid);
  if (back == nullptr) {
    if (!add) return STS_KORVANE_SUCCESS;
    back = other->AddRelValue(inverse_oid, kKvRelComplete);
    if (back == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  // Same rule as on the forward side: a failed add is a memory fault, a failed removal is ignored.
  if (add ? !back->AddSuccessor(object->Oid()) : !back->RemoveSuccessor(object->Oid())) {
    if (add) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  cache->MarkRelationshipsChanged(other);
  return STS_KORVANE_SUCCESS;
}

// What the propagation needs of a class beyond its public face.
class KvSchemaPropagation {
 public:
  // Selects the list, name map, expected object kind and error code, so that one algorithm serves
  // both attributes and relationships.
  enum class Kind { kAttributes, kRelationships };

  // Returns a reference, so callers edit the class's list in place.
  static KvPtrArray& List(KvClassObj* c, Kind kind) {
    return kind == Kind::kAttributes ? c->all_attributes_ : c->all_relationships_;
  }
  static CharPtrU32HashMap* Map(KvClassObj* c, Kind kind) {
    // Callers fetch the map in order to change it, so names resolved from its earlier contents are
    // dropped on each fetch.
    c->ForgetResolvedNames();
    return kind == Kind::kAttributes ? &c->attribute_names_ : &c->relationship_names_;
  }
  static int32_t PropertyKind(Kind kind) { return kind == Kind::kAttributes ? kKvKindAttribute : kKvKindRelationship; }
  static KvStatus WrongKind(Kind kind) {
    return kind == Kind::kAttributes ? STS_KORVANE_ATTEXPECTED : STS_KORVANE_RELEXPECTED;
  }

  // Enters name for property in the class's map; MULTIPLYDEFINEDPROP when another
  // property holds it (the property stays in the list).
  static KvStatus EnterName(CharPtrU32HashMap* map, const char* name, KvOid property) {
    const int16_t length = static_cast<int16_t>(std::strlen(name));
    Pix pos = map->Seek(name, length);
    const uint32_t v = pos == nullptr ? 0 : *map->Contents(pos);
    // Zero and kNameUnknown both count as free. If property 40 holds a name, entering 40 again
    // succeeds, while entering 41 fails and leaves 40 in the map.
    if (v != 0 && v != kNameUnknown && v != property) {
      return KvSetErrorArgs(STS_KORVANE_MULTIPLYDEFINEDPROP, 1, name);
    }
    KvNameMapSet(map, name, length, property);
    return STS_KORVANE_SUCCESS;
  }

  // Adds each property not yet in x's list to x and to every class below x.
  static KvStatus AddProperties(KvObjCache* cache, KvClassObj* x, Kind kind, int32_t count, const KvOid* oids) {
    // Cleared before the list changes, so the flag is already down if a later step returns early.
    if (kind == Kind::kRelationships) x->inverse_computed_ = 0;
    for (int32_t i = 0; i < count; ++i) {
      const KvOid p = oids[i];
      // Skips the classes below as well. This relies on the rule that whatever x lists, every
      // class below x lists too. It also absorbs duplicates in oids.
      if (List(x, kind).Contains(p)) continue;
      List(x, kind).Push(p);
      KvObjHandle* property = nullptr;
      KvStatus st = KvLoadSchemaObject(cache, p, PropertyKind(kind), WrongKind(kind), &property);
      if (!KV_STS_SUCCESS(st)) return st;
      const char* name = NameText(cache, property);
      // A property without a name stays in the list but gets no map entry, here and in the classes
      // below.
      if (name != nullptr) {
        st = EnterName(Map(x, kind), name, p);
        if (!KV_STS_SUCCESS(st)) return st;
      }
      const KvPtrArray* below = nullptr;
      // The result covers all levels below x, so no recursion is needed.
      st = x->AllSubclasses(cache, &below);
      if (!KV_STS_SUCCESS(st)) return st;
      for (int32_t k = 0; k < below->Count(); ++k) {
        KvClassObj* d = nullptr;
        st = LoadClass(cache, static_cast<KvOid>(below->At(k)), &d);
        if (!KV_STS_SUCCESS(st)) return st;
        // A class below may already have the property through another superclass, or as its own.
        if (List(d, kind).Contains(p)) continue;
        List(d, kind).Push(p);
        if (name != nullptr) {
          st = EnterName(Map(d, kind), name, p);
          if (!KV_STS_SUCCESS(st)) return st;
        }
      }
    }
    return STS_KORVANE_SUCCESS;
  }

  // Gives x and the classes below it everything in another class's flattened list. AddProperties
  // takes a plain OID array, hence the temporary copy, which is freed here on success and failure
  // alike.
  static KvStatus AddInherited(KvObjCache* cache, KvClassObj* x, Kind kind, const KvPtrArray& list) {
    KvOid* oids = list.CopyOutOids();
    // A null copy of an empty list is no error; it is a memory fault only when there was something
    // to copy.
    if (oids == nullptr && list.Count() > 0) return KvSetError(STS_KORVANE_MEMORYFAULT);
    const KvStatus st = AddProperties(cache, x, kind, list.Count(), oids);
    std::free(oids);
    return st;
  }

  // Recomputes one class's list and name map from scratch: its own properties first, then those of
  // its superclasses. The class's all_superclasses_ and the lists of those superclasses must
  // already be current, because they are read as they stand.
  static KvStatus Rebuild(KvObjCache* cache, KvClassObj* c, Kind kind) {
    if (kind == Kind::kRelationships) c->inverse_computed_ = 0;
    KvPtrArray& list = List(c, kind);
    list.Clear();
    // The map is emptied along with the list; otherwise names of properties that are gone would
    // still resolve.
    KvNameMapClear(Map(c, kind));
    const KvOid own = cache->PredefinedOid(kind == Kind::kAttributes ? kKvPdAttributes : kKvPdRelationships);
    list.AddAll(Successors(c, own));
    for (int32_t i = 0; i < c->all_superclasses_.Count(); ++i) {
      KvClassObj* s = nullptr;
      const KvStatus st = LoadClass(cache, static_cast<KvOid>(c->all_superclasses_.At(i)), &s);
      if (!KV_STS_SUCCESS(st)) return st;
      list.AddAll(List(s, kind));
    }
    for (int32_t i = 0; i < list.Count(); ++i) {
      KvObjHandle* property = nullptr;
      const KvStatus st =
          KvLoadSchemaObject(cache, static_cast<KvOid>(list.At(i)), PropertyKind(kind), WrongKind(kind), &property);
      if (!KV_STS_SUCCESS(st)) return st;
      if (const char* name = NameText(cache, property)) {
        // Names are set without the conflict check of EnterName, so a rebuild does not report
        // MULTIPLYDEFINEDPROP.
        KvNameMapSet(Map(c, kind), name, static_cast<int16_t>(std::strlen(name)), property->Oid());
      }
    }
    return STS_KORVANE_SUCCESS;
  }

  // The known subclasses of x, loaded, each after every one of its superclasses that is
  // among them: a class's inherited lists are rebuilt from its superclasses' lists, so
  // those must be rebuilt first.
  static KvStatus SubclassesInOrder(KvObjCache* cache, KvClassObj* x, std::vector<KvClassObj*>* out) {
    // Appends to the output, and the sort below covers whatever the caller had already put there.
    for (int32_t i = 0; i < x->known_subclasses_.Count(); ++i) {
      KvClassObj* d = nullptr;
      const KvStatus st = LoadClass(cache, static_cast<KvOid>(x->known_subclasses_.At(i)), &d);
      if (!KV_STS_SUCCESS(st)) return st;
      out->push_back(d);
    }
    // A class has strictly more superclasses than any of its superclasses.
    std::stable_sort(out->begin(), out->end(), [](KvClassObj* a, KvClassObj* b) {
      // With A below only the object class, B below A, and C below B, the counts are 1, 2 and 3,
      // so the order is A, B, C.
      return a->all_superclasses_.Count() < b->all_superclasses_.Count();
    });
    return STS_KORVANE_SUCCESS;
  }

  // The removal itself happens through the rebuild, which reads the class's own successors. The
  // properties must therefore be gone from there before this call; oids only serves to tell
  // whether anything was really lost.
  static KvStatus RemoveProperties(KvObjCache* cache, KvClassObj* x, Kind kind, int32_t count, const KvOid* oids) {
    KvStatus st = Rebuild(cache, x, kind);
    if (!KV_STS_SUCCESS(st)) return st;
    bool lost = false;
    // One lost property is enough. If p1 is still inherited and p2 is not, the loop stops at p2
    // and all classes below are rebuilt.
    for (int32_t i = 0; i < count && !lost; ++i) lost = !List(x, kind).Contains(oids[i]);
    // Still inherited from elsewhere: the classes below see no change.
    if (!lost) return STS_KORVANE_SUCCESS;
    std::vector<KvClassObj*> below;
    st = SubclassesInOrder(cache, x, &below);
    // The order matters: each Rebuild reads superclass lists that an earlier pass of this loop may
    // have just renewed.
    for (size_t i = 0; KV_STS_SUCCESS(st) && i < below.size(); ++i) st = Rebuild(cache, below[i], kind);
    return st;
  }

  // Registers x below t: x and the classes x knows below it join t's lists.
  static KvStatus RegisterBelow(KvObjCache* cache, KvClassObj* x, KvClassObj* t) {
    // If t already knows x, it is taken to know the classes below x as well, since the two are
    // entered together.
    if (t->known_subclasses_.Contains(x->oid_)) return STS_KORVANE_SUCCESS;
    t->known_subclasses_.AddUnique(x->oid_);
    t->known_subclasses_.AddAll(x->known_subclasses_);
    // A list not yet computed is left alone, because entering only x's branch would leave it
    // partial.
    if (!t->all_subclasses_computed_) return STS_KORVANE_SUCCESS;
    const KvPtrArray* below = nullptr;
    // Takes x's complete set rather than its known subclasses, so that t's computed list stays
    // complete.
    const KvStatus st = x->AllSubclasses(cache, &below);
    if (!KV_STS_SUCCESS(st)) return st;
    t->all_subclasses_.AddUnique(x->oid_);
    t->all_subclasses_.AddAll(*below);
    return STS_KORVANE_SUCCESS;
  }

  static void Unregister(KvClassObj* x, KvClassObj* t) {
    // Tests x's superclass list, which must be rebuilt beforehand. If x was below A and B, both
    // below T, dropping A leaves T reachable through B, and T keeps x.
    if (x->all_superclasses_.Contains(t->oid_)) return;
    t->known_subclasses_.RemoveFirst(x->oid_);
    if (t->all_subclasses_computed_) t->all_subclasses_.RemoveFirst(x->oid_);
  }
};

using Kind = KvSchemaPropagation::Kind;

KvStatus KvClassObj::PropagateAddedAttributes(KvObjCache* cache, int32_t count, const KvOid* oids) {
  return KvSchemaPropagation::AddProperties(cache, this, Kind::kAttributes, count, oids);
}

KvStatus KvClassObj::PropagateAddedRelationships(KvObjCache* cache, int32_t count, const KvOid* oids) {
  return KvSchemaPropagation::AddProperties(cache, this, Kind::kRelationships, count, oids);
}

// Call this after the attributes have left the class's own relationship value; the rebuild would
// otherwise pick them up again.
KvStatus KvClassObj::PropagateRemovedAttributes(KvObjCache* cache, int32_t count, const KvOid* oids) {
  return KvSchemaPropagation::RemoveProperties(cache, this, Kind::kAttributes, count, oids);
}

KvStatus KvClassObj::PropagateRemovedRelationships(KvObjCache* cache, int32_t count, const KvOid* oids) {
  return KvSchemaPropagation::RemoveProperties(cache, this, Kind::kRelationships, count, oids);
}

// Renews this class only; callers handle the classes below, in superclass-first order.
KvStatus KvClassObj::RebuildAttributes(KvObjCache* cache) {
  return KvSchemaPropagation::Rebuild(cache, this, Kind::kAttributes);
}

KvStatus KvClassObj::RebuildRelationships(KvObjCache* cache) {
  return KvSchemaPropagation::Rebuild(cache, this, Kind::kRelationships);
}

// Flattens one level: each direct superclass, then that superclass's own flattened list, which
// must be current. If C is directly below B and B lists A and Object, C gets B, A, Object.
KvStatus KvClassObj::RebuildSuperclasses(KvObjCache* cache) {
  all_superclasses_.Clear();
  const KvPtrArray& direct = Successors(this, cache->PredefinedOid(kKvPdSuperclasses));
  for (int32_t i = 0; i < direct.Count(); ++i) {
    KvClassObj* s = nullptr;
    const KvStatus st = LoadClass(cache, static_cast<KvOid>(direct.At(i)), &s);
    if (!KV_STS_SUCCESS(st)) return st;
    // A direct superclass may already be present through the list of one handled before it.
    all_superclasses_.AddUnique(s->Oid());
    all_superclasses_.AddAll(s->all_superclasses_);
  }
  return STS_KORVANE_SUCCESS;
}

// Works in three stages: superclass lists for this class and those below, then inherited
// properties, then registration with each new superclass and its ancestors. The first error stops
// everything that follows.
KvStatus KvClassObj::PropagateAddedSuperclasses(KvObjCache* cache, int32_t count, const KvOid* oids) {
  inverse_computed_ = 0;
  KvStatus st = RebuildSuperclasses(cache);
  std::vector<KvClassObj*> below;
  // The sort uses the old superclass counts of the classes below. That is sufficient, because
  // their links among each other are not what changed.
  if (KV_STS_SUCCESS(st)) st = KvSchemaPropagation::SubclassesInOrder(cache, this, &below);
  for (size_t i = 0; KV_STS_SUCCESS(st) && i < below.size(); ++i) st = below[i]->RebuildSuperclasses(cache);
  for (int32_t i = 0; KV_STS_SUCCESS(st) && i < count; ++i) {
    KvClassObj* s = nullptr;
    st = LoadClass(cache, oids[i], &s);
    // The list of s already includes what s inherits, so its ancestors need not be visited for
    // properties.
    if (KV_STS_SUCCESS(st)) st = KvSchemaPropagation::AddInherited(cache, this, Kind::kAttributes, s->all_attributes_);
    if (KV_STS_SUCCESS(st)) {
      st = KvSchemaPropagation::AddInherited(cache, this, Kind::kRelationships, s->all_relationships_);
    }
    if (KV_STS_SUCCESS(st)) st = KvSchemaPropagation::RegisterBelow(cache, this, s);
    // Registration does need the ancestors, since each of them keeps its own subclass lists.
    for (int32_t k = 0; KV_STS_SUCCESS(st) && k < s->all_superclasses_.Count(); ++k) {
      KvClassObj* t = nullptr;
      st = LoadClass(cache, static_cast<KvOid>(s->all_superclasses_.At(k)), &t);
      if (KV_STS_SUCCESS(st)) st = KvSchemaPropagation::RegisterBelow(cache, this, t);
    }
  }
  return st;
}

KvStatus KvClassObj::PropagateRemovedSuperclasses(KvObjCache* cache, int32_t count, const KvOid* oids) {
  // This class is seeded so that it is rebuilt too. It sorts first, because the list of each class
  // below contains this class and all its superclasses.
  std::vector<KvClassObj*> classes{this};
  KvStatus st = KvSchemaPropagation::SubclassesInOrder(cache, this, &classes);
  for (size_t i = 0; KV_STS_SUCCESS(st) && i < classes.size(); ++i) {
    // Superclasses come first for each class, since the two property rebuilds walk that list.
    st = classes[i]->RebuildSuperclasses(cache);
    if (KV_STS_SUCCESS(st)) st = classes[i]->RebuildAttributes(cache);
    if (KV_STS_SUCCESS(st)) st = classes[i]->RebuildRelationships(cache);
  }
  const KvOid object_class = cache->PredefinedOid(kKvPdObject);
  for (int32_t i = 0; KV_STS_SUCCESS(st) && i < count; ++i) {
    // Losing the direct link to the object class unregisters nothing. UpdateObjectLink drops that
    // link when the class has other superclasses, and the class still descends from the object
    // class through them.
    if (oids[i] == object_class) continue;
    KvClassObj* s = nullptr;
    st = LoadClass(cache, oids[i], &s);
    if (!KV_STS_SUCCESS(st)) break;
    // Must follow the rebuild loop, because Unregister decides by this class's new superclass
    // list.
    KvSchemaPropagation::Unregister(this, s);
    for (int32_t k = 0; KV_STS_SUCCESS(st) && k < s->all_superclasses_.Count(); ++k) {
      KvClassObj* t = nullptr;
      st = LoadClass(cache, static_cast<KvOid>(s->all_superclasses_.At(k)), &t);
      if (KV_STS_SUCCESS(st)) KvSchemaPropagation::Unregister(this, t);
    }
  }
  return st;
}

// Keeps the direct link to the object class only while the class has no other superclass, and
// removes it when the class is being deleted. Predefined classes are left as they are.
KvStatus KvClassObj::UpdateObjectLink(KvObjCache* cache) {
  if (Has(kKvStPredefined)) return STS_KORVANE_SUCCESS;
  const KvOid superclasses = cache->PredefinedOid(kKvPdSuperclasses);
  const KvOid object_class = cache->PredefinedOid(kKvPdObject);
  const bool leaving = Has(kKvStBeingDeleted);
  // The flattened list is rebuilt only by the superclass daemons, which the link itself
  // does not run; so a link made earlier in the transaction shows in the class's own list
  // alone, and is not made twice.
  const bool linked = Successors(this, superclasses).Contains(object_class);
  // A new class with an empty list gets the link. A second call in the same transaction still sees
  // an empty list, but finds linked set and does nothing.
  if (!leaving && all_superclasses_.Count() == 0) {
    return linked ? STS_KORVANE_SUCCESS : g_successor_edit(cache, this, superclasses, object_class, 1);
  }
  // A list holding just the object class has count 1 and keeps its link. With Person and the
  // object class the count is 2, so a direct link, if there is one, is redundant and is removed.
  if (leaving || (all_superclasses_.Count() > 1 && all_superclasses_.Contains(object_class))) {
    // The object class may be present by inheritance only, in which case there is no direct link
    // to take away.
    if (!linked) return STS_KORVANE_SUCCESS;
    return g_successor_edit(cache, this, superclasses, object_class, 0);
  }
  return STS_KORVANE_SUCCESS;
}
