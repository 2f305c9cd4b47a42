// Meta-objects: the client objects of schema objects. What every kind shares (which
// client class is made for which kind, names in messages, the object check, the name
// maps), the class hooks that the cache relies on, and the relationship meta-object with
// its options, value check and the rules a relationship's own definition must satisfy.
//
// The attribute, class, index and entry-point dictionary meta-objects build on these and
// install their own makers in the kind factory table at the library's one-time start.
//
// Threading: none; meta-objects belong to one connection's cache. The kind factory table
// is written only during the one-time start.
#ifndef KVOBJECTS_METAOBJECT_H
#define KVOBJECTS_METAOBJECT_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/cachedobj.h"
#include "kvobjects/ptrarray.h"

class KvObjCache;

// Schema objects of the kinds without rules of their own (KvObject, KvType, KvDomain,
// KvMethod, KvTrigger).
class KvMetaObj : public KvInstanceObj {};

// Common base of attributes and relationships.
class KvPropertyObj : public KvInstanceObj {
 public:
  // Enters name for this property in its kind's name map: a name borne by several
  // properties is marked -2 there (in data access mode 2 with its owners listed).
  KvStatus RegisterName(KvObjCache* cache, const char* name);
  // After a rename: registers new_name, then takes old_name off this property (the single
  // remaining owner takes it back; else the name is known not to exist, -1).
  KvStatus Rename(KvObjCache* cache, const char* old_name, const char* new_name);
  // The attribute value check of one slot of owner; the attribute meta-object answers,
  // the default accepts every value.
  virtual KvStatus CheckValue(KvObjCache* cache, const KvValueSlot* slot, KvObjHandle* owner);
  // Type facts of an attribute for key rows: basic type code, byte size and character
  // encoding. The default reads KvBasicType, KvMaxSize and KvCharacterEncoding of the
  // attribute's type object; the attribute meta-object answers from its type description.
  virtual KvStatus KeyTypeFacts(KvObjCache* cache, int32_t* basic_type, int32_t* byte_size,
                                int32_t* encoding);

 private:
  void RenameInClasses(KvObjCache* cache, const char* old_name, const char* new_name);
};

// One key row handed to the server by the relationship builders: six 32-bit words in
// host order (attribute, basic type, key size, encoding, 0, 0).
struct KvBuildKeyRow {
  uint32_t words[6];
};
static_assert(sizeof(KvBuildKeyRow) == 24, "a key row is 24 bytes");

// The class hooks the cache and the meta-objects need of a class object. The class
// meta-object derives from it and fills in its lists and server work.
class KvClassBase : public KvInstanceObj {
 public:
  KvClassBase* AsClass() override { return this; }
  KvStatus InitNew(KvObjCache* cache, KvObjHandle* class_object) override;
  CharPtrU32HashMap* NameMap(KvObjCache* cache) override;

  // Kind of this class's instances; 11 until resolved.
  int32_t InstanceKind() const { return instance_kind_; }
  void SetInstanceKind(int32_t kind) { instance_kind_ = kind; }
  // Resolves an instance kind of 11: the first of the predefined classes 0, 2, ..., 9
  // that is this class or one of its superclasses; 10 when none.
  KvStatus ResolveKind(KvObjCache* cache);
  // Makes the client object of an instance of this class, enters it in the cache under
  // the instance kind and gives it this class. `created` for an object created in this
  // connection rather than read. Null when out of memory.
  KvObjHandle* MakeClientObject(KvObjCache* cache, KvOid oid, bool created = false);

