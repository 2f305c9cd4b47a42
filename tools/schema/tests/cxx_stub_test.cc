// The C++ stub generator: the files of the sample schema, a compile of the generated code
// against a stand-in of the binding, regeneration between the markers and its failures.
#include "cxx_stub_generator.h"

#include <map>

#include "stub_test_support.h"

namespace kvschema_test {
namespace {

const std::vector<std::string> kSampleFiles = {
    "library.h",      "library.hpp",      "library.cpp",  "Party.h",    "Party.hpp",    "Party.cpp",
    "Organisation.h", "Organisation.hpp", "Organisation.cpp", "Person.h", "Person.hpp", "Person.cpp",
    "Document.h",     "Document.hpp",     "Document.cpp"};

// The two schemas differ in the attribute extra alone, so after regenerating with the second one,
// what is new in the files comes from it.
constexpr const char kItemSchema[] = "interface Item : persistent { attribute Long code; };\n";
constexpr const char kItemSchemaExtended[] =
    "interface Item : persistent { attribute Long code; attribute Integer extra; };\n";

// A file cut at its marker lines: everything up to and including the BEGIN line, the
// generated section, and everything from the END line on.
struct MarkedParts {
  std::string head, section, tail;
};

// The three parts joined give the text back, which is how the regeneration test builds its
// expected files. With the lines a, BEGIN, x, END, b the head is a and BEGIN, the section x, and
// the tail END and b. A missing marker gives three empty parts. END has to come after BEGIN, as
// end - section is unsigned.
MarkedParts SplitAtMarkers(const std::string& text) {
  const size_t begin = text.find(std::string(kStubBeginMarker) + "\n");
  const size_t end = text.find(kStubEndMarker);
  if (begin == std::string::npos || end == std::string::npos) return {};
  const size_t section = begin + std::string(kStubBeginMarker).size() + 1;
  return {text.substr(0, section), text.substr(section, end - section), text.substr(end)};
}

class CxxStubTest : public StubTest {
 protected:
  // Parses `schema` as t.odl and generates; the generator's result.
  int GenerateFrom(const std::string& schema, std::string* err = nullptr) {
    // Tests generate more than once in one fixture, so the model of the previous schema has to go
    // before the next parse.
    ctx().Reset();
    EXPECT_EQ(ParseHere(schema), 1) << Errors();
    return Generate<CxxStubGenerator>(err);
  }

