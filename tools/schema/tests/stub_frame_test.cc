// What the stub generators share: the type record choice, the identifier check, the date
// text, the marker search and the schema file names.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cxx_stub_generator.h"
#include "eiffel_stub_generator.h"
#include "java_stub_generator.h"
#include "stub_test_support.h"

namespace kvschema_test {
namespace {

// Pins down the helpers that the C++, Java and Eiffel stub generators build on, using the
// temporary current directory that StubTest gives a test. The first two tests parse a small KVODL
// text with ParseHere and then question the model or run the three generators over it. The others
// call free functions, mostly with tables of inputs and exact expected results. The table loops
// check with EXPECT where they can and name the input, so that one bad row does not hide the next.
class StubFrameTest : public StubTest {};

TEST_F(StubFrameTest, TheTypeRecordOfAnAttribute) {
  ASSERT_EQ(ParseHere("interface C : persistent {\n"
                      "  attribute {NULL, Integer} a;\n"
                      "  attribute {Integer, NULL} b;\n"
                      "  attribute NULL c;\n"
                      "  attribute {Integer, String} d;\n"
                      "};\n"),
            1)
      << Errors();
  // The cast is unchecked, so the names passed in must be attributes of C; another kind of
  // property would be read as the wrong type.
  auto attribute = [this](const char* name) { return static_cast<SchemaAttribute*>(Property(name, "C")); };
  // The two attributes hold the same pair in opposite orders, so the Integer record must be found
  // wherever the null one stands.
  for (const char* name : {"a", "b"}) {
    ASSERT_NE(gen_attribute_type(*attribute(name)), nullptr) << name;
    EXPECT_EQ(gen_attribute_type(*attribute(name))->kind, kSdlInteger) << name;
    ASSERT_NE(eiffel_attribute_type(*attribute(name)), nullptr) << name;
    EXPECT_EQ(eiffel_attribute_type(*attribute(name))->kind, kSdlInteger) << name;
  }
  // Only a null record: none for C++ and Java, that record for Eiffel.
  EXPECT_EQ(gen_attribute_type(*attribute("c")), nullptr);
  // Fatal on null, because the next line reads through the pointer.
  ASSERT_NE(eiffel_attribute_type(*attribute("c")), nullptr);
  EXPECT_EQ(eiffel_attribute_type(*attribute("c"))->kind, kSdlNull);
  // Two records neither of which is null: the last one for C++ and Java, none for Eiffel.
  const SchemaAttribute* d = attribute("d");
  ASSERT_EQ(d->types.size(), 2u);
  // Compares addresses: the function must hand back the record the model owns, not an equal one.
  EXPECT_EQ(gen_attribute_type(*d), d->types.back().get());
  EXPECT_EQ(eiffel_attribute_type(*d), nullptr);
}

TEST_F(StubFrameTest, AClassTheFileOnlyNamesGetsAnEiffelFileOnly) {
  ASSERT_EQ(ParseHere("interface Item : persistent { attribute Long code; };\n"), 1) << Errors();
  // A class the model only refers to, as a successor or superclass would be.
  ctx().Make<SchemaClass>("Ghost", false);
  setenv("KVODL_QUIET", "1", 1);
  // The three generators run over one model in one directory, and a failed run ends the test
  // before the file checks.
  ASSERT_EQ(Generate<CxxStubGenerator>(), 1);
  ASSERT_EQ(Generate<JavaStubGenerator>(), 1);
  ASSERT_EQ(Generate<EiffelStubGenerator>(), 1);
  // Eiffel file names are the class names in lower case, so Item gives item.e and Ghost gives
  // ghost.e.
  for (const char* file : {"Item.h", "Item.java", "item.e", "ghost.e"}) EXPECT_TRUE(Exists(file)) << file;
  for (const char* file : {"Ghost.h", "KvObject.h", "Ghost.java", "kvobject.e"}) EXPECT_FALSE(Exists(file)) << file;
  // ParseHere names the schema t.odl, so the C++ schema header is t.h; it must not mention a class
  // that got no header of its own.
  EXPECT_EQ(ReadFile("t.h").find("Ghost"), std::string::npos);
}

TEST_F(StubFrameTest, IdentifierCheck) {
  struct Case {
    const char* name;
    const char* label;
    int result;
    const char* message;
  };
  // Positions in the messages count from 1 and take "th" even for 2: the hyphen of a-b, at index
  // 1, is the 2th char. Byte 0xE9 is no ASCII letter and must be refused too; where char is signed
  // it is negative, which the ctype functions do not accept unconverted.
  const Case cases[] = {
      {"Person_2", "error", 1, ""},
      {"_x", "error", 1, ""},
      {"9x", "error", 0, "error: First char of name \"9x\" should be alphabetic or a '_'\n"},
      {"", "error", 0, "error: First char of name \"\" should be alphabetic or a '_'\n"},
      {"a-b", "error", 0, "error: 2th char of name \"a-b\" should be alphanumeric or a '_'\n"},
      {"abc\xe9", "error", 0, "error: 4th char of name \"abc\xe9\" should be alphanumeric or a '_'\n"},
      {"9x", "Error", 0, "Error: First char of name \"9x\" should be alphabetic or a '_'\n"},
  };
  for (const Case& c : cases) {
    // GoogleTest allows one open capture of stderr at a time, so a row ends its own before the
    // next begins. The check in between is an EXPECT, since leaving the test there would keep
    // stderr captured.
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_check_identifier(c.name, c.label), c.result) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
  }
  EXPECT_EQ(gen_lower_first("PartyByName"), "partyByName");
  EXPECT_EQ(gen_upper_first("partyByName"), "PartyByName");
  EXPECT_EQ(gen_upper_first(""), "");
}

TEST_F(StubFrameTest, DateTextHasTwentyFourCharactersAndALineEnd) {
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new TZ; the expected texts are in UTC.
  tzset();
  // A one-digit day is padded with a blank, which keeps the text at 24 characters.
  EXPECT_EQ(gen_date_text(0), "Thu Jan  1 00:00:00 1970\n");
  // 1797301560 is 20802 days and 8760 seconds after the epoch, and 8760 seconds are 2 hours 26
  // minutes.
  EXPECT_EQ(gen_date_text(1797301560), "Tue Dec 15 02:26:00 2026\n");
  EXPECT_EQ(gen_date_text(gen_clock()).size(), 25u);
}

TEST_F(StubFrameTest, MarkerSearch) {
  const std::string begin = kStubBeginMarker;
  // Two slashes, a blank and 300 letters make 303 characters, more than the 255 that are compared,
  // so the whole marker cannot match while its first 255 can.
  const std::string long_marker = "// " + std::string(300, 'm');
  struct Case {
    std::string input;
    std::string marker;
    int found;
    std::string copied;  // what the search copies (everything read)
  };
  // The first row shows where copying stops: the marker's line goes out with its line end, and
  // "rest" does not. Text after the marker does not prevent a match, and a lone slash, as in b /
  // c, does not hide the comment that follows it.
  const Case cases[] = {
      {"head\nint x; // BEGIN kv_odl generated code\nrest\n", begin, 1,
       "head\nint x; // BEGIN kv_odl generated code\n"},
      {"// BEGIN kv_odl generated code, with more\nrest", begin, 1, "// BEGIN kv_odl generated code, with more\n"},
      {"a = b / c; // BEGIN kv_odl generated code\n", begin, 1, "a = b / c; // BEGIN kv_odl generated code\n"},
      // A comment is compared from its two slashes on.
      {"/ / BEGIN kv_odl generated code\n//BEGIN kv_odl generated code\n", begin, 0,
       "/ / BEGIN kv_odl generated code\n//BEGIN kv_odl generated code\n"},
      // The line must end for the marker to count.
      {"// BEGIN kv_odl generated code", begin, 0, "// BEGIN kv_odl generated code"},
      // Only the first 255 characters of a comment are compared.
      {long_marker + "\n", long_marker, 0, long_marker + "\n"},
      {long_marker.substr(0, 255) + "\n", long_marker.substr(0, 255), 1, long_marker.substr(0, 255) + "\n"},
  };
  for (const Case& c : cases) {
    FILE* in = tmpfile();
    FILE* out = tmpfile();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    fputs(c.input.c_str(), in);
    // A stream open for update must be repositioned between writing and reading; this also puts
    // the search at the start.
    rewind(in);
    EXPECT_EQ(stub_find_marker_line(in, out, c.marker.c_str()), c.found) << c.input;
    // The file began empty, so its position is the number of bytes copied; it has to be taken
    // before the rewind.
    std::string copied(static_cast<size_t>(ftell(out)), '\0');
    rewind(out);
    ASSERT_EQ(fread(copied.data(), 1, copied.size(), out), copied.size());
    EXPECT_EQ(copied, c.copied) << c.input;
    fclose(in);
    fclose(out);
  }
}

TEST_F(StubFrameTest, SchemaFileNames) {
  struct Case {
    const char* file;
    const char* base;
    const char* guard;
  };
  // The base is cut at the last dot, so a.b.odl gives a.b, but a dot at the very start is kept.
  // The guard then turns dots and slashes into underscores: schemas/app becomes schemas_app.
  const Case cases[] = {
      {"schema.odl", "schema", "schema"},
      {"a.b.odl", "a.b", "a_b"},
      {"noext", "noext", "noext"},
      {".odl", ".odl", "_odl"},
      {"schemas/app.odl", "schemas/app", "schemas_app"},
      {"dir.v1/schema", "dir", "dir"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cxx_schema_base(c.file), c.base) << c.file;
    EXPECT_EQ(cxx_guard_word(cxx_schema_base(c.file)), c.guard) << c.file;
  }
}

}  // namespace
}  // namespace kvschema_test
