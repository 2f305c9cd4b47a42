// CSV files through the CSV library: each row imported from a file of its own, each class
// exported by "SELECT tag, v" and its lines read back.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "kvcsv/dts.h"
#include "paths.h"

namespace roundtrip {
namespace {

// A text between double quotes, with the quotes doubled and the backslashes escaped as
// the import reads them.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += c == '"' ? '"' : '\\';
    out += c;
  }
  return out + "\"";
}

std::string RealText(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// The field that writes the row's value; empty for a null.
std::string Field(const Row& row) {
  const Value& value = row.value;
  if (value.IsNull()) return "";
  const std::string& item = *value.items[0];
  const bool any = row.column->type == KV_ANY;
  switch (value.type) {
    case KV_STRING:
    case KV_TEXT:
      return Quoted(item);
    case KV_CHAR:
      return Quoted(std::string(1, static_cast<char>(std::stoi(item))));
    case KV_BOOLEAN:
      return item == "1" ? "true" : "false";
    case KV_FLOAT:
      return RealText(DoubleOf(item), 9);
    case KV_DOUBLE: {
      // In a KV_ANY column the token decides the type: a real needs a point or exponent.
      const std::string text = RealText(DoubleOf(item), 17);
      return any && text.find_first_of(".e") == std::string::npos ? text + ".0" : text;
    }
    case KV_NUMERIC:
      return any ? item + "N" : item;
    case KV_TIMESTAMP: {
      // The import reads timestamps in local time.
      KvTimestamp utc{};
      ParseTimestamp(item, &utc);
      char text[64] = "";
      if (KvTimestampPrint(text, sizeof text, "%Y-%m-%D %H:%M:%S.%U", &utc, 0) != STS_KORVANE_SUCCESS) return "";
      return text;
    }
    case KV_BYTES:
    case KV_IMAGE:
      return item.empty() ? "\"\"" : item;
    default:
      return item;
  }
}

// The fields of the lines of a CSV text: double-quoted fields with doubled quotes, others
// as they stand; a newline inside quotes belongs to the field.
std::vector<std::vector<std::pair<std::string, bool>>> Lines(const std::string& text) {
  std::vector<std::vector<std::pair<std::string, bool>>> lines;
  std::vector<std::pair<std::string, bool>> fields;
  std::string field;
  bool quoted = false;
  bool inside = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inside) {
      if (c == '\\' && i + 1 < text.size()) {
        // The import's escapes: \a \b \f \n \r \t \v, any other character itself.
        static const std::string kLetters = "abfnrtv";
        static const std::string kCodes = "\a\b\f\n\r\t\v";
        const size_t at = kLetters.find(text[++i]);
        field += at != std::string::npos ? kCodes[at] : text[i];
      } else if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        inside = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      inside = quoted = true;
    } else if (c == ',' || c == '\n') {
      fields.emplace_back(field, quoted);
      field.clear();
      quoted = false;
      if (c == '\n') {
        lines.push_back(fields);
        fields.clear();
      }
    } else {
      field += c;
    }
  }
  return lines;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

