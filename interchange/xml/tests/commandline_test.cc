// kv_xml's arguments read left to right, the checks made after reading, and the order a
// statement of the export by SQL goes through (parsed and typed before it runs).

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandline.h"
#include "kvxml/runs.h"
#include "kvxml/status.h"
#include "sqlselect.h"

namespace {

using kvxml::CommandCheck;
using kvxml::CommandLine;

// Builds an argument list as main would get it, with the program name first and the first tested
// argument at index 1. "node7" is the local node's name, which becomes the host when -d gives
// none. The list is taken by value, so a caller can extend its own and read it again, as the
// identifier test does.
bool Read(std::vector<const char*> args, CommandLine* out) {
  args.insert(args.begin(), "kv_xml");
  return kvxml::ReadCommandLine(static_cast<int>(args.size()), args.data(), "node7", out);
}

// One CommandLine serves several reads. The first sets has_file through staff.xml and a later one,
// with -out, expects it false, so a read must start from cleared fields and not add to what the
// previous one left.
TEST(CommandLineTest, OptionsFillTheRunParameters) {
  CommandLine command;
  ASSERT_TRUE(Read({"-v", "-d", "personnel@db.example", "-u", "ann", "-update", "-schema", "-commit", "0x10", "-i",
                    "staff.xml"},
                   &command));
  EXPECT_TRUE(command.verbose);
  EXPECT_EQ(command.run.database, "personnel");
  EXPECT_EQ(command.run.host, "db.example");
  EXPECT_TRUE(command.run.has_user);
  EXPECT_EQ(command.run.user, "ann");
  EXPECT_TRUE(command.run.update);
  EXPECT_TRUE(command.run.schema);
  EXPECT_TRUE(command.run.commit);
  // The interval accepts a hexadecimal prefix: 0x10 is 16.
  EXPECT_EQ(command.run.commit_interval, 16);
  EXPECT_TRUE(command.has_file);
  EXPECT_EQ(command.run.path, "staff.xml");
  EXPECT_FALSE(command.export_mode);

  // Without a host, the local node; only the first '@' separates.
  ASSERT_TRUE(Read({"-d", "personnel", "-pw", "-in"}, &command));
  EXPECT_EQ(command.run.host, "node7");
  EXPECT_TRUE(command.run.prompt_password);
  EXPECT_TRUE(command.input);
  ASSERT_TRUE(Read({"-d", "a@b@c", "-in"}, &command));
  EXPECT_EQ(command.run.host, "b@c");

  // The argument after -xml decides where the export goes: -out there leaves has_file false, while
  // a name there fills path, as in the next read. With neither, reading fails (see
  // ArgumentErrors).
  ASSERT_TRUE(Read({"-d", "p", "-xml", "-out", "-foid", "-full", "-dtd"}, &command));
  EXPECT_TRUE(command.export_mode);
  EXPECT_TRUE(command.output);
  EXPECT_FALSE(command.has_file);
  EXPECT_TRUE(command.run.oid_form);
  EXPECT_TRUE(command.run.full);
  EXPECT_TRUE(command.dtd);
  // No database is named, yet reading succeeds: that condition belongs to CheckCommandLine, which
  // runs on the result afterwards.
  ASSERT_TRUE(Read({"-xml", "out.xml"}, &command));
  EXPECT_EQ(command.run.path, "out.xml");
  EXPECT_TRUE(command.has_file);
}

TEST(CommandLineTest, SqlTakesEveryRemainingArgument) {
  CommandLine command;
  ASSERT_TRUE(Read({"-d", "p", "-xml", "o.xml", "-sql", "SELECT", "OID", "FROM", "Emp", "-v", "x.xml"}, &command));
  EXPECT_TRUE(command.run.sql);
  // Each argument is followed by one blank, the last one too, so the text ends in a blank. -v and
  // x.xml become words of the statement instead of an option and a file name.
  EXPECT_EQ(command.run.sql_text, "SELECT OID FROM Emp -v x.xml ");
  EXPECT_FALSE(command.verbose);  // part of the statement
  ASSERT_TRUE(Read({"-sql"}, &command));
  EXPECT_TRUE(command.run.sql);
  EXPECT_EQ(command.run.sql_text, "");
}

TEST(CommandLineTest, OidListsEndAtZeroOrANonNumberWhichIsReadAgain) {
  CommandLine command;
  // Identifiers may be decimal or hexadecimal, so 0x1F gives 31. -d is no number: it ends the list
  // and is then handled as an option, which is why the database is still found.
  ASSERT_TRUE(Read({"-oid", "12", "0x1F", "-d", "p", "-xml", "o.xml"}, &command));
  EXPECT_EQ(command.run.oids, (std::vector<KvOid>{12, 31}));
  EXPECT_EQ(command.run.database, "p");
  // Negative numbers are skipped; 0 ends the list and is then no option.
  ASSERT_TRUE(Read({"-oid", "7", "-5", "010", "f.xml"}, &command));
  // A leading zero means octal, so 010 gives 8, and -5 leaves no entry. f.xml ends the list and is
  // read again as the file.
  EXPECT_EQ(command.run.oids, (std::vector<KvOid>{7, 8}));
  EXPECT_EQ(command.run.path, "f.xml");
  EXPECT_FALSE(Read({"-oid", "7", "0", "f.xml"}, &command));
  // An empty list is no reading error: oid records that the option was given, even with no
  // identifiers.
  ASSERT_TRUE(Read({"-oid"}, &command));
  EXPECT_TRUE(command.run.oid);
  EXPECT_TRUE(command.run.oids.empty());

  // The list holds 1024 identifiers; one more is an argument error, not an overrun.
  std::vector<std::string> numbers;
  // The strings are complete before their c_str() pointers are collected below; a later push_back
  // could move them and leave those pointers dangling. Counting starts at 1 because a 0 would end
  // the list.
  for (int i = 1; i <= 1025; ++i) numbers.push_back(std::to_string(i));
  std::vector<const char*> args = {"-oid"};
  for (size_t i = 0; i < 1024; ++i) args.push_back(numbers[i].c_str());
  ASSERT_TRUE(Read(args, &command));
  EXPECT_EQ(command.run.oids.size(), 1024u);
  args.push_back(numbers[1024].c_str());
  EXPECT_FALSE(Read(args, &command));
}

TEST(CommandLineTest, ArgumentErrors) {
  // -commit needs a positive number, and -d, -u and -xml do not take a following option as their
  // value. A file name cannot be followed by another argument, option names are matched whole and
  // with their case, and 99999999999, which does not fit in 32 bits, is refused instead of being
  // cut.
  const std::vector<std::vector<const char*>> errors = {
      {"-commit", "0", "f.xml"},   {"-commit", "-1", "f.xml"}, {"-commit"},
      {"-commit", "none", "f.xml"}, {"-d"},                     {"-d", "-in"},
      {"-u", "-pw"},               {"-xml"},                    {"-xml", "-full"},
      {"f.xml", "-in"},            {"-D", "p"},                 {"-verbose"},
      {"-oid", "99999999999", "f.xml"},
  };
  for (const auto& args : errors) {
    CommandLine command;
    std::string joined;
    for (const char* arg : args) joined += std::string(arg) + " ";
    EXPECT_FALSE(Read(args, &command)) << joined;
  }
}

TEST(CommandLineTest, ChecksAfterReadingInOrder) {
  // The absent file is removed first in case something left one there. The present file is created
  // empty, which is enough because the check asks for existence and not for content.
  const std::string missing = testing::TempDir() + "kvxml-absent.xml";
  std::remove(missing.c_str());
  const std::string present = testing::TempDir() + "kvxml-present.xml";
  std::fclose(std::fopen(present.c_str(), "w"));
  const std::string exports_need =
      "kv_xml: Error: You need to use either a SQL statement or OID to specify objects to be exported, or use "
      "full export.\n";
  const std::string database_needed = "kv_xml: Error: You need to specify a database for either Import or Export.\n";
  struct Case {
    std::vector<const char*> args;
    CommandCheck check;
    std::string message;
  };
  // The rows fix which complaint wins: -dtd -xml -out lacks both a database and objects, and the
  // database is reported. A missing file matters for a plain import but not beside -in. An -oid
  // without identifiers still counts as a choice of objects. An empty message with kUsage means
  // that no specific error precedes the usage.
  const Case cases[] = {
      {{"-d", "p"}, CommandCheck::kUsage, ""},
      {{"-in"}, CommandCheck::kUsage, database_needed},
      {{"-dtd", "-xml", "-out"}, CommandCheck::kUsage, database_needed},
      {{"-d", "p", missing.c_str()}, CommandCheck::kMissingFile, "\nError: File " + missing + " does not exist.\n\n"},
      {{"-d", "p", present.c_str()}, CommandCheck::kRun, ""},
      {{"-d", "p", "-in", missing.c_str()}, CommandCheck::kRun, ""},
      {{"-xml", "-out", "-full"}, CommandCheck::kUsage, ""},
      {{"-d", "p", "-xml", "-out"}, CommandCheck::kUsage, exports_need},
      {{"-d", "p", "-xml", "x.xml", "-oid"}, CommandCheck::kRun, ""},
      {{"-d", "p", "-out", "-xml", "x.xml", "-sql", "SELECT"}, CommandCheck::kRun, ""},
  };
  for (const Case& c : cases) {
    CommandLine command;
    // Each case must read without error, so that the result compared below comes from the check
    // alone. The message is compared for kRun too, where it has to stay empty.
    ASSERT_TRUE(Read(c.args, &command));
    std::string message;
    EXPECT_EQ(kvxml::CheckCommandLine(command, &message), c.check) << c.args.size();
    EXPECT_EQ(message, c.message);
  }
  std::remove(present.c_str());
}

// A statement interface that records what is asked of it.
class RecordingStatements : public kvxml::SqlStatements {
 public:
  RecordingStatements(int32_t type, std::string rows, std::vector<KvOid> objects)
      : type_(type), rows_(std::move(rows)), objects_(std::move(objects)) {}
  KvStatus Parse(const std::string& text) override { return Step("parse " + text); }
  // The type is stored before the status is decided, so a caller must go by the status and not by
  // the value.
  KvStatus StatementType(int32_t* type) override {
    *type = type_;
    return Step("type");
  }
  KvStatus Execute() override { return Step("execute"); }
  KvStatus RowCount(std::string* text) override {
    *text = rows_;
    return Step("rows");
  }
  KvStatus OpenSelection() override { return Step("open"); }
  // Fetches are not recorded, so the expected step lists stay the same whatever the number of
  // objects. After the last object the end-of-stream status is returned.
  KvStatus NextObject(KvOid* object) override {
    if (next_ == objects_.size()) return STS_KORVANE_ENDOFSTREAM;
    *object = objects_[next_++];
    return STS_KORVANE_SUCCESS;
  }
  void Release() override { steps.push_back("release"); }

