// CSV export against a development server: a statement that is not a SELECT is refused
// before anything runs; the file's lines, the OID column rule, the forms from the options
// and list and array columns once the server's SQL runs SELECT statements.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "csv_live_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvcsvtest::CsvLiveTest;
using kvcsvtest::ReadFile;

class CsvExportTest : public CsvLiveTest {
 protected:
  void SetUp() override {
    CsvLiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    MakeClass("Person", {{"name", KV_STRING}, {"born", KV_DATE}, {"rate", KV_DOUBLE}, {"amount", KV_NUMERIC},
                         {"flag", KV_BOOLEAN}, {"initial", KV_CHAR}});
    const std::string csv = folder_.Write("Person.csv",
                                          "name,born,rate,amount,flag,initial\n"
                                          "\"say \"\"hi\"\"\",2001-03-15,1.5,12.50,yes,\"\"\"\"\n"
                                          "bob,,,,,\n");
    const std::string result = Import(csv, nullptr);
    ASSERT_EQ(result.rfind("Data Import completed.\n", 0), 0u) << result;
  }

  std::string Export(const std::string& select, const char* options = nullptr) {
    Release();
    return Take(DTSExportCSVFile("localhost", server_.database().c_str(), nullptr, nullptr, Out().c_str(), options,
                                 select.c_str()));
  }
  std::string Out() const { return folder_.Path("out.csv"); }
  std::string Failed(const std::string& message) {
    return "\"" + Out() + "\" : " + message + "\nData Export failed.\n\n\"" + Out() + "\" has not been created.";
  }
};

TEST_F(CsvExportTest, NonSelectIsRefusedWithNothingRun) {
  const std::string update = "UPDATE Person SET name = 'zed'";
  EXPECT_EQ(Export(update), Failed("Invalid SQL SELECT Statement: " + update));
  const std::vector<KvOid> people = Objects("Person");
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(Text(people[1], "name"), "bob");
}

TEST_F(CsvExportTest, HeaderRowsAndFormsFromTheOptions) {
  const std::string select = "SELECT OID, name, born, rate, amount, flag, initial FROM Person ORDER BY name DESC";
  const std::string options =
      folder_.Write("options.xml",
                    "<o><DTSexport><dateOrder>MDY</dateOrder><yearDigits>2</yearDigits><dateDelimiter>/</dateDelimiter>"
                    "<decimalSymbol>,</decimalSymbol><fieldDelimiter>;</fieldDelimiter></DTSexport></o>\n");
  const std::string done = Export(select, options.c_str());
  EXPECT_EQ(done, "Data Export completed.\nDumped Rows:            2\nField Names:            1\nTotal Lines:     "
                  "       3\n\"" + Out() + "\" has been created.\n");
  EXPECT_EQ(ReadFile(Out()),
            "\"name\";\"born\";\"rate\";\"amount\";\"flag\";\"initial\"\n"
            "\"say \"\"hi\"\"\";03/15/01;        1.5;\"12,50\";True;\"\"\"\"\n"
            "\"bob\";;;;;\n");
  // A single column is never skipped, OID included.
  Export("SELECT OID FROM Person");
  const std::string oids = ReadFile(Out());
  EXPECT_EQ(oids.rfind("\"OID\"\n", 0), 0u) << oids;
  EXPECT_EQ(std::count(oids.begin(), oids.end(), '\n'), 3);
}

// A file exported with a decimal comma imports back with the same options: the numeric is
// one field, read with its comma as the point.
TEST_F(CsvExportTest, AnExportWithADecimalCommaImportsBack) {
  const std::string options = folder_.Write(
      "options.xml",
      "<o><DTSexport><decimalSymbol>,</decimalSymbol></DTSexport>"
      "<DTSimport><decimalSymbol>,</decimalSymbol><className>Copy</className></DTSimport></o>\n");
  const std::string exported = Export("SELECT name, rate, amount FROM Person ORDER BY name DESC", options.c_str());
  ASSERT_EQ(exported.rfind("Data Export completed.\n", 0), 0u) << exported;
  MakeClass("Copy", {{"name", KV_STRING}, {"rate", KV_DOUBLE}, {"amount", KV_NUMERIC}});
  const std::string imported = Import(Out(), nullptr, options.c_str());
  EXPECT_NE(imported.find("Loaded Rows:            2\nDiscarded Rows:         0\n"), std::string::npos) << imported;
  const std::vector<KvOid> copies = Objects("Copy");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(Text(copies[0], "name"), "say \"hi\"");
  EXPECT_EQ(Scalar<double>(copies[0], "rate"), 1.5);
  char amount[64] = "";
  const KvNumeric numeric = Scalar<KvNumeric>(copies[0], "amount");
  KvNumericPrint(amount, sizeof amount, &numeric);
  EXPECT_STREQ(amount, "12.50");
  EXPECT_EQ(Value(copies[1], "amount").first, KV_NULL);
}

// kv_dts exports with the statement given with -sql and exits with the job's status.
TEST_F(CsvExportTest, KvDtsExportsByItsStatement) {
  const std::string database = "-d " + server_.database() + "@localhost:" + std::to_string(server_.port());
  std::string output;
  Release();
  EXPECT_EQ(kvcsvtest::RunKvDts(database + " export " + Out() + " -sql \"SELECT name, amount FROM Person ORDER BY name\"",
                                &output),
            DTS_SUCCESS)
      << output;
  EXPECT_EQ(ReadFile(Out()), "\"name\",\"amount\"\n\"bob\",\n\"say \"\"hi\"\"\",12.50\n");
  const std::string update = "UPDATE Person SET name = 'zed'";
  EXPECT_EQ(kvcsvtest::RunKvDts(database + " export " + Out() + " -sql \"" + update + "\"", &output), DTS_USAGE);
  EXPECT_NE(output.find("Invalid SQL SELECT Statement: " + update), std::string::npos) << output;
  EXPECT_EQ(Text(Objects("Person")[1], "name"), "bob");
}

