// kv_sql, the program: each value written by an INSERT typed into it, and read back from the
// cells of the table it prints for "SELECT tag, v" of a class. Its printed form is for the
// eye: the cells it cannot show exactly are named in the table and are not read here.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "paths.h"
#include "sql_text.h"

namespace roundtrip::path_kvsql {
namespace {

// kv_sql's exit status when a statement failed and the others ran.
constexpr int kSomeStatementFailed = 3;

// The widest column kv_sql prints.
constexpr const char* kDisplaySize = "4096";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The widths of the printed columns, from the line of dashes under their names.
std::vector<size_t> Widths(const std::string& dashes) {
  std::vector<size_t> widths;
  size_t at = 0;
  while (at < dashes.size() && dashes[at] == '-') {
    const size_t end = dashes.find(' ', at);
    if (end == std::string::npos) break;
    widths.push_back(end - at);
    at = end + 1;
  }
  return widths;
}

// What kv_sql printed for each statement: the text after each first-line prompt.
std::vector<std::string> Results(const std::string& output) {
  static const std::string kPrompt = "sql> ";
  std::vector<std::string> results;
  size_t at = output.find(kPrompt);
  while (at != std::string::npos) {
    const size_t next = output.find(kPrompt, at + kPrompt.size());
    results.push_back(output.substr(
        at + kPrompt.size(), next == std::string::npos ? std::string::npos : next - at - kPrompt.size()));
    at = next;
  }
  return results;
}

std::string TrimmedRight(const std::string& text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

std::string TrimmedLeft(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first);
}

// The value a printed cell shows for the row's column.
bool CellValue(const std::string& cell, const Row& row, Value* out, std::string* error) {
  const Column& column = *row.column;
  const KvType type = column.type;
  const bool left = type == KV_STRING || type == KV_TEXT;
  // A null prints "NULL" right-aligned in every column, cut to its width (a character's
  // column is two wide).
  const std::string null = std::string("NULL").substr(0, std::min<size_t>(cell.size(), 4));
  if (cell.size() >= null.size() && cell.compare(cell.size() - null.size(), null.size(), null) == 0 &&
      TrimmedLeft(cell) == null) {
    *out = Value{};
    return true;
  }
  const std::string text = left ? TrimmedRight(cell) : TrimmedLeft(cell);
  out->type = type;
  switch (type) {
    case KV_BOOLEAN:
      out->items.emplace_back(text == "TRUE" ? "1" : "0");
      return text == "TRUE" || text == "FALSE" || (*error = "boolean cell \"" + text + "\"", false);
    case KV_CHAR:
      // "'c'" in a column of two: the quote and the character.
      if (text.size() < 2 || text[0] != '\'') return *error = "character cell \"" + text + "\"", false;
      out->items.emplace_back(std::to_string(static_cast<unsigned char>(text[1])));
      return true;
    case KV_BYTE:
    case KV_SHORT:
    case KV_INTEGER:
    case KV_LONG:
      out->items.emplace_back(text.size() > 1 && text[0] == '0' ? std::to_string(std::stoi(text)) : text);
      return true;
    case KV_NUMERIC:
      out->items.emplace_back(NumericCanon(text, column.precision, column.scale));
      return true;
    case KV_BYTES:
    case KV_IMAGE:
      out->items.emplace_back(text);
      return true;
    case KV_INTERVAL:  // a positive interval prints its sign
      out->items.emplace_back(text.size() > 1 && text[0] == '+' ? text.substr(1) : text);
      return true;
    default:  // texts, dates, timestamps: as the table writes them
      out->items.emplace_back(text);
      return true;
  }
}

class KvSqlPath : public Path {
 public:
  explicit KvSqlPath(const Setting& setting)
      : database_(setting.database + "@localhost"), input_(setting.work_dir + "/kv_sql.input") {}

