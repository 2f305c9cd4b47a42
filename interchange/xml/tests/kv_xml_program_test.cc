// kv_xml as users run it against the development server: the usage text, the messages and
// exit statuses of each outcome, the counts of -v, export to standard output, -dtd and
// the export by statement.

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "live_import_fixture.h"
#include "program_runner.h"

#if defined(KVS_PROGRAM_PATH) && defined(KV_XML_PROGRAM_PATH)

namespace {

using kvxmltest::Document;
using kvxmltest::kPersonnelKeys;
using kvxmltest::RunProgram;
using kvxmltest::WriteFile;

// The tests start the program by this path, and Usage() repeats the same string in both summary
// lines, so the two must stay one constant for the exact comparison to hold.
const std::string kProgram = KV_XML_PROGRAM_PATH;

// GoogleTest builds a new fixture for each test, so each has a server and database of its own and
// counts such as Instances() begin at zero. The fixture's connection_ and the program are two
// separate clients: what a test creates must be committed before Run, and what the program did is
// read back through connection_ after it has exited.
class KvXmlProgramTest : public kvxmltest::LiveImportTest {
 protected:
  std::string Path(const std::string& name) const { return server_.home() + "/" + name; }
  // Takes the <database>@<host> form of the usage text, with the host spelled out.
  std::string Database() const { return server_.database() + "@localhost"; }
  // Each element of args reaches the program as one argument, with no shell between, so spaces,
  // quotes and <> need no escaping. The input argument names the file to serve as standard input;
  // it is not the text itself.
  kvxmltest::ProgramRun Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunProgram(kProgram, args, input);
  }
};

// A document without its generation date, the one line two exports of the same objects
// differ by.
std::string WithoutDate(std::string text) {
  // Cuts from the comment's start up to the line break, which stays, so both sides of a comparison
  // keep the same number of lines. If no line break follows, the subtraction gives a huge count
  // and erase stops at the end of the text. A text without the comment comes back unchanged.
  const size_t date = text.find("<!-- Generation date: ");
  return date == std::string::npos ? text : text.erase(date, text.find('\n', date) - date);
}

// The expected text is compared byte for byte, so its spacing counts, including the space that
// ends each summary line and the tabs in the description of -full.
std::string Usage() {
  const std::string summary = "    " + kProgram + " [-v] -d <database>[@<host>] [-u <user> | -pw] \n";
  return "kv_xml: Error: Invalid arguments\n"
         "USAGE:\n"
         "  IMPORT:\n" +
         summary +
         "           [-update] [-commit <n>] {<xml_file> | -in }\n"
         "\n"
         "  EXPORT:\n" +
         summary +
         "           -xml {<xml_file> | -out} [-foid] {-full | -sql <stmt> | -oid <oid>...}\n"
         "\n"
         "   <xml_file>               : A file containing the XML data.\n"
         "                              The -xml option allows to generate this file\n"
         "                              containing XML data extracted from the database.\n"
         "                              Arguments appearing within {} indicate that one\n"
         "                              of the arguments must be specified.\n"
         "   -in                      : Reads the XML data from standard input.\n"
         "   -out                     : Writes the XML data into standard output.\n"
         "   -d <database>[@<host>]   : Specifies the database to import or export\n"
         "                              the XML data.\n"
         "   -update                  : When specified with KvPrimaryKey attribute,\n"
         "                              values of existing objects are updated.\n"
         "   -commit <n>              : Commits transaction for every <n> objects parsed.\n"
         "   -v                       : Reports the number of objects imported/exported.\n"
         "   -xml                     : Exports objects specified either by a SQL\n"
         "                              statement <stmt> or by <oid>s into <xml_file>\n"
         "                              out of <database>@<host>\n"
         "   -full                    : Exports all non-schema data into a single\n"
         "\t\t\t      XML file.\n"
         "   -sql <stmt>              : Specifies objects to be exported using a SQL\n"
         "                              statement <stmt>.\n"
         "   -oid <oid>               : Specifies OIDs of objects exported. Both\n"
         "                              decimal and hexadecimal oid are accepted.\n"
         "   -foid                    : Exports data in a format with OIDs in the\n"
         "                              xml tags to enable Primary Key recovery.\n"
         "                              (The -full option always exports in this format)\n"
         "   -u <user> | -pw          : Allows the user to connect with a specific\n"
         "                              username/password.\n"
         "                              - if none of these options is used, it will\n"
         "                                be assumed that the current system user\n"
         "                                is known from the database, and does not\n"
         "                                require a password.\n"
         "                              - if the '-u' option is used, KORVANE\n"
         "                                <user> is used for user name, and a\n"
         "                                password will be asked.\n"
         "                              - if the '-pw' option is used, it will\n"
         "                                be assumed that the current system user\n"
         "                                is known from the database, but a\n"
         "                                password will be asked.\n"
         "\n\n";
}

