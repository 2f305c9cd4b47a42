// The KVODL and SQL DDL writers against a development server of the test's own: what an
// empty database and the sample schema export to, the round trip of an export through a
// fresh database, and the forms the writers choose for names, types, defaults,
// relationships and indexes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvobjects/schemaname.h"
#include "kvschema/sdl.h"
#include "front_end.h"
#include "live_server.h"
#include "method_call.h"
#include "schema_test_support.h"

namespace kvschema_test {
namespace {


// The text with its generation date line blanked.
std::string WithoutDate(const std::string& text) {
  return std::regex_replace(text, std::regex("(//|--) Generation date: [^\n]*\n"), "$1 Generation date: <date>\n");
}

// A script's blocks (the texts between blank lines), sorted: the same schema written with
// its classes in another order has the same blocks.
std::vector<std::string> SortedBlocks(const std::string& script) {
  std::vector<std::string> blocks;
  size_t start = 0;
  for (size_t end = script.find("\n\n"); end != std::string::npos; end = script.find("\n\n", start)) {
    blocks.push_back(script.substr(start, end - start));
    start = end + 2;
  }
  blocks.push_back(script.substr(start));
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

class WriterTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    if (!kvtest::LiveServer(kServerProgram).Available()) GTEST_SKIP() << "the development server is not built";
    StartFreshServer();
  }

  void StartFreshServer() {
    server_.reset();
    server_ = std::make_unique<kvtest::LiveServer>(kServerProgram);
    ASSERT_TRUE(server_->Start("initialize")) << server_->Log();
  }

  // Runs a library entry; its text.
  static std::string Entry(char* (*entry)(const char*, const char*, const char*, const char*, const char*),
                           const std::string& file) {
    char* text = entry("localhost", "demo", nullptr, nullptr, file.c_str());
    std::string result = text != nullptr ? text : "<null>";
    free(text);
    EXPECT_EQ(KvCurrentConnection(), 0);
    return result;
  }
  std::string Load(const std::string& file) { return Entry(sdl_import_odl_file, file); }
  std::string LoadText(const std::string& text) {
    WriteFile(Path("s.odl"), text);
    return Load(Path("s.odl"));
  }
  // Exports as KVODL (or as DDL) into a file of the test; the file's text, the entry's text
  // in *summary.
  std::string ExportOdl(const std::string& name = "out.odl", std::string* summary = nullptr) {
    const std::string result = Entry(sdl_export_odl_file, Path(name));
    if (summary != nullptr) *summary = result;
    EXPECT_NE(result.find("has been created."), std::string::npos) << result;
    return ReadFile(Path(name));
  }
  std::string ExportDdl(const std::string& name = "out.sql", std::string* summary = nullptr) {
    const std::string result = Entry(sdl_export_ddl_file, Path(name));
    if (summary != nullptr) *summary = result;
    EXPECT_NE(result.find("has been created."), std::string::npos) << result;
    return ReadFile(Path(name));
  }