  // All rows in one run of kv_sql: each INSERT followed by a COMMIT of its own.
  std::vector<Outcome> Write(const std::vector<WriteJob>& jobs) override {
    std::vector<Outcome> outcomes(jobs.size());
    std::string statements;
    std::vector<size_t> sent;  // the jobs typed in, in order
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (SqlLiteral(*jobs[i].row).empty()) {
        outcomes[i].error = "SQL has no literal for an array of more than one dimension";
        continue;
      }
      statements += SqlInsert(*jobs[i].row, jobs[i].tag) + ";\nCOMMIT;\n";
      sent.push_back(i);
    }
    std::string output;
    const int status = Run(statements, &output);
    const std::vector<std::string> results = Results(output);
    for (size_t k = 0; k < sent.size(); ++k) {
      Outcome& outcome = outcomes[sent[k]];
      if (status != 0 || results.size() < 2 * sent.size()) {
        outcome.error = "kv_sql: " + output;
        continue;
      }
      // One object inserted and the transaction committed, nothing else printed.
      const std::string& inserted = results[2 * k];
      const std::string& committed = results[2 * k + 1];
      outcome.ok =
          inserted.find(" object inserted\n") != std::string::npos && committed == "Transaction commited\n";
      if (!outcome.ok) outcome.error = "kv_sql: " + inserted + committed;
    }
    return outcomes;
  }

  std::vector<Outcome> Read(const std::vector<Target>& targets) override {
    std::vector<Outcome> outcomes(targets.size());
    std::map<const Column*, std::map<std::string, std::string>> cells;  // class -> tag -> cell
    std::map<const Column*, std::string> failures;
    std::vector<const Column*> classes;
    std::string statements;
    for (const Target& target : targets) {
      const Column* column = target.row->column;
      if (std::find(classes.begin(), classes.end(), column) != classes.end()) continue;
      classes.push_back(column);
      statements += "SELECT tag, v FROM " + column->cls + ";\n";
    }
    std::string output;
    const int status = Run(statements, &output);
    const std::vector<std::string> results = Results(output);
    for (size_t k = 0; k < classes.size(); ++k) {
      std::string error = "kv_sql: " + output;
      if (status != 0 || k >= results.size() || !ReadTable(results[k], &cells[classes[k]], &error)) {
        failures[classes[k]] = error;
      }
    }
    for (size_t i = 0; i < targets.size(); ++i) {
      const Row& row = *targets[i].row;
      const std::string refusal = Refusal(PathId::kKvSql, Direction::kRead, row);
      if (!refusal.empty()) {
        outcomes[i].error = "kv_sql does not print it exactly: " + refusal;
        continue;
      }
      if (auto failed = failures.find(row.column); failed != failures.end()) {
        outcomes[i].error = failed->second;
        continue;
      }
      const auto& by_tag = cells[row.column];
      auto cell = by_tag.find(targets[i].tag);
      if (cell == by_tag.end()) {
        outcomes[i].error = "no row printed for " + targets[i].tag;
        continue;
      }
      outcomes[i].ok = CellValue(cell->second, row, &outcomes[i].value, &outcomes[i].error);
    }
    return outcomes;
  }

 private:
  // 0 when the run went through; kv_sql's status 3 (a statement failed, the others ran)
  // counts as 0 too, since each statement's own result says how it went.
  int Run(const std::string& statements, std::string* output) const {
    std::ofstream(input_) << statements;
    const int status = RunProgram(KV_SQL_PATH, {"-s", kDisplaySize, "-d", database_}, input_, output);
    return status == kSomeStatementFailed ? 0 : status;
  }

  // The value cells of a printed table by their tags.
  static bool ReadTable(const std::string& result, std::map<std::string, std::string>* cells,
                        std::string* error) {
    const std::vector<std::string> lines = Lines(result);
    const std::vector<size_t> widths = lines.size() > 1 ? Widths(lines[1]) : std::vector<size_t>{};
    if (widths.size() != 2) {
      *error = "kv_sql printed no table: " + result;
      return false;
    }
    for (size_t l = 2; l < lines.size(); ++l) {
      const std::string& line = lines[l];
      if (line.size() < widths[0] + 1 + widths[1]) continue;  // the count line, or a text's own line
      (*cells)[TrimmedRight(line.substr(0, widths[0]))] = line.substr(widths[0] + 1, widths[1]);
    }
    return true;
  }

  std::string database_;
  std::string input_;
};

}  // namespace
}  // namespace roundtrip::path_kvsql

namespace roundtrip {

std::unique_ptr<Path> MakeKvSqlPath(const Setting& setting) {
  return std::make_unique<path_kvsql::KvSqlPath>(setting);
}

}  // namespace roundtrip
