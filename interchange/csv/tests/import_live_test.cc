// CSV import against a development server: each supported type, empty fields, line
// judgement with its warnings and report, batches, parse-only runs and failing statuses.

#include <sys/wait.h>

#include <cstring>
#include <optional>
#include <regex>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_live_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvcsvtest::CsvLiveTest;

// Each test makes its class, writes a CSV file into the temporary folder, runs the import either
// through the library or through the kv_dts program, and then reads the objects back. A library
// run happens with no current connection, because Import releases the test's one, and the reading
// helpers make it current again. The result text is compared down to its spacing and newlines
// where the job words it itself, and by its start or a part where the server or a long list of
// warnings fills it. Objects come back sorted by identifier, so index 0 is the first row loaded,
// not the first line of the file.
class CsvImportTest : public CsvLiveTest {
 protected:
  // The counts add up: loaded, discarded, empty and header lines make the total. A file that ends
  // in a newline has one more line after it, counted as empty, so a header and two good rows give
  // Report(2, 0, 1, 1, 4).
  std::string Report(int loaded, int discarded, int empty, int field_names, int lines) {
    char text[512];
    // Each label is padded to 17 characters and each number to 8, so a line takes 26 with its
    // newline and the five take 130 of the 512 bytes. A number wider than 8 digits would only push
    // its line longer.
    snprintf(text, sizeof text,
             "Loaded Rows:     %8d\nDiscarded Rows:  %8d\nEmpty Lines:     %8d\nField Names:     %8d\nTotal Lines:     "
             "%8d\n",
             loaded, discarded, empty, field_names, lines);
    return text;
  }
  // The body goes in as it is: a caller expecting warnings puts them first and adds the blank line
  // before the report itself.
  std::string Loaded(const std::string& path, const std::string& body) {
    return "Data Import completed.\n" + body + "\"" + path + "\" has been loaded.\n";
  }
  // Unlike the text of a successful run, this one has no newline at its end, and the path stands
  // in it twice.
  std::string Failed(const std::string& path, const std::string& message) {
    return "\"" + path + "\" : " + message + "\nData Import failed.\n\n\"" + path + "\" has not been loaded.";
  }
  // Every call writes the same options.xml, so a second call replaces the settings of the first
  // although both return the same path. A test with two sets of options must finish the import
  // with the first before it builds the second. Batch size and parse-only go in `connection`, the
  // reading of fields in `import`.
  std::string Options(const std::string& connection, const std::string& import = "") {
    return folder_.Write("options.xml", "<options><DTSconnection>" + connection + "</DTSconnection><DTSimport>" +
                                            import + "</DTSimport></options>\n");
  }
};

// Numerics are compared by their printed form, which shows the scale too: 12.50 keeps its last
// zero. The buffer starts empty, so a print that writes nothing compares as an empty text.
std::string Printed(const KvNumeric& numeric) {
  char text[64] = "";
  KvNumericPrint(text, sizeof text, &numeric);
  return text;
}

