// What the loader's files share: client-interface helpers that go through the status
// check of the diagnostics, and the resolution and writing of one element. Every function
// returns false after a failure it has reported (error file or error stream).
#ifndef KVSCHEMA_LOADER_INTERNAL_H
#define KVSCHEMA_LOADER_INTERNAL_H

#include <string>
#include <vector>

#include "korvane.h"
#include "schema_model.h"

namespace sdl_loader {

// Per-load facts.
struct LoadState {
  KvOid object_class = 0;  // the class KvObject
};
LoadState& State();

// The successors of `object` through the relationship named `relationship`.
bool Successors(KvOid object, const char* relationship, std::vector<KvOid>* out);
bool SuccessorsById(KvOid object, KvOid relationship, std::vector<KvOid>* out);
// The members of a class that one of the Kv_MGetAll... calls lists.
using ClassListCall = KvStatus (*)(KvSize*, KvOid**, KvOid);
bool AllOfClass(ClassListCall list, KvOid cls, std::vector<KvOid>* out);
// The KvName of an object; empty when it has none.
bool NameOf(KvOid object, std::string* name);
// The KvName of an object's class.
bool ClassNameOf(KvOid object, std::string* name);
bool IsPredefinedObject(KvOid object, bool* predefined);
bool IsInstance(KvOid object, const char* class_name, bool* instance);
// Whether the loader created the object in this run.
bool CreatedInThisRun(KvOid object);
// A class the file defines, by name.
bool IsFileClass(const std::string& name);

// A loader error: written as one line to the error stream and kept as the message, so
// that callers of the library entries, who see no error stream, get it too.
void ReportLoaderError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Finds or creates the database object of an element; also writes its KvSuperclasses and
// KvInverseRelationship values.
bool Resolve(SchemaElement* element);
// Writes an element (once; elements the file does not define are skipped).
bool Write(SchemaElement* element);
// Writes one successor value of an element (once).
bool WriteSuccessorValue(SchemaElement* owner, SchemaRelationshipValue* value);
// Brings the type details of an attribute to the model's (first type object).
bool WriteTypeDetails(SchemaElement* attribute);

}  // namespace sdl_loader

#endif  // KVSCHEMA_LOADER_INTERNAL_H
