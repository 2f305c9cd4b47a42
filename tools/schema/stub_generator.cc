// Registration of the stub generators by language.
#include "stub_generator.h"

#include "sdl_context.h"

namespace {

struct LanguageRow {
  int32_t language;
  const char* name;
  StubGeneratorFactory factory;  // null: no generator of this language is built
};

const LanguageRow kLanguages[] = {
    {kSdlStubCxx, "C++", nullptr},
    {kSdlStubJava, "Java", nullptr},
    {kSdlStubEiffel, "Eiffel", nullptr},
};

const LanguageRow* RowOf(int32_t language) {
  for (const LanguageRow& row : kLanguages) {
    if (row.language == language) return &row;
  }
  return nullptr;
}

}  // namespace

bool sdl_register_stub_generator(SdlContext& ctx, int32_t language) {
  const LanguageRow* row = RowOf(language);
  if (row == nullptr || row->factory == nullptr) return false;
  ctx.AddGenerator(row->factory());
  return true;
}

const char* sdl_stub_language_name(int32_t language) {
  const LanguageRow* row = RowOf(language);
  return row != nullptr ? row->name : "";
}
