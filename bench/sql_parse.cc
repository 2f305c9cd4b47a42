// The parse cost of SQL texts per character. Each text is lexed to its end through the
// parser and its token buffer, as the parse driver runs them; names and strings take
// their text from the caller's statement. A ratio near 1 between a 200 KB text of many
// lines and a short statement means the cost grows with the text's length and no faster.
//
// Compound statements nested 5, 10 and 20 deep (labelled blocks and WHILE loops in
// turn) are parsed by the grammar itself, with its actions left out: the cost per level
// stays level when each level is read a fixed number of times, and would double per
// level if each level were tried ahead and read again.
#include "sql_parse.h"

#include <benchmark/benchmark.h>

#include "parsedriver_internal.h"
#include "sqlaction_trace.h"
#include "sqlparser.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace kvbench {
namespace {

using kvsql::grammar::Eof;
using kvsql::grammar::SqlParser;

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
  double units = 0;  // characters, or parses
};
std::map<std::string, Cost> g_costs;

// Parses text with Parser and start for as long as the benchmark runs, each time into a
// statement context of its own (made and freed in the time taken); each parse adds its
// time and `units` to the figure's cost.
template <class Parser, class Start>
void TimedParses(benchmark::State& state, const std::string& name, const std::string& text, double units,
                 Start&& start) {
  Cost& cost = g_costs[name];
  for (auto _ : state) {
    int column = 0;
    int line = 0;
    int end_column = 0;
    const auto begun = std::chrono::steady_clock::now();
    SqlStatementContext* ctx = sqlContextNew();
    const KvStatus st = sqlRunParse<Parser>(ctx, text.c_str(), &column, &line, &end_column, start);
    sqlContextFree(ctx);
    cost.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    cost.units += units;
    if (st != STS_KORVANE_SUCCESS) {
      state.SkipWithError("the text did not parse");
      break;
    }
  }
}

void ParseBenchmark(benchmark::State& state, const std::string& name, const std::string& text) {
  TimedParses<ReadingParser>(state, name, text, static_cast<double>(text.size()),
                             [](ReadingParser& parser) { return parser.ReadAll(); });
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * static_cast<int64_t>(state.iterations()));
}

constexpr int kDepths[] = {5, 10, 20};

// A compound statement whose levels are labelled blocks and WHILE loops in turn.
std::string NestedBlocks(int depth) {
  std::string open;
  std::string close;
  for (int level = 0; level < depth; ++level) {
    const std::string label = "L" + std::to_string(level);
    if (level % 2 == 0) {
      open += label + ": BEGIN ";
      close = "END " + label + "; " + close;
    } else {
      open += "WHILE X < " + std::to_string(level) + " DO ";
      close = "END WHILE; " + close;
    }
  }
  return "BEGIN " + open + "SET X = X + 1; " + close + "END";
}

std::string NestedName(int depth) { return "sql block nested " + std::to_string(depth); }

// Each parse counts as one unit.
void GrammarBenchmark(benchmark::State& state, const std::string& name, const std::string& text) {
  SqlActionTrace trace(SqlActionTrace::Builders::kLeaveOut, false);
  TimedParses<SqlParser>(state, name, text, 1, [&trace](SqlParser& parser) {
    parser.setTrace(&trace);
    int signal = 0;
    parser.sql_statement(&signal);
    return signal;
  });
}

}  // namespace

void RegisterSqlParseFigures() {
  for (int depth : kDepths) {
    const std::string name = NestedName(depth);
    const std::string text = NestedBlocks(depth);
    benchmark::RegisterBenchmark(name.c_str(), [name, text](benchmark::State& state) {
      GrammarBenchmark(state, name, text);
    })->MinTime(0.5);
  }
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
  if (short_cost.units != 0 && long_cost.units != 0) {
    const double short_ns = short_cost.seconds * 1e9 / short_cost.units;
    const double long_ns = long_cost.seconds * 1e9 / long_cost.units;
    std::printf("\n%-28s %16s\n", "parse cost", "ns/character");
    std::printf("%-28s %16.1f\n", "short statement", short_ns);
    std::printf("%-28s %16.1f\n", "200 KB, many lines", long_ns);
    std::printf("%-28s %16.2f\n", "ratio (200 KB / short)", long_ns / short_ns);
  }

  // Nested blocks: the cost of one parse per level of nesting, and each depth's figure
  // against the shallowest one.
  double first_per_level = 0;
  for (int depth : kDepths) {
    const Cost& cost = g_costs[NestedName(depth)];
    if (cost.units == 0) return;
    if (first_per_level == 0) std::printf("\n%-28s %16s %16s\n", "nested blocks", "us/level", "ratio to 5");
    const double per_level = cost.seconds * 1e6 / cost.units / depth;
    if (first_per_level == 0) first_per_level = per_level;
    std::printf("%-28s %16.2f %16.2f\n", NestedName(depth).c_str(), per_level, per_level / first_per_level);
  }
}

}  // namespace kvbench
