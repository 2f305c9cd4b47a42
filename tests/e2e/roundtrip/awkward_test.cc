// Values an attribute's type cannot hold as given, through every path that writes values
// from their text (SQL, kv_xml, kv_dts) and the client interface, read back through SQL,
// XML and CSV. One rule per type holds on every path: a numeric is rounded half up to its
// attribute's scale, or refused with NUMERICOVERFLOW when it does not fit; a char is one
// character, a sized text or byte value at most its size (INVALATTSIZE); a number beyond
// its type's range is refused. A refused value is never stored as another, and the tool's
// exit status and counts say what it did.
#include <cfloat>
#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "connection.h"
#include "live_server.h"
#include "paths.h"
#include "sql_text.h"

namespace roundtrip {
namespace {

using Factory = std::unique_ptr<Path> (*)(const Setting&);

enum class Rule {
  kKept,      // every path stores the value; every reader gives back `expected`
  kOverflow,  // a number its type cannot hold
  kSize,      // longer than the attribute holds
};

// The attribute `v` of a class of its own for each type and size under test (named "Rt..."
// as the readers of the round trip take their classes).
const std::vector<Column>& AwkwardColumns() {
  static const std::vector<Column> columns = {
      {"RtAwNum190", KV_NUMERIC, "Numeric(19,0)", 19, 0},  {"RtAwNum1916", KV_NUMERIC, "Numeric(19,16)", 19, 16},
      {"RtAwNum184", KV_NUMERIC, "Numeric(18,4)", 18, 4},  {"RtAwNum52", KV_NUMERIC, "Numeric(5,2)", 5, 2},
      {"RtAwChar", KV_CHAR, "Char"},                       {"RtAwStr5", KV_STRING, "String<5>"},
      {"RtAwBytes16", KV_BYTES, "Bytes<16>"},              {"RtAwFloat", KV_FLOAT, "Float"},
      {"RtAwDouble", KV_DOUBLE, "Double"},                 {"RtAwLong", KV_LONG, "Long"},
      {"RtAwShort", KV_SHORT, "Short"},
  };
  return columns;
}

const Column& Col(const std::string& cls) {
  for (const Column& column : AwkwardColumns()) {
    if (column.cls == cls) return column;
  }
  std::abort();
}

struct AwkwardRow {
  const Column* column;
  std::string text;  // what every path is given: the value as the column's type writes it
  Rule rule;
  Value expected;           // kKept: what every reader gives back
  std::string text_reason;  // kOverflow of a type the text formats range-check themselves
};

Value Numeric(const Column& column, const char* text) {
  return Value{KV_NUMERIC, {NumericCanon(text, column.precision, column.scale)}, {}};
}

const std::vector<AwkwardRow>& AwkwardRows() {
  static const std::vector<AwkwardRow> rows = [] {
    std::vector<AwkwardRow> r;
    const auto kept = [&](const char* cls, std::string text, Value expected) {
      r.push_back({&Col(cls), std::move(text), Rule::kKept, std::move(expected), ""});
    };
    const auto refused = [&](const char* cls, std::string text, Rule rule, const char* text_reason = "") {
      r.push_back({&Col(cls), std::move(text), rule, Value{}, text_reason});
    };
    const Column& n190 = Col("RtAwNum190");
    const Column& n1916 = Col("RtAwNum1916");
    const Column& n184 = Col("RtAwNum184");
    const Column& n52 = Col("RtAwNum52");
    kept("RtAwNum190", "9223372036854775807", Numeric(n190, "9223372036854775807"));
    kept("RtAwNum190", "-9223372036854775808", Numeric(n190, "-9223372036854775808"));
    refused("RtAwNum190", "9999999999999999999", Rule::kOverflow);
    refused("RtAwNum190", "9223372036854775808", Rule::kOverflow);
    kept("RtAwNum1916", "922.3372036854775807", Numeric(n1916, "922.3372036854775807"));
    refused("RtAwNum1916", "999.9999999999999999", Rule::kOverflow);
    // Rounded half up, away from zero, on every path.
    kept("RtAwNum184", "1.23456", Numeric(n184, "1.2346"));
    kept("RtAwNum184", "-1.23455", Numeric(n184, "-1.2346"));
    kept("RtAwNum184", "1.23454", Numeric(n184, "1.2345"));
    kept("RtAwNum52", "999.994", Numeric(n52, "999.99"));
    refused("RtAwNum52", "999.995", Rule::kOverflow);  // rounds to 1000.00
    kept("RtAwChar", "a", Value{KV_CHAR, {std::to_string('a')}, {}});
    refused("RtAwChar", "ab", Rule::kSize);
    kept("RtAwStr5", "abcde", Value{KV_STRING, {"abcde"}, {}});
    refused("RtAwStr5", "abcdef", Rule::kSize);
    kept("RtAwBytes16", std::string(32, 'A'), Value{KV_BYTES, {std::string(32, 'A')}, {}});
    refused("RtAwBytes16", std::string(34, 'B'), Rule::kSize);
    kept("RtAwFloat", "3.40282347e+38", Value{KV_FLOAT, {FloatText(FLT_MAX)}, {}});
    refused("RtAwFloat", "1.0e300", Rule::kOverflow, "Overflow or underflow for float");
    kept("RtAwDouble", "1.0e300", Value{KV_DOUBLE, {DoubleText(1.0e300)}, {}});
    kept("RtAwLong", "-9223372036854775808", Value{KV_LONG, {"-9223372036854775808"}, {}});
    refused("RtAwShort", "70000", Rule::kOverflow, "Short out of range");
    return r;
  }();
  return rows;
}

enum class Writer { kCapi, kSql, kXml, kCsv };
constexpr Writer kWriters[] = {Writer::kCapi, Writer::kSql, Writer::kXml, Writer::kCsv};

const char* WriterName(Writer writer) {
  switch (writer) {
    case Writer::kCapi:
      return "C interface";
    case Writer::kSql:
      return "SQL";
    case Writer::kXml:
      return "kv_xml";
    case Writer::kCsv:
      return "kv_dts";
  }
  return "?";
}

// What a writer did with one row.
struct Written {
  bool applies = true;  // false: the path has no form for the text (a caller's char is one)
  bool ok = false;
  int status = 0;    // a program's exit status
  std::string text;  // the failure text, or a program's report
};

std::string Tag(Writer writer, size_t row) { return "w" + std::to_string(static_cast<int>(writer)) + "." + std::to_string(row); }

// The client interface: the caller's form of the text as a program would build it (a
// numeric as its text writes it, a real as strtod reads it), set and committed.
Written WriteCapi(const Setting& setting, const AwkwardRow& row, const std::string& tag) {
  Written written;
  const KvType type = row.column->type;
  std::vector<uint8_t> data;
  KvSize rank = 0;
  if (type == KV_NUMERIC) {
    KvNumeric numeric{};
    int precision = 0;
    int scale = 0;
    if (KvNumericGetPrecision(&precision, row.text.c_str()) != STS_KORVANE_SUCCESS ||
        KvNumericGetScale(&scale, row.text.c_str()) != STS_KORVANE_SUCCESS ||
        KvNumericBuild(&numeric, row.text.c_str(), precision, scale) != STS_KORVANE_SUCCESS) {
      return Written{false};
    }
    data.assign(reinterpret_cast<uint8_t*>(&numeric), reinterpret_cast<uint8_t*>(&numeric + 1));
  } else if (type == KV_FLOAT || type == KV_DOUBLE) {
    const double real = std::strtod(row.text.c_str(), nullptr);
    const float single = static_cast<float>(real);
    data.assign(reinterpret_cast<const uint8_t*>(type == KV_FLOAT ? static_cast<const void*>(&single) : &real),
                reinterpret_cast<const uint8_t*>(type == KV_FLOAT ? static_cast<const void*>(&single + 1)
                                                                  : static_cast<const void*>(&real + 1)));
  } else if (type == KV_LONG) {
    const int64_t whole = std::strtoll(row.text.c_str(), nullptr, 10);
    data.assign(reinterpret_cast<const uint8_t*>(&whole), reinterpret_cast<const uint8_t*>(&whole + 1));
  } else if (type == KV_STRING) {
    data.assign(row.text.begin(), row.text.end());
    data.push_back(0);
  } else if (type == KV_BYTES) {
    const std::string bytes = Unhex(row.text);
    data.assign(bytes.begin(), bytes.end());
    rank = 1;
  } else {
    return Written{false};  // a char or a short in the caller's form holds no such text
  }
  Connection connection(setting);
  KvContext* ctx = connection.ctx();
  KvOid object = 0;
  KvStatus st = connection.ok() ? KvCtxStartTransaction(ctx, 0) : STS_KORVANE_FAILURE;
  if (st == STS_KORVANE_SUCCESS) st = KvCtxCreateObject(ctx, &object, row.column->cls.c_str());
  if (st == STS_KORVANE_SUCCESS) st = KvCtxSetValue(ctx, object, "tag", KV_STRING, const_cast<char*>(tag.c_str()), 0);
  if (st == STS_KORVANE_SUCCESS) {
    st = rank == 0 ? KvCtxSetValue(ctx, object, "v", type, data.data(), 0)
                   : KvCtxSetValue(ctx, object, "v", type, data.data(), 1, static_cast<KvSize>(data.size()));
  }
  if (st == STS_KORVANE_SUCCESS) st = KvCtxCommitTransaction(ctx, nullptr, nullptr);
  written.ok = st == STS_KORVANE_SUCCESS;
  if (!written.ok) written.text = connection.ok() ? KvError() : connection.error();
  return written;
}

// The text as an SQL literal of the column's type.
std::string Literal(const AwkwardRow& row) {
  switch (row.column->type) {
    case KV_CHAR:
    case KV_STRING:
      return SqlQuoted(row.text);
    case KV_BYTES:
      return "X'" + row.text + "'";
    case KV_NUMERIC:
      // A whole number's literal is a long: the point makes it the numeric it writes.
      return row.text.find('.') == std::string::npos ? row.text + ".0" : row.text;
    default:
      return row.text;
  }
}

Written WriteSql(const Setting& setting, const AwkwardRow& row, const std::string& tag) {
  Written written;
  Connection connection(setting);
  KvStmt statement = 0;
  if (!connection.ok() || KvCtxSQLAllocStmt(connection.ctx(), &statement) != STS_KORVANE_SUCCESS) {
    written.text = connection.error();
    return written;
  }
  const std::string insert =
      "INSERT INTO " + row.column->cls + " (tag, v) VALUES (" + SqlQuoted(tag) + ", " + Literal(row) + ")";
  KvStatus st = KvCtxSQLExecDirect(connection.ctx(), statement, insert.c_str());
  if (st == STS_KORVANE_SUCCESS) st = KvCtxSQLExecDirect(connection.ctx(), statement, "COMMIT");
  written.ok = st == STS_KORVANE_SUCCESS;
  if (!written.ok) written.text = KvError();
  KvCtxSQLFreeStmt(connection.ctx(), statement);
  return written;
}

Written WriteXml(const Setting& setting, const AwkwardRow& row, const std::string& tag) {
  const std::string path = setting.work_dir + "/awkward.xml";
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<" << row.column->cls << "><tag>" << tag << "</tag><v>"
                      << XmlEscaped(row.text) << "</v></" << row.column->cls << ">\n";
  Written written;
  written.status = RunProgram(KV_XML_PATH, {"-v", "-d", setting.database + "@localhost", path}, "", &written.text);
  written.ok = written.status == 0;
  return written;
}

Written WriteCsv(const Setting& setting, const AwkwardRow& row, const std::string& tag) {
  const std::string path = setting.work_dir + "/awkward.csv";
  const bool text = row.column->type == KV_CHAR || row.column->type == KV_STRING;
  std::ofstream(path) << "tag,v\n\"" << tag << "\"," << (text ? "\"" + row.text + "\"" : row.text) << "\n";
  Written written;
  written.status = RunProgram(KV_DTS_PATH, {"-d", setting.database + "@localhost", "import", path, "-c", row.column->cls},
                              "", &written.text);
  written.ok = written.status == 0;
  return written;
}

Written Write(Writer writer, const Setting& setting, const AwkwardRow& row, const std::string& tag) {
  switch (writer) {
    case Writer::kCapi:
      return WriteCapi(setting, row, tag);
    case Writer::kSql:
      return WriteSql(setting, row, tag);
    case Writer::kXml:
      return WriteXml(setting, row, tag);
    case Writer::kCsv:
      return WriteCsv(setting, row, tag);
  }
  return {};
}

// What a refusal's text must hold: the rule's code, or the text format's own reason for a
// number beyond a range it checks itself; and, from the tools that read text, the value.
std::string Reason(Writer writer, const AwkwardRow& row) {
  const bool text_path = writer == Writer::kXml || writer == Writer::kCsv;
  if (row.rule == Rule::kSize) return "INVALATTSIZE";
  return text_path && !row.text_reason.empty() ? row.text_reason : "NUMERICOVERFLOW";
}

// Whether the value is refused as it is read or set; a text or byte value longer than its
// attribute's size is refused by the commit.
bool RefusedWhileRead(const AwkwardRow& row) { return row.rule != Rule::kSize || row.column->type == KV_CHAR; }

// kv_dts exits with 3 for a field whose value its attribute cannot hold, with 2 when the
// commit refuses its row (a client failure).
int CsvRefusalStatus(const AwkwardRow& row) { return RefusedWhileRead(row) ? 3 : 2; }

class AwkwardValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Available()) << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    setting_.database = server_.database();
    setting_.work_dir = server_.home();
    std::string output;
    ASSERT_EQ(LoadSchema(setting_, AwkwardColumns(), &output), 0) << output;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  Setting setting_;
};