  // Compiles one file with the machine's compiler against the stand-in binding.
  static ProgramRun Compile(const std::string& file, const std::vector<std::string>& include_dirs = {"."}) {
    std::vector<std::string> args = {KV_CXX_COMPILER, "-std=c++17", "-DKV_USE_INLINE",
                                     std::string("-I") + KVSCHEMA_STUB_BINDING_DIR};
    for (const std::string& dir : include_dirs) args.push_back("-I" + dir);
    args.insert(args.end(), {"-c", file, "-o", file + ".o"});
    return RunProgram(args);
  }
};

TEST_F(CxxStubTest, SampleSchemaGivesTheGoldenFiles) {
  ASSERT_EQ(ParseHere(SampleSchema(), "library.odl"), 1) << Errors();
  std::string err;
  ASSERT_EQ(Generate<CxxStubGenerator>(&err), 1) << err;
  EXPECT_EQ(err, "");
  ExpectGolden("cxx", kSampleFiles);
}

TEST_F(CxxStubTest, GeneratedCodeCompilesInEachNamespaceForm) {
  struct Case {
    const char* ns;
    std::vector<std::string> files;  // the schema statics file and class statics files alone
  };
  // Every source file is compiled only in the form without a namespace; the other two forms take
  // just library.cpp and Person.cpp.
  const std::vector<std::string> every_file = {"library.cpp", "Party.cpp", "Organisation.cpp", "Person.cpp",
                                               "Document.cpp"};
  // Person's inline file includes the headers of the classes it names: inside a namespace
  // they must still declare their classes in that namespace.
  const Case cases[] = {{"", every_file}, {"korvane::reflect", {"library.cpp", "Person.cpp"}},
                        {"app", {"library.cpp", "Person.cpp"}}};
  for (const Case& c : cases) {
    // Generated files go to the current directory, so each form gets its own: ns_none,
    // ns_korvane::reflect and ns_app. The last two are read again after the loop.
    const std::string dir = Path(std::string("ns_") + (c.ns[0] ? c.ns : "none"));
    std::filesystem::create_directory(dir);
    std::filesystem::current_path(dir);
    ctx().Reset();
    ASSERT_EQ(ParseHere(SampleSchema(), "library.odl"), 1) << Errors();
    ctx().stub_namespace = c.ns;
    ASSERT_EQ(Generate<CxxStubGenerator>(), 1) << c.ns;
    for (const std::string& file : c.files) {
      const ProgramRun run = Compile(file);
      EXPECT_EQ(run.status, 0) << c.ns << " " << file << ":\n" << run.output;
    }
    std::filesystem::current_path(dir_);
  }
  // The namespace forms as written.
  const std::string app_h = ReadFile(Path("ns_app/Person.h"));
  // An ordinary namespace is written as a block with using directives, and the forward
  // declarations have to stand inside it. korvane::reflect is written with the KV_BEGIN and KV_END
  // macros instead, as the checks below show.
  EXPECT_NE(app_h.find("#include \"Party.h\"\nnamespace app\n{\n\nusing namespace korvane;\n"
                       "using namespace korvane::reflect;\nclass Organisation;\nclass Document;\n\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(Path("ns_app/Person.cpp")).find("const KvStub Person::stub(\"app\", \"Person\", Person::newStub);"),
            std::string::npos);
  EXPECT_NE(app_h.find("} /* namespace app */\n#endif /* Person_H */\n"), std::string::npos);
  const std::string reflect_h = ReadFile(Path("ns_korvane::reflect/Person.h"));
  EXPECT_NE(reflect_h.find("KV_BEGIN_NAMESPACE\n\nclass KvDatabase;\nKV_BEGIN_REFLECT_NAMESPACE\nclass Organisation;\n"),
            std::string::npos);
  EXPECT_NE(reflect_h.find("KV_END_REFLECT_NAMESPACE\nKV_END_NAMESPACE\n\n#endif /* Person_H */\n"),
            std::string::npos);
}

// The directory counts in the include guard but not in the includes: schemas/app.v2.odl gives
// _schemas_app_v2_H, with "/" and "." turned into "_", while the files include each other as
// "app.v2.h" and "app.v2.hpp" because they lie side by side.
TEST_F(CxxStubTest, SchemaFileInAnotherDirectory) {
  std::filesystem::create_directory("schemas");
  WriteFile("schemas/app.v2.odl", kItemSchema);
  ctx().schema_file = "schemas/app.v2.odl";
  ctx().odl_file = ctx().schema_file;
  ctx().error_file = Path("errors");
  ASSERT_EQ(ctx().parse(), 1) << Errors();
  ASSERT_EQ(Generate<CxxStubGenerator>(), 1);
  const std::string header = ReadFile("schemas/app.v2.h");
  // rfind with position 0 looks only at the start of the text, so the guard has to be the very
  // first thing in the header.
  EXPECT_EQ(header.rfind("#ifndef _schemas_app_v2_H\n#define _schemas_app_v2_H 1\n", 0), 0u) << header;
  EXPECT_NE(header.find("#include \"app.v2.hpp\"\n#endif\n\n#endif /* _schemas_app_v2_H */\n"), std::string::npos);
  EXPECT_NE(ReadFile("schemas/app.v2.hpp").find("#include <korvaneCXX.h>\n#include \"app.v2.h\"\n\n"),
            std::string::npos);
  EXPECT_NE(ReadFile("schemas/app.v2.cpp").find("#include \"app.v2.h\"\n#include \"app.v2.hpp\"\n\n"),
            std::string::npos);
  // The class files are in the current directory, which the compile names.
  EXPECT_TRUE(Exists("Item.h"));
  const ProgramRun run = Compile("schemas/app.v2.cpp", {"."});
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(CxxStubTest, RegenerationKeepsTheUserTextOutsideTheMarkers) {
  ASSERT_EQ(GenerateFrom(kItemSchema), 1);
  // The user's additions around the markers, and a stray line inside them.
  std::map<std::string, std::string> edited;
  for (const char* file : {"Item.h", "Item.hpp", "Item.cpp"}) {
    MarkedParts parts = SplitAtMarkers(ReadFile(file));
    ASSERT_FALSE(parts.head.empty()) << file;
    // Takes the BEGIN line, marker and line end, off the head again, so that the user's line can
    // go in front of it.
    const std::string head = parts.head.substr(0, parts.head.size() - std::string(kStubBeginMarker).size() - 1);
    edited[file] = head + "    // user head of " + file + "\n" + kStubBeginMarker + "\n" + "stray\n" + parts.section +
                   parts.tail + "// user tail of " + file + "\n";
    WriteFile(file, edited[file]);
  }
  // The schema grows by one attribute; a fresh generation elsewhere gives the new sections.
  std::filesystem::create_directory("fresh");
  std::filesystem::current_path("fresh");
  ASSERT_EQ(GenerateFrom(kItemSchemaExtended), 1);
  std::filesystem::current_path(dir_);
  std::string err;
  ASSERT_EQ(GenerateFrom(kItemSchemaExtended, &err), 1) << err;
  for (const char* file : {"Item.h", "Item.hpp", "Item.cpp"}) {
    const MarkedParts old_parts = SplitAtMarkers(edited[file]);
    const MarkedParts fresh_parts = SplitAtMarkers(ReadFile(std::string("fresh/") + file));
    // The expected file is the user's head and tail around the fresh section, so "stray", which
    // lay between the markers, has to be gone. Dates are masked because the two runs may write
    // different times.
    EXPECT_EQ(MaskDates(ReadFile(file)), MaskDates(old_parts.head + fresh_parts.section + old_parts.tail)) << file;
    EXPECT_EQ(ReadFile(std::string(file) + ".old"), edited[file]) << file;
    EXPECT_FALSE(Exists(std::string(file) + ".new")) << file;
  }
  // Shows that the section really changed, as only the extended schema has extra.
  EXPECT_NE(ReadFile("Item.h").find("int getExtra() const;"), std::string::npos);
}

// Damages one of the three files, regenerates with the extended schema and expects result 0, the
// exact message and unchanged files. A fault in one file must hold back the other two as well,
// though their own markers are intact.
TEST_F(CxxStubTest, FailedRegenerationLeavesTheOldFiles) {
  const std::string begin_error = std::string("error:Item: The '") + kStubBeginMarker +
                                  "' marker for the generation of accessors was not found\n";
  const std::string end_error =
      std::string("error:Item: The '") + kStubEndMarker + "' marker for the generation of accessors was not found\n";
  struct Case {
    const char* name;
    const char* file;     // the file changed before regenerating
    std::string remove;   // the text removed from it; empty: the file is deleted
    std::string message;  // the error stream
  };
  const Case cases[] = {
      {"statics missing", "Item.cpp", "", "error:Generation of class 'Item' failed: Stub files missing\n"},
      {"inlines missing", "Item.hpp", "", "error:Generation of class 'Item' failed: Stub files missing\n"},
      {"no BEGIN in the declarations", "Item.h", std::string(kStubBeginMarker) + "\n",
       begin_error + "error:Generation of class 'Item' failed\n"},
      {"no END in the statics", "Item.cpp", std::string(kStubEndMarker) + "\n",
       end_error + "error:Generation of class 'Item' failed\n"},
  };
  for (const Case& c : cases) {
    // Backups are removed too, because a leftover one would fail the check for .old files below.
    for (const char* file : {"Item.h", "Item.hpp", "Item.cpp", "Item.h.old", "Item.hpp.old", "Item.cpp.old"}) {
      std::filesystem::remove(file);
    }
    ASSERT_EQ(GenerateFrom(kItemSchema), 1) << c.name;
    if (c.remove.empty()) {
      std::filesystem::remove(c.file);
    } else {
      std::string text = ReadFile(c.file);
      // The file itself stays, so this case reaches the search for the markers, whereas a deleted
      // file is answered with "Stub files missing".
      text.erase(text.find(c.remove), c.remove.size());
      WriteFile(c.file, text);
    }
    // Taken after the damage, so the comparison shows what the failed run did and not the damage
    // itself.
    std::map<std::string, std::string> before;
    for (const char* file : {"Item.h", "Item.hpp", "Item.cpp"}) before[file] = ReadFile(file);
    std::string err;
    EXPECT_EQ(GenerateFrom(kItemSchemaExtended, &err), 0) << c.name;
    EXPECT_EQ(err, c.message) << c.name;
    for (const auto& [file, text] : before) {
      EXPECT_EQ(ReadFile(file), text) << c.name << " " << file;
      EXPECT_FALSE(Exists(file + ".new")) << c.name << " " << file;
      EXPECT_FALSE(Exists(file + ".old")) << c.name << " " << file;
    }
  }

  // A backup that cannot be replaced: the files moved aside before it are moved back.
  for (const char* file : {"Item.h", "Item.hpp", "Item.cpp"}) std::filesystem::remove(file);
  ASSERT_EQ(GenerateFrom(kItemSchema), 1);
  // A directory with something in it cannot be deleted like a file, so the rename of Item.hpp
  // meets an existing target and the text of EEXIST is expected.
  std::filesystem::create_directories("Item.hpp.old/kept");
  std::map<std::string, std::string> before;
  for (const char* file : {"Item.h", "Item.hpp", "Item.cpp"}) before[file] = ReadFile(file);
  std::string err;
  EXPECT_EQ(GenerateFrom(kItemSchemaExtended, &err), 0);
  EXPECT_EQ(err, "Item.hpp.old: File exists\n");
  for (const auto& [file, text] : before) {
    EXPECT_EQ(ReadFile(file), text) << file;
    EXPECT_FALSE(Exists(file + ".new")) << file;
  }
  // Item.h is moved aside before Item.hpp fails, so a missing Item.h.old means that it was renamed
  // back.
  EXPECT_FALSE(Exists("Item.h.old"));
}

// The schema parses with proper names and one is then changed in the model, so the bad name meets
// the generator's own check and not the parser. A class, an attribute, a relationship and an index
// are each tried once.
TEST_F(CxxStubTest, NamesThatAreNotIdentifiersStopTheGenerator) {
  enum Kind { kClass, kProperty, kIndex };
  struct Case {
    Kind kind;
    const char* element;  // renamed after the parse
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {kClass, "B", "9x", "error: First char of name \"9x\" should be alphabetic or a '_'\n"},
      {kProperty, "count", "c-2", "error: 2th char of name \"c-2\" should be alphanumeric or a '_'\n"},
      {kProperty, "link", "l.k", "error: 2th char of name \"l.k\" should be alphanumeric or a '_'\n"},
      {kIndex, "ByCount", "By C", "error: 3th char of name \"By C\" should be alphanumeric or a '_'\n"},
  };
  for (const Case& c : cases) {
    // An A.h left from an earlier case would satisfy the check below even if this run wrote
    // nothing.
    std::filesystem::remove_all("run");
    std::filesystem::create_directory("run");
    std::filesystem::current_path("run");
    ctx().Reset();
    // The changed name always lies in B, the middle one of three classes, so A shows what was
    // written before the failure and C what was not reached.
    ASSERT_EQ(ParseHere("interface A : persistent { attribute Long a; };\n"
                        "interface B : persistent { attribute Long count; relationship A link;\n"
                        "  kv_index ByCount criteria {count KV_ASCEND}; };\n"
                        "interface C : persistent { attribute Long c; };\n"),
              1)
        << Errors();
    // count and link are looked up as members of B, while an index is found by name in the
    // context's own list.
    SchemaElement* element = c.kind == kClass      ? Class(c.element)
                             : c.kind == kProperty ? Property(c.element, "B")
                                                   : ctx().indexes.FindByName(c.element);
    ASSERT_NE(element, nullptr) << c.element;
    element->name = c.name;
    std::string err;
    EXPECT_EQ(Generate<CxxStubGenerator>(&err), 0) << c.name;
    EXPECT_EQ(err, c.message);
    // The classes before the failing one are written; the generator stops there.
    EXPECT_TRUE(Exists("A.h")) << c.name;
    EXPECT_FALSE(Exists("C.h")) << c.name;
    std::filesystem::current_path(dir_);
  }
}

}  // namespace
}  // namespace kvschema_test