// Exit status 4 covers bad arguments here, and in the later tests failed exports and failed type
// checks as well. A failed import gives 3, and so does an input file that does not exist.
TEST_F(KvXmlProgramTest, ArgumentErrorsPrintTheUsageAndExitWith4) {
  const std::string usage = Usage();
  // Checks the expected text itself first, so that a line lost while editing Usage() shows up here
  // and not as a difference in the program's output.
  ASSERT_EQ(std::count(usage.begin(), usage.end(), '\n'), 50);  // 48 lines, then two empty ones
  // In order: no arguments, a database with nothing to do, a commit interval of zero, an option
  // after the file name, and an unknown option. Four of the five name no database either, yet they
  // expect the plain usage text, so these errors take precedence over the missing database
  // reported below.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"-d", Database()}, {"-commit", "0", "f.xml"}, {"f.xml", "-v"}, {"-bogus"}}) {
    const kvxmltest::ProgramRun run = Run(args);
    EXPECT_EQ(run.status, 4) << args.size();
    EXPECT_EQ(run.err, usage);
    // Diagnostics belong on standard error. Standard output is kept for the document that -out
    // writes, which a message would spoil.
    EXPECT_EQ(run.out, "");
  }
  // These arguments parse, but the combination is incomplete. The specific message comes first and
  // the whole usage text follows, including its own "Invalid arguments" line.
  const kvxmltest::ProgramRun no_database = Run({"-in"});
  EXPECT_EQ(no_database.status, 4);
  EXPECT_EQ(no_database.err, "kv_xml: Error: You need to specify a database for either Import or Export.\n" + usage);
  const kvxmltest::ProgramRun no_selection = Run({"-d", Database(), "-xml", "-out"});
  EXPECT_EQ(no_selection.status, 4);
  EXPECT_EQ(no_selection.err,
            "kv_xml: Error: You need to use either a SQL statement or OID to specify objects to be exported, or "
            "use full export.\n" + usage);
  // The arguments are valid and the file is what fails, so the status is 3 and no usage text is
  // printed.
  const kvxmltest::ProgramRun missing = Run({"-d", Database(), Path("absent.xml")});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.err, "\nError: File " + Path("absent.xml") + " does not exist.\n\n");
}

