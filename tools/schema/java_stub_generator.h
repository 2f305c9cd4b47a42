// The Java stub generator: one file C.java per class defined by a parsed KVODL file, the
// class extending its first superclass (or the binding's KvObject) with static cache IDs
// and typed accessors. An existing C.java is merged: its package and extends declarations
// are rewritten, the text between the marker lines is generated again, and everything else
// the user wrote is kept; the previous file stays as C.java.old.
#ifndef KVSCHEMA_JAVA_STUB_GENERATOR_H
#define KVSCHEMA_JAVA_STUB_GENERATOR_H

#include <cstdio>
#include <string>

#include "stub_generator.h"

class JavaStubGenerator : public StubGenerator {
 public:
  explicit JavaStubGenerator(SdlContext& ctx) : ctx_(ctx) {}
  // 0 when a class failed; a class whose file cannot be written does not stop the others.
  int generate() override;

 private:
  SdlContext& ctx_;
};

// The merge of an old Java file into a new one: package statement rewritten to `package`
// (dropped when empty), the superclass after "extends" replaced by `superclass`, the
// generated section replaced. Messages name `old_name`. 1, or 0 after writing why to the
// error stream.
int java_merge_class_file(SchemaClass& cls, const std::string& superclass, const std::string& package,
                          StubFile& new_file, FILE* old_file, const std::string& old_name);

#endif  // KVSCHEMA_JAVA_STUB_GENERATOR_H