  std::unique_ptr<kvtest::LiveServer> server_;
};

const char kOdlHeader[] =
    "//                         -*-c++-*-\n//\n// Application Schema Description\n"
    "// Generated with Korvane Schema Definition Language 7.0.9 \n//\n// Generation date: <date>\n"
    "// Generated from database 'demo@localhost'\n//\n\n\n";
const char kDdlHeader[] =
    "--\n-- Application Schema Description\n-- Generated with Korvane Schema Definition Language 7.0.9 \n--\n"
    "-- Generation date: <date>\n-- Generated from database 'demo@localhost'\n--\n\n\n";
const char kDdlCommit[] = "\n\n--\n-- Commit the Application Schema Updates\n--\nCOMMIT;\n\n\n";

TEST_F(WriterTest, AnEmptyDatabaseExportsTheHeadersAlone) {
  std::string summary;
  const std::string odl = ExportOdl("empty.odl", &summary);
  EXPECT_EQ(WithoutDate(odl), kOdlHeader);
  EXPECT_EQ(summary, "ODL class definition generation completed.\n\"" + Path("empty.odl") + "\" has been created.\n");
  EXPECT_TRUE(std::regex_search(odl, std::regex("// Generation date: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                                                "\\d\\d:\\d\\d:\\d\\d \\d{4}\n")))
      << odl;
  EXPECT_EQ(WithoutDate(ExportDdl()), std::string(kDdlHeader) + kDdlCommit);
}

TEST_F(WriterTest, TheSampleSchemaExportsParsesAndLoadsBackEqual) {
  ASSERT_NE(Load(Library()).find("has been loaded."), std::string::npos);
  std::string summary;
  const std::string first = ExportOdl("first.odl", &summary);
  EXPECT_EQ(summary, "ODL class definition generation completed.\n4 classes exported\n2 methods exported\n3 indexes exported\n"
                     "1 Entry-Point Dictionary exported\n1 shared property exported\n\"" +
                         Path("first.odl") + "\" has been created.\n")
      << first;
  // Loading the export into its source database creates no meta-object.
  const char* const kinds[] = {"KvClass", "KvAttribute", "KvRelationship", "KvIndex", "KvType"};
  auto counts = [&] {
    KvContext* ctx = nullptr;
    EXPECT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS);
    std::vector<KvSize> out;
    for (const char* kind : kinds) {
      KvSize n = 0;
      KvCtxGetInstancesNumber(ctx, &n, kind);
      out.push_back(n);
    }
    KvCtxAbortTransaction(ctx);
    KvCtxDisconnectDatabase(ctx);
    KvCtxFreeContext(ctx);
    return out;
  };
  const std::vector<KvSize> before = counts();
  const std::string reload = Load(Path("first.odl"));
  ASSERT_NE(reload.find("has been loaded."), std::string::npos) << reload << first;
  EXPECT_EQ(counts(), before);

  // Into a fresh database and out again: the same file but for the date.
  StartFreshServer();
  ASSERT_NE(Load(Path("first.odl")).find("has been loaded."), std::string::npos);
  EXPECT_EQ(WithoutDate(ExportOdl("second.odl")), WithoutDate(first));
}

// A schema that exercises the writers' choices. The load creates the classes from the last
// to the first, so the writers meet subclasses before their superclasses.
const char kEdgeSchema[] =
    "kv_attribute Long tag;\n"
    "interface A : persistent {\n"
    "  kv_attribute tag;\n"
    "  attribute Long x;\n"
    "  relationship Set<B> back inverse B::single;\n"
    "  kv_index AByX criteria {x KV_ASCEND};\n"
    "};\n"
    "interface Order : persistent { kv_attribute tag; };\n"
    "interface B : A : persistent {\n"
    "  attribute String plain;\n"
    "  kv_entry_point_dictionary BByPlain entry_point_of plain make_entry_function \"my\\\\fn \\\"x\\\"\";\n"
    "  attribute String<20> sized;\n"
    "  attribute String<20> UTF16 wide;\n"
    "  attribute String quote = \"it's\";\n"
    "  attribute String bs = \"a\\bb\\\\c\";\n"
    "  attribute List<Integer> nums = {1};\n"
    "  relationship A single [1, 1] inverse A::back;\n"
    "  relationship A optional [0, 1];\n"
    "  relationship List<A> exact [3, 3];\n"
    "  relationship Set<A> many;\n"
    "  relationship Set<{A, Order}> either;\n"
    "};\n"
    "interface \"key\" : B : persistent { attribute Long k; };\n"
    "interface \"my \\\"class\\\"\" : A, Order : persistent {};\n"
    "interface D : B : persistent {};\n"
    "kv_index ByTag kv_classes {A, Order} criteria {tag KV_ASCEND};\n";

TEST_F(WriterTest, NamesOrderRelationshipsIndexesAndTypesTakeTheirForms) {
  const std::string loaded = LoadText(kEdgeSchema);
  ASSERT_NE(loaded.find("has been loaded."), std::string::npos) << loaded;
  const std::string odl = ExportOdl();
  const std::string ddl = ExportDdl();
  struct Case {
    const char* odl;  // in the KVODL file (null: not checked)
    const char* ddl;  // in the DDL script
  } const cases[] = {
      // Names: reserved words, blanks and quotes; SQL keywords quoted only in SQL.
      {"\ninterface \"key\" : B : persistent {\n", "\nCREATE TABLE \"key\" UNDER B (\n"},
      {"\ninterface Order : persistent {\n", "\nCREATE TABLE \"Order\" (\n"},
      // Several superclasses: continuation lines under the first, aligned by the name as read.
      {"\ninterface \"my \\\"class\\\"\" : A,\n                       Order\n                     : persistent\n{\n",
       "\nCREATE TABLE \"my \"\"class\"\"\" UNDER A,\n                       \"Order\"\n                      (\n"},
      // Cardinalities: (1, 1) none, (0, 1) both bounds, default none, (3, 3) one number.
      {"  relationship A single\n    inverse A::back;\n", "  single REFERENCES (A) \n    CARDINALITY (1, 1)\n"},
      {"  relationship A optional[0, 1];\n", "  optional REFERENCES (A) \n    CARDINALITY (0, 1)"},
      {"  relationship List<A> exact[3];\n", "  exact REFERENCES LIST (A) \n    CARDINALITY (3, 3)"},
      {"  relationship Set<A> many;\n", "  many REFERENCES SET (A) ,\n"},
      {"  relationship Set<{A, Order}> either;\n", "  either REFERENCES SET ( A, \"Order\" ) \n);"},
      // Types and defaults.
      {"  attribute String plain;\n", "  plain STRING NOT NULL,\n"},
      {"  attribute String<20> sized;\n", "  sized VARCHAR(20) NOT NULL,\n"},
      {"  attribute String<20> UTF16 wide;\n", "  wide NVARCHAR(20) NOT NULL,\n"},
      {"  attribute String quote = \"it's\";\n", "  quote STRING DEFAULT 'it''s' NOT NULL,\n"},
      {"  attribute String bs = \"a\\bb\\\\c\";\n", "  bs STRING DEFAULT 'a\bb\\c' NOT NULL,\n"},
      {"  attribute List<Integer> nums = List<Integer>{ 1 };\n",
       "  nums LIST(INTEGER) DEFAULT LIST(INTEGER)( 1 ) NOT NULL,\n"},
      // A make-entry function's text as a KVODL string, and as a quoted SQL name.
      {"  kv_entry_point_dictionary BByPlain entry_point_of plain\n    make_entry_function \"my\\\\fn \\\"x\\\"\";\n",
       "CREATE ENTRY_POINT DICTIONARY BByPlain ON B(plain)\n  MAKE_ENTRY \"my\\fn \"\"x\"\"\";\n"},
      // Indexes: one class inside it, several among the global ones (X is an SQL keyword).
      {"  kv_index AByX\n    criteria {A::x KV_ASCEND};\n};\n", "CREATE INDEX AByX ON A\n  (\"x\" ASC);\n"},
      {"\n\n// Global Indexes\n//---------------\nkv_index ByTag\n  kv_classes { A, Order }\n  criteria {tag KV_ASCEND};\n",
       "CREATE INDEX ByTag ON A, \"Order\"\n  (tag ASC);\n"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(odl.find(c.odl), std::string::npos) << c.odl << "\n--- in ---\n" << odl;
    EXPECT_NE(ddl.find(c.ddl), std::string::npos) << c.ddl << "\n--- in ---\n" << ddl;
  }
  // A superclass comes before its subclasses, each class once; automatic inverses never.
  for (const std::string* text : {&odl, &ddl}) {
    const size_t a = text->find(text == &odl ? "\ninterface A " : "\nCREATE TABLE A ");
    const size_t b = text->find(text == &odl ? "\ninterface B " : "\nCREATE TABLE B ");
    EXPECT_LT(a, b);
    EXPECT_LT(b, text->find(text == &odl ? "\ninterface \"key\"" : "\nCREATE TABLE \"key\""));
    EXPECT_EQ(text->find(text == &odl ? "\ninterface B " : "\nCREATE TABLE B ", b + 1), std::string::npos);
    EXPECT_EQ(text->find("Inverse_of"), std::string::npos) << *text;
  }
  // The export loads back into a fresh database and exports the same.
  StartFreshServer();
  ASSERT_NE(Load(Path("out.odl")).find("has been loaded."), std::string::npos) << Errors();
  EXPECT_EQ(WithoutDate(ExportOdl("again.odl")), WithoutDate(odl));
}

// Names that are SQL keywords or hold blanks and quotes, and texts with quotes and
// backslashes, run again as they were written (shared attributes, indexes over several
// classes and relationships to several classes have no SQL form and are left out here).
TEST_F(WriterTest, AnExportedScriptWithQuotedNamesAndTextsRunsAgain) {
  const std::string loaded = LoadText(
      "interface Order : persistent { attribute Long n; };\n"
      "interface \"key\" : Order : persistent {\n"
      "  attribute String quote = \"it's\";\n"
      "  attribute String bs = \"a\\bb\\\\c\";\n"
      "  attribute Long x;\n"
      "  kv_index KeyByX criteria {x KV_DESCEND};\n"
      "};\n"
      "interface \"my \\\"class\\\"\" : persistent { relationship Set<Order> orders; };\n");
  ASSERT_NE(loaded.find("has been loaded."), std::string::npos) << loaded << Errors();
  const std::string first = ExportDdl("first.sql");
  StartFreshServer();
  const std::string run = Entry(sdl_import_ddl_file, Path("first.sql"));
  ASSERT_NE(run.find("has been loaded."), std::string::npos) << run << "\n--- script ---\n" << first;
  const std::string second = ExportDdl("second.sql");
  EXPECT_EQ(SortedBlocks(WithoutDate(second)), SortedBlocks(WithoutDate(first))) << second;
  for (const char* part : {"\nCREATE TABLE \"key\" UNDER \"Order\" (\n", "\nCREATE TABLE \"my \"\"class\"\"\" (\n",
                           "DEFAULT 'it''s'", "DEFAULT 'a\bb\\c'", "(\"x\" DESC)"}) {
    EXPECT_NE(second.find(part), std::string::npos) << part << "\n--- in ---\n" << second;
  }
}

// A script's statements run in one transaction: the second one failing takes the first
// one's class with it.
TEST_F(WriterTest, AFailingScriptStatementNamesItsLineStatementAndPosition) {
  WriteFile(Path("f.sql"),
            "\n-- a comment\nCREATE TABLE Kept (\n  a INTEGER\n);\nCREATE TABLE T (\n  a INTEGER\n) WRONG;\nCOMMIT;\n");
  const std::string result = Entry(sdl_import_ddl_file, Path("f.sql"));
  const std::string file = "\"" + Path("f.sql") + "\"";
  // Line 8 holds the error (the blank first line is counted too); the file is named once.
  EXPECT_EQ(result.rfind(file + " : Execution failed at line 8\nKORVANE-E-", 0), 0u) << result;
  EXPECT_NE(result.find("\nCREATE TABLE T (\n  a INTEGER\n) WRONG;\n"), std::string::npos) << result;
  EXPECT_EQ(result.find("Kept"), std::string::npos) << "only the failing statement is shown";
  EXPECT_EQ(result.find("COMMIT"), std::string::npos) << "reading stops at the failure";
  std::smatch position;
  ASSERT_TRUE(std::regex_search(result, position, std::regex(" - Statement Line \\d+ - Position (\\d+)\n"))) << result;
  const std::string caret = std::string(std::stoul(position[1]) - 1, ' ') + "^\n";
  EXPECT_NE(result.find(") WRONG;\n\n" + caret + "\nSQL DDL script loading failed.\n" + file + " has not been loaded."),
            std::string::npos)
      << result;
  EXPECT_EQ(WithoutDate(ExportDdl()), std::string(kDdlHeader) + kDdlCommit) << "the first statement was rolled back";
  // The line named is the one that holds the error, not the statement's last.
  WriteFile(Path("g.sql"), "CREATE TABLE Kept (\n  a INTEGER\n);\nCREATE TABLE T (\n  a INTEGER,\n  b NOSUCHTYPE\n);\n");
  const std::string inner = Entry(sdl_import_ddl_file, Path("g.sql"));
  EXPECT_EQ(inner.rfind("\"" + Path("g.sql") + "\" : Execution failed at line 6\n", 0), 0u) << inner;
  // A parse of a DDL file is refused.
  ctx().parse_ddl = 1;
  ctx().schema_file = Path("f.sql");
  EXPECT_EQ(sdl_run_import_ddl(), STS_KVODL_SQLERR);
  EXPECT_STREQ(sdl_message(), (file + " : Unable to parse a SQL DDL file, Not Yet Implemented.\n").c_str());
}

// A hand-written script: inheritance, a forward reference with its inverse, defaults, a
// list, a unique constraint, an index and an entry-point dictionary (index keys are never
// nullable).
const char kSampleDdl[] =
    "CREATE TABLE Party (\n"
    "  name VARCHAR(80) NOT NULL,\n"
    "  email VARCHAR(120),\n"
    "  created TIMESTAMP\n"
    ");\n"
    "CREATE TABLE Person UNDER Party (\n"
    "  age SHORT DEFAULT 0 NOT NULL,\n"
    "  scores LIST(INTEGER, 10),\n"
    "  employer REFERENCES (Organisation) CARDINALITY (0, 1) INVERSE Organisation.staff\n"
    ");\n"
    "CREATE TABLE Organisation UNDER Party (\n"
    "  budget NUMERIC(12,2) DEFAULT 1000.50 NOT NULL,\n"
    "  staff REFERENCES SET (Person) INVERSE Person.employer,\n"
    "  CONSTRAINT OrgBudget UNIQUE (budget)\n"
    ");\n"
    "CREATE INDEX PersonByAge ON Person (age ASC);\n"
    "CREATE ENTRY_POINT DICTIONARY PartyByName ON Party (name) CASE SENSITIVE;\n"
    "COMMIT;\n";

// Runs a command's main in this process as `name` with `args`; its exit code, its output
// and error streams in *out and *err.
int RunMain(int (*main_function)(int, char**), const char* name, std::vector<std::string> args, std::string* out,
            std::string* err) {
  args.insert(args.begin(), name);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = main_function(static_cast<int>(argv.size()), argv.data());
  *out = testing::internal::GetCapturedStdout();
  *err = testing::internal::GetCapturedStderr();
  return code;
}

// The script loads with its summary; the database's DDL export, run into a fresh database
// and exported again, gives the same statements. Classes come in stream order, which serves
// the newest first, and a script creates them in its own order: unrelated classes swap
// places at each round (a superclass still comes first).
TEST_F(WriterTest, ADdlScriptLoadsAndItsExportRunsAgainToTheSameSchema) {
  WriteFile(Path("sample.sql"), kSampleDdl);
  std::string out;
  std::string err;
  ASSERT_EQ(RunMain(sdl_main, "kv_sdl", {"-d", "demo@localhost", "-v", "import", "-ddl", Path("sample.sql")}, &out, &err),
            0)
      << err;
  // The constraint's index is made by its CREATE TABLE, which counts as a class.
  EXPECT_EQ(out, "SQL DDL script loading completed.\n3 classes imported\n1 index imported\n"
                 "1 Entry-Point Dictionary imported\n\"" + Path("sample.sql") + "\" has been loaded.\n\n");
  EXPECT_EQ(err, "");

  const std::string first = ExportDdl("first.sql");
  for (const char* part : {"\nCREATE TABLE Person UNDER Party (\n", "\nCREATE TABLE Organisation UNDER Party (\n",
                           "PersonByAge", "PartyByName", "OrgBudget", "1000.50"}) {
    EXPECT_NE(first.find(part), std::string::npos) << part << "\n--- in ---\n" << first;
  }
  StartFreshServer();
  const std::string loaded = Entry(sdl_import_ddl_file, Path("first.sql"));
  ASSERT_NE(loaded.find("has been loaded."), std::string::npos) << loaded << "\n--- script ---\n" << first;
  const std::string second = ExportDdl("second.sql");
  EXPECT_EQ(SortedBlocks(WithoutDate(second)), SortedBlocks(WithoutDate(first))) << second;
  EXPECT_LT(second.find("\nCREATE TABLE Party ("), second.find("\nCREATE TABLE Person UNDER Party ("));
  EXPECT_LT(second.find("\nCREATE TABLE Party ("), second.find("\nCREATE TABLE Organisation UNDER Party ("));
}

// Class names as long as the schema takes them (247 and 256 bytes), named before they
// are created and with automatic inverses, load from a script, and its export loads into
// a fresh database to the same schema.
TEST_F(WriterTest, LongClassNamesGoThroughTheDdlScriptAndBack) {
  const std::string a(247, 'a');
  const std::string b(256, 'b');
  WriteFile(Path("long.sql"), "CREATE TABLE " + a + " UNDER " + b + " (x INTEGER, r REFERENCES (" + b +
                                  ") INVERSE " + b + ".s, t REFERENCES (" + a + "));\nCREATE TABLE " + b +
                                  " (y INTEGER, s REFERENCES SET (" + a + ") INVERSE " + a + ".r);\nCOMMIT;\n");
  const std::string loaded = Entry(sdl_import_ddl_file, Path("long.sql"));
  ASSERT_NE(loaded.find("has been loaded."), std::string::npos) << loaded;
  const std::string first = ExportDdl("first.sql");
  for (const std::string& part : {"\nCREATE TABLE " + a + " UNDER " + b + " (\n", "\nCREATE TABLE " + b + " (\n"}) {
    EXPECT_NE(first.find(part), std::string::npos) << part << "\n--- in ---\n" << first;
  }
  EXPECT_EQ(first.find("__TempSch_"), std::string::npos) << first;
  StartFreshServer();
  const std::string run = Entry(sdl_import_ddl_file, Path("first.sql"));
  ASSERT_NE(run.find("has been loaded."), std::string::npos) << run << "\n--- script ---\n" << first;
  EXPECT_EQ(SortedBlocks(WithoutDate(ExportDdl("second.sql"))), SortedBlocks(WithoutDate(first)));
}

// KVODL relationships without inverse in classes whose names are as long as the schema
// takes them: their automatic inverses get the names the SQL engine gives them (fitted to
// the 256 bytes a name may have), and the schema goes out as KVODL and as DDL, and each
// back into a fresh database, to the same schema.
TEST_F(WriterTest, LongClassNamesTakeAutomaticInversesFromKvodlAndGoOutAndBack) {
  const std::string a(247, 'a');
  const std::string b(256, 'b');
  const std::string schema = "interface " + b + " : persistent { attribute Long y; };\ninterface " + a + " : " + b +
                             " : persistent {\n  attribute Long x;\n  relationship " + b + " t;\n  relationship Set<" +
                             a + "> u;\n};\n";
  // The inverses' names, as SQL makes them: both are longer than a name may be.
  const std::vector<std::string> inverses = {KvFitSchemaName("Inverse_of_t_from_" + a),
                                             KvFitSchemaName("Inverse_of_u_from_" + a)};
  const auto named = [&inverses] {
    std::vector<bool> found;
    KvContext* ctx = nullptr;
    EXPECT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS);
    for (const std::string& name : inverses) {
      KvOid relationship = 0;
      found.push_back(KvCtxGetRelationship(ctx, &relationship, name.c_str()) == STS_KORVANE_SUCCESS);
    }
    KvCtxAbortTransaction(ctx);
    KvCtxDisconnectDatabase(ctx);
    KvCtxFreeContext(ctx);
    return found;
  };
  const std::vector<bool> both = {true, true};
  const std::string loaded = LoadText(schema);
  ASSERT_NE(loaded.find("has been loaded."), std::string::npos) << loaded << Errors();
  EXPECT_EQ(named(), both);
  const std::string odl = ExportOdl("first.odl");
  const std::string ddl = ExportDdl("first.sql");
  for (const std::string& part : {"\ninterface " + a + " : " + b + " : persistent {\n", "\ninterface " + b + " : persistent {\n",
                                  "  relationship " + b + " t", "  relationship Set<" + a + "> u;\n"}) {
    EXPECT_NE(odl.find(part), std::string::npos) << part << "\n--- in ---\n" << odl;
  }
  for (const std::string& part : {"\nCREATE TABLE " + a + " UNDER " + b + " (\n", "\nCREATE TABLE " + b + " (\n"}) {
    EXPECT_NE(ddl.find(part), std::string::npos) << part << "\n--- in ---\n" << ddl;
  }
  for (const std::string* text : {&odl, &ddl}) EXPECT_EQ(text->find("Inverse_of"), std::string::npos) << *text;

  StartFreshServer();
  ASSERT_NE(Load(Path("first.odl")).find("has been loaded."), std::string::npos) << Errors();
  EXPECT_EQ(named(), both);
  EXPECT_EQ(WithoutDate(ExportOdl("second.odl")), WithoutDate(odl));
  StartFreshServer();
  const std::string run = Entry(sdl_import_ddl_file, Path("first.sql"));
  ASSERT_NE(run.find("has been loaded."), std::string::npos) << run << "\n--- script ---\n" << ddl;
  EXPECT_EQ(named(), both);
  EXPECT_EQ(SortedBlocks(WithoutDate(ExportDdl("second.sql"))), SortedBlocks(WithoutDate(ddl)));
}

// An attribute of every type the languages declare, each with a default where KVODL has
// one: the ends of the integer ranges, reals that six decimals would change, quotes and
// backslashes, a control character, sizes, encodings, lists and a type list. The arrays
// come apart: SQL declares none.
const char kEveryTypeSchema[] =
    "interface Every : persistent {\n"
    "  attribute Any any1;\n"
    "  attribute Boolean b = TRUE;\n"
    "  attribute List<Boolean> bl = List<Boolean>{ TRUE, FALSE };\n"
    "  attribute Char c = '\\'';\n"
    "  attribute Char c2 = '\\x1';\n"
    "  attribute Octet o = Octet(255);\n"
    "  attribute Short s = Short(-32768);\n"
    "  attribute List<Short> sl = List<Short>{ 32767, -2 };\n"
    "  attribute Integer i = -2147483648;\n"
    "  attribute List<Integer, 4> il = List<Integer>{ 1, 2147483647 };\n"
    "  attribute Long l = Long(-9223372036854775807);\n"
    "  attribute List<Long> ll = List<Long>{ 9223372036854775807 };\n"
    "  attribute Float f = Float(3.4028235e+38);\n"
    "  attribute List<Float> fl = List<Float>{ 0.1, 1.5e-30 };\n"
    "  attribute Double d = Double(1.5e-300);\n"
    "  attribute Double third = Double(0.3333333333333333);\n"
    "  attribute List<Double> dl = List<Double>{ 1.0e300, -0.0 };\n"
    "  attribute String str = \"it's \\\"q\\\" \\\\ <&>\";\n"
    "  attribute String<20> sized = \"x\";\n"
    "  attribute String<20> UTF8 u8 = UTF8(\"caf\xc3\xa9\");\n"
    "  attribute String<20> UTF16 u16;\n"
    "  attribute String Nullable nstr;\n"
    "  attribute List<String> strl = List<String>{ \"a\", \"b,c\" };\n"
    "  attribute List<String<8>, 3> strl2;\n"
    "  attribute Text<5000> t;\n"
    "  attribute Text<100> UTF16 tw;\n"
    "  attribute Text tdef = Text(\"body\");\n"
    "  attribute Date dt = Date(\"1970-01-01\");\n"
    "  attribute List<Date> dtl = List<Date>{ Date(\"0001-01-01\"), Date(\"8163-12-31\") };\n"
    "  attribute Timestamp ts = Timestamp(\"2001-01-01 12:30:00.000001\");\n"
    "  attribute List<Timestamp> tsl = List<Timestamp>{ Timestamp(\"8163-12-31 23:59:59.999999\") };\n"
    "  attribute Interval iv = Interval(\"-1 02:00:00\");\n"
    "  attribute List<Interval> ivl = List<Interval>{ Interval(\"3 00:00:00\") };\n"
    "  attribute Numeric(19,4) n = 12345.6789N;\n"
    "  attribute Numeric(18,16) n2 = 1.5N;\n"
    "  attribute List<Numeric(12,2)> nl = List<Numeric>{ 1.50N, 2.25N };\n"
    "  attribute Bytes<16> by;\n"
    "  attribute Image<65536> img;\n"
    "  attribute Audio au;\n"
    "  attribute Video vi;\n"
    "  attribute {Integer, NULL} rank;\n";
const char kEveryTypeArrays[] =
    "  attribute Array<Short, 2> sa = Array<Short>{ 3, 4 };\n"
    "  attribute Array<Integer, 3> ia = Array<Integer>{ 0, 0, 0 };\n"
    "  attribute Array<Float, 2> fa = Array<Float>{ 0.5, 0.25 };\n"
    "  attribute Array<Double, 2> da = Array<Double>{ 0.1, 0.2 };\n"
    "  attribute Array<String, 2> stra = Array<String>{ \"x\", \"y\" };\n"
    "  attribute Array<Octet, 4> ba = Array<Octet>{ 1, 2, 3, 4 };\n";

// A schema export imported into a fresh database exports again to the same text, in
// either language; the SQL script and the KVODL file of one schema load the same schema;
// arrays, which SQL cannot declare, stop the script's export and leave its file as it was.
TEST_F(WriterTest, EveryAttributeTypeComesBackThroughBothLanguages) {
  ASSERT_NE(LoadText(std::string(kEveryTypeSchema) + kEveryTypeArrays + "};\n").find("has been loaded."),
            std::string::npos)
      << Errors();
  const std::string odl = ExportOdl("every.odl");
  for (const char* form : {"Double(1.5e-300)", "Double(0.3333333333333333)", "List<Double>{ 1e+300, -0.0 }",
                           "Float(3.4028235e+38)", "List<Float>{ 0.1, 1.5e-30 }", "Array<Double>{ 0.1, 0.2 }",
                           "attribute Text<5000> t;"}) {
    EXPECT_NE(odl.find(form), std::string::npos) << form << "\n--- in ---\n" << odl;
  }
  WriteFile(Path("every.sql"), "-- kept\n");
  const std::string refused = Entry(sdl_export_ddl_file, Path("every.sql"));
  EXPECT_NE(refused.find("\nAttribute 'sa' in class 'Every' is an array (KV_SHORT_ARRAY), which SQL DDL cannot declare: "
                         "export the schema as KVODL\nSQL DDL script generation failed.\n"),
            std::string::npos)
      << refused;
  EXPECT_EQ(ReadFile(Path("every.sql")), "-- kept\n");
  StartFreshServer();
  ASSERT_NE(Load(Path("every.odl")).find("has been loaded."), std::string::npos) << Errors();
  EXPECT_EQ(WithoutDate(ExportOdl("again.odl")), WithoutDate(odl));

  StartFreshServer();
  ASSERT_NE(LoadText(std::string(kEveryTypeSchema) + "};\n").find("has been loaded."), std::string::npos) << Errors();
  const std::string loaded_odl = ExportOdl("direct.odl");
  const std::string ddl = ExportDdl("first.sql");
  for (const char* form : {"  d DOUBLE DEFAULT 1.5e-300 NOT NULL,\n", "  t TEXT(5000) NOT NULL,\n",
                           "  tw TEXT(100) CHARACTER SET UTF16 NOT NULL,\n",
                           "  nl LIST(NUMERIC(12,2)) DEFAULT LIST(NUMERIC)( 1.50, 2.25) NOT NULL,\n"}) {
    EXPECT_NE(ddl.find(form), std::string::npos) << form << "\n--- in ---\n" << ddl;
  }
  StartFreshServer();
  const std::string run = Entry(sdl_import_ddl_file, Path("first.sql"));
  ASSERT_NE(run.find("has been loaded."), std::string::npos) << run << "\n--- script ---\n" << ddl;
  EXPECT_EQ(WithoutDate(ExportDdl("second.sql")), WithoutDate(ddl));
  EXPECT_EQ(WithoutDate(ExportOdl("through.odl")), WithoutDate(loaded_odl));
}

// An ODL export is parsed before the file takes its name: one that does not read back
// (here: a preprocessor that fails) leaves a file there as it was, with the parse's exit
// status.
TEST_F(WriterTest, AnOdlExportThatDoesNotReadBackLeavesTheFileAsItWas) {
  ASSERT_NE(LoadText("interface P : persistent { attribute Long a; };\n").find("has been loaded."), std::string::npos);
  WriteFile(Path("kept.odl"), "// kept\n");
  kvtest::ScopedEnvironment env;
  env.Set("KORVANE_CPP", "false");
  std::string out;
  std::string err;
  EXPECT_EQ(RunMain(sdl_main, "kv_sdl", {"-d", "demo@localhost", "export", "-odl", Path("kept.odl")}, &out, &err), 44);
  EXPECT_NE(err.find("Unable to preprocess the ODL file"), std::string::npos) << err;
  EXPECT_NE(err.find("\nODL class definition parsing failed.\n\"" + Path("kept.odl") + "\" has not been created.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(ReadFile(Path("kept.odl")), "// kept\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind("kept.odl.", 0), std::string::npos) << "left " << entry.path();
  }
}

// The export and script entries against a database nobody serves: each returns its failure
// text with the client's error and leaves no connection.
TEST_F(WriterTest, FailingEntriesReturnTheirTexts) {
  WriteFile(Path("s.sql"), "CREATE TABLE T (\n  a INTEGER\n);\n");
  const struct {
    char* (*entry)(const char*, const char*, const char*, const char*, const char*);
    const char* file;
    const char* head;  // after the quoted file name
    const char* tail;  // before the quoted file name at the end
    const char* end;
  } cases[] = {
      {sdl_export_odl_file, "x.odl", " : Korvane Error\nKORVANE-", "\nODL class definition generation failed.\n",
       " has not been created."},
      {sdl_export_ddl_file, "x.sql", " : Korvane Error\nKORVANE-", "\nSQL DDL script generation failed.\n",
       " has not been created."},
      // The error file's line first, naming the script as the command does.
      {sdl_import_ddl_file, "s.sql", ": Korvane Error\nKORVANE-", "\nSQL DDL script loading failed.\n",
       " has not been loaded."},
  };
  for (const auto& c : cases) {
    const std::string quoted = "\"" + Path(c.file) + "\"";
    char* text = c.entry("localhost", "nosuchdb", nullptr, nullptr, Path(c.file).c_str());
    ASSERT_NE(text, nullptr) << c.file;
    const std::string result = text;
    free(text);
    EXPECT_EQ(result.rfind(quoted + c.head, 0), 0u) << result;
    EXPECT_NE(result.find(c.tail + quoted + c.end), std::string::npos) << result;
    EXPECT_EQ(KvCurrentConnection(), 0) << c.file;
  }
}

// An export that cannot write its whole file (here: a file-size limit of 1 KB) fails and
// leaves the file it would have replaced as it was.
TEST_F(WriterTest, AnExportThatCannotBeCompletedLeavesTheFileAsItWas) {
  ASSERT_NE(Load(Library()).find("has been loaded."), std::string::npos);
  const std::string kept = "// the schema as it was\n";
  for (const char* name : {"kept.odl", "kept.sql"}) WriteFile(Path(name), kept);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string odl = Entry(sdl_export_odl_file, Path("kept.odl"));
  const std::string ddl = Entry(sdl_export_ddl_file, Path("kept.sql"));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_NE(odl.find("has not been created."), std::string::npos) << odl;
  EXPECT_NE(ddl.find("has not been created."), std::string::npos) << ddl;
  for (const char* name : {"kept.odl", "kept.sql"}) EXPECT_EQ(ReadFile(Path(name)), kept) << name;
}

// A statement far longer than a line or any former fixed buffer runs, and a failing one is
// reported whole.
TEST_F(WriterTest, LongScriptStatementsRunAndFailWhole) {
  std::string padding;
  for (int i = 0; i < 400; ++i) padding += "-- " + std::string(97, 'p') + "\n";
  WriteFile(Path("long.sql"), "CREATE TABLE Wide (\n" + padding + "  a INTEGER\n);\nCOMMIT;\n");
  EXPECT_EQ(Entry(sdl_import_ddl_file, Path("long.sql")),
            "SQL DDL script loading completed.\n1 class imported\n\"" + Path("long.sql") + "\" has been loaded.\n");
  const std::string bad = "CREATE TABLE Bad (\n" + padding + "  a INTEGER\n) WRONG;\n";
  WriteFile(Path("bad.sql"), bad);
  const std::string failure = Entry(sdl_import_ddl_file, Path("bad.sql"));
  EXPECT_NE(failure.find("\" : Execution failed at line 403\n"), std::string::npos) << failure.substr(0, 400);
  EXPECT_NE(failure.find("\n" + bad), std::string::npos) << failure.size();
  // A line longer than the line reader's buffer still counts as one line.
  const std::string wide_line = "CREATE TABLE Bad (\n-- " + std::string(20000, 'w') + "\n  a INTEGER\n) WRONG;\n";
  WriteFile(Path("wide.sql"), "\n" + wide_line);
  const std::string wide = Entry(sdl_import_ddl_file, Path("wide.sql"));
  EXPECT_NE(wide.find("\" : Execution failed at line 5\n"), std::string::npos) << wide.substr(0, 400);
  EXPECT_NE(wide.find("\n" + wide_line), std::string::npos) << wide.size();
}

// Method sources with quotes and backslashes, one calling a method written after it: the
// KVODL export loads again and the DDL export runs again, and the methods still run.
TEST_F(WriterTest, MethodSourcesAreWrittenBackAndRunAgain) {
  const std::string tag = "CREATE STATIC METHOD tag() RETURNS VARCHAR(40) FOR P BEGIN RETURN 'say \"hi\" \\ ok'; END";
  const std::string outer =
      "CREATE STATIC METHOD outer(v INTEGER) RETURNS INTEGER FOR P BEGIN RETURN P::inner(v) * 10; END";
  const std::string inner = "CREATE STATIC METHOD inner(v INTEGER) RETURNS INTEGER FOR P BEGIN RETURN v + 1; END";
  const std::string loaded = LoadText(
      "interface P : persistent {\n  attribute Long a;\n  kv_index PByA criteria {a KV_ASCEND};\n"
      "  kv_method \"CREATE STATIC METHOD tag() RETURNS VARCHAR(40) FOR P BEGIN RETURN 'say \\\"hi\\\" \\\\ ok'; END\";\n"
      "  kv_method \"" + outer + "\";\n  kv_method \"" + inner + "\";\n};\n");
  ASSERT_NE(loaded.find("3 methods imported"), std::string::npos) << loaded << Errors();
  auto expect_methods_run = [](const char* where) {
    const MethodCall text = Call("CALL P::tag()");
    EXPECT_EQ(text.status, STS_KORVANE_SUCCESS) << where << ": " << text.error;
    EXPECT_EQ(text.value, "say \"hi\" \\ ok") << where;
    const MethodCall number = Call("CALL P::outer(1)");
    EXPECT_EQ(number.status, STS_KORVANE_SUCCESS) << where << ": " << number.error;
    EXPECT_EQ(number.value, "20") << where;
  };
  expect_methods_run("loaded");

  std::string summary;
  const std::string odl = ExportOdl("methods.odl", &summary);
  EXPECT_NE(summary.find("\n3 methods exported\n"), std::string::npos) << summary;
  EXPECT_NE(odl.find("  kv_method \"CREATE STATIC METHOD tag() RETURNS VARCHAR(40) FOR P BEGIN RETURN "
                     "'say \\\"hi\\\" \\\\ ok'; END\";\n"),
            std::string::npos)
      << odl;
  const std::string sql = ExportDdl("methods.sql");
  for (const std::string& source : {tag, outer, inner}) {
    EXPECT_NE(sql.find("\n" + source + ";\n"), std::string::npos) << source << "\n--- in ---\n" << sql;
  }
  EXPECT_NE(sql.find("-- Compile the Methods\n--\nCOMPILE ALL;\n\n\n--\n-- Commit the Application Schema Updates\n"),
            std::string::npos)
      << sql;

  StartFreshServer();
  const std::string reloaded = Load(Path("methods.odl"));
  ASSERT_NE(reloaded.find("has been loaded."), std::string::npos) << reloaded << "\n--- file ---\n" << odl;
  expect_methods_run("KVODL export loaded");
  EXPECT_EQ(WithoutDate(ExportOdl("again.odl")), WithoutDate(odl));

  StartFreshServer();
  const std::string run = Entry(sdl_import_ddl_file, Path("methods.sql"));
  ASSERT_EQ(run, "SQL DDL script loading completed.\n1 class imported\n3 methods imported\n1 index imported\n\"" +
                     Path("methods.sql") + "\" has been loaded.\n")
      << "\n--- script ---\n" << sql;
  expect_methods_run("DDL export run");
}

// Runs kv_odl's main in this process; its exit code, its error stream in *err.
int Odl(const std::vector<std::string>& args, std::string* err) {
  std::string out;
  return RunMain(odl_main, "kv_odl", args, &out, err);
}

TEST_F(WriterTest, KvOdlLoadsExportsAndGenerates) {
  std::string err;
  EXPECT_EQ(Odl({}, &err), 20);
  EXPECT_EQ(err.rfind("\nUsage: \n  kv_odl [[-i] -d <database>[@host] [-u <user> | -pw]] [-cxx] [-java [-p package]] "
                      "[-eiffel] [-odl] <odl_file>\n\n\t<odl_file>               : a file containing",
                      0),
            0u)
      << err;
  EXPECT_EQ(err.substr(err.size() - 28), "  password will be asked.\n\n\n") << err;
  EXPECT_EQ(Odl({"-odl", Path("f.odl")}, &err), 20) << "-odl needs -d";
  EXPECT_EQ(Odl({"-d"}, &err), 20);
  EXPECT_EQ(Odl({Path("absent.odl")}, &err), 20);
  EXPECT_EQ(err, "\nError: File " + Path("absent.odl") + " does not exist.\n\n");

  // A load; a file with a warning loads only with -i.
  EXPECT_EQ(Odl({"-d", "demo@localhost", Library()}, &err), 0) << err;
  const std::string warn = std::string(KVODL_EXAMPLES_DIR) + "/warn.odl";
  EXPECT_EQ(Odl({"-d", "demo@localhost", warn}, &err), 44);
  EXPECT_EQ(Odl({"-i", "-d", "demo@localhost", warn}, &err), 0) << err;

  // Exports: the KVODL file is written and parsed again, then stubs are made from it.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const int exported = Odl({"-d", "demo@localhost", "-odl", "-cxx", "f.odl"}, &err);
  std::filesystem::current_path(previous);
  ASSERT_EQ(exported, 0) << err;
  EXPECT_NE(ReadFile(Path("f.odl")).find("\ninterface Person : Party : persistent {\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(Path("Person.h")));
  EXPECT_TRUE(std::filesystem::exists(Path("Holder.h")));
  // SQL declares no arrays (Person.rgb): no script is written.
  EXPECT_EQ(Odl({"-d", "demo@localhost", "-ddl", Path("f.sql")}, &err), 60) << err;
  EXPECT_NE(err.find("Attribute 'rgb' in class 'Person' is an array (KV_INTEGER_ARRAY), which SQL DDL cannot declare"),
            std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(Path("f.sql")));
  // A failure prints the message and two line ends.
  EXPECT_EQ(Odl({"-d", "nosuchdb@localhost", "-ddl", Path("g.sql")}, &err), 60);
  EXPECT_EQ(err.substr(err.size() - 2), "\n\n");
  EXPECT_NE(err.find("KORVANE-"), std::string::npos) << err;
}

TEST_F(WriterTest, MetaSchemaExtension) {
  // An attribute added to a meta class without Nullable has no value on the schema
  // objects that exist already: the server refuses the load, which changes nothing.
  const std::string refused =
      LoadText("interface KvClass : persistent { attribute String<200> comment; };\n"
               "interface Note : persistent { kv_property comment = \"user notes\"; attribute Text body; };\n");
  EXPECT_NE(refused.find("KORVANE-E-NONULLVALUE, "), std::string::npos) << refused;
  EXPECT_NE(refused.find("comment"), std::string::npos) << refused;
  EXPECT_NE(refused.find("has not been loaded."), std::string::npos) << refused;
  const std::string loaded = LoadText(
      "interface KvClass : persistent { attribute String<200> Nullable comment; };\n"
      "interface Note : persistent { kv_property comment = \"user notes\"; attribute Text body; };\n");
  ASSERT_NE(loaded.find("has been loaded."), std::string::npos) << loaded;
  const std::string odl = ExportOdl();
  EXPECT_NE(odl.find("\n\n// Meta-Schema Extension\n//----------------------\n\ninterface KvClass : persistent {\n"
                     "  attribute String<200> Nullable comment;\n};\n"),
            std::string::npos)
      << odl;
  EXPECT_NE(odl.find("\ninterface Note : persistent {\n  attribute Text body;\n  kv_property comment = \"user notes\";\n"
                     "};\n"),
            std::string::npos)
      << odl;
  const std::string ddl = ExportDdl();
  EXPECT_NE(ddl.find("\n\n--\n-- Meta-Schema Extension\n--\n\nCREATE TABLE KvClass (\n  comment VARCHAR(200)\n\n);\n"),
            std::string::npos)
      << ddl;
  EXPECT_NE(ddl.find("  body TEXT NOT NULL\n  kv_property comment DEFAULT 'user notes';\n"), std::string::npos) << ddl;
  StartFreshServer();
  ASSERT_NE(Load(Path("out.odl")).find("has been loaded."), std::string::npos);
  EXPECT_EQ(WithoutDate(ExportOdl("again.odl")), WithoutDate(odl));
}

}  // namespace
}  // namespace kvschema_test