TEST_F(KvXmlProgramTest, ImportExitStatusesAndCounts) {
  const std::string path = Path("staff.xml");
  // The department stands before the employee that refers to it. The nested Department element
  // carries only the key value, and the primary key named in kPersonnelKeys lets the import match
  // it to the department already made.
  WriteFile(path, Document(kPersonnelKeys,
                           "<Department><name>R&amp;D</name></Department>\n"
                           "<Employee><login>ann</login><Department KvRelationship=\"dept\"><name>R&amp;D</name>"
                           "</Department></Employee>\n"));
  // With -commit 1 the two objects fall into separate batches, so the employee's reference has to
  // find a department that is already committed. The nested element is not a top-level object,
  // hence a count of 2 and not 3.
  kvxmltest::ProgramRun run = Run({"-v", "-d", Database(), "-commit", "1", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Number of top-level objects read from xml: 2\nNumber of top-level objects newly created: 2\n");
  // Everything exists already: fewer created than read.
  run = Run({"-d", Database(), path});
  // Two objects are read and none created, which gives status 1: a result distinct from success,
  // though not a failure. Without -v nothing is printed, so the status alone tells the caller.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  // Neither the nested reference nor the second import made a duplicate of the department.
  EXPECT_EQ(Instances("Department"), 1u);

  const std::string broken = Path("broken.xml");
  WriteFile(broken, Document(kPersonnelKeys, "<Employee><login>bob</Login></Employee>\n"));
  run = Run({"-d", Database(), broken});
  EXPECT_EQ(run.status, 3);
  // The mismatch is reported twice: once as a line of its own ending in a full stop, then inside
  // the import's failure text with the code and the line number.
  EXPECT_EQ(run.err,
            "start tag <login> and end tag </Login> does not match.\n"
            "\nError in Importing an XML Document: \nKVXML-E-INVALXML, Invalid XML document: Parsing error around "
            "line 4: start tag <login> and end tag </Login> does not match\n\n");
}

// Documents as people write them: declared encodings, byte-order marks, NUL bytes and
// characters, stray markup. Each is stored whole, converted to UTF-8, or refused with the
// place and the element named; what kv_xml says is what the database holds afterwards.
TEST_F(KvXmlProgramTest, DocumentsAsPeopleWriteThemAreStoredWholeOrRefused) {
  // The cases share one database, and login serves as file name, dictionary key and trace label at
  // once, so it has to be unique among them.
  struct Case {
    const char* login;
    std::string document;  // the bytes of the file
    std::string stored;    // the employee's full name afterwards; empty: no such employee
    std::string said;      // the end of what kv_xml prints after the failure's heading; empty: success
  };
  auto employee = [](const char* login, const std::string& full_name) {
    return std::string("<Employee><login>") + login + "</login>\n<fullName>" + full_name + "</fullName></Employee>\n";
  };
  // Writes the byte-order mark FF FE, then each ASCII character followed by a zero byte. '@'
  // stands in for U+00E9 and becomes E9 00, so "Ren@e" arrives as the same name as renee below.
  // The explicit lengths are needed because a plain C string would end at the zero byte.
  auto utf16le = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
      out += c == '@' ? std::string("\xE9\x00", 2) : std::string(1, c) + std::string(1, '\0');
    }
    return out;
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"";
  // The literal is split because a hexadecimal escape takes every hex digit that follows: the
  // final e would otherwise become part of \xA9. The same split appears in the table.
  const std::string renee = "Ren\xC3\xA9" "e";
  const std::string heading = "\nError in Importing an XML Document: \n";
  const std::string invalid = "KVXML-E-INVALXML, Invalid XML document: Parsing error around line ";
  // The pairs matter more than the single rows. Byte E9 becomes C3 A9 under ISO-8859-1, is refused
  // under a declared UTF-8, and is stored unchanged when nothing is declared. Byte 80 under
  // windows-1252 is the euro sign, E2 82 AC. NUL is tried as a raw byte, as a character reference,
  // as the middle byte of 61 00 62 and as the middle unit of 4100 0000 4200, since each form takes
  // its own way into a value.
  const Case cases[] = {
      {"latin1", decl + "ISO-8859-1\"?>\n" + employee("latin1", "Ren\xE9" "e"), renee, ""},
      {"cp1252", decl + "windows-1252\"?>\n" + employee("cp1252", "5 \x80"), "5 \xE2\x82\xAC", ""},
      {"mark", "\xEF\xBB\xBF" + employee("mark", renee), renee, ""},
      {"markdecl", "\xEF\xBB\xBF" + decl + "UTF-8\"?>\n" + employee("markdecl", renee), renee, ""},
      {"utf16", utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + employee("utf16", "Ren@e")), renee, ""},
      {"undeclared", employee("undeclared", "Ren\xE9" "e"), "Ren\xE9" "e", ""},
      {"unknown", decl + "X-MADE-UP\"?>\n" + employee("unknown", "x"), "",
       invalid + "1: the document declares the encoding \"X-MADE-UP\", which the reader does not know\n\n"},
      {"notutf8", decl + "UTF-8\"?>\n" + employee("notutf8", "Ren\xE9" "e"), "",
       invalid + "3: byte 0xE9 is not UTF-8, which the document declares, in element <fullName>\n\n"},
      {"conflict", "\xEF\xBB\xBF" + decl + "ISO-8859-1\"?>\n" + employee("conflict", "x"), "",
       invalid + "1: the document begins with a UTF-8 byte-order mark but declares the encoding \"ISO-8859-1\"\n\n"},
      {"nulbyte", employee("nulbyte", std::string("a\0b", 3)), "",
       invalid + "2: a NUL character, which XML 1.0 does not allow, in element <fullName>\n\n"},
      {"nulref", employee("nulref", "a&#0;b"), "",
       invalid + "2: character reference &#0; names no XML 1.0 character in element <fullName>\n\n"},
      {"bellref", employee("bellref", "a&#7;b"), "",
       invalid + "2: character reference &#7; names no XML 1.0 character in element <fullName>\n\n"},
      {"nulbytes", "<Employee><login>nulbytes</login><fullName CharEncoding=\"BYTES\">610062</fullName></Employee>", "",
       "value=610062; A text cannot hold a NUL character (attribute fullName)\n\n"},
      {"nulunits", "<Employee><login>nulunits</login><uname CharEncoding=\"UTF16\">410000004200</uname></Employee>", "",
       "value=410000004200; A text cannot hold a NUL character (attribute uname)\n\n"},
      {"ampersand", employee("ampersand", "AT&T"), "", invalid + "2: unexpected '&'\n\n"},
      {"less", employee("less", "a < b"), "", invalid + "2: unexpected '<'\n\n"},
      {"entities", employee("entities", "AT&amp;T &lt;3 &#xe9;"), "AT&T <3 \xC3\xA9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    const std::string path = Path(std::string(c.login) + ".xml");
    // Binary mode keeps the bytes exactly as listed. The temporary stream is closed at the end of
    // this statement, so the file is complete before the program opens it.
    std::ofstream(path, std::ios::binary) << c.document;
    const kvxmltest::ProgramRun run = Run({"-d", Database(), path});
    // The lookup runs whatever the outcome, so a refused document is judged by the database as
    // well as by its message.
    const std::vector<KvOid> found = Find("EmpByLogin", "Employee", c.login);
    if (c.said.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      // Has to be fatal: found[0] below would read past the end of an empty vector.
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(Text(found[0], "fullName"), c.stored);
      continue;
    }
    EXPECT_EQ(run.status, 3);
    // rfind with position 0 can match only at the start, which makes this a prefix test. Together
    // with the suffix test below it leaves the text between heading and ending unchecked.
    EXPECT_EQ(run.err.rfind(heading, 0), 0u) << run.err;
    EXPECT_THAT(run.err, testing::EndsWith(c.said));
    EXPECT_TRUE(found.empty());
  }
}

// A document without objects (an empty or blank file, as an export of no rows leaves it,
// or a prolog alone) imports nothing with exit status 0, and says so.
TEST_F(KvXmlProgramTest, ADocumentWithoutObjectsSaysNothingWasImported) {
  const std::string path = Path("empty.xml");
  for (const std::string text : {"", " \n\t\n", "<?xml version=\"1.0\"?>\n"}) {
    // Each round overwrites the same file. The warning appears without -v, because status 0 alone
    // would look like a successful import.
    WriteFile(path, text);
    const kvxmltest::ProgramRun run = Run({"-d", Database(), path});
    EXPECT_EQ(run.status, 0) << text;
    EXPECT_EQ(run.err, "kv_xml: Warning: " + path + " holds no object: nothing was imported\n") << text;
  }
  // The file still holds the last text of the loop, the prolog alone, and now arrives through
  // standard input. The warning therefore names the standard input in place of a path.
  const kvxmltest::ProgramRun piped = Run({"-d", Database(), "-in"}, path);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "kv_xml: Warning: the standard input holds no object: nothing was imported\n");
}

