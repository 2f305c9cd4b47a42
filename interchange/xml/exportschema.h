// What an export reads of the schema, once per export: each class's name, its attributes
// (name, whether UTF-16) and relationships in the order the client lists them, and the
// first of its attributes that has entry points.
//
// Runs on the calling thread's current connection; a failed client call is reported as
// KORVANE_ERROR.
#ifndef KVXML_EXPORTSCHEMA_H
#define KVXML_EXPORTSCHEMA_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvane.h"

namespace kvxml {

struct ExportAttribute {
  KvOid oid = 0;
  std::string name;
  bool utf16 = false;
};

struct ExportRelationship {
  KvOid oid = 0;
  std::string name;
};

struct ExportClass {
  KvOid oid = 0;
  std::string name;
  std::vector<ExportAttribute> attributes;
  std::vector<ExportRelationship> relationships;
  // The first attribute with at least one entry-point dictionary: its index, -1 for none,
  // -2 while not looked for.
  int entry_attribute = -2;
};

// The identifiers an M call of the client (`call` given the count and array to fill)
// returns, copied into *out and the call's memory freed. KORVANE_ERROR when it fails.
KvStatus ClientIdentifiers(const std::function<KvStatus(KvSize*, KvOid**)>& call, std::vector<KvOid>* out);

class ExportSchema {
 public:
  // The class `class_oid`, read on first use; valid for the life of this object.
  KvStatus Class(KvOid class_oid, ExportClass** out);
  // The first attribute of the class that has entry points, or null.
  KvStatus EntryAttribute(ExportClass* cls, const ExportAttribute** out);
  // The class of `object`, which must be loaded or loadable.
  KvStatus ClassOf(KvOid object, ExportClass** out);

 private:
  std::unordered_map<KvOid, std::unique_ptr<ExportClass>> classes_;
};

}  // namespace kvxml

#endif  // KVXML_EXPORTSCHEMA_H
