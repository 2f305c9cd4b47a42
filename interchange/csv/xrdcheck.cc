// The checks of XRD descriptors. Each failing test writes its message; the last one
// written is the one the run reports.
#include <cstdarg>
#include <cstdio>

#include "kvcsv/dts.h"
#include "linker.h"
#include "messages.h"

namespace {

// Validates relationship descriptors after their names have been resolved to identifiers, where an
// identifier of 0 means not set. The one-to-many check also completes the descriptor, filling in a
// missing relationship from the inverse of the partner key's. Failed rules are formatted through
// DescriptorError and remembered in a flag, so later rules still run, while a failing client call
// ends the check at once with its own status.
constexpr char kEmptyDefinition[] = "<empty definition>";

const char* NameOr(const DTSlinkKey& key, const char* absent) {
  return key.name.empty() ? absent : key.name.c_str();
}

// The inverse of a relationship: its first successor through KvInverseRelationship (0
// when it has none).
int Inverse(KvOid relationship, KvOid* inverse) {
  KvSize count = 0;
  KvOid* successors = nullptr;
  const int status =
      kvcsv::ClientCheck(KvMGetSuccessors(&count, &successors, relationship, "KvInverseRelationship"));
  *inverse = status == DTS_SUCCESS && count > 0 ? successors[0] : 0;
  // The first successor has been copied out by now, so the list is released whether or not the
  // call succeeded.
  KvMFree(successors);
  return status;
}

}  // namespace

int DTSlinker::DescriptorError(const char* kind, const char* format, ...) {
  char detail[DTS_RESULT_SIZE];
  va_list args;
  va_start(args, format);
  // The detail is formatted on its own first and then passed on as an argument, so a percent sign
  // in a name is not read as a format. Text longer than the buffer is cut.
  vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  return DTSFormatMessage(DTS_OPTIONS_ERROR, "%s: Error: Invalid %s Relationship Descriptors, %s", path_.c_str(), kind,
                          detail);
}

// One key of a one-to-many descriptor: `which` is "Foreign Key" or "Primary Key", and
// `class_words` how its message names the Class attribute. A key without a relationship
// takes the inverse of its partner's.
int DTSlinker::CheckOneToManyKey(const char* which, const char* class_words, DTSlinkKey* key,
                                 const DTSlinkKey& partner, bool* failed) {
  constexpr char kKind[] = "OneToMany";
  if (key->name.empty()) {
    *failed = DescriptorError(kKind, "%s descriptor is missing near %s", which, NameOr(partner, kEmptyDefinition));
    // The missing key is reported through the flag alone; the returned status is kept for client
    // failures, so the partner key still gets checked.
    return DTS_SUCCESS;
  }
  if (key->class_oid == 0) {
    *failed = DescriptorError(kKind, "%s %s descriptor requires %s to be set.", which, key->name.c_str(), class_words);
  }
  if (key->relationship != 0 || partner.relationship == 0) return DTS_SUCCESS;
  return Inverse(partner.relationship, &key->relationship);
}

int DTSlinker::CheckOneToMany(DTSlinkOneToMany* descriptor) {
  DTSlinkKey& primary = descriptor->primaryKey;
  DTSlinkKey& foreign = descriptor->foreignKey;
  bool failed = false;
  int status = CheckOneToManyKey("Foreign Key", "the Class attributes", &foreign, primary, &failed);
  // The foreign key goes first and may borrow from the primary, then the reverse. With primary 7
  // and foreign 0, the first call sets foreign to the inverse of 7 and this one leaves primary
  // alone; with primary 0 and foreign 9, only this call fills anything.
  if (status == DTS_SUCCESS) status = CheckOneToManyKey("Primary Key", "the Class attribute", &primary, foreign, &failed);
  if (status != DTS_SUCCESS) return status;
  if (primary.relationship == 0 || foreign.relationship == 0) {
    failed = DescriptorError("OneToMany", "%s or %s key descriptors require the Relationship attribute to be set.",
                             primary.name.c_str(), foreign.name.c_str());
  }
  return failed ? DTS_OPTIONS_ERROR : DTS_SUCCESS;
}

int DTSlinker::CheckManyToMany(DTSlinkManyToMany* descriptor) {
  constexpr char kKind[] = "ManyToMany";
  // Associated keys are attributes of the intermediate table, so without one the remaining rules
  // are not tried.
  if (descriptor->intermediateTableOID == 0) {
    return DescriptorError(kKind, "IntermediateTable Name is missing near Primary key(s) %s %s",
                           descriptor->key[0].name.c_str(), descriptor->key[1].name.c_str());
  }
  const char* table = descriptor->tableName.empty() ? kEmptyDefinition : descriptor->tableName.c_str();
  bool failed = false;
  for (const DTSlinkManyToMany::Key& key : descriptor->key) {
    if (key.itAssociatedKeyOID == 0) {
      failed = DescriptorError(kKind, "Associated Key descriptor is missing near %s", table);
    }
    if (key.name.empty()) {
      failed = DescriptorError(kKind, "Primary Key descriptor is missing near %s", table);
    } else if (key.class_oid == 0 || key.relationship == 0) {
      failed = DescriptorError(kKind, "Primary Key %s descriptor requires both Class and Relationship attributes to be set.",
                               key.name.c_str());
    }
  }
  return failed ? DTS_OPTIONS_ERROR : DTS_SUCCESS;
}