TEST_F(AwkwardValues, EachValueComesBackEqualOrIsRefusedByTheSameRuleOnEveryPath) {
  const std::vector<AwkwardRow>& rows = AwkwardRows();
  std::map<std::string, std::pair<Writer, const AwkwardRow*>> stored;  // by tag
  for (const Writer writer : kWriters) {
    for (size_t r = 0; r < rows.size(); ++r) {
      const AwkwardRow& row = rows[r];
      const std::string tag = Tag(writer, r);
      const Written written = Write(writer, setting_, row, tag);
      if (!written.applies) continue;
      const std::string cell = std::string(WriterName(writer)) + " writes " + row.column->cls + " \"" + row.text + "\"";
      if (row.rule == Rule::kKept) {
        EXPECT_TRUE(written.ok) << cell << ": " << written.text;
        if (writer == Writer::kXml) {
          EXPECT_NE(written.text.find("Number of top-level objects newly created: 1\n"), std::string::npos) << cell << ": " << written.text;
        }
        if (writer == Writer::kCsv) {
          EXPECT_NE(written.text.find("Loaded Rows:            1\n"), std::string::npos) << cell << ": " << written.text;
        }
        stored[tag] = {writer, &row};
        continue;
      }
      EXPECT_FALSE(written.ok) << cell << ": should be refused";
      EXPECT_NE(written.text.find(Reason(writer, row)), std::string::npos) << cell << ": " << written.text;
      // A value refused as it is read is named with its text (and by kv_dts with its line);
      // the commit's refusal names the size, and kv_dts the row's line.
      if (writer == Writer::kXml) {
        EXPECT_EQ(written.status, 3) << cell;
        if (RefusedWhileRead(row)) {
          EXPECT_NE(written.text.find("value=" + row.text + ";"), std::string::npos) << cell << ": " << written.text;
        }
      }
      if (writer == Writer::kCsv) {
        EXPECT_EQ(written.status, CsvRefusalStatus(row)) << cell << ": " << written.text;
        const std::string named = RefusedWhileRead(row) ? "(" + row.text + ") on line 2" : "line 2: Error: ";
        EXPECT_NE(written.text.find(named), std::string::npos) << cell << ": " << written.text;
      }
    }
  }

  // Only the values kept were stored, under their own tags; the readers give each back.
  std::vector<Column> columns = AwkwardColumns();
  std::vector<std::pair<std::string, KvOid>> tagged;
  std::string error;
  ASSERT_TRUE(FindTagged(setting_, columns, &tagged, &error)) << error;
  std::vector<Row> kept;
  kept.reserve(tagged.size());
  std::vector<Target> targets;
  for (const auto& [tag, oid] : tagged) {
    const auto it = stored.find(tag);
    ASSERT_NE(it, stored.end()) << "object " << tag << " of a refused value was stored";
    kept.push_back(Row{it->second.second->column, it->second.second->text, it->second.second->expected});
  }
  for (size_t i = 0; i < tagged.size(); ++i) targets.push_back({tagged[i].second, &kept[i], tagged[i].first});
  EXPECT_EQ(targets.size(), stored.size()) << "values kept but not stored";
  const std::pair<const char*, Factory> readers[] = {{"SQL", MakeSqlPath}, {"XML", MakeXmlPath}, {"CSV", MakeCsvPath}};
  for (const auto& [name, make] : readers) {
    const std::vector<Outcome> outcomes = make(setting_)->Read(targets);
    ASSERT_EQ(outcomes.size(), targets.size());
    for (size_t t = 0; t < targets.size(); ++t) {
      const std::string cell = std::string(WriterName(stored[targets[t].tag].first)) + " -> " + name + ", " +
                               targets[t].row->column->cls + " \"" + targets[t].row->label + "\"";
      EXPECT_TRUE(outcomes[t].ok) << cell << ": " << outcomes[t].error;
      EXPECT_EQ(Describe(outcomes[t].value), Describe(targets[t].row->value)) << cell;
    }
  }
}

