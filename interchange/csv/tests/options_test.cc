// The options file: per option a value that changes it and one that does not, which
// class name and select statement win, and the file errors. No database.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "csv_test_files.h"
#include "kvcsv/dts.h"
#include "options.h"

namespace {

using kvcsvtest::TempFolder;

// Writes small XML options files to a temporary folder, reads them through DTSoptions, and checks
// either the resulting import and export options or the status and message of a refusal.
// Document() and Section() build the usual file with one option in one section, and the tests on
// nesting, malformed text and file errors write their text directly. ReadOptionsFile() covers the
// file alone, while LoadImportOptions() and LoadExportOptions() also settle the class name or the
// select statement from what the caller, the file and the CSV path give. DTSResultMessage() takes
// no object, so the tests read it right after the call it belongs to.
std::string Document(const std::string& sections) {
  return "<?xml version=\"1.0\"?>\n<options>\n" + sections + "</options>\n";
}

// The value is inserted as it stands, with no escaping. A quote or an apostrophe is fine as
// element text, but a value with "<" or "&" would change the XML itself.
std::string Section(const std::string& section, const std::string& option, const std::string& value) {
  return "<" + section + "><" + option + ">" + value + "</" + option + "></" + section + ">\n";
}

// The read function decides which side is looked at, so one setting can be listed twice:
// memoryTransport in DTSconnection is checked in the import options and again in the export
// options.
struct OptionCase {
  const char* section;
  const char* option;
  const char* value;
  std::function<int(DTSoptions&)> read;  // the option's value after reading (chars as ints)
  int expected;                          // the default when the value changes nothing
};

// Both helpers return a reference into the DTSoptions passed in, so the result must not be kept
// longer than that object.
DTSimportOptions& Imp(DTSoptions& o) { return o.import_options(); }
DTSexportOptions& Exp(DTSoptions& o) { return o.export_options(); }

TEST(CsvOptionsTest, EachOptionTakesItsValues) {
  // Words are matched without regard to case, as "yEs" and "mdy" show. Several options are stored
  // as codes: dateOrder is 1 for MDY and 3 for DMY, with 2 as its default, and booleanSymbol is 1
  // for True, 2 for Yes and 3 for 1. parseOnly is stored reversed, in commitTransaction, so "yes"
  // gives 0. An unknown section or option name is passed over and the read still succeeds, which
  // the last rows show through yearDigits staying at 4.
  const OptionCase cases[] = {
      // DTSconnection
      {"DTSconnection", "memoryTransport", "no", [](DTSoptions& o) { return Imp(o).memoryTransport; }, 0},
      {"DTSconnection", "memoryTransport", "no", [](DTSoptions& o) { return Exp(o).memoryTransport; }, 0},
      {"DTSconnection", "memoryTransport", "yEs", [](DTSoptions& o) { return Imp(o).memoryTransport; }, 1},
      {"DTSconnection", "transportBufferSize", "256", [](DTSoptions& o) { return Exp(o).transportBufferSize; }, 256},
      {"DTSconnection", "transportBufferSize", "64", [](DTSoptions& o) { return Imp(o).transportBufferSize; }, 64},
      {"DTSconnection", "transportBufferSize", "128", [](DTSoptions& o) { return Imp(o).transportBufferSize; }, 128},
      {"DTSconnection", "objectsPerTransaction", "64", [](DTSoptions& o) { return Imp(o).objectsPerTransaction; }, 64},
      {"DTSconnection", "objectsPerTransaction", "100000",
       [](DTSoptions& o) { return Imp(o).objectsPerTransaction; }, 100000},
      {"DTSconnection", "accessForUpdate", "0", [](DTSoptions& o) { return Imp(o).accessForUpdate; }, 0},
      {"DTSconnection", "accessForUpdate", "YES", [](DTSoptions& o) { return Imp(o).accessForUpdate; }, 1},
      {"DTSconnection", "removeDuplicates", "false", [](DTSoptions& o) { return Imp(o).removeDuplicates; }, 0},
      {"DTSconnection", "discardInvalidRows", "NO", [](DTSoptions& o) { return Imp(o).discardInvalidRows; }, 0},
      {"DTSconnection", "parseOnly", "yes", [](DTSoptions& o) { return Imp(o).commitTransaction; }, 0},
      {"DTSconnection", "parseOnly", "no", [](DTSoptions& o) { return Imp(o).commitTransaction; }, 1},
      // DTSimport
      {"DTSimport", "fieldName", "NO", [](DTSoptions& o) { return Imp(o).fieldName; }, 0},
      {"DTSimport", "fieldName", "Yes", [](DTSoptions& o) { return Imp(o).fieldName; }, 1},
      {"DTSimport", "fieldDelimiter", ";", [](DTSoptions& o) { return int{Imp(o).fieldDelimiter}; }, ';'},
      {"DTSimport", "fieldDelimiter", "{TAB}", [](DTSoptions& o) { return int{Imp(o).fieldDelimiter}; }, '\t'},
      {"DTSimport", "textQualifier", "'", [](DTSoptions& o) { return int{Imp(o).textQualifier}; }, '\''},
      {"DTSimport", "textQualifier", "\"", [](DTSoptions& o) { return int{Imp(o).textQualifier}; }, '"'},
      {"DTSimport", "dateOrder", "mdy", [](DTSoptions& o) { return Imp(o).dateOrder; }, 1},
      {"DTSimport", "dateOrder", "DMY", [](DTSoptions& o) { return Imp(o).dateOrder; }, 3},
      {"DTSimport", "yearDigits", "2", [](DTSoptions& o) { return Imp(o).yearDigits; }, 2},
      {"DTSimport", "dateDelimiter", "/", [](DTSoptions& o) { return int{Imp(o).dateDelimiter}; }, '/'},
      {"DTSimport", "decimalSymbol", ",", [](DTSoptions& o) { return int{Imp(o).decimalSymbol}; }, ','},
      // DTSexport
      {"DTSexport", "fieldName", "0", [](DTSoptions& o) { return Exp(o).fieldName; }, 0},
      {"DTSexport", "dateOrder", "MDY", [](DTSoptions& o) { return Exp(o).dateOrder; }, 1},
      {"DTSexport", "dateOrder", "MDY", [](DTSoptions& o) { return Imp(o).dateOrder; }, 2},  // export only
      {"DTSexport", "booleanSymbol", "yes", [](DTSoptions& o) { return Exp(o).booleanSymbol; }, 2},
      {"DTSexport", "booleanSymbol", "1", [](DTSoptions& o) { return Exp(o).booleanSymbol; }, 3},
      {"DTSexport", "booleanSymbol", "True", [](DTSoptions& o) { return Exp(o).booleanSymbol; }, 1},
      {"DTSimport", "booleanSymbol", "1", [](DTSoptions& o) { return Exp(o).booleanSymbol; }, 1},  // export only
      // Section names ignore case, option names do not.
      {"dtsimport", "yearDigits", "2", [](DTSoptions& o) { return Imp(o).yearDigits; }, 2},
      {"DTSimport", "YearDigits", "2", [](DTSoptions& o) { return Imp(o).yearDigits; }, 4},
      {"DTSOther", "yearDigits", "2", [](DTSoptions& o) { return Imp(o).yearDigits; }, 4},
  };
  TempFolder folder;
  for (const OptionCase& c : cases) {
    const std::string path = folder.Write("options.xml", Document(Section(c.section, c.option, c.value)));
    // A fresh object for each row keeps the defaults in place; with a shared one, a row that
    // expects the default would see what an earlier row had set.
    DTSoptions options;
    // Fatal, because the value read below would mean nothing after a failed read. This ends the
    // loop, so later rows are not tried.
    ASSERT_EQ(options.ReadOptionsFile(path), DTS_SUCCESS) << DTSResultMessage();
    EXPECT_EQ(c.read(options), c.expected) << c.section << " " << c.option << "=" << c.value;
  }
}

// A value an option does not take is refused, naming the option, the value and what it
// takes: a file is never read as if the option were not there.
TEST(CsvOptionsTest, ValuesAnOptionDoesNotTakeAreRefused) {
  // The numbers 63 and 100001 lie one outside the range whose ends, 64 and 100000, are accepted in
  // the test above. "100x" shows that a number must fill the whole value, and the empty value for
  // discardInvalidRows shows that empty text is refused rather than taken as the default.
  const struct {
    const char* section;
    const char* option;
    const char* value;
    // The end of the expected message, after "is not taken: " and without the full stop, which the
    // comparison adds.
    const char* taken;
  } cases[] = {
      {"DTSconnection", "objectsPerTransaction", "63", "a whole number from 64 to 100000"},
      {"DTSconnection", "objectsPerTransaction", "100001", "a whole number from 64 to 100000"},
      {"DTSconnection", "objectsPerTransaction", "100x", "a whole number from 64 to 100000"},
      {"DTSconnection", "objectsPerTransaction", "many", "a whole number from 64 to 100000"},
      {"DTSconnection", "transportBufferSize", "1024", "\"64\", \"128\", \"256\" or \"512\""},
      {"DTSconnection", "discardInvalidRows", "", "\"YES\", \"NO\", \"TRUE\", \"FALSE\", \"1\" or \"0\""},
      {"DTSconnection", "parseOnly", "maybe", "\"YES\", \"NO\", \"TRUE\", \"FALSE\", \"1\" or \"0\""},
      {"DTSimport", "fieldDelimiter", "|", "\",\", \";\" or \"{tab}\""},
      {"DTSimport", "textQualifier", "`", "\"\"\" or \"'\""},
      {"DTSimport", "dateOrder", "YDM", "\"MDY\", \"YMD\" or \"DMY\""},
      {"DTSimport", "yearDigits", "3", "\"2\" or \"4\""},
      {"DTSimport", "dateDelimiter", ".", "\"-\" or \"/\""},
      {"DTSimport", "timeDelimiter", ".", "\":\""},
      {"DTSexport", "decimalSymbol", ";", "\".\" or \",\""},
      {"DTSexport", "booleanSymbol", "no", "\"True\", \"Yes\" or \"1\""},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    const std::string path = folder.Write("options.xml", Document(Section(c.section, c.option, c.value)));
    DTSoptions options;
    // Not fatal, so that one wrong row does not hide the ones after it.
    EXPECT_EQ(options.ReadOptionsFile(path), DTS_OPTIONS_ERROR) << c.option << "=" << c.value;
    // The message quotes the option and the value as the file has them and leaves out the section.
    // Turning the C string into a std::string makes this a comparison of text and not of pointers.
    EXPECT_EQ(std::string(DTSResultMessage()), path + " : option " + c.option + " \"" + c.value +
                                                   "\" is not taken: " + c.taken + ".");
  }
}

TEST(CsvOptionsTest, ValuesAreFoundInNestedElementsAndLaterSectionsOverwrite) {
  TempFolder folder;
  // The first section holds dateOrder one level deeper, inside <layout>, and the second gives it
  // again. className and selectStatement are repeated too, within one section as well as across
  // two, because they follow another rule than the plain options.
  const std::string path =
      folder.Write("options.xml", Document("<DTSimport><layout><dateOrder>DMY</dateOrder></layout>"
                                           "<className>First</className></DTSimport>\n"
                                           "<DTSimport><dateOrder>MDY</dateOrder><className>Second</className>"
                                           "</DTSimport>\n"
                                           "<DTSexport><selectStatement>SELECT a FROM First</selectStatement>"
                                           "<selectStatement>SELECT b FROM Second</selectStatement></DTSexport>\n"
                                           "<DTSexport><selectStatement>SELECT c FROM Third</selectStatement>"
                                           "</DTSexport>\n"));
  DTSoptions options;
  ASSERT_EQ(options.ReadOptionsFile(path), DTS_SUCCESS) << DTSResultMessage();
  // DMY would be stored as 3; the 1 is the MDY of the later section.
  EXPECT_EQ(options.import_options().dateOrder, 1);
  // A class name that is already set is not overwritten, so the first in the file stays. The
  // select statement below behaves the same way: of the three given, the first is kept.
  EXPECT_EQ(options.import_options().className.value_or("(none)"), "First");
  EXPECT_EQ(options.export_options().selectStmt.value_or("(none)"), "SELECT a FROM First");
}

TEST(CsvOptionsTest, ClassNameOfTheCallerWinsThenFileThenCsvFileName) {
  TempFolder folder;
  // One file names a class and the other sets an unrelated option, so both are valid and differ in
  // whether the class name has to come from elsewhere.
  const std::string with_class = folder.Write("with.xml", Document(Section("DTSimport", "className", "FromFile")));
  const std::string without_class = folder.Write("without.xml", Document(Section("DTSimport", "fieldName", "YES")));

  DTSoptions given;
  // The caller's name has to be set before the load, which then leaves it alone although the file
  // names FromFile and the path would give people.
  given.import_options().className = "Given";
  ASSERT_EQ(given.LoadImportOptions(with_class, "/data/people.csv"), DTS_SUCCESS);
  EXPECT_EQ(given.import_options().className.value_or("(none)"), "Given");

  DTSoptions from_file;
  // The path would give "people" here, so FromFile shows that the file comes before the name of
  // the CSV file.
  ASSERT_EQ(from_file.LoadImportOptions(with_class, "/data/people.csv"), DTS_SUCCESS);
  EXPECT_EQ(from_file.import_options().className.value_or("(none)"), "FromFile");

  // The name runs from the last slash to the last dot after it: "/a.b/x.y.csv" gives "x.y". In
  // "dir.d/people" the dot belongs to the folder, so the file has no extension and no name is
  // derived.
  const struct {
    const char* csv;
    const char* class_name;  // null: none derived
  } derived[] = {{"/data/people.csv", "people"}, {"people.csv", "people"}, {"/a.b/x.y.csv", "x.y"},
                 {"/data/people", nullptr},      {"dir.d/people", nullptr}};
  for (const auto& d : derived) {
    DTSoptions options;
    // The load succeeds for the paths without an extension as well: a class name that cannot be
    // derived is left unset and is not an error at this point.
    ASSERT_EQ(options.LoadImportOptions(without_class, d.csv), DTS_SUCCESS) << d.csv;
    EXPECT_EQ(options.import_options().className.value_or("(none)"),
              d.class_name != nullptr ? d.class_name : "(none)")
        << d.csv;
  }
  DTSoptions empty_name;
  // A path that ends in a slash has no file name at all, and that is an error, unlike a name
  // without an extension. No options file is given here, so the failure comes from the path.
  EXPECT_EQ(empty_name.LoadImportOptions(std::nullopt, "/data/"), DTS_OPTIONS_ERROR);
  EXPECT_STREQ(DTSResultMessage(), "Unable to extract from the /data/ filename");
}

TEST(CsvOptionsTest, ExportNeedsASelectStatementFromCallerOrFile) {
  TempFolder folder;
  const std::string with_select =
      folder.Write("with.xml", Document(Section("DTSexport", "selectStatement", "SELECT x FROM File")));
  const std::string without = folder.Write("without.xml", Document(Section("DTSexport", "fieldName", "NO")));

  DTSoptions given;
  // As with the class name, a statement set before the load is kept over the one in the file.
  given.export_options().selectStmt = "SELECT x FROM Given";
  ASSERT_EQ(given.LoadExportOptions(with_select), DTS_SUCCESS);
  EXPECT_EQ(given.export_options().selectStmt.value_or(""), "SELECT x FROM Given");

  DTSoptions from_file;
  ASSERT_EQ(from_file.LoadExportOptions(with_select), DTS_SUCCESS);
  EXPECT_EQ(from_file.export_options().selectStmt.value_or(""), "SELECT x FROM File");

  // The two ways to have no statement, a valid file that lacks one and no file at all, must end in
  // the same error. The element type is spelled out so that both entries are std::optional
  // objects.
  for (const std::optional<std::string>& file : {std::optional<std::string>(without), std::optional<std::string>()}) {
    DTSoptions none;
    // An export cannot fall back on a file name as an import can, so a missing statement is
    // refused during the load.
    EXPECT_EQ(none.LoadExportOptions(file), DTS_OPTIONS_ERROR);
    EXPECT_STREQ(DTSResultMessage(),
                 "SQL Statement Missing: you need to provide a Select SQL statement to complete the data export");
  }
}

// A file is read as its one top-level element, whole: a second element, an attribute given
// twice or a NUL byte would be left unread or read as something else, and is refused.
TEST(CsvOptionsTest, MalformedFilesAreRefused) {
  using namespace std::string_literals;
  // A section that is valid by itself, so that in the refused rows the fault lies in what
  // surrounds it or was added to it.
  const std::string section = "<DTSconnection><objectsPerTransaction>64</objectsPerTransaction></DTSconnection>";
  // The first two rows mark what is still accepted: a comment and a processing instruction after
  // the top-level element, an empty element, and a ">" inside a quoted attribute value. Attribute
  // names are compared without regard to case, so a and A in one element count as the same
  // attribute given twice.
  const struct {
    // This is a std::string because one row holds a NUL byte. With the s suffix the literal keeps
    // its full length; as a plain C string it would end at that byte and the test would write a
    // shorter file.
    std::string text;
    std::string message;  // empty: read
  } cases[] = {
      {"<o>" + section + "</o>\n<!-- a note -->\n<?note x?>\n", ""},
      {"<?xml version=\"1.0\"?>\n<o a='1' b=\"x>y\">" + section + "<e/></o>\n", ""},
      {"<o>" + section + "</o>\n<p>" + section + "</p>\n",
       "Error: line 2 starts a second top-level element, <p>: the file holds one."},
      {"<o/>\n<o>" + section + "</o>\n", "Error: line 2 starts a second top-level element, <o>: the file holds one."},
      {"<o><DTSconnection a=\"1\" A=\"2\"><objectsPerTransaction>64</objectsPerTransaction></DTSconnection></o>",
       "Error: element <DTSconnection> gives its attribute A twice."},
      {"<o>\n<DTSconnection><objectsPerTransaction>64\0</objectsPerTransaction></DTSconnection></o>"s,
       "Error: line 2 holds a NUL byte."},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    const std::string path = folder.Write("options.xml", c.text);
    DTSoptions options;
    // The status is kept in a variable because both branches need it and the file should be read
    // once per row.
    const int status = options.ReadOptionsFile(path);
    if (c.message.empty()) {
      EXPECT_EQ(status, DTS_SUCCESS) << c.text << DTSResultMessage();
      EXPECT_EQ(options.import_options().objectsPerTransaction, 64) << c.text;
    } else {
      EXPECT_EQ(status, DTS_OPTIONS_ERROR) << c.text;
      // The path and " : " stand in front of the message, as they do for a refused option value.
      EXPECT_EQ(std::string(DTSResultMessage()), path + " : " + c.message) << c.text;
    }
  }
}

TEST(CsvOptionsTest, FileErrors) {
  TempFolder folder;
  DTSoptions missing;
  // Path() only forms the name here; nothing is written, so the file does not exist when it is
  // read.
  const std::string absent = folder.Path("absent.xml");
  // A file that cannot be opened has a status of its own, apart from DTS_OPTIONS_ERROR, which is
  // for a file that was read and refused.
  EXPECT_EQ(missing.ReadOptionsFile(absent), DTS_FILE_ERROR);
  EXPECT_EQ(std::string(DTSResultMessage()), absent + " : No such file or directory");

  DTSoptions broken;
  // The end tag differs from the start tag in one letter's case, and XML names are case-sensitive.
  // The options element is not closed either, but the mismatch comes first and is what gets
  // reported.
  const std::string bad = folder.Write("bad.xml", "<options><DTSimport><fieldName>NO</fieldname></DTSimport>");
  EXPECT_EQ(broken.ReadOptionsFile(bad), DTS_OPTIONS_ERROR);
  // The message names the options file and its line; no line of a CSV file is at fault.
  EXPECT_EQ(std::string(DTSResultMessage()),
            bad + " : Error: KVXML-E-INVALXML, Invalid XML document: Parsing error around line 1: start tag "
                  "<fieldName> and end tag </fieldname> does not match.");
}

}  // namespace
