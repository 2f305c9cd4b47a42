// The class meta-object: the client object of a class. It answers every question about a
// class (its attributes and relationships by name or in full, own and inherited, its
// superclasses and subclasses, indexes, inverse relationships, its instances), creates
// new instances, and refuses changes of the class's definition while it has instances.
//
// Inherited lists are flattened at load, inherited entries first, so that lookups never
// walk the superclass graph. The lists computed on demand (all subclasses, inverse
// relationships, relationships to) are kept for the life of the cached object, except in
// data access mode 2 where the inverse relationships and relationships to are recomputed
// at every use. Keeping the lists of a class and its subclasses in step after a schema
// change is the schema propagation (propagation.h), whose operations are members here.
//
// Failures: formatted into the calling thread's error record and returned; the first
// failure ends an operation and what was done before it stays done.
//
// Threading: none; the object belongs to one connection's cache.
#ifndef KVOBJECTS_CLASSMETA_H
#define KVOBJECTS_CLASSMETA_H

#include <array>
#include <cstdint>

#include "kvbase/hashmaps.h"
#include "kvbase/status.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/ptrarray.h"

class KvRelationshipObj;

// Answers whether a class or one of its subclasses has at least one instance. When none
// is installed, HasInstance reads one object through a class stream of the connection
// context (NOTIMPLEMENTED on a cache that is no context). Tests install their own.
using KvInstanceProbe = KvStatus (*)(KvObjCache* cache, KvOid class_oid, int* has);
void KvSetInstanceProbe(KvInstanceProbe probe);

// Every relationship named name (a search of the KvName dictionary of KvRelationship).
// Installed by the streams of the object model; without it only the names known to the
// cache are searched.
using KvRelationshipNameSearch = KvStatus (*)(KvObjCache* cache, const char* name, KvPtrArray* out);
void KvSetRelationshipNameSearch(KvRelationshipNameSearch search);

class KvClassObj : public KvClassBase {
 public:
  KvClassObj();
  ~KvClassObj() override;
  KvClassObj* AsClassObject() override { return this; }

  // Flattens the inherited lists and registers the class below its superclasses.
  KvStatus OnLoad(KvObjCache* cache) override;
  KvStatus MakeServerStructures(KvObjCache* cache) override;
  KvStatus UnmakeServerStructures(KvObjCache* cache) override;
  // The rules on changes of the class's definition; the first failure.
  KvStatus Check(KvObjCache* cache) override;

  KvStatus AllSuperclasses(KvObjCache* cache, KvPtrArray* out) override;
  KvStatus HasInstance(KvObjCache* cache, int* has) override;
  // The inverse relationships when an instance has a mandatory relationship to meet.
  KvStatus InverseRelationshipsToCheck(KvObjCache* cache, KvPtrArray* out) override;
  KvStatus PrepareClass(KvObjCache* cache) override { return BuildNameMaps(cache); }

  // Name maps of the class's attributes and relationships, and the mandatory flags.
  KvStatus BuildNameMaps(KvObjCache* cache);
  // Transitive subclasses, depth first (borrowed). A failure leaves them not computed.
  KvStatus AllSubclasses(KvObjCache* cache, const KvPtrArray** out);
  // All subclasses followed by the class itself, malloc'ed for the caller.
  KvStatus ClassAndSubclasses(KvObjCache* cache, int32_t* count, KvOid** oids);
  KvStatus ComputeInverseRelationships(KvObjCache* cache);
  KvStatus ComputeRelationshipsTo(KvObjCache* cache);

  // Lookups by name. The objects returned are borrowed from the cache.
  KvStatus FindAttribute(KvObjCache* cache, const char* name, KvObjHandle** attribute);
  KvStatus GetClassAttribute(KvObjCache* cache, const char* name, KvOid* attribute);
  KvStatus FindRelationship(KvObjCache* cache, const char* name, KvObjHandle** relationship);
  KvStatus GetClassRelationship(KvObjCache* cache, const char* name, KvOid* relationship, int* inverse);
  // The relationship named name that applies to this class (NOSUCHREL, NOSUCHCLASSREL,
  // unformatted), other than excepted.
  KvStatus FindRelationshipByName(KvObjCache* cache, const char* name, KvOid excepted, KvOid* found);
  // Another property than excepted named name in the class or a subclass; 0 when none.
  KvOid FindOtherProperty(KvObjCache* cache, const char* name, KvOid excepted);