// A schema's numeric default follows the same rule: rounded half up to the attribute's
// scale, or refused (kv_sdl fails naming NUMERICOVERFLOW) when its scaled form overflows.
TEST_F(AwkwardValues, SchemaDefaultsAreRoundedOrRefusedAlike) {
  const std::string kept = setting_.work_dir + "/kept.odl";
  std::ofstream(kept) << "interface RtAwDefault : persistent {\n"
                         "    attribute Numeric(18,4) n = 1.23456N;\n"
                         "    attribute Numeric(19,4) m = -922337203685477.5808N;\n};\n";
  std::string output;
  ASSERT_EQ(RunProgram(KV_SDL_PATH, {"-d", setting_.database + "@localhost", "import", "-odl", kept}, "", &output), 0)
      << output;
  Connection connection(setting_);
  ASSERT_TRUE(connection.ok()) << connection.error();
  ASSERT_EQ(KvCtxStartVersionAccess(connection.ctx(), nullptr), STS_KORVANE_SUCCESS) << KvError();
  for (const auto& [name, text] : {std::pair<const char*, const char*>{"n", "1.2346"}, {"m", "-922337203685477.5808"}}) {
    KvOid attribute = 0;
    ASSERT_EQ(KvCtxGetClassAttribute(connection.ctx(), &attribute, "RtAwDefault", name), STS_KORVANE_SUCCESS)
        << KvError();
    KvNumeric value{};
    KvSize size = sizeof value;
    ASSERT_EQ(KvCtxGetValue(connection.ctx(), attribute, "KvDefaultValue", nullptr, &value, nullptr, &size, nullptr),
              STS_KORVANE_SUCCESS)
        << KvError();
    char printed[64] = "";
    KvNumericPrint(printed, sizeof printed, &value);
    EXPECT_STREQ(printed, text) << name;
  }
  KvCtxEndVersionAccess(connection.ctx());

  const std::string refused = setting_.work_dir + "/refused.odl";
  std::ofstream(refused) << "interface RtAwRefused : persistent {\n"
                            "    attribute Numeric(19,4) n1 = 922337203685477.5808N;\n};\n";
  EXPECT_NE(RunProgram(KV_SDL_PATH, {"-d", setting_.database + "@localhost", "import", "-odl", refused}, "", &output),
            0)
      << output;
  EXPECT_NE(output.find("NUMERICOVERFLOW"), std::string::npos) << output;
}

}  // namespace
}  // namespace roundtrip
