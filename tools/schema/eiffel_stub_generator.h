// The Eiffel stub generator: one file per class of a parsed KVODL file (lower-case name +
// ".e"), each inheriting from its superclasses (or KV_STORABLE), caching its attribute
// values in private fields read and written through the binding by field position, and
// redefining the field positions it inherits; and the shared class KV_CONTAINER_TYPES
// that maps relationships to the container classes named in the file. An existing class
// file is merged line by line: the generated blocks are replaced, the user's lines around
// them kept, and the previous file stays as <file>.OLD.
#ifndef KVSCHEMA_EIFFEL_STUB_GENERATOR_H
#define KVSCHEMA_EIFFEL_STUB_GENERATOR_H

#include <cstdio>
#include <string>

#include "stub_generator.h"

class EiffelStubGenerator : public StubGenerator {
 public:
  explicit EiffelStubGenerator(SdlContext& ctx) : ctx_(ctx) {}
  // 0 when the container types file cannot be written, a class name is not an identifier
  // (the classes after it are not generated), or a class file could not be written or
  // merged (the others are).
  int generate() override;

 private:
  SdlContext& ctx_;
};

// Names that an attribute's type record gives in Eiffel.
struct EiffelTypeNames {
  std::string type;      // T
  std::string getter;    // G
  std::string setter;    // Z
  std::string fallback;  // D, the default constant a cached value is compared with
  bool clone = false;    // the setter stores a clone of its argument
};

// The record the Eiffel generator uses: the only one; of two, the one beside a null record;
// otherwise none.
const SdlTypeSpec* eiffel_attribute_type(const SchemaAttribute& attribute);
EiffelTypeNames eiffel_type_names(const SdlTypeSpec* type);
// `name` without a leading "KV_" when longer than 3 characters.
std::string eiffel_strip_kv_prefix(const std::string& name);

// The merge of an old class file into a new one; the container relationships of the class
// are entered into `container` (may be null). Messages name `backup_name`. 1, or 0 after
// writing why to the error stream.
int eiffel_merge_class_file(SdlContext& ctx, SchemaClass& cls, StubFile& new_file, FILE* old_file,
                            const std::string& backup_name, StubFile* container);

#endif  // KVSCHEMA_EIFFEL_STUB_GENERATOR_H