// kv_xml imports with the commit checks off, for objects made for a reference that wait
// for their own element; the objects whose elements a batch wrote are checked before it
// commits, so a required value missing from an element fails the import.
TEST_F(KvXmlProgramTest, ARequiredValueMissingFromAnElementFailsTheImport) {
  const std::string path = Path("projects.xml");
  // The schema makes code non-nullable, so the second project lacks a required value while the
  // first is complete.
  WriteFile(path, Document("", "<Project><code>P1</code></Project>\n<Project><title>no code</title></Project>\n"));
  // Without -commit both projects belong to one batch, so the failure of the second also takes
  // back the first and no instance remains.
  kvxmltest::ProgramRun run = Run({"-d", Database(), path});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_THAT(run.err, testing::HasSubstr("KORVANE-E-NONULLVALUE, <KvAttribute \"code\"> for object <Project"));
  EXPECT_EQ(Instances("Project"), 0u);
  // With a batch of one object each, the first is committed before the second fails.
  run = Run({"-d", Database(), "-commit", "1", path});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(Instances("Project"), 1u);
}

TEST_F(KvXmlProgramTest, ExportToStandardOutputAndTheDocumentTypeCheck) {
  // The objects are made through the fixture's own connection, and the commit below is what makes
  // them visible to the program.
  Ok(KvStartTransaction(0), "objects");
  KvOid first = 0;
  KvOid second = 0;
  ASSERT_EQ(KvCreateObject(&first, "Project"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCreateObject(&second, "Project"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvSetValue(first, "code", KV_STRING, const_cast<char*>("P1"), 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvSetValue(second, "code", KV_STRING, const_cast<char*>("P2"), 0), STS_KORVANE_SUCCESS) << KvError();
  Ok(KvCommitTransaction(nullptr, nullptr), "objects commit");
  // One oid is passed in decimal and the other in hexadecimal, so that a single run covers both
  // accepted forms. The export writes both in decimal.
  const std::string hex = "0x" + [](KvOid oid) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", oid);
    return std::string(text);
  }(second);
  // The two values after -oid are both taken as oids. With -v the count goes to standard error, so
  // the document on standard output stays clean of it.
  kvxmltest::ProgramRun run = Run({"-v", "-d", Database(), "-xml", "-out", "-foid", "-oid", std::to_string(first), hex});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Number of top-level objects exported: 2\n");
  // Pins the form that -foid gives: the oid in the object's tag, the basic type on the attribute,
  // and the objects in the order of the command line with an empty line between them.
  EXPECT_THAT(run.out, testing::HasSubstr("<Project oid=\"" + std::to_string(first) +
                                          "\">\n<code KvBasicType=\"KV_STRING\">P1</code>\n</Project>\n\n<Project oid=\"" +
                                          std::to_string(second) + "\">"));

  // An object that does not exist: the client's failure.
  run = Run({"-d", Database(), "-xml", Path("none.xml"), "-oid", "999999"});
  EXPECT_EQ(run.status, 4);
  EXPECT_THAT(run.err, testing::StartsWith("\nError in Exporting Objects: \nKVXML-E-KORVANE_ERROR, Korvane error: "));

  // The file holds a document type declaration and no document element. The check accepts it and,
  // with -v, prints the import's two count lines with zeros, as no object is read.
  const std::string types = Path("types.dtd");
  WriteFile(types, "<?xml version=\"1.0\"?>\n<!DOCTYPE Staff [\n<!ELEMENT Staff (Employee)*>\n"
                   "<!ATTLIST Staff name CDATA #IMPLIED>\n]>\n");
  run = Run({"-v", "-dtd", "-d", Database(), types});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Number of top-level objects read from xml: 0\nNumber of top-level objects newly created: 0\n");
  // Now the reverse, an element without a type declaration. The check fails with a heading of its
  // own and status 4, where a failed import would give 3.
  WriteFile(types, "<?xml version=\"1.0\"?>\n<Staff/>\n");
  run = Run({"-dtd", "-d", Database(), types});
  EXPECT_EQ(run.status, 4);
  EXPECT_THAT(run.err, testing::StartsWith("\nError in Generating the Korvane Schema: \nKVXML-E-INVALXML, "));
}

// Documents and type definitions whose first token outgrows the reader's error text are
// invalid documents, on import and on the type check alike.
TEST_F(KvXmlProgramTest, OverlongTokensGiveAnInvalidDocument) {
  // 1 << 20 is 1,048,576 characters. The loop uses this and a 1,000-character piece, bare and as
  // an element name within a DOCTYPE, so moderate and extreme lengths are both tried.
  const std::string run(1 << 20, 'A');
  const std::string path = Path("long.xml");
  for (const std::string& text : {run.substr(0, 1000), run, "<!DOCTYPE s [<!ELEMENT s " + run.substr(0, 1000) + ">]>"}) {
    WriteFile(path, text);
    kvxmltest::ProgramRun run_import = Run({"-d", Database(), path});
    EXPECT_EQ(run_import.status, 3) << run_import.err;
    // Only the code and the fixed start of the message are checked, which leaves open how much of
    // the long token it quotes.
    EXPECT_THAT(run_import.err, testing::HasSubstr("KVXML-E-INVALXML, Invalid XML document: "));
    kvxmltest::ProgramRun run_check = Run({"-dtd", "-d", Database(), path});
    EXPECT_EQ(run_check.status, 4) << run_check.err;
    EXPECT_THAT(run_check.err, testing::HasSubstr("KVXML-E-INVALXML, Invalid XML document: "));
  }
}

// The objects a SELECT returns, in its order, each once; a SELECT without rows writes an
// empty document and counts none.
TEST_F(KvXmlProgramTest, AnExportByASelectStatementWritesItsObjects) {
  Ok(KvStartTransaction(0), "objects");
  // P2 exists so that the WHERE clause has something to exclude. Of the other two, descending
  // order by code puts P3 first, the reverse of ascending order.
  for (const char* code : {"P2", "P3", "P1"}) {
    KvOid project = 0;
    ASSERT_EQ(KvCreateObject(&project, "Project"), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvSetValue(project, "code", KV_STRING, const_cast<char*>(code), 0), STS_KORVANE_SUCCESS) << KvError();
  }
  Ok(KvCommitTransaction(nullptr, nullptr), "objects commit");

  const std::string path = Path("selected.xml");
  // The statement arrives as separate words, as it would from a shell without quotes, and the
  // program makes one statement of them. The cycle test below passes it as a single argument. In
  // both forms it ends the command line.
  kvxmltest::ProgramRun run = Run({"-v", "-d", Database(), "-xml", path, "-sql", "SELECT", "OID", "FROM", "Project",
                                   "WHERE", "code", "<>", "'P2'", "ORDER", "BY", "code", "DESC"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Number of top-level objects exported: 2\n");
  const std::string text = kvxmltest::FileText(path);
  const size_t p3 = text.find("<Project>\n<code>P3</code>\n</Project>\n");
  const size_t p1 = text.find("<Project>\n<code>P1</code>\n</Project>\n");
  // Both positions must be real before they are compared: npos is the largest size_t, so a missing
  // P1 would let the order check below pass.
  ASSERT_NE(p3, std::string::npos) << text;
  ASSERT_NE(p1, std::string::npos) << text;
  EXPECT_LT(p3, p1) << "the statement's order";
  EXPECT_EQ(text.find(">P2<"), std::string::npos) << text;
  // Counts opening tags across the whole file, which catches a repeated object that the two
  // searches above would miss, since find stops at the first match.
  size_t projects = 0;
  for (size_t at = text.find("<Project>"); at != std::string::npos; at = text.find("<Project>", at + 1)) ++projects;
  EXPECT_EQ(projects, 2u) << "each object once";

  run = Run({"-v", "-d", Database(), "-xml", "-out", "-sql", "SELECT", "OID", "FROM", "Project", "WHERE", "code", "=",
             "'none'"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Number of top-level objects exported: 0\n");
  // No rows means no bytes at all, not even a prolog. Such a file gives the import warning tested
  // above.
  EXPECT_EQ(run.out, "");

  // A statement that names no class fails with the client's text.
  run = Run({"-d", Database(), "-xml", "-out", "-sql", "SELECT", "OID", "FROM", "Nowhere"});
  EXPECT_EQ(run.status, 4);
  EXPECT_THAT(run.err, testing::StartsWith("\nError in Exporting Objects: \nKVXML-E-KORVANE_ERROR, Korvane error: "));
}

// Two cycles of two objects exported by a statement, their objects removed and the
// document imported again: through a unique dictionary the cycle comes back whole, with the
// counts of what the import made; without a key the relationships are left out of the
// document and said, rather than coming back as objects made for their references.
TEST_F(KvXmlProgramTest, ACycleExportedByAStatementComesBackOrIsLeftOutAndSaid) {
  // The same sequence as MakeSchema(): the schema option is set, the classes are committed, and
  // the data option is restored before any object is created.
  Ok(KvSetConnectionOption(connection_, 2, 2), "schema mode");
  Ok(KvStartTransaction(0), "schema");
  const int32_t yes = 1;
  // Node and Ring are alike except that Node has a unique dictionary on name. That one difference
  // decides whether the export can write their relationships.
  for (const char* name : {"Node", "Ring"}) {
    const KvOid cls = Named("KvClass", name);
    // The true argument makes name non-nullable and bounds its size to 64, as the fixture does for
    // its index keys.
    const KvOid key = Attribute(cls, "name", KV_STRING, true);
    if (std::string(name) == "Node") {
      const KvOid dictionary = Dictionary("NodeByName", key);
      EXPECT_EQ(KvSetValue(dictionary, "KvUniqueKey", KV_BOOLEAN, const_cast<int32_t*>(&yes), 0), STS_KORVANE_SUCCESS);
    }
    // The inverse is linked from next alone. From then on, adding a next successor also gives the
    // target its prev.
    const KvOid next = Relationship(cls, "next", cls);
    Link(next, "KvInverseRelationship", Relationship(cls, "prev", cls));
  }
  Ok(KvCommitTransaction(nullptr, nullptr), "schema commit");
  Ok(KvSetConnectionOption(connection_, 2, 0), "data mode");
  // Linking a to b and b to a through next closes the cycle, and the inverse fills in prev. With
  // two objects, next and prev of a are both b, so each cycle holds four successors. A failing
  // ASSERT leaves only this lambda, which is why the calls are wrapped in ASSERT_NO_FATAL_FAILURE.
  const auto make_cycle = [&](const char* cls) {
    Ok(KvStartTransaction(0), "cycle");
    KvOid a = 0;
    KvOid b = 0;
    ASSERT_EQ(KvCreateObject(&a, cls), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCreateObject(&b, cls), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvSetValue(a, "name", KV_STRING, const_cast<char*>("a"), 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvSetValue(b, "name", KV_STRING, const_cast<char*>("b"), 0), STS_KORVANE_SUCCESS) << KvError();
    Link(a, "next", b);
    Link(b, "next", a);
    Ok(KvCommitTransaction(nullptr, nullptr), "cycle commit");
  };
  ASSERT_NO_FATAL_FAILURE(make_cycle("Node"));
  ASSERT_NO_FATAL_FAILURE(make_cycle("Ring"));

  const std::string nodes = Path("nodes.xml");
  // Ordering by name fixes a before b, which the exact text below and the comparison of the two
  // exports depend on.
  kvxmltest::ProgramRun run = Run({"-v", "-d", Database(), "-xml", nodes, "-sql", "SELECT OID FROM Node ORDER BY name"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Number of top-level objects exported: 2\n");
  const std::string first = kvxmltest::FileText(nodes);
  EXPECT_THAT(first, testing::HasSubstr("<?kv_xml container=\"yes\"\n\tKvPrimaryKey=\"Node::name\" "
                                        "KvEntryPointDictionary \"NodeByName\"?>\n"));
  // Inside a's element, b appears twice, for next and for prev, each time with nothing but its
  // key: enough to find it again without nesting the cycle endlessly.
  EXPECT_THAT(first, testing::HasSubstr("<Node>\n<name>a</name>\n<Node KvRelationship=\"next\">\n<name>b</name>\n"
                                        "</Node>\n<Node KvRelationship=\"prev\">\n<name>b</name>\n</Node>\n</Node>\n"));
  ASSERT_NO_FATAL_FAILURE(kvxmltest::RemoveAll({"Node"}));
  // The element of a refers to b before b's own element has been read. The counts of 2 and the two
  // instances show that the object made for that reference and the later element became one Node.
  run = Run({"-v", "-d", Database(), nodes});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Number of top-level objects read from xml: 2\nNumber of top-level objects newly created: 2\n");
  EXPECT_EQ(Instances("Node"), 2u);
  run = Run({"-d", Database(), "-xml", "-out", "-sql", "SELECT OID FROM Node ORDER BY name"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The recreated objects may have other oids, but an export without -foid writes none, so the
  // documents can match once the date is removed.
  EXPECT_EQ(WithoutDate(run.out), WithoutDate(first));

  const std::string rings = Path("rings.xml");
  run = Run({"-v", "-d", Database(), "-xml", rings, "-sql", "SELECT OID FROM Ring"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Four is two objects times two relationships, next and prev. The omission is a warning and the
  // status stays 0, so a caller who needs the relationships has to read standard error.
  EXPECT_EQ(run.err, "Number of top-level objects exported: 2\n"
                     "kv_xml: Warning: 4 relationship successor(s) left out, as an import could not find them again "
                     "(Ring.next, Ring.prev): a successor is written when a unique entry-point dictionary or index of "
                     "its class finds it by a text key, or, with -foid, when it is one of the objects exported\n");
  EXPECT_THAT(kvxmltest::FileText(rings), testing::Not(testing::HasSubstr("KvRelationship")));
  ASSERT_NO_FATAL_FAILURE(kvxmltest::RemoveAll({"Ring"}));
  // Both rings come back, without their links. As no reference elements were written, nothing
  // beyond the two top-level objects is created.
  run = Run({"-v", "-d", Database(), rings});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Number of top-level objects read from xml: 2\nNumber of top-level objects newly created: 2\n");
  EXPECT_EQ(Instances("Ring"), 2u);
  // A document that names objects only through relationship elements: counted.
  const std::string named = Path("named.xml");
  // The nested Ring has no content and Ring has no key, so nothing can identify an existing object
  // and a new one is made. It is counted on a line of its own, apart from the top-level counts.
  // With the two rings imported before, the total becomes 2 + 2 = 4.
  WriteFile(named, Document("", "<Ring><name>c</name><Ring KvRelationship=\"next\"></Ring></Ring>\n"));
  run = Run({"-v", "-d", Database(), named});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Number of top-level objects read from xml: 1\nNumber of top-level objects newly created: 1\n"
                     "Number of objects created for relationship elements alone: 1\n");
  EXPECT_EQ(Instances("Ring"), 4u);
}

// Texts with characters XML 1.0 cannot carry (control characters, bytes that are no UTF-8)
// are written as the hexadecimal of their bytes (CharEncoding="BYTES"), a carriage return
// as &#13;: a standard XML parser (Python's) reads the export, the rule gives each value
// back byte for byte, and kv_xml's own import does the same.
TEST_F(KvXmlProgramTest, TextsXmlCannotCarryAreWrittenByOneRuleBothWaysRead) {
  Ok(KvSetConnectionOption(connection_, 2, 2), "schema mode");
  Ok(KvStartTransaction(0), "schema");
  const KvOid note = Named("KvClass", "Note");
  Attribute(note, "t", KV_STRING);
  Attribute(note, "c", KV_CHAR);
  Attribute(note, "l", KV_STRING_LIST);
  Ok(KvCommitTransaction(nullptr, nullptr), "schema commit");
  Ok(KvSetConnectionOption(connection_, 2, 0), "data mode");
  // The leading digits make ORDER BY t follow the order of this array, on which the expected
  // output relies. The rows combine a control character, a carriage return, markup characters and
  // a lone Latin-1 byte across the string and the single character.
  const struct {
    std::string t;
    char c;
  } notes[] = {
      {"1 ctl \x01\x1F\v\f", '\r'},
      {"2 cr\r\nlf\ttab <&>]]> \xC3\xA9", '\x01'},
      {"3 latin \xE9", '\xE9'},
  };
  const char* const list[] = {"a\x01", "b\r"};
  const auto make = [&] {
    Ok(KvStartTransaction(0), "notes");
    for (const auto& n : notes) {
      KvOid object = 0;
      ASSERT_EQ(KvCreateObject(&object, "Note"), STS_KORVANE_SUCCESS);
      ASSERT_EQ(KvSetValue(object, "t", KV_STRING, const_cast<char*>(n.t.c_str()), 0), STS_KORVANE_SUCCESS);
      ASSERT_EQ(KvSetValue(object, "c", KV_CHAR, const_cast<char*>(&n.c), 0), STS_KORVANE_SUCCESS);
      // KvSize{2} is the number of entries in list and has to change along with it.
      ASSERT_EQ(KvSetValue(object, "l", KV_STRING_LIST, const_cast<char**>(list), 1, KvSize{2}), STS_KORVANE_SUCCESS);
    }
    Ok(KvCommitTransaction(nullptr, nullptr), "notes commit");
  };
  ASSERT_NO_FATAL_FAILURE(make());
  const std::string document = Path("notes.xml");
  kvxmltest::ProgramRun run = Run({"-d", Database(), "-xml", document, "-sql", "SELECT OID FROM Note ORDER BY t"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string first = kvxmltest::FileText(document);
  // The second note needs no hexadecimal for t: only the carriage return becomes a reference,
  // while line feed, tab and valid UTF-8 stay as they are. Its c is the control character 01,
  // which has to be written as hexadecimal.
  EXPECT_THAT(first, testing::HasSubstr("<t>2 cr&#13;\nlf\ttab &lt;&amp;&gt;]]&gt; \xC3\xA9</t>\n<c CharEncoding=\"BYTES\">01</c>"));

  // Applies the rule independently of the program's own reader: hexadecimal to bytes when
  // CharEncoding is BYTES, otherwise the text encoded as UTF-8. A raw control character would stop
  // the parser, and a raw carriage return would reach it as a line feed. An element without
  // content has None as its text, hence the fallback to ''.
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "for e in E.parse(sys.argv[1]).getroot().iter():\n"
      "  if e.tag in ('t', 'c', 'l'):\n"
      "    b = bytes.fromhex(e.text) if e.get('CharEncoding') == 'BYTES' else (e.text or '').encode()\n"
      "    print(e.tag, b.hex())\n";
  // env finds python3 through PATH, so the test needs it installed. With -c, the argument after
  // the script is sys.argv[1], the document.
  run = kvxmltest::RunProgram("/usr/bin/env", {"python3", "-c", script, document});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto hex = [](const std::string& bytes) {
    std::string out;
    char pair[3];
    // Reading the bytes as unsigned matters: where char is signed, E9 would be widened to a
    // negative int and formatted as ffffffe9, of which the buffer keeps only the first two digits.
    for (unsigned char b : bytes) {
      std::snprintf(pair, sizeof pair, "%02x", b);
      out += pair;
    }
    return out;
  };
  // One line for each element, in the order t, c, then one l for each list entry. For the second
  // note c gives "c 01", and the list gives "l 6101" and "l 620d" under every note.
  std::string expected;
  for (const auto& n : notes) {
    expected += "t " + hex(n.t) + "\nc " + hex(std::string(1, n.c)) + "\n";
    for (const char* entry : list) expected += "l " + hex(entry) + "\n";
  }
  EXPECT_EQ(run.out, expected);

  // Back through kv_xml's import: the same document again.
  ASSERT_NO_FATAL_FAILURE(kvxmltest::RemoveAll({"Note"}));
  run = Run({"-d", Database(), document});
  ASSERT_EQ(run.status, 0) << run.err;
  // Equal exports before and after show that the import restored the same values, since the Python
  // check has already tied the first document to the original bytes.
  run = Run({"-d", Database(), "-xml", "-out", "-sql", "SELECT OID FROM Note ORDER BY t"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(WithoutDate(run.out), WithoutDate(first));
}

// A statement other than a SELECT is never run: a data change is refused already by its
// parse, which cannot open a transaction inside the export's version access.
TEST_F(KvXmlProgramTest, AnExportByAnUpdateStatementIsRefusedWithNothingRun) {
  Ok(KvStartTransaction(0), "object");
  KvOid project = 0;
  ASSERT_EQ(KvCreateObject(&project, "Project"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvSetValue(project, "code", KV_STRING, const_cast<char*>("P1"), 0), STS_KORVANE_SUCCESS) << KvError();
  Ok(KvCommitTransaction(nullptr, nullptr), "object commit");

  // The target is an existing project, so the statement would change a stored value if it were
  // run.
  const kvxmltest::ProgramRun run =
      Run({"-d", Database(), "-xml", Path("sql.xml"), "-sql", "UPDATE", "Project", "SET", "code", "=", "'x'"});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err,
            "\nError in Exporting Objects: \nKVXML-E-SYSTEMERROR, kv_xml system error: The SQL statement must be a "
            "SELECT statement\n\n\n");
  // Reads the value back from the database, because the refusal message alone would not prove that
  // the update had no effect.
  EXPECT_EQ(Text(project, "code"), "P1");
}

}  // namespace

#endif
