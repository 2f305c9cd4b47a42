// What the files of the C++ stub generator share: the three files of a class and the
// writer of the generated section.
#ifndef KVSCHEMA_CXX_STUB_INTERNAL_H
#define KVSCHEMA_CXX_STUB_INTERNAL_H

#include <string>

#include "stub_generator.h"

// The declaration (.h), inline (.hpp) and statics (.cpp) files of one class.
struct CxxClassFiles {
  StubFile h, hpp, cpp;

  void PutAll(const std::string& text) {
    h.Put(text);
    hpp.Put(text);
    cpp.Put(text);
  }
};

// One run of the generator: its date text and the stub namespace (empty: none).
struct CxxRun {
  SdlContext& ctx;
  std::string date;
  std::string ns;
};

// Writes the generated-by block of the run.
void cxx_write_generated_by(StubFile& out, const CxxRun& run);

// Writes the generated section of class `cls` (between the marker lines) into the three
// files: the do-not-modify line, the generated-by block and the class, attribute,
// relationship and index members. 0 when a name is not an identifier (the files then hold
// what was written so far).
int cxx_write_generated_section(SchemaClass& cls, CxxClassFiles& files, const CxxRun& run);

#endif  // KVSCHEMA_CXX_STUB_INTERNAL_H
