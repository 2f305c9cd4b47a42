// The parse cost of SQL texts per character. Each text is lexed to its end through the
// parser and its token buffer, as the parse driver runs them; names and strings take
// their text from the caller's statement. A ratio near 1 between a 200 KB text of many
// lines and a short statement means the cost grows with the text's length and no faster.
#include "sql_parse.h"

#include <benchmark/benchmark.h>

#include "parsedriver_internal.h"
#include "sqlparser.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace kvbench {
namespace {

// The parser with a start that reads every token, as a grammar rule consuming them would.
class ReadingParser : public SqlParser {
 public:
  using SqlParser::SqlParser;
  int ReadAll() {
    for (; LA(1) != Eof; consume()) {
    }
    return 0;
  }
};

constexpr const char* kLine =
    "SELECT name_1, 'text, with ''quotes''', t.\"Mixed Col\" FROM Tab_1 WHERE a = 12.5 -- a note\n";
constexpr size_t kLongText = 200 * 1024;

std::string LongText() {
  std::string text;
  while (text.size() < kLongText) text += kLine;
  return text;
}

struct Cost {
  double seconds = 0;
  double characters = 0;
};
std::map<std::string, Cost> g_costs;

void ParseBenchmark(benchmark::State& state, const std::string& name, const std::string& text) {
  SqlStatementContext* ctx = sqlContextNew();
  Cost& cost = g_costs[name];
  for (auto _ : state) {
    int column = 0;
    int line = 0;
    int end_column = 0;
    const auto start = std::chrono::steady_clock::now();
    const KvStatus st = sqlRunParse<ReadingParser>(ctx, text.c_str(), &column, &line, &end_column,
                                                   [](ReadingParser& parser) { return parser.ReadAll(); });
    cost.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.characters += static_cast<double>(text.size());
    if (st != STS_KORVANE_SUCCESS) {
      state.SkipWithError("the text did not parse");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * static_cast<int64_t>(state.iterations()));
  sqlContextFree(ctx);
}

}  // namespace

void RegisterSqlParseFigures() {
  static const std::string short_text = kLine;
  static const std::string long_text = LongText();
  benchmark::RegisterBenchmark("sql parse short", [](benchmark::State& state) {
    ParseBenchmark(state, "sql parse short", short_text);
  })->MinTime(0.5);
  benchmark::RegisterBenchmark("sql parse 200 KB", [](benchmark::State& state) {
    ParseBenchmark(state, "sql parse 200 KB", long_text);
  })->MinTime(0.5);
}

void PrintSqlParseTable() {
  const Cost& short_cost = g_costs["sql parse short"];
  const Cost& long_cost = g_costs["sql parse 200 KB"];
  if (short_cost.characters == 0 || long_cost.characters == 0) return;
  const double short_ns = short_cost.seconds * 1e9 / short_cost.characters;
  const double long_ns = long_cost.seconds * 1e9 / long_cost.characters;
  std::printf("\n%-28s %16s\n", "parse cost", "ns/character");
  std::printf("%-28s %16.1f\n", "short statement", short_ns);
  std::printf("%-28s %16.1f\n", "200 KB, many lines", long_ns);
  std::printf("%-28s %16.2f\n", "ratio (200 KB / short)", long_ns / short_ns);
}

}  // namespace kvbench