  std::vector<std::string> steps;
  // Compared with the whole recorded step, so a failing parse has to be named with its statement,
  // as in "parse SELEC".
  std::string failing;  // the step that fails, if any, and how
  KvStatus failure = STS_KORVANE_NOTIMPLEMENTED;

 private:
  // Records before it compares, so a failing step still appears in the list. With failing left
  // empty no step matches, since each has a name.
  KvStatus Step(const std::string& step) {
    steps.push_back(step);
    return step == failing ? failure : STS_KORVANE_SUCCESS;
  }
  int32_t type_;
  std::string rows_;
  std::vector<KvOid> objects_;
  size_t next_ = 0;
};

TEST(SqlSelectionTest, AStatementThatIsNoSelectIsRefusedBeforeItRuns) {
  RecordingStatements update(8, "3", {});
  // Starts with an entry to show that a refusal also empties the caller's list.
  std::vector<KvOid> objects = {99};
  bool not_select = false;
  EXPECT_EQ(kvxml::SelectObjects(update, "UPDATE Emp SET x = 1", &objects, &not_select), STS_KVXML_SYSTEMERROR);
  EXPECT_TRUE(not_select);
  EXPECT_TRUE(objects.empty());
  EXPECT_STREQ(XMLErrorText(), "KVXML-E-SYSTEMERROR, kv_xml system error: The SQL statement must be a SELECT statement\n");
  EXPECT_EQ(update.steps, (std::vector<std::string>{"parse UPDATE Emp SET x = 1", "type", "release"}));

  // Inside the export's version access a data change already fails its parse, asking for a
  // transaction: refused the same way. Any other parse failure stays the client's.
  RecordingStatements data_change(kvxml::kSelectStatement, "3", {});
  // The type given above is that of a SELECT, so the refusal can come only from the parse status;
  // the recorded steps confirm that the type is never asked for.
  data_change.failing = "parse DELETE FROM Emp";
  data_change.failure = STS_KORVANE_VERSIONMODE;
  // Set back because the previous refusal left it true, which would hide a call that does not set
  // it.
  not_select = false;
  EXPECT_EQ(kvxml::SelectObjects(data_change, "DELETE FROM Emp", &objects, &not_select), STS_KVXML_SYSTEMERROR);
  EXPECT_TRUE(not_select);
  EXPECT_EQ(data_change.steps, (std::vector<std::string>{"parse DELETE FROM Emp", "release"}));
  RecordingStatements broken(kvxml::kSelectStatement, "3", {});
  broken.failing = "parse SELEC";
  not_select = false;
  EXPECT_EQ(kvxml::SelectObjects(broken, "SELEC", &objects, &not_select), STS_KVXML_KORVANE_ERROR);
  EXPECT_FALSE(not_select);
  EXPECT_EQ(broken.steps, (std::vector<std::string>{"parse SELEC", "release"}));
}

TEST(SqlSelectionTest, ASelectRunsAndItsSelectionIsRead) {
  RecordingStatements select(kvxml::kSelectStatement, "3", {1001, 1002, 1003});
  std::vector<KvOid> objects;
  // Starts true to show that a successful SELECT clears it.
  bool not_select = true;
  ASSERT_EQ(kvxml::SelectObjects(select, "SELECT OID FROM Emp", &objects, &not_select), STS_KVXML_SUCCESS);
  EXPECT_FALSE(not_select);
  EXPECT_EQ(objects, (std::vector<KvOid>{1001, 1002, 1003}));
  EXPECT_EQ(select.steps,
            (std::vector<std::string>{"parse SELECT OID FROM Emp", "type", "execute", "rows", "open", "release"}));

  // No rows: the selection is not read.
  RecordingStatements none(kvxml::kSelectStatement, "0", {1});
  ASSERT_EQ(kvxml::SelectObjects(none, "SELECT OID FROM Emp", &objects, &not_select), STS_KVXML_SUCCESS);
  EXPECT_TRUE(objects.empty());
  EXPECT_EQ(none.steps, (std::vector<std::string>{"parse SELECT OID FROM Emp", "type", "execute", "rows", "release"}));

  // A failing step is the client's failure, and the statement is still released.
  RecordingStatements failing(kvxml::kSelectStatement, "3", {1});
  failing.failing = "execute";
  EXPECT_EQ(kvxml::SelectObjects(failing, "SELECT OID FROM Emp", &objects, &not_select), STS_KVXML_KORVANE_ERROR);
  EXPECT_FALSE(not_select);
  EXPECT_EQ(failing.steps.back(), "release");
}

TEST(EntryHelpersTest, TrimRemovesWhiteSpaceAtBothEndsInPlace) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  for (const Case& c : {Case{" \t a b \n", "a b"}, Case{"ab", "ab"}, Case{" \r\n\v\f", ""}, Case{"", ""}}) {
    std::string text = c.text;
    // The returned pointer equals the start of the buffer, so leading white space is removed by
    // moving the text forward. The std::string keeps its old size, which is why the result is
    // compared through c_str() up to the terminator.
    EXPECT_EQ(XMLTrim(text.data()), text.data());
    EXPECT_STREQ(text.c_str(), c.trimmed) << c.text;
  }
  EXPECT_EQ(XMLTrim(nullptr), nullptr);
}

}  // namespace