  // Instances.
  KvStatus IsInstanceOf(KvObjCache* cache, KvOid object, int* is);
  // n new instances (identifiers from the object manager) with null values and complete,
  // empty relationship values; their identifiers in out. A failure leaves none of them.
  KvStatus CreateInstances(KvObjCache* cache, int32_t n, KvOid* out);
  // The instance part of CreateInstances for the n cached objects oids made for this
  // class: each is initialised, given its tables and index entries, and noted as created.
  // With objects, the cached objects of oids in the same order, which spares looking
  // each one up.
  KvStatus InitNewInstances(KvObjCache* cache, int32_t n, const KvOid* oids,
                            KvObjHandle* const* objects = nullptr);
  // The KvMethods successors of the class, then those of each superclass; malloc'ed for
  // the caller (null when there is none).
  KvStatus GetClassMethods(KvObjCache* cache, int32_t* count, KvOid** methods);
  // Loads each index of the class; the first failure.
  KvStatus LoadIndexes(KvObjCache* cache);
  // Index entries of object over the class's indexes.
  KvStatus AddInstanceKeys(KvObjCache* cache, KvObjHandle* object);
  KvStatus RemoveInstanceKeys(KvObjCache* cache, KvObjHandle* object);
  // The class entry (created then deleted instances), written at commit.
  KvStatus WriteInstanceChanges(KvObjCache* cache);
  // A predefined class: its deleted instances that are cached go to the front of the
  // cache's deleted-schema list.
  void QueueDeletedSchemaObjects(KvObjCache* cache);
  // The attribute indexed by dictionary, when it is one of the class's attributes.
  KvStatus DictionaryAttribute(KvObjCache* cache, KvOid dictionary, KvOid* attribute);
  // Changing a list value of an instance in place is the attribute's question.
  KvStatus AllowsSliceUpdate(KvObjCache*, KvObjHandle*) { return STS_KORVANE_SUCCESS; }
  void NoteDeletedInstances(KvObjCache* cache, int32_t count, const KvOid* oids);
  int32_t CreatedSent() const { return created_sent_; }
  void SetCreatedSent(int32_t sent) { created_sent_ = sent; }
  // Stored SQL plans that depend on the class are cleared (one already cleared counts as
  // cleared); SUCCESS, or the first failure.
  KvStatus InvalidateDependants(KvObjCache* cache);

  // List getters: copy into dest (room *count; ARRAYTOOSMALL with the count needed) or,
  // M forms, a malloc'ed copy (null for an empty list).
  const KvPtrArray& AllAttributes() const { return all_attributes_; }
  const KvPtrArray& AllRelationships() const { return all_relationships_; }
  const KvPtrArray& AllSuperclassList() const { return all_superclasses_; }
  const KvPtrArray& KnownSubclasses() const { return known_subclasses_; }
  const KvPtrArray& Indexes() const { return indexes_; }
  const KvPtrArray& InverseRelationships() const { return inverse_relationships_; }
  const KvPtrArray& RelationshipsTo() const { return relationships_to_; }
  int AllSubclassesComputed() const { return all_subclasses_computed_; }
  int InverseRelationshipsComputed() const { return inverse_computed_; }
  CharPtrU32HashMap* AttributeNames() {
    ForgetResolvedNames();
    return &attribute_names_;
  }
  // Forgets the names FindAttribute remembers; called on every change of the name map.
  void ForgetResolvedNames() { resolved_ = {}; }
  CharPtrU32HashMap* RelationshipNames() { return &relationship_names_; }
  static KvStatus CopyList(const KvPtrArray& list, KvOid* dest, int32_t* count);
  static KvStatus MCopyList(const KvPtrArray& list, KvOid** dest, int32_t* count);
  KvStatus GetAllAttributes(KvOid* dest, int32_t* count) const { return CopyList(all_attributes_, dest, count); }
  KvStatus MGetAllAttributes(KvOid** dest, int32_t* count) const { return MCopyList(all_attributes_, dest, count); }
  KvStatus GetAllRelationships(KvOid* dest, int32_t* count) const { return CopyList(all_relationships_, dest, count); }
  KvStatus MGetAllRelationships(KvOid** dest, int32_t* count) const {
    return MCopyList(all_relationships_, dest, count);
  }
  KvStatus GetAllSuperclasses(KvOid* dest, int32_t* count) const { return CopyList(all_superclasses_, dest, count); }
  KvStatus MGetAllSuperclasses(KvOid** dest, int32_t* count) const {
    return MCopyList(all_superclasses_, dest, count);
  }
  KvStatus GetAllIndexes(KvOid* dest, int32_t* count) const { return CopyList(indexes_, dest, count); }
  KvStatus MGetAllIndexes(KvOid** dest, int32_t* count) const { return MCopyList(indexes_, dest, count); }
  // These compute their list first.
  KvStatus GetAllSubclasses(KvObjCache* cache, KvOid* dest, int32_t* count);
  KvStatus MGetAllSubclasses(KvObjCache* cache, KvOid** dest, int32_t* count);
  KvStatus GetAllInverseRelationships(KvObjCache* cache, KvOid* dest, int32_t* count);
  KvStatus MGetAllInverseRelationships(KvObjCache* cache, KvOid** dest, int32_t* count);
  KvStatus MGetRelationshipsTo(KvObjCache* cache, KvOid** dest, int32_t* count);

  // The lists before their first change in the transaction (the daemons save them).
  void SaveAttributes(KvObjCache* cache);
  void SaveRelationships(KvObjCache* cache);
  void SaveSuperclasses(KvObjCache* cache);
  const KvPtrArray& SavedAttributes() const { return saved_attributes_; }
  const KvPtrArray& SavedRelationships() const { return saved_relationships_; }