TEST_F(CsvImportTest, EachSupportedTypeAndEmptyFieldsAsNull) {
  // The file's header lists these 17 names, and a row needs 17 fields to be taken; the row of
  // empty fields therefore has 16 commas.
  MakeClass("Sample", {{"s", KV_STRING},   {"t", KV_TEXT},      {"c", KV_CHAR},     {"b", KV_BOOLEAN},
                       {"d", KV_DOUBLE},   {"f", KV_FLOAT},     {"dt", KV_DATE},    {"ts", KV_TIMESTAMP},
                       {"iv", KV_INTERVAL}, {"by", KV_BYTE},    {"bs", KV_BYTES},   {"sh", KV_SHORT},
                       {"i", KV_INTEGER},  {"l", KV_LONG},      {"n", KV_NUMERIC},  {"a", KV_ANY},
                       {"img", KV_IMAGE}});
  // The quoted newline in the last row belongs to its field and adds no line to the report: the
  // header, three rows and the empty line after the last newline make 5.
  const std::string csv = folder_.Write(
      "Sample.csv",
      "s,t,c,b,d,f,dt,ts,iv,by,bs,sh,i,l,n,a,img\n"
      "\"Ann, \"\"A\"\"\",long text,x,yes,1.5,2.25,2001-03-15,2001-03-15 23:30:00.250000,-1 02:03:04.500000,"
      "255,DEADBEEF,-7,010,9223372036854775807,12.50N,12.50N,0A0B0\n"
      ",,,,,,,,,,,,,,,,\n"
      "plain,\"multi\nline\",\",\",FALSE,-2e3,0,2001-12-31,2001-01-02 03:00:00,5 12:30:00,0,00,32767,0x1F,-1,7,"
      "2001-01-02 08:00:00,\n");
  // No class given: the file's name gives it.
  EXPECT_EQ(Import(csv, nullptr), Loaded(csv, Report(3, 0, 1, 1, 5)));
  const std::vector<KvOid> objects = Objects("Sample");
  // The reads below index three objects, so the test stops here when the count is wrong.
  ASSERT_EQ(objects.size(), 3u);
  const KvOid first = objects[0];
  EXPECT_EQ(Text(first, "s"), "Ann, \"A\"");
  EXPECT_EQ(Text(first, "t"), "long text");
  EXPECT_EQ(Scalar<char>(first, "c"), 'x');
  // A boolean is stored as a 32-bit integer, and "yes" gives 1; the third row's FALSE gives 0.
  EXPECT_EQ(Scalar<int32_t>(first, "b"), 1);
  EXPECT_EQ(Scalar<double>(first, "d"), 1.5);
  EXPECT_EQ(Scalar<float>(first, "f"), 2.25f);
  const KvTimestamp date = Scalar<KvTimestamp>(first, "dt");
  // Only the date parts are compared; the hours a date value carries are left out of the check.
  EXPECT_EQ(std::make_tuple(date.year, date.month, date.day), std::make_tuple(2001, 3, 15));
  KvTimestamp stamp{};
  // The expected value is built by the library from the same text as the field, and the two are
  // compared as bytes, so the fraction .250000 counts as well.
  ASSERT_EQ(KvTimestampBuild(&stamp, "2001-03-15 23:30:00.250000", 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(memcmp(&stamp, Value(first, "ts").second.data(), sizeof stamp), 0);
  KvInterval interval{};
  ASSERT_EQ(KvIntervalBuild(&interval, "-1 02:03:04.500000"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(memcmp(&interval, Value(first, "iv").second.data(), sizeof interval), 0);
  // 255 is the largest value a byte column takes; 256 is refused in other tests here.
  EXPECT_EQ(Scalar<uint8_t>(first, "by"), 255);
  // Hexadecimal digits are read in pairs, so eight digits make four bytes.
  EXPECT_EQ(Value(first, "bs"), std::make_pair(KvType{KV_BYTES}, std::string("\xDE\xAD\xBE\xEF")));
  EXPECT_EQ(Scalar<int16_t>(first, "sh"), -7);
  EXPECT_EQ(Scalar<int32_t>(first, "i"), 8);  // octal
  EXPECT_EQ(Scalar<int64_t>(first, "l"), INT64_MAX);
  EXPECT_EQ(Printed(Scalar<KvNumeric>(first, "n")), "12.50");
  // The N at the end marks the field as a numeric for a column of type ANY. The numeric column
  // beside it takes 12.50N as well as a plain 7.
  EXPECT_EQ(Value(first, "a").first, KV_NUMERIC);
  // The field has five digits, 0A0B0: two whole pairs make two bytes, and the odd digit at the end
  // makes none.
  EXPECT_EQ(Value(first, "img"), std::make_pair(KvType{KV_IMAGE}, std::string("\x0A\x0B")));

  // An empty field becomes a null, not a zero or an empty text, for types of fixed and of varying
  // size alike; this is a sample of the 17 columns.
  for (const char* name : {"s", "c", "d", "dt", "i", "n", "a", "img"}) {
    EXPECT_EQ(Value(objects[1], name).first, KV_NULL) << name;
  }

  const KvOid third = objects[2];
  EXPECT_EQ(Text(third, "t"), "multi\nline");
  // A comma within quotes is the field's value and separates nothing.
  EXPECT_EQ(Scalar<char>(third, "c"), ',');
  EXPECT_EQ(Scalar<int32_t>(third, "b"), 0);
  EXPECT_EQ(Scalar<double>(third, "d"), -2000.0);
  // The length is given because a plain literal would end at its first zero byte and compare as an
  // empty string; the field 00 is one byte of zero.
  EXPECT_EQ(Value(third, "bs"), std::make_pair(KvType{KV_BYTES}, std::string(1, '\0')));
  EXPECT_EQ(Scalar<int32_t>(third, "i"), 31);
  // In an ANY column a field that is not a timestamp token is a string.
  EXPECT_EQ(Value(third, "a").first, KV_STRING);
  // The text is kept as it was written, since no date was read from it.
  EXPECT_EQ(Text(third, "a"), "2001-01-02 08:00:00");
  EXPECT_EQ(Value(third, "img").first, KV_NULL);  // the empty last field
}

// Year-month-day with two-digit years: 05-06-07 is 7 June 2005.
TEST_F(CsvImportTest, DatesReadByPositionFromTheOptions) {
  MakeClass("Day", {{"when", KV_DATE}, {"at", KV_TIMESTAMP}});
  // All three parts have two digits, so nothing but their position tells year, month and day
  // apart.
  const std::string csv = folder_.Write("days.csv", "when,at\n05-06-07,05-06-07 23:00:00\n");
  const std::string options = Options("", "<yearDigits>2</yearDigits>");
  // The class has to be named, since the file is called days.csv and the class Day.
  EXPECT_EQ(Import(csv, "Day", options.c_str()), Loaded(csv, Report(1, 0, 1, 1, 3)));
  // at() throws when the import stored nothing, where [] would read past the end of an empty
  // vector.
  const KvOid day = Objects("Day").at(0);
  const KvTimestamp date = Scalar<KvTimestamp>(day, "when");
  EXPECT_EQ(std::make_tuple(date.year, date.month, date.day), std::make_tuple(2005, 6, 7));
  // The expected moment is written with its full year, so the check also covers the century given
  // to 05.
  KvTimestamp stamp{};
  ASSERT_EQ(KvTimestampBuild(&stamp, "2005-06-07 23:00:00", 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(memcmp(&stamp, Value(day, "at").second.data(), sizeof stamp), 0);
}

TEST_F(CsvImportTest, LineJudgementWarningsAndReport) {
  MakeClass("Person", {{"name", KV_STRING}, {"age", KV_INTEGER}, {"score", KV_DOUBLE}});
  const std::string csv = folder_.Write("people.csv",
                                        "name,age,score\n"
                                        "ann,30,1.5\n"
                                        "bob,abc,2\n"
                                        "cid,40\n"
                                        "dan,50,2.5,extra\n"
                                        "\n"
                                        "eve,010,x\n"
                                        "fay,,\n"
                                        "gus,0x10,3");
  const std::string warning = "\"" + csv + "\", line ";
  const std::string warnings = warning + "3: Warning: Not valid numeric input for integer \"abc\" on column 2.\n" +
                               warning + "4: Warning: Invalid Row, contains 2 value(s) while expecting 3.\n" +
                               warning + "5: Warning: Invalid Row, contains 4 value(s) while expecting 3.\n" +
                               warning + "7: Warning: Not valid numeric input for double \"x\" on column 3.\n";
  // Discarded rows do not fail the job as long as some row loads.
  EXPECT_EQ(Import(csv, "Person"), Loaded(csv, warnings + "\n" + Report(3, 4, 1, 1, 9)));
  const std::vector<KvOid> people = Objects("Person");
  ASSERT_EQ(people.size(), 3u);
  EXPECT_EQ(Text(people[0], "name"), "ann");
  EXPECT_EQ(Text(people[1], "name"), "fay");
  EXPECT_EQ(Value(people[1], "age").first, KV_NULL);
  EXPECT_EQ(Value(people[1], "score").first, KV_NULL);
  // 0x10 is read with its prefix, so the age is 16 and not 10 or 0.
  EXPECT_EQ(Scalar<int32_t>(people[2], "age"), 16);
}

// Nine invalid rows write eight warnings; a header with an empty field names two columns,
// so three values are too many.
TEST_F(CsvImportTest, AtMostEightWarnings) {
  MakeClass("Pair", {{"a", KV_STRING}, {"b", KV_STRING}});
  std::string text = "a,,b\n";
  for (int i = 0; i < 9; ++i) text += "x,y,z\n";
  const std::string csv = folder_.Write("pairs.csv", text);
  const std::string result = Import(csv, "Pair");
  size_t count = 0;
  // The search goes on one character after each hit, so no warning is counted twice.
  for (size_t at = result.find("Warning: "); at != std::string::npos; at = result.find("Warning: ", at + 1)) ++count;
  EXPECT_EQ(count, 8u) << result;
  EXPECT_NE(result.find("line 9: Warning: Invalid Row, contains 3 value(s) while expecting 2.\n\nLoaded Rows:"),
            std::string::npos)
      << result;
  // The limit is on the warnings and not on the counts: all nine rows are reported as discarded.
  EXPECT_NE(result.find(Report(0, 9, 1, 1, 11)), std::string::npos) << result;
  EXPECT_TRUE(Objects("Pair").empty());
}

// A single-attribute class turns an empty line into an object with a null value.
TEST_F(CsvImportTest, EmptyLinesOfASingleAttributeClassAreObjects) {
  MakeClass("Tag", {{"label", KV_STRING}});
  const std::string csv = folder_.Write("tags.csv", "label\nred\n\nblue\n");
  // The blank line between red and blue is a loaded row, while the one after the last newline
  // still counts as empty: 3 + 1 + 1 header = 5.
  EXPECT_EQ(Import(csv, "Tag"), Loaded(csv, Report(3, 0, 1, 1, 5)));
  const std::vector<KvOid> tags = Objects("Tag");
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(Value(tags[1], "label").first, KV_NULL);
}

// Messages name the line of the file that holds the fault, as an editor counts lines
// (a quoted newline too), while the report counts rows as the loader does. A commit that
// refuses a row names that row's line, not the line the file had reached.
TEST_F(CsvImportTest, MessagesNameTheLineThatHoldsTheFault) {
  MakeClass("Person", {{"name", KV_STRING}, {"age", KV_INTEGER}, {"level", KV_BYTE}});
  const std::string quoted = folder_.Write("quoted.csv",
                                           "name,age,level\n"
                                           "\"two\nlines\",1,1\n"
                                           "bob,abc,1\n"
                                           "\"cid\",\n"
                                           "\"d\nan\",5,\n"
                                           "eve,6,256\n");
  EXPECT_EQ(Import(quoted, "Person"), Failed(quoted, "Byte out of range (256) on line 8 - column 2"));
  const std::string good = folder_.Write("warned.csv",
                                         "name,age,level\n"
                                         "\"two\nlines\",1,1\n"
                                         "bob,abc,1\n"
                                         "\"cid\",\n"
                                         "\"d\nan\",5,\n");
  const std::string warned = "\"" + good + "\", line ";
  EXPECT_EQ(Import(good, "Person"),
            Loaded(good, warned + "4: Warning: Not valid numeric input for integer \"abc\" on column 2.\n" + warned +
                             "5: Warning: Invalid Row, contains 2 value(s) while expecting 3.\n\n" +
                             Report(2, 2, 1, 1, 6)));

  // A NOT NULL column: the blank lines of a one-column file are rows with a null, which
  // the commit refuses; the first of them is line 3.
  ChangeSchema([&](kvtest::SchemaBuilder& schema) {
    // The constraint is set on the attribute's own object within the schema transaction, before
    // its commit, so the class never exists without it.
    const KvOid cls = schema.Class("Label");
    const KvOid label = Attribute(schema, cls, {"label", KV_STRING});
    int32_t no = 0;
    Ok(KvSetValue(label, "KvNullable", KV_BOOLEAN, &no, 0), "not null");
  });
  const std::string blanks = folder_.Write("two.csv", "label\na\n\n\nb\n");
  const std::string refused = Import(blanks, "Label");
  // Only the start and one phrase are checked, because the rest of the text comes from the refused
  // commit.
  EXPECT_EQ(refused.rfind("\"" + blanks + "\" : line 3: Error: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("requires a non null value"), std::string::npos) << refused;
  // The rows with a and b are good, but they share the transaction with the refused ones and go
  // with it.
  EXPECT_TRUE(Objects("Label").empty());
}

// A file the import cannot read is a file error: a directory before anything is
// connected, a read that fails once the file is open.
TEST_F(CsvImportTest, AFileThatCannotBeReadIsAFileError) {
  MakeClass("Reading", {{"n", KV_INTEGER}});
  // An empty name gives the folder itself with a slash at its end, and that slash appears in the
  // message too.
  const std::string folder = folder_.Path("");
  // This message repeats the path and brings its own newline; the read error below has a space
  // before its colon and no newline. The two texts are not interchangeable.
  EXPECT_EQ(Import(folder, "Reading"), Failed(folder, folder + ": Is a directory\n"));
  // The memory file of a process opens, and reading its first page fails.
  EXPECT_EQ(Import("/proc/self/mem", "Reading"), Failed("/proc/self/mem", "/proc/self/mem : Input/output error"));
}

// Batches of 64: a failure in the second batch keeps the first; parse-only keeps nothing.
TEST_F(CsvImportTest, FailingBatchKeepsEarlierOnesAndParseOnlyKeepsNothing) {
  MakeClass("Reading", {{"n", KV_INTEGER}, {"level", KV_BYTE}});
  std::string text = "n,level\n";
  for (int i = 0; i < 70; ++i) text += std::to_string(i) + ",1\n";
  const std::string good = folder_.Write("good.csv", text);
  const std::string bad = folder_.Write("bad.csv", text + "70,256\n");

  // 70 rows are more than one batch of 64, so the run also shows that a full batch is not
  // committed when only parsing.
  const std::string parse_only = Options("<objectsPerTransaction>64</objectsPerTransaction><parseOnly>yes</parseOnly>");
  std::string checked = Report(70, 0, 1, 1, 72);
  // Both labels are 13 characters long, so the numbers stay in their column.
  checked.replace(0, strlen("Loaded Rows: "), "Valid Rows:  ");
  EXPECT_EQ(Import(good, "Reading", parse_only.c_str()),
            "Data Import checked (parseOnly): nothing was stored.\n" + checked + "\"" + good +
                "\" has been checked, not loaded.\n");
  EXPECT_TRUE(Objects("Reading").empty());

  // This replaces the parse-only options in the file, which the run above has finished with.
  const std::string batches = Options("<objectsPerTransaction>64</objectsPerTransaction>");
  EXPECT_EQ(Import(bad, "Reading", batches.c_str()),
            Failed(bad, "Byte out of range (256) on line 72 - column 1\n64 rows were committed before the failure "
                        "and stay in the database; the rows from line 66 of the file on were not loaded (a rerun of "
                        "the whole file loads the committed rows again)."));
  // The parse-only run stored nothing, so these 64 are the first batch of the failing file alone.
  EXPECT_EQ(Objects("Reading").size(), 64u);
}

// A batch may hold more objects than one creation call takes (the options allow up to
// 100,000): it is made in pieces, all in its one transaction.
TEST_F(CsvImportTest, ABatchLargerThanOneCreationCallIsMadeInPieces) {
  MakeClass("Tick", {{"n", KV_INTEGER}});
  Mine();
  // The limit is asked of the library, so the test keeps crossing it if the limit changes.
  const int per_call = static_cast<int>(KvGetConfigurationInfo(KV_CONFIG_MAX_OIDS_PER_CALL));
  Release();
  // Without a limit above zero the file would not be sure to need a second call.
  ASSERT_GT(per_call, 0);
  // 100 rows more than one call makes leave a second, smaller piece to create.
  const int rows = per_call + 100;
  std::string text = "n\n";
  for (int i = 0; i < rows; ++i) text += std::to_string(i) + "\n";
  const std::string csv = folder_.Write("Tick.csv", text);
  // The batch is exactly as large as the file, so no commit falls between the pieces.
  const std::string batch = Options("<objectsPerTransaction>" + std::to_string(rows) + "</objectsPerTransaction>");
  EXPECT_EQ(Import(csv, nullptr, batch.c_str()), Loaded(csv, Report(rows, 0, 1, 1, rows + 2)));
  EXPECT_EQ(Objects("Tick").size(), static_cast<size_t>(rows));
}

// The largest batch the options take holds more objects than one creating call may make;
// a file of several parts loads in it with no object made beyond its rows.
TEST_F(CsvImportTest, TheLargestBatchLoads) {
  MakeClass("Reading", {{"n", KV_INTEGER}});
  // None of the files fills a batch of 100,000, so each is loaded in a single transaction.
  const std::string largest = Options("<objectsPerTransaction>100000</objectsPerTransaction>");
  size_t total = 0;
  // Parts grow with the lines taken, up to what one creating call makes.
  for (const int rows : {3, 2500, 40000}) {
    std::string lines = "n\n";
    for (int i = 1; i <= rows; ++i) lines += std::to_string(i) + "\n";
    const std::string csv = folder_.Write("rows" + std::to_string(rows) + ".csv", lines);
    EXPECT_EQ(Import(csv, "Reading", largest.c_str()), Loaded(csv, Report(rows, 0, 1, 1, rows + 2))) << rows;
    total += static_cast<size_t>(rows);
    // The files go into one class, so the count grows from 3 to 2503 to 42503. An object created
    // ahead for a row that never came would show here, though the report would still look right.
    EXPECT_EQ(Objects("Reading").size(), total) << rows;
  }
}

TEST_F(CsvImportTest, ClassAttributeAndTypeFailures) {
  MakeClass("Scored", {{"name", KV_STRING}, {"scores", KV_INTEGER_LIST}});
  const std::string unknown = folder_.Write("unknown.csv", "name,shoeSize\nann,44\n");
  const std::string result = Import(unknown, "Scored");
  EXPECT_EQ(result.rfind("\"" + unknown + "\" : line 1: Error: ", 0), 0u) << result;
  EXPECT_NE(result.find("shoeSize"), std::string::npos) << result;

  // Without field names no column has an attribute: status 7 with no message of its own.
  const std::string no_names = Options("", "<fieldName>NO</fieldName>");
  EXPECT_EQ(Import(unknown, "Scored", no_names.c_str()), Failed(unknown, "Error upon completion."));

  // The value 1 would do for an integer; the column is refused for the type of its attribute,
  // whatever the field holds.
  const std::string lists = folder_.Write("lists.csv", "name,scores\nann,1\n");
  KvOid scores = 0;
  // The import above left the thread without a current connection, so it is restored before the
  // class is looked up.
  Mine();
  Ok(KvStartVersionAccess(nullptr), "read access");
  KvOid scored = 0;
  Ok(KvGetClass(&scored, "Scored"), "class");
  Ok(Kv_GetClassAttribute(&scores, scored, "scores"), "attribute");
  KvEndVersionAccess();
  char expected[128];
  // The message gives the attribute's identifier in hexadecimal and in decimal. The server assigns
  // it when the class is made, so it has to be read back to build the expected text.
  snprintf(expected, sizeof expected, "Type Integer List is not supported for property Oid 0x%x (%d)", scores,
           static_cast<int>(scores));
  EXPECT_EQ(Import(lists, "Scored"), Failed(lists, expected));
  EXPECT_TRUE(Objects("Scored").empty());

  const std::string absent = folder_.Path("absent.csv");
  EXPECT_EQ(Import(absent, "Scored"), Failed(absent, absent + ": No such file or directory\n"));
}

// Files as people write them, each imported by kv_dts into a class of its own, then read
// back: the database holds what the report says was loaded, every line of the file is
// accounted for (loaded + discarded + empty + the header = the lines read, which are the
// file's lines), and the warnings name the lines of the rows discarded. Text fields stay
// whole, with the spaces between their words; the spaces around a field are no part of it.
TEST_F(CsvImportTest, FilesAsPeopleWriteThemLoadWhatTheReportSays) {
  using namespace std::string_literals;
  const std::string apostrophes = Options("", "<textQualifier>'</textQualifier>");
  std::string utf16 = "\xFF\xFE";
  // The loop also meets the zero that ends the literal, which is no part of the file. Each unit is
  // written low byte first, as the mark FF FE announces.
  for (const char16_t unit : u"k,name,v\n1,\u00e9t\u00e9,10\n") {
    if (unit == 0) break;
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  std::string wide = "k,name,v\n1,x";
  // 1, x and 5000 nines make the 5002 values named in the warning.
  for (int i = 0; i < 5000; ++i) wide += ",9";
  wide += "\n2,after the wide row,20\n";
  // Reading back uses a buffer of 4096 bytes, so a longer name than this would soon no longer fit
  // with its terminator.
  const std::string long_name(4000, 'n');
  // To add a case, give the text, the program's exit status and what must be stored and warned
  // about. The status is 0 when some rows were discarded, and also for a header alone; it is 3
  // when there were rows and every one was discarded.
  struct Case {
    const char* what;
    // A text with zero bytes needs the s suffix on its literal, or it would be cut at the first of
    // them.
    std::string text;
    std::string options;  // an options file, or none
    int status;
    // A field of spaces alone is a null, and spaces around a field are dropped, but those within
    // quotes stay: " q " is stored with both.
    std::vector<std::string> rows;        // k|name|v, - for null, in file order
    std::vector<std::string> warnings;    // "line: text" of each warning
  } cases[] = {
      {"apostrophes are text", "k,name,v\n1,'90s hits,10\n2,plain,20\n3,rock 'n' roll,30\n4,last,40\n", "", 0,
       {"1|'90s hits|10", "2|plain|20", "3|rock 'n' roll|30", "4|last|40"}, {}},
      {"apostrophes quote when the options say so",
       "k,name,v\n1,'90s hits,10\n2,plain,20\n3,rock 'n' roll,30\n4,'it''s',40\n", apostrophes, 0,
       {"2|plain|20", "3|rock 'n' roll|30", "4|it's|40"},
       {"2: Invalid Row, column 2 holds text after its closing quote."}},
      {"a quote opened and never closed", "k,name,v\n1,\"open,10\n2,b,20\n3,c,30\n", "", 0,
       {"2|b|20", "3|c|30"}, {"2: Invalid Row, column 2 opens a quoted text that is not closed."}},
      {"a stray quote inside a field", "k,name,v\n1,5\" pipe,10\n2,say \"hi\",20\n", "", 0,
       {"1|5\" pipe|10", "2|say \"hi\"|20"}, {}},
      {"text after a closing quote", "k,name,v\n1,\"ab\"c,10\n2,\"x\",20\n3,\"multi\nline\"tail,30\n4,d,40\n", "",
       0, {"2|x|20", "4|d|40"},
       {"2: Invalid Row, column 2 holds text after its closing quote.",
        "4: Invalid Row, column 2 holds text after its closing quote.",
        "5: Not valid numeric input for integer \"line\"tail\" on column 1.",
        "5: Invalid Row, contains 2 value(s) while expecting 3."}},
      {"NUL bytes", "k,name,v\n1,abc\0def,10\n2,\"a\0b\",20\n3,ok,30\n\0\n"s, "", 0, {"3|ok|30"},
       {"2: Invalid Row, column 2 holds a NUL byte.", "3: Invalid Row, column 2 holds a NUL byte.",
        "5: Invalid Row, column 1 holds a NUL byte."}},
      {"control characters", "k,name,v\n1,a\vb,10\n2,\f,20\n3,a\rb,30\n4,ok,40\n", "", 0, {"4|ok|40"},
       {"2: Invalid Row, column 2 holds a control character.",
        "3: Invalid Row, column 2 holds a control character.",
        "4: Invalid Row, column 2 holds a control character."}},
      {"UTF-8 byte-order mark and carriage returns", "\xEF\xBB\xBFk,name,v\r\n1,x,10\r\n2,\"y z\" ,20\r\n", "", 0,
       {"1|x|10", "2|y z|20"}, {}},
      {"UTF-16 with its byte-order mark", utf16, "", 0, {"1|\xC3\xA9t\xC3\xA9|10"}, {}},
      {"blank fields", "k,name,v\n1,   ,10\n2, x y ,20\n3,,\n 4 , \" q \" , 40 \n", "", 0,
       {"1|-|10", "2|x y|20", "3|-|-", "4| q |40"}, {}},
      {"a very wide row", wide, "", 0, {"2|after the wide row|20"},
       {"2: Invalid Row, contains 5002 value(s) while expecting 3."}},
      {"a long value", "k,name,v\n1," + long_name + ",10\n", "", 0, {"1|" + long_name + "|10"}, {}},
      {"every row discarded", "k,name,v\nx,y,z\n1,2\n", "", 3, {},
       {"2: Not valid numeric input for integer \"x\" on column 1.",
        "2: Not valid numeric input for integer \"z\" on column 3.",
        "3: Invalid Row, contains 2 value(s) while expecting 3."}},
      {"a lone value in a row of three", "k,name,v\nbob\n1,x,2\n", "", 0, {"1|x|2"},
       {"2: Not valid numeric input for integer \"bob\" on column 1.",
        "2: Invalid Row, contains 1 value(s) while expecting 3."}},
      {"a header alone", "k,name,v\n", "", 0, {}, {}},
  };
  const std::string program = "-d " + server_.database() + "@localhost:" + std::to_string(server_.port()) + " ";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own class, and its file carries the same name, from which the program
    // finds the class without being told.
    const std::string class_name = "Item" + std::to_string(n++);
    MakeClass(class_name.c_str(), {{"k", KV_INTEGER}, {"name", KV_TEXT}, {"v", KV_INTEGER}});
    Release();
    const std::string csv = folder_.Write(class_name + ".csv", c.text);
    std::string output;
    const int status =
        kvcsvtest::RunKvDts(program + (c.options.empty() ? "" : "-o " + c.options + " ") + "import " + csv, &output);
    EXPECT_EQ(status, c.status) << output;
    EXPECT_NE(output.find(c.status == 0 ? "\" has been loaded." : "\" has not been loaded."), std::string::npos)
        << output;
    std::smatch counts;
    // The test stops here if the report is not found, since the conversions below need digits in
    // each group.
    ASSERT_TRUE(std::regex_search(output, counts,
                                  std::regex("Loaded Rows: +(\\d+)\nDiscarded Rows: +(\\d+)\nEmpty Lines: +(\\d+)\n"
                                             "Field Names: +(\\d+)\nTotal Lines: +(\\d+)\n")))
        << output;
    const int loaded = std::stoi(counts[1]);
    const int discarded = std::stoi(counts[2]);
    const int empty = std::stoi(counts[3]);
    const int lines = std::stoi(counts[5]);
    // The lines read are the file's lines: its newlines and the line after the last.
    const std::string text = c.text.rfind("\xFF\xFE", 0) == 0 ? "k\n1\n" : c.text;
    EXPECT_EQ(lines, static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1) << output;
    EXPECT_EQ(loaded + discarded + empty + 1, lines) << output;
    size_t warned = 0;
    for (size_t at = output.find("Warning: "); at != std::string::npos; at = output.find("Warning: ", at + 1)) ++warned;
    // At most eight warnings are written for a file, so a case that expects more could not pass.
    EXPECT_EQ(warned, c.warnings.size()) << output;
    for (const std::string& warning : c.warnings) {
      // The number before the first ": " is the line, and the rest is the warning's text.
      const size_t colon = warning.find(": ");
      EXPECT_NE(output.find("\"" + csv + "\", line " + warning.substr(0, colon) + ": Warning: " +
                            warning.substr(colon + 2) + "\n"),
                std::string::npos)
          << warning << "\n" << output;
    }
    std::vector<std::string> stored;
    for (const KvOid object : Objects(class_name.c_str())) {
      std::string row;
      for (const char* attribute : {"k", "name", "v"}) {
        if (!row.empty()) row += "|";
        if (Value(object, attribute).first == KV_NULL) {
          row += "-";
        } else if (strcmp(attribute, "name") == 0) {
          row += Text(object, attribute);
        } else {
          row += std::to_string(Scalar<int32_t>(object, attribute));
        }
      }
      stored.push_back(row);
    }
    EXPECT_EQ(stored, c.rows);
    // The report's count must agree with the objects found, so neither can be wrong alone.
    EXPECT_EQ(static_cast<int>(stored.size()), loaded);
  }
}

// A parse-only run reads and judges every row and stores none, and says so; a run whose
// rows are all discarded fails, and stores none either.
TEST_F(CsvImportTest, ParseOnlySaysNothingWasStored) {
  MakeClass("Reading", {{"n", KV_INTEGER}});
  const std::string csv = folder_.Write("readings.csv", "n\n1\n2\nx\n");
  const std::string parse_only = Options("<parseOnly>YES</parseOnly>");
  const std::string warning = "\"" + csv + "\", line 4: Warning: Not valid numeric input for integer \"x\" on column 1.\n";
  EXPECT_EQ(Import(csv, "Reading", parse_only.c_str()),
            "Data Import checked (parseOnly): nothing was stored.\n" + warning +
                "\nValid Rows:             2\nDiscarded Rows:         1\nEmpty Lines:            1\nField Names:"
                "            1\nTotal Lines:            5\n\"" +
                csv + "\" has been checked, not loaded.\n");
  EXPECT_TRUE(Objects("Reading").empty());
  const std::string bad = folder_.Write("bad.csv", "n\nx\n");
  // Here the failure text does carry the warnings and the report, followed by the reason.
  EXPECT_EQ(Import(bad, "Reading"),
            Failed(bad, "\"" + bad + "\", line 2: Warning: Not valid numeric input for integer \"x\" on column 1.\n\n" +
                            Report(0, 1, 1, 1, 3) + "No row of the file could be read: every row was discarded."));
  EXPECT_TRUE(Objects("Reading").empty());
}

// kv_dts exits with the job's status.
TEST_F(CsvImportTest, KvDtsExitsWithTheJobStatus) {
  MakeClass("Reading", {{"n", KV_INTEGER}, {"level", KV_BYTE}});
  const std::string good = folder_.Write("good.csv", "n,level\n1,2\n");
  const std::string bad = folder_.Write("bad.csv", "n,level\n1,256\n");
  const std::string unknown = folder_.Write("unknown.csv", "n,nope\n1,2\n");
  // The program's path is part of this text because the command goes straight to system().
  const std::string program = std::string(KV_DTS_PROGRAM_PATH) + " -d " + server_.database() + "@localhost:" +
                              std::to_string(server_.port()) + " import ";
  // Status 3 stands for a value its type cannot hold, 7 for a header name the class does not have.
  for (const auto& [file, status] : {std::make_pair(good, 0), std::make_pair(bad, 3), std::make_pair(unknown, 7)}) {
    // All output is thrown away, so the exit status alone is tested. The class is given with -c,
    // as the file names do not match it.
    const int exit = system((program + file + " -c Reading </dev/null >/dev/null 2>&1").c_str());
    // The exit status means something only if the shell ended by itself and not by a signal.
    EXPECT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), status) << file;
  }
  // The one object comes from the good file; the two failing runs left nothing behind.
  EXPECT_EQ(Objects("Reading").size(), 1u);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
