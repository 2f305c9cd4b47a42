// The Eiffel stub generator: the files of the sample schema and of a schema of inheritance
// and relationship cases, and the line-based merge of existing files with its failures.
#include "eiffel_stub_generator.h"

#include <sys/stat.h>

#include <map>

#include "eiffel_stub_internal.h"
#include "stub_test_support.h"

namespace kvschema_test {
namespace {

const std::vector<std::string> kSampleFiles = {"party.e", "organisation.e", "person.e", "document.e",
                                               "kv_container_types.e"};

// Diamond inherits Root twice (through Left and Right) and a class without field positions;
// its relationships cover the container forms and a relationship to two classes. Leaf has
// collections of encoded strings.
constexpr const char kCasesSchema[] =
    "interface Leaf : persistent {\n"
    "    attribute Integer weight; attribute List<String UTF16> names; attribute Array<String UTF8> tags;\n"
    "};\n"
    "interface Root : persistent {\n"
    "    readonly relationship Set<Leaf> watchers;\n"
    "    relationship List<Leaf> many;\n"
    "    relationship Leaf one [0, 1];\n"
    "};\n"
    "interface Empty : persistent { relationship Set<Leaf> items; };\n"
    "interface Left : Root : persistent { attribute Integer l; };\n"
    "interface Right : Root : persistent { attribute Integer r; };\n"
    "interface Diamond : Left, Right, Empty : persistent {\n"
    "    relationship {Leaf, Root} either [0, 1];\n"
    "    relationship KV_HASH_TABLE<Leaf> table kv_container_parameters {STRING, INTEGER};\n"
    "    relationship KV_HASH_TABLE<Leaf> single [0, 1] kv_container_parameters {STRING, INTEGER};\n"
    "    relationship KV_BAG<Leaf> bag kv_container_parameters {STRING};\n"
    "};\n"
    "interface OnlyReadonly : persistent { readonly relationship Set<Leaf> seen; };\n"
    "interface hash_table : persistent { attribute Integer x; };\n"
    "interface Meta : KvObject : persistent { attribute Integer m; };\n";

class EiffelStubTest : public StubTest {
 protected:
  int GenerateFrom(const std::string& schema, std::string* err = nullptr, const std::string& name = "t.odl") {
    ctx().Reset();
    EXPECT_EQ(ParseHere(schema, name), 1) << Errors();
    return Generate<EiffelStubGenerator>(err);
  }

  static void Replace(std::string* text, const std::string& from, const std::string& to) {
    const size_t at = text->find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text->replace(at, from.size(), to);
  }