// Timestamps are written in local time, and the first and last moments of the range have
// one too: a day past the ends where the zone's offset carries them (east of Greenwich the
// last moment is on 8164-01-01, west of it the first is on 0000-12-31). Every row is
// written, and the file imported under the same zone gives the same moments.
TEST_F(CsvExportTest, TimestampsAtTheEndsOfTheRangeComeBackInLocalTime) {
  MakeClass("Ev", {{"name", KV_STRING}, {"stamp", KV_TIMESTAMP}});
  const struct {
    const char* name;
    KvTimestamp utc;
  } moments[] = {{"first", {1, 1, 1, 0, 0, 0, 0}},
                 {"last", {8163, 12, 31, 23, 59, 59, 999999}},
                 {"mid", {2001, 6, 1, 12, 0, 0, 0}}};
  Mine();
  Ok(KvStartTransaction(0), "moments");
  for (const auto& m : moments) {
    KvOid event = 0;
    Ok(KvCreateObject(&event, "Ev"), "event");
    Ok(KvSetValue(event, "name", KV_STRING, const_cast<char*>(m.name), 0), "name");
    Ok(KvSetValue(event, "stamp", KV_TIMESTAMP, const_cast<KvTimestamp*>(&m.utc), 0), "stamp");
  }
  Ok(KvCommitTransaction(nullptr, nullptr), "moments commit");
  const struct {
    const char* tz;
    const char* copy;
    const char* file;
  } zones[] = {
      {"JST-9", "EvEast",
       "\"name\",\"stamp\"\n\"first\",0001-01-01 09:00:00.000000\n\"last\",8164-01-01 08:59:59.999999\n"
       "\"mid\",2001-06-01 21:00:00.000000\n"},
      {"EST5", "EvWest",
       "\"name\",\"stamp\"\n\"first\",0000-12-31 19:00:00.000000\n\"last\",8163-12-31 18:59:59.999999\n"
       "\"mid\",2001-06-01 07:00:00.000000\n"},
  };
  for (const auto& zone : zones) {
    MakeClass(zone.copy, {{"name", KV_STRING}, {"stamp", KV_TIMESTAMP}});
    kvtest::ScopedEnvironment environment;
    environment.Set("TZ", zone.tz);
    tzset();
    const std::string done = Export("SELECT name, stamp FROM Ev ORDER BY name");
    EXPECT_EQ(done.rfind("Data Export completed.\nDumped Rows:            3\n", 0), 0u) << zone.tz << ": " << done;
    EXPECT_EQ(ReadFile(Out()), zone.file) << zone.tz;
    const std::string imported = Import(Out(), zone.copy);
    EXPECT_EQ(imported.rfind("Data Import completed.\nLoaded Rows:            3\n", 0), 0u) << imported;
    for (KvOid copy : Objects(zone.copy)) {
      const std::string name = Text(copy, "name");
      const auto original = std::find_if(std::begin(moments), std::end(moments),
                                         [&](const auto& m) { return name == m.name; });
      ASSERT_NE(original, std::end(moments)) << name;
      const KvTimestamp stamp = Scalar<KvTimestamp>(copy, "stamp");
      EXPECT_EQ(std::memcmp(&stamp, &original->utc, sizeof stamp), 0) << zone.tz << " " << name;
    }
  }
  tzset();
}

// A list comes as rows of its elements (the list expansion of SQL select lists), so its
// export is a line of each element. A list that comes whole (an empty one) and an array are
// refused by their types.
TEST_F(CsvExportTest, ListColumnExportsALineOfEachElementArraysAreRefused) {
  MakeClass("Scored", {{"scores", KV_INTEGER_LIST}, {"rgb", KV_INTEGER_ARRAY}});
  Mine();
  Ok(KvStartTransaction(0), "transaction");
  KvOid scored = 0;
  Ok(KvCreateObject(&scored, "Scored"), "object");
  int32_t scores[2] = {90, 85};
  Ok(KvSetValue(scored, "scores", KV_INTEGER_LIST, scores, 1, KvSize{2}), "list");
  int32_t rgb[3] = {1, 2, 3};
  Ok(KvSetValue(scored, "rgb", KV_INTEGER_ARRAY, rgb, 1, KvSize{3}), "array");
  Ok(KvCommitTransaction(nullptr, nullptr), "commit");
  EXPECT_EQ(Export("SELECT scores FROM Scored"),
            "Data Export completed.\nDumped Rows:            1\nField Names:            1\nTotal Lines:            3\n\"" +
                Out() + "\" has been created.\n");
  EXPECT_EQ(ReadFile(Out()), "\"scores\"\n90\n85\n");
  EXPECT_EQ(Export("SELECT rgb FROM Scored"), Failed("Column 1: Type Integer Array is not supported for export"));

  Mine();
  Ok(KvStartTransaction(0), "transaction");
  Ok(KvSetValue(scored, "scores", KV_INTEGER_LIST, nullptr, 0), "empty list");
  Ok(KvCommitTransaction(nullptr, nullptr), "commit");
  EXPECT_EQ(Export("SELECT scores FROM Scored"), Failed("Column 1: Type Integer List is not supported for export"));
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
