// Which relationship successors an export of listed objects writes, so that an import of
// the document rebuilds each relationship it holds:
// - in the oid form, a successor is written when it is one of the listed objects (any
//   other would come back as an empty object, made for its reference alone);
// - in the plain form, a successor is written by its key: the first string attribute of
//   its class that a unique entry-point dictionary (or a unique index of that one
//   criterion) finds, declared as `KvPrimaryKey` in the document's instruction, so that the
//   import finds the object (or, for one it has not met yet, makes it and fills it when its
//   own element comes). A key that is not unique could find another object.
// Successors the plan does not keep are left out and counted by the writer.
//
// Runs on the calling thread's current connection; a failed client call is reported as
// KORVANE_ERROR.
#ifndef KVXML_SUCCESSORPLAN_H
#define KVXML_SUCCESSORPLAN_H

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exportschema.h"
#include "valuewriter.h"

namespace kvxml {

class SuccessorPlan {
 public:
  // Plans the export of `oids` in `form` (oid or plain). Reads the class of each object
  // (loading it for a moment) and, in the plain form, the keys of those classes and of
  // every class their relationships may reach.
  KvStatus Prepare(ExportSchema& schema, ExportForm form, const KvOid* oids, int count);

  // False for an export without a plan (a whole database, one object, the indented form):
  // every successor is written as before.
  bool active() const { return active_; }
  // Oid form: whether the object is one of the listed objects.
  bool Listed(KvOid object) const { return listed_.count(object) != 0; }
  // Plain form: the declared key attribute of the class, or null when none finds its
  // objects.
  const ExportAttribute* KeyOf(KvOid class_oid) const;
  // The `KvPrimaryKey` declarations of the instruction, each on a line of its own after
  // a tab ("" without any).
  std::string InstructionWords() const;

 private:
  struct Key {
    KvOid attribute = 0;
    std::string declaration;  // the words of its instruction line
  };
  // The first string attribute of the class found by a unique entry-point dictionary or
  // index, whose names the instruction's words can carry, and its declaration; *found null
  // when there is none.
  KvStatus FindKey(ExportSchema& schema, KvOid class_oid, const ExportAttribute** found, Key* key);
  // Adds `class_oid`'s key to the declarations while there is room.
  KvStatus PlanClass(ExportSchema& schema, KvOid class_oid);
  // The classes a listed object's relationships may reach: each relationship's successor
  // classes with their subclasses, or every class for a relationship to any class.
  KvStatus ReachableClasses(ExportSchema& schema, KvOid class_oid, std::unordered_set<KvOid>* out);

  bool active_ = false;
  ExportForm form_ = ExportForm::kPlain;
  std::unordered_set<KvOid> listed_;
  std::unordered_map<KvOid, const ExportAttribute*> keys_;  // class -> declared key attribute
  std::vector<Key> declared_;
  size_t instruction_length_ = 0;
};

}  // namespace kvxml

#endif  // KVXML_SUCCESSORPLAN_H