  // Every superclass, direct or not, in no particular order. The default follows the
  // KvSuperclasses values of cached classes.
  virtual KvStatus AllSuperclasses(KvObjCache* cache, KvPtrArray* out);
  // Whether the class has at least one instance. The default answers 0.
  virtual KvStatus HasInstance(KvObjCache* cache, int* has);
  // The inverse relationships whose minimum cardinality an instance must meet (a
  // predecessor is required). The default lists none.
  virtual KvStatus InverseRelationshipsToCheck(KvObjCache* cache, KvPtrArray* out);
  // This class followed by all its subclasses, in a malloc'ed array the caller frees.
  // The default follows the KvSubclasses values of cached or fetched classes.
  virtual KvStatus ClassAndSubclasses(KvObjCache* cache, int32_t* count, KvOid** oids);
  // Another attribute or relationship of this class (own or inherited) named name, other
  // than excepted; 0 when none. The default knows no properties.
  virtual KvOid FindOtherProperty(KvObjCache* cache, const char* name, KvOid excepted);
  // A property of this class (kind 2 attribute, 3 relationship) was renamed from old_name
  // to new_name (either may be null): the class and its computed subclasses update their
  // property name maps. The default keeps no such maps.
  virtual void RenameProperty(KvObjCache* cache, int32_t kind, const char* old_name, const char* new_name,
                              KvOid property);
  // Whether relationship is one of this class's relationships, own or inherited.
  KvStatus HasRelationship(KvObjCache* cache, KvOid relationship, int* has);
  // Preparation of a predefined class after the predefined objects are loaded.
  virtual KvStatus PrepareClass(KvObjCache* cache);

  // Instances created and deleted in the transaction.
  KvPtrArray& CreatedInstances() { return created_; }
  KvPtrArray& DeletedInstances() { return deleted_; }
  void ReleaseInstanceLists() {
    created_.Release();
    deleted_.Release();
  }

 private:
  int32_t instance_kind_ = kKvKindUnresolved;
  KvPtrArray created_;
  KvPtrArray deleted_;
};

// Check function of a relationship: (cache, argument count 8, successor count, successors,
// added count, added, removed count, removed, relationship, object).
using KvRelationshipCheck = KvStatus (*)(KvObjCache*, int32_t, int32_t, const KvOid*, int32_t, const KvOid*,
                                         int32_t, const KvOid*, KvOid, KvOid);

class KvRelationshipObj : public KvPropertyObj {
 public:
  KvRelationshipObj* AsRelationshipObject() override { return this; }
  KvStatus InitNew(KvObjCache* cache, KvObjHandle* class_object) override;
  KvStatus OnLoad(KvObjCache* cache) override;
  KvStatus MakeServerStructures(KvObjCache* cache) override;
  KvStatus Check(KvObjCache* cache) override;
  CharPtrU32HashMap* NameMap(KvObjCache* cache) override;
  // Whether class_object (or one of its superclasses) is among the successor classes;
  // an empty list accepts every class.
  int AcceptsSuccessorClass(KvObjCache* cache, KvObjHandle* class_object) override;

  // Reads KvCardinality and KvPreserveOrder once.
  void LoadOptions(KvObjCache* cache);
  void ForgetOptions() { options_loaded_ = 0; }
  int PreserveOrder() const { return preserve_order_; }
  int32_t CardinalityMin() const { return card_min_; }
  int32_t CardinalityMax() const { return card_max_; }

  // Validates the relationship value value of owner: successor classes, successor count,
  // and the relationship's check function.
  using KvPropertyObj::CheckValue;
  KvStatus CheckValue(KvObjCache* cache, KvRelValue* value, KvObjHandle* owner);

  // The inverse relationship (first KvInverseRelationship successor), loaded. INVALREL
  // naming this relationship when it has none or the inverse no longer exists.
  KvStatus LoadInverse(KvObjCache* cache, KvRelationshipObj** inverse);
  // The inverse for adding (successors fetched with their class) or removing (successors
  // made unloaded) successors; FROZENOBJECT for the first frozen successor.
  KvStatus InverseForAdd(KvObjCache* cache, int32_t count, const KvOid* successors,
                         KvRelationshipObj** inverse);
  KvStatus InverseForRemove(KvObjCache* cache, int32_t count, const KvOid* successors,
                            KvRelationshipObj** inverse);
  // MULTIPLYDEFINEDPROP when another property of one of this relationship's classes is
  // named name.
  KvStatus CheckNameUnique(KvObjCache* cache, const char* name);