Value ValueOf(const std::pair<std::string, bool>& field, const Column& column) {
  const auto& [text, quoted] = field;
  Value value;
  if (text.empty() && !quoted) return value;
  value.type = column.type;
  switch (column.type) {
    case KV_STRING:
    case KV_TEXT:
      value.items.emplace_back(text);
      break;
    case KV_CHAR:
      value.items.emplace_back(std::to_string(static_cast<unsigned char>(text.empty() ? 0 : text[0])));
      break;
    case KV_BOOLEAN:
      value.items.emplace_back(text == "True" ? "1" : "0");
      break;
    case KV_FLOAT:
      value.items.emplace_back(FloatText(std::strtof(text.c_str(), nullptr)));
      break;
    case KV_DOUBLE:
      value.items.emplace_back(DoubleText(std::strtod(text.c_str(), nullptr)));
      break;
    case KV_NUMERIC:
      value.items.emplace_back(NumericCanon(Trimmed(text), column.precision, column.scale));
      break;
    case KV_TIMESTAMP: {
      KvTimestamp utc{};
      KvTimestampBuild(&utc, text.c_str(), 0);
      value.items.emplace_back(TimestampText(utc, false));
      break;
    }
    case KV_INTERVAL:
      value.items.emplace_back(!text.empty() && text[0] == '+' ? text.substr(1) : text);
      break;
    default:
      value.items.emplace_back(Trimmed(text));
  }
  return value;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CsvPath : public Path {
 public:
  explicit CsvPath(const Setting& setting) : setting_(setting) {
    options_ = setting.work_dir + "/csv-options.xml";
    std::ofstream(options_) << "<options><DTSconnection/><DTSimport/><DTSexport><fieldName>NO</fieldName>"
                               "</DTSexport></options>\n";
  }

  std::vector<Outcome> Write(const std::vector<WriteJob>& jobs) override {
    std::vector<Outcome> outcomes(jobs.size());
    const std::string path = setting_.work_dir + "/row.csv";
    for (size_t i = 0; i < jobs.size(); ++i) {
      const Row& row = *jobs[i].row;
      if (row.column->type == KV_ANY && (IsListType(row.value.type) || IsArrayType(row.value.type))) {
        outcomes[i].error = "a CSV field holds no list";
        continue;
      }
      if (IsListType(row.value.type) || IsArrayType(row.value.type)) {
        // The import refuses the column by its type; a field of some text shows it.
        std::ofstream(path) << "tag,v\n" << Quoted(jobs[i].tag) << ",1\n";
      } else {
        const std::string field = Field(row);
        if (field.empty() && !row.value.IsNull()) {
          outcomes[i].error = std::string("no text for the value: ") + KvError();
          continue;
        }
        std::ofstream(path) << "tag,v\n" << Quoted(jobs[i].tag) << "," << field << "\n";
      }
      char* result = DTSImportCSVFile("localhost", setting_.database.c_str(), nullptr, nullptr, path.c_str(),
                                      options_.c_str(), row.column->cls.c_str());
      const std::string text = result != nullptr ? result : "";
      std::free(result);
      outcomes[i].ok = text.find("Data Import completed.") == 0 && text.find("Loaded Rows:            1\n") !=
                                                                        std::string::npos;
      if (!outcomes[i].ok) outcomes[i].error = text;
    }
    return outcomes;
  }

  std::vector<Outcome> Read(const std::vector<Target>& targets) override {
    std::vector<Outcome> outcomes(targets.size());
    std::map<const Column*, std::map<std::string, Outcome>> by_class;
    for (const Target& target : targets) by_class[target.row->column];
    const std::string path = setting_.work_dir + "/export.csv";
    for (auto& [column, rows] : by_class) {
      const std::string statement = "SELECT tag, v FROM " + column->cls;
      char* result = DTSExportCSVFile("localhost", setting_.database.c_str(), nullptr, nullptr, path.c_str(),
                                      options_.c_str(), statement.c_str());
      const std::string text = result != nullptr ? result : "";
      std::free(result);
      if (text.find("Data Export completed.") != 0) {
        rows[""].error = text;
        continue;
      }
      std::map<std::string, int> lines_of;
      for (const auto& fields : Lines(ReadAll(path))) {
        if (fields.size() != 2) continue;
        ++lines_of[fields[0].first];
        Outcome& outcome = rows[fields[0].first];
        outcome.ok = true;
        outcome.value = ValueOf(fields[1], *column);
      }
      unlink(path.c_str());
      if (IsListType(column->type)) {
        // A list exports a line of each element: no field holds the list.
        for (const auto& [tag, lines] : lines_of) {
          rows[tag] = Outcome{false, "the list came as " + std::to_string(lines) + " lines of an element each", {}};
        }
      }
    }
    for (size_t i = 0; i < targets.size(); ++i) {
      auto& rows = by_class[targets[i].row->column];
      auto it = rows.find(targets[i].tag);
      if (it == rows.end()) {
        outcomes[i].error = rows.count("") ? rows[""].error : "no line for the object";
        continue;
      }
      outcomes[i] = it->second;
      if (targets[i].row->column->type == KV_ANY && !targets[i].row->value.IsNull()) {
        // A field carries a value's text, not its type (a numeric and a double read alike).
        outcomes[i] = Outcome{false, "a CSV field carries no type for a KV_ANY column", Value{}};
      }
    }
    return outcomes;
  }

 private:
  Setting setting_;
  std::string options_;
};

}  // namespace

std::unique_ptr<Path> MakeCsvPath(const Setting& setting) { return std::make_unique<CsvPath>(setting); }

}  // namespace roundtrip
