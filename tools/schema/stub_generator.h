// The frame of the stub generators: the generator objects that the command line registers
// in the context (one per -cxx, -java or -eiffel option, in that order) and that
// SdlContext::runGenerators runs after a clean parse.
#ifndef KVSCHEMA_STUB_GENERATOR_H
#define KVSCHEMA_STUB_GENERATOR_H

#include <cstdint>
#include <memory>

class SdlContext;

class StubGenerator {
 public:
  virtual ~StubGenerator() = default;
  // Writes the files of every class of the parsed model: 1, or 0 at the first failure (the
  // rest of the generators then do not run).
  virtual int generate() = 0;
};

// Stub languages of the command line.
enum SdlStubLanguage : int32_t { kSdlStubCxx = 1, kSdlStubJava = 2, kSdlStubEiffel = 3 };

using StubGeneratorFactory = std::unique_ptr<StubGenerator> (*)();

// Makes the generator of `language` and registers it in the context; false when this
// build has no generator for that language.
bool sdl_register_stub_generator(SdlContext& ctx, int32_t language);

// "C++", "Java" or "Eiffel".
const char* sdl_stub_language_name(int32_t language);

#endif  // KVSCHEMA_STUB_GENERATOR_H