  // Links the instances of class_a (and its subclasses) to those of class_b whose n key
  // attributes match (attributes_a[i] with attributes_b[i]); the server does the linking.
  // UNMATCHEDFKEY when a foreign key has no primary key, INVALSUCCSNB when a link would
  // give an object more successors than this relationship or its inverse allows (the
  // build stops before that link); the server's offending object becomes the thread's
  // invalid object.
  KvStatus BuildFromPkFk(KvObjCache* cache, KvOid class_a, const KvOid* attributes_a, KvOid class_b,
                         const KvOid* attributes_b, int32_t n, uint32_t out_argument);
  // Links instances of class_a and class_b through the instances of link_class whose link_a
  // attributes match attributes_a and link_b attributes match attributes_b; the same
  // failures as BuildFromPkFk.
  KvStatus BuildManyToMany(KvObjCache* cache, KvOid class_a, const KvOid* attributes_a, int32_t a,
                           KvOid class_b, const KvOid* attributes_b, int32_t b, KvOid link_class,
                           const KvOid* link_a, const KvOid* link_b, uint32_t out_argument);

  // Whether one of the classes that have this relationship has instances (classes added
  // to KvRelationshipOf in this transaction, and deleted ones, do not count).
  KvStatus HasInstances(KvObjCache* cache, int* has);

  // The values before the first change of the transaction, saved by the after-update
  // daemons.
  void SaveCardinality(int32_t min, int32_t max) {
    if (saved_card_present_) return;
    saved_card_present_ = 1;
    saved_card_[0] = min;
    saved_card_[1] = max;
  }
  void SavePreserveOrder(int value) {
    if (saved_order_present_) return;
    saved_order_present_ = 1;
    saved_order_ = value;
  }

  // Daemon cache words of the property operations (0 unresolved, -1 none).
  intptr_t daemon_before_remove_ = 0;
  intptr_t daemon_after_remove_ = 0;
  intptr_t daemon_before_add_ = 0;
  intptr_t daemon_after_add_ = 0;

 private:
  // INVALSUCCSNB for a build that stopped at the server's failing object: names the
  // relationship (this one or its inverse) that object holds the most successors of.
  KvStatus BuildBoundFailure(KvObjCache* cache);
  KvStatus ResolveCheckFunction(const char** resolved_name);
  KvStatus CheckSharing(KvObjCache* cache);
  KvStatus CheckOwnValues(KvObjCache* cache, int has_instances);
  KvStatus CheckSuccessorChange(KvObjCache* cache, KvRelValue* value, int has_instances);
  KvStatus CheckRemovedSuccessors(KvObjCache* cache, KvRelValue* value, int has_instances);
  KvStatus CheckAddedOwners(KvObjCache* cache, KvRelValue* value);
  KvStatus CheckNameAcrossInverse(KvObjCache* cache);
  KvStatus InverseFor(KvObjCache* cache, int32_t count, const KvOid* successors, bool adding,
                      KvRelationshipObj** inverse);

  int options_loaded_ = 0;
  int preserve_order_ = 0;
  int32_t card_min_ = 0;
  int32_t card_max_ = -1;
  int saved_card_present_ = 0;
  int32_t saved_card_[2] = {0, -1};
  int saved_order_present_ = 0;
  int saved_order_ = 0;
  intptr_t check_function_ = 0;  // 0 unresolved, -1 none, else the KvRelationshipCheck
};

// Whether changing a cardinality from old_value to new_value restricts it: a higher
// minimum, a lower maximum, or an unbounded maximum becoming bounded.
bool KvCardinalityRestricts(const int32_t old_value[2], const int32_t new_value[2]);

// Makers of client objects by the instance kind of their class (0 to 11).
using KvKindFactory = KvObjHandle* (*)(KvObjCache* cache, KvClassBase* class_object, KvOid oid);
constexpr int32_t kKvKindFactoryCount = 12;
// Replaces the maker of kind; for the one-time start only.
void KvSetKindFactory(int32_t kind, KvKindFactory factory);
// A new client object of kind (kind 11 resolves the class's kind first); null when out of
// memory or for a kind outside 0..11.
KvObjHandle* KvMakeKindObject(int32_t kind, KvObjCache* cache, KvClassBase* class_object, KvOid oid);

#endif  // KVOBJECTS_METAOBJECT_H