  // The text from the first line holding `from` up to and including the line holding `to`.
  static std::string Lines(const std::string& text, const std::string& from, const std::string& to) {
    const size_t begin = text.find(from);
    const size_t end = text.find(to, begin);
    if (begin == std::string::npos || end == std::string::npos) return std::string();
    return text.substr(begin, text.find('\n', end) + 1 - begin);
  }
};

TEST_F(EiffelStubTest, SampleSchemaGivesTheGoldenFiles) {
  std::string err;
  ASSERT_EQ(GenerateFrom(SampleSchema(), &err, "library.odl"), 1) << err;
  EXPECT_EQ(err, "");
  ExpectGolden("eiffel", kSampleFiles);
}

TEST_F(EiffelStubTest, InheritanceAndRelationshipCases) {
  ASSERT_EQ(GenerateFrom(kCasesSchema), 1);
  // No file for a class named HASH_TABLE, nor for one deriving from a predefined class.
  EXPECT_FALSE(Exists("hash_table.e"));
  EXPECT_FALSE(Exists("meta.e"));
  ExpectGolden("eiffel_cases", {"diamond.e", "onlyreadonly.e", "leaf.e", "kv_container_types.e"});
}

TEST_F(EiffelStubTest, MergingAnUnchangedFileGivesItBack) {
  ASSERT_EQ(GenerateFrom(SampleSchema(), nullptr, "library.odl"), 1);
  std::map<std::string, std::string> first;
  for (const char* file : {"party.e", "organisation.e", "person.e", "document.e"}) first[file] = ReadFile(file);
  ASSERT_EQ(GenerateFrom(SampleSchema(), nullptr, "library.odl"), 1);
  for (const auto& [file, text] : first) {
    // Only the date of the run may differ.
    EXPECT_EQ(MaskDates(ReadFile(file)), MaskDates(text)) << file;
    EXPECT_EQ(ReadFile(file + ".OLD"), text) << file;
    struct stat st {};
    ASSERT_EQ(stat((file + ".OLD").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << file;
  }
}

TEST_F(EiffelStubTest, MergeKeepsTheUserLinesAroundTheGeneratedBlocks) {
  ASSERT_EQ(GenerateFrom(SampleSchema(), nullptr, "library.odl"), 1);
  const std::string generated = ReadFile("person.e");
  std::string edited = generated;
  const std::string long_line = std::string(700, 'x') + "\n";
  Replace(&edited, "-- END of kv_odl generation of ancestor\n\n",
          "-- END of kv_odl generation of ancestor\n\t\trename\n\t\t\tage as years\n");
  Replace(&edited, "\n-- BEGIN generation of end by kv_odl", "\t\tselect years\n-- BEGIN generation of end by kv_odl");
  Replace(&edited, "\tage_: INTEGER\n", "\tage_: INTEGER\n\tstray: INTEGER\n");
  Replace(&edited, "-- You may add your own code here...\n", "-- You may add your own code here...\n" + long_line);
  WriteFile("person.e", edited);
  ASSERT_EQ(GenerateFrom(SampleSchema(), nullptr, "library.odl"), 1);
  // The stray line was inside the accessor section, which is written again.
  std::string expected = edited;
  Replace(&expected, "\tstray: INTEGER\n", "");
  EXPECT_EQ(MaskDates(ReadFile("person.e")), MaskDates(expected));
}

TEST_F(EiffelStubTest, MergeReshapesTheInheritanceSection) {
  ASSERT_EQ(GenerateFrom(SampleSchema(), nullptr, "library.odl"), 1);
  const std::string fresh = ReadFile("person.e");
  const std::string block = Lines(fresh, "-- BEGIN generation of ancestor", "-- END of kv_odl generation of end");
  ASSERT_FALSE(block.empty());
  // A name line with trailing blanks does not match: its block goes and a fresh one is
  // appended at the end of the section (without the empty line that follows it in a new
  // file, which stays from the old block).
  std::string edited = fresh;
  Replace(&edited, "\tPARTY\n", "\tPARTY  \n");
  WriteFile("person.e", edited);
  ASSERT_EQ(GenerateFrom(SampleSchema(), nullptr, "library.odl"), 1);
  EXPECT_EQ(Lines(ReadFile("person.e"), "-- BEGIN generation of inheritance", "-- END of kv_odl generation of inheritance"),
            "-- BEGIN generation of inheritance by kv_odl\n\n" + block +
                "-- END of kv_odl generation of inheritance\n");

  // A class whose superclass went: its block gives way to the KV_STORABLE block.
  ASSERT_EQ(GenerateFrom("interface Party : persistent {}; interface Person : persistent {};\n"), 1);
  EXPECT_EQ(Lines(ReadFile("person.e"), "-- BEGIN generation of inheritance", "-- END of kv_odl generation of inheritance"),
            "-- BEGIN generation of inheritance by kv_odl\n"
            "-- BEGIN generation of ancestor by kv_odl\n"
            "-- DO NOT MODIFY UNTIL THE 'END of kv_odl generation' MARK BELOW\n"
            "\tKV_STORABLE\n"
            "-- END of kv_odl generation of end\n"
            "-- END of kv_odl generation of inheritance\n");
}

TEST_F(EiffelStubTest, FailedMergesRestoreThePreviousFile) {
  const std::string inheritance_error = "error: file person.e.OLD: The marker for the generation of inheritance was not found\n";
  struct Case {
    const char* name;
    std::string cut_from;  // the old file loses everything from this text on (empty: nothing)
    std::string from, to;  // then this edit
    std::string message;
  };
  const Case cases[] = {
      {"no inheritance BEGIN", "", "-- BEGIN generation of inheritance by kv_odl\n", "", inheritance_error},
      {"ends after the first ancestor block", "-- END of kv_odl generation of inheritance", "", "", inheritance_error},
      {"ends inside the redefine block", "-- END of kv_odl generation of redefine", "", "", inheritance_error},
      {"no accessors BEGIN", "", "-- BEGIN generation of accessors by kv_odl\n", "",
       "error: file person.e.OLD: The marker for the generation of accessors was not found\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("person.e");
    ASSERT_EQ(GenerateFrom(SampleSchema(), nullptr, "library.odl"), 1) << c.name;
    std::string text = ReadFile("person.e");
    if (!c.cut_from.empty()) text.erase(text.find(c.cut_from));
    if (!c.from.empty()) Replace(&text, c.from, c.to);
    WriteFile("person.e", text);
    std::string err;
    // The run goes on with the other classes, and fails.
    EXPECT_EQ(GenerateFrom(SampleSchema(), &err, "library.odl"), 0) << c.name;
    EXPECT_EQ(err, c.message) << c.name;
    EXPECT_EQ(ReadFile("person.e"), text) << c.name;
    EXPECT_FALSE(Exists("person.e.OLD")) << c.name;
    EXPECT_TRUE(Exists("document.e.OLD")) << c.name;
    const std::string container = ReadFile("kv_container_types.e");
    const std::string closing = "\t\tend\n\nend -- class KV_CONTAINER_TYPES";
    ASSERT_GE(container.size(), closing.size());
    EXPECT_EQ(container.substr(container.size() - closing.size()), closing) << c.name;
  }
}

TEST_F(EiffelStubTest, AMissingAccessorsEndDropsTheRestOfTheOldFile) {
  ASSERT_EQ(GenerateFrom(SampleSchema(), nullptr, "library.odl"), 1);
  std::string text = ReadFile("party.e");
  Replace(&text, "-- END of kv_odl generation of accessors\n", "");
  WriteFile("party.e", text);
  ASSERT_EQ(GenerateFrom(SampleSchema(), nullptr, "library.odl"), 1);
  const std::string merged = ReadFile("party.e");
  const std::string end_marker = "-- END of kv_odl generation of accessors\n";
  ASSERT_GE(merged.size(), end_marker.size());
  EXPECT_EQ(merged.substr(merged.size() - end_marker.size()), end_marker);
  EXPECT_NE(ReadFile("party.e.OLD").find("end -- class PARTY"), std::string::npos);
}

TEST_F(EiffelStubTest, AFileThatCannotBeWrittenFailsTheRunButNotTheOtherClasses) {
  std::filesystem::create_symlink("missing/party.e", "party.e");
  std::string err;
  EXPECT_EQ(GenerateFrom(SampleSchema(), &err, "library.odl"), 0);
  EXPECT_EQ(err, "Error: unable to open party.e in write mode\n");
  EXPECT_TRUE(Exists("person.e"));
  EXPECT_TRUE(Exists("document.e"));
}

TEST_F(EiffelStubTest, AClassNameThatIsNotAnIdentifierStopsTheRun) {
  ASSERT_EQ(ParseHere("interface A : persistent {}; interface B : persistent {}; interface C : persistent {};\n"), 1)
      << Errors();
  Class("B")->name = "9x";
  std::string err;
  EXPECT_EQ(Generate<EiffelStubGenerator>(&err), 0);
  EXPECT_EQ(err, "Error: First char of name \"9x\" should be alphabetic or a '_'\n");
  EXPECT_TRUE(Exists("a.e"));
  EXPECT_FALSE(Exists("c.e"));
  // The container types file has no closing lines.
  EXPECT_EQ(ReadFile("kv_container_types.e").find("end -- class"), std::string::npos);
}

}  // namespace
}  // namespace kvschema_test