  // Schema propagation (propagation.cc), run by the daemons of the meta-schema after
  // properties or superclasses were added to or removed from this class.
  KvStatus PropagateAddedAttributes(KvObjCache* cache, int32_t count, const KvOid* oids);
  KvStatus PropagateRemovedAttributes(KvObjCache* cache, int32_t count, const KvOid* oids);
  KvStatus PropagateAddedRelationships(KvObjCache* cache, int32_t count, const KvOid* oids);
  KvStatus PropagateRemovedRelationships(KvObjCache* cache, int32_t count, const KvOid* oids);
  KvStatus PropagateAddedSuperclasses(KvObjCache* cache, int32_t count, const KvOid* oids);
  KvStatus PropagateRemovedSuperclasses(KvObjCache* cache, int32_t count, const KvOid* oids);
  KvStatus RebuildAttributes(KvObjCache* cache);
  KvStatus RebuildRelationships(KvObjCache* cache);
  KvStatus RebuildSuperclasses(KvObjCache* cache);
  // Every class that has no other superclass derives from KvObject.
  KvStatus UpdateObjectLink(KvObjCache* cache);

 private:
  friend class KvSchemaPropagation;

  void UpdateMandatory(int32_t minimum);
  KvStatus CheckAttributeRules(KvObjCache* cache, KvRelValue* value);
  KvStatus CheckRelationshipRules(KvObjCache* cache, KvRelValue* value);
  KvStatus CheckSuperclassRules(KvObjCache* cache, KvRelValue* value);
  KvStatus CheckAddedAttribute(KvObjCache* cache, KvOid attribute);
  KvStatus CheckAddedRelationship(KvObjCache* cache, KvOid relationship);
  KvStatus CheckRemovedRelationship(KvObjCache* cache, KvOid relationship);
  KvStatus RelationshipAppliesTo(KvObjCache* cache, KvOid relationship);
  KvOid OwnOtherProperty(KvObjCache* cache, const char* name, KvOid excepted);
  // Programs set the same few attributes of a class over and over: the last names
  // resolved, so that they skip the case-blind hash lookup, and the attribute object
  // found for each, so that they skip the cache lookup while the cache has destroyed no
  // object since (its DestroyedCount() is unchanged).
  static constexpr size_t kResolvedNameRoom = 32;
  struct ResolvedName {
    char name[kResolvedNameRoom];
    uint32_t attribute;  // 0: unused
    KvObjHandle* object;  // null: not fetched yet
    uint64_t destroyed;   // the cache's DestroyedCount() when object was fetched
  };
  // The entry of a name FindAttribute resolved lately (the bytes compared exactly), else
  // null; RememberAttribute records one, replacing the oldest, and returns it (null for a
  // name too long to keep).
  ResolvedName* RememberedAttribute(const char* name);
  ResolvedName* RememberAttribute(const char* name, uint32_t attribute);

  std::array<ResolvedName, 4> resolved_{};
  uint32_t resolved_next_ = 0;

  int32_t instance_count_ = 0;
  int instance_count_valid_ = 0;
  int32_t own_instance_count_ = 0;
  int own_instance_count_valid_ = 0;
  int no_mandatory_relationship_ = 0;
  int minima_examined_ = 0;
  KvPtrArray all_relationships_;
  KvPtrArray inverse_relationships_;
  int inverse_computed_ = 0;
  KvPtrArray relationships_to_;
  int relationships_to_computed_ = 0;
  CharPtrU32HashMap relationship_names_;
  KvPtrArray all_attributes_;
  CharPtrU32HashMap attribute_names_;
  KvPtrArray all_subclasses_;
  int all_subclasses_computed_ = 0;
  KvPtrArray all_superclasses_;
  KvPtrArray known_subclasses_;
  KvPtrArray indexes_;
  KvPtrArray saved_attributes_;
  KvPtrArray saved_relationships_;
  KvPtrArray saved_superclasses_;
  int saved_attributes_present_ = 0;
  int saved_relationships_present_ = 0;
  int saved_superclasses_present_ = 0;
  int32_t created_sent_ = 0;
};

// Loads the object oid and makes sure it is of kind (0 class, 2 attribute, 3
// relationship, 6 index, 7 dictionary); wrong_kind (formatted with the object's name)
// otherwise. Load failures are returned unchanged.
KvStatus KvLoadSchemaObject(KvObjCache* cache, KvOid oid, int32_t kind, KvStatus wrong_kind, KvObjHandle** out);

// Installs the class maker in the kind factory table (one-time start).
void KvInstallClassFactory();

// The stored SQL plans of the methods that depend on `object` are cleared, but for the
// plan of `kept` (0: none kept); SUCCESS, or the first failure.
KvStatus KvInvalidateDependantPlans(KvObjCache* cache, KvOid object, KvOid kept);

#endif  // KVOBJECTS_CLASSMETA_H
