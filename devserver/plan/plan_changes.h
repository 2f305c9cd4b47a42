// The data changes of stored-method bodies and compound statements: attribute and
// relationship assignments with their inverses and cardinalities, index keys and
// entry-point dictionaries kept in step, objects created and deleted, and the updates
// of list variables.
//
// Every change goes through the run's transaction as the object calls' writes do. The
// attribute assignments of one object are collected and written together when its
// attributes are done (143); its index keys and dictionary entries move from the values
// it had to the values it gets. A failure names the object, the property, the second
// object and the count in the error block.
#ifndef KVS_PLAN_CHANGES_H
#define KVS_PLAN_CHANGES_H

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "attribute_keys.h"
#include "kvbase/status.h"
#include "kvstore/store.h"
#include "plan_blocks.h"
#include "plan_reader.h"
#include "wire_sections.h"

namespace kvs {

// What a failed change names in the error block (words 16 to 19).
struct ChangeFault {
  uint32_t object = 0;
  uint32_t property = 0;
  uint32_t second = 0;
  uint32_t count = 0;
};

// The bounds a relationship of an object is held to: the minimum and maximum number of
// successors the plan gave, or none given (a deletion's), to be read from the schema.
struct RelationshipBounds {
  int32_t min = 0;
  int32_t max = -1;
  bool known = false;
};
// The relationships a run changed, by (object, relationship).
using BoundChecks = std::map<std::pair<kvstore::Oid, uint32_t>, RelationshipBounds>;

// What the change runner needs of the run besides what blocks need.
class ChangeHost {
 public:
  virtual ~ChangeHost() = default;
  virtual kvstore::Store& WritableStore() = 0;
  // The transaction the run may write in; null when the run only reads.
  virtual kvstore::Transaction* WriteTransaction() = 0;
  virtual int64_t WriteWaitMs() const = 0;
  // The stored values of `oid` the run may hold are out of date.
  virtual void ObjectChanged(kvstore::Oid oid) = 0;
  virtual void NoteFault(const ChangeFault& fault) = 0;
  // `relationship` of `object` changed: its bounds are checked when the whole run (the
  // block, the CALL or the statement the client sent) is done, as a commit checks a
  // client's changes, so that the run may still move a successor in two steps, delete
  // the object or give it another successor.
  virtual void CheckBoundsLater(kvstore::Oid object, uint32_t relationship,
                                const RelationshipBounds& bounds) = 0;
};

// Notes the change that failed and answers the run with `status`; false, so that a
// runner can return it.
bool FailChange(BlockHost& host, ChangeHost& changes, KvStatus status, const ChangeFault& fault);

class ChangeRunner {
 public:
  ChangeRunner(BlockHost& host, ChangeHost& changes) : host_(host), changes_(changes) {}

  static bool Takes(int32_t opcode);
  // Runs one node; whether the row goes on. A new object (38) goes on with its object
  // register bound to it: `*bind_register` and `*bind_object` name them (register
  // kNoBinding otherwise).
  bool Run(const PlanNode& node, uint32_t* bind_register, kvstore::Oid* bind_object);
  static constexpr uint32_t kNoBinding = UINT32_MAX;
  // Forgets the attribute changes not yet written (their statement failed).
  void Discard() { pending_.clear(); }
  // The statement ended: the objects it made without assigning an attribute are
  // checked as those it assigned are when their attributes are written. False (the run
  // failed) when one lacks a value it must have.
  bool StatementDone();
  // The bounds of each relationship in `checks` on what its object holds now; one left
  // outside its cardinality fails INVNUMSUCCS naming it, its object and the count. An
  // object deleted meanwhile is not checked. False (the run failed) on a failure.
  bool CheckBounds(const BoundChecks& checks);

 private:
  bool Fail(KvStatus status, const ChangeFault& fault = {});
  bool Writable(kvstore::Transaction** txn);
  // The values `oid` has now: its collected changes over its stored values.
  bool CurrentValues(kvstore::Oid oid, AttributeValues* values, kvstore::Oid* class_id);
  bool StoredValues(kvstore::Oid oid, AttributeValues* values, kvstore::Oid* class_id);
  // Reads what is asked of a stored object (null: not wanted); a failure names `fault`.
  bool Read(kvstore::Oid oid, const ChangeFault& fault, AttributeValues* values, Relationships* relationships,
            kvstore::Oid* class_id);
  // Writes an object's relationships in the run's transaction.
  bool WriteRelationships(kvstore::Oid oid, const Relationships& relationships, const ChangeFault& fault);
  bool SetAttribute(const PlanNode& node);
  bool AttributesDone(const PlanNode& node);
  bool UpdateRelationship(const PlanNode& node);
  bool IndexKey(const PlanNode& node);
  bool DictionaryUpkeep(const PlanNode& node);
  bool Create(const PlanNode& node, uint32_t* bind_register, kvstore::Oid* bind_object);
  bool Delete(const PlanNode& node);
  bool ListUpdate(const PlanNode& node);
  // Adds or removes `object` in `relationship` of each of `others`, whose counts are held
  // to `bounds` when the run is done.
  bool UpdateInverses(kvstore::Oid object, uint32_t relationship, const std::vector<kvstore::Oid>& others,
                      bool add, const RelationshipBounds& bounds);

  struct Pending {
    kvstore::Oid class_id = 0;
    AttributeValues before;  // as stored when the first change came
    AttributeValues after;
    bool created = false;          // by this statement: every attribute counts
    std::set<uint32_t> nulled;     // attributes the statement set to NULL
  };
  // The attributes of an object's class that may not be null: each one the statement
  // set to NULL, and for an object it made each one without a default that it left
  // without a value, fails NONULLVALUE naming it.
  bool CheckRequired(kvstore::Oid oid, const Pending& pending);
  struct Required {
    uint32_t attribute = 0;
    bool has_default = false;
  };
  // The attributes of `class_id` and its superclasses that are not nullable (none when
  // the store holds no schema).
  bool RequiredAttributes(kvstore::Oid class_id, const std::vector<Required>** required);
  // A relationship's least and most successors (0 for no bound), read once per check.
  bool CardinalityOf(uint32_t relationship, int32_t* min, int32_t* max);

  BlockHost& host_;
  ChangeHost& changes_;
  std::unordered_map<kvstore::Oid, Pending> pending_;
  std::unordered_map<kvstore::Oid, std::vector<Required>> required_;  // by class
};

}  // namespace kvs

#endif
