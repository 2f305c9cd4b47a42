// The differential test of the SQL engine: a seeded generator writes statements that
// Korvane SQL and SQLite both define, a development server and an in-memory SQLite
// database hold the same rows, and every statement must give the same rows in both (a
// data change is followed by a SELECT of the whole class and a rollback). The cases
// written by hand (cases.cc, shapes.cc) run first, on the same rows, and then the
// metamorphic check (forms.cc): queries that must give the same rows in every form a user
// can write them.
//
//   kv_sqldiff [--seed N] [--count N] [--verbose] [--differences]
//   kv_sqldiff [--seed N] --korvane TEXT | --sqlite TEXT ...   (runs these on the seed's rows)
//
// Exit status 0 when every statement agreed, 1 after any disagreement, 2 when the run
// could not be set up.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
#include "comparison_cases.h"
#include "engines.h"
#include "forms.h"
#include "generator.h"
#include "live_server.h"
#include "shapes.h"

namespace {

struct Options {
  uint64_t seed = 1;
  int count = 200;
  bool verbose = false;
  bool differences = false;
  std::vector<std::pair<bool, std::string>> texts;  // (on Korvane, statement) to run as given
};

// An option that needs a value but stands last fails its test and ends in the usage text. Repeated
// --seed or --count keep the last value, while --korvane and --sqlite texts pile up in the order
// given. A negative count is refused without the usage text; 0 is allowed and leaves out just the
// generated statements.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--seed" && has_value) {
      options->seed = strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--count" && has_value) {
      options->count = atoi(argv[++i]);
    } else if (arg == "--verbose") {
      options->verbose = true;
    } else if (arg == "--differences") {
      options->differences = true;
    } else if ((arg == "--korvane" || arg == "--sqlite") && has_value) {
      options->texts.emplace_back(arg == "--korvane", argv[++i]);
    } else {
      fprintf(stderr,
              "usage: kv_sqldiff [--seed N] [--count N] [--verbose] [--differences]\n"
              "       kv_sqldiff [--seed N] (--korvane TEXT | --sqlite TEXT)...\n");
      return false;
    }
  }
  return options->count >= 0;
}

// With a null `uses` only the rules are listed, which is all --differences needs before any engine
// exists. Otherwise the array is indexed by each row's id, not by its place in the table.
void PrintDifferences(const std::array<int, sqldiff::kDifferenceCount>* uses) {
  printf("Dialect differences%s:\n", uses != nullptr ? " (statements each one shaped)" : "");
  for (const sqldiff::DifferenceRow& row : sqldiff::kDifferences) {
    if (uses != nullptr) printf("  %5d", (*uses)[row.id]);
    printf("  %s: %s; %s\n", row.what, row.rule, row.handling);
  }
}

struct Tally {
  int statements = 0;
  int disagreements = 0;
};

// An error takes the place of the rows, indented like them so that both fit the same report.
std::string Describe(const sqldiff::Outcome& outcome, size_t most = 12) {
  return outcome.ok ? sqldiff::ShowRows(outcome.rows, most) : "    error: " + outcome.error + "\n";
}

// Runs one statement at a time on both engines and prints a report when they disagree. Paths that
// may change data end in a rollback, so that the next statement meets the same rows. The engines
// are held by reference and must outlive this object.
class Run {
 public:
  Run(sqldiff::KorvaneEngine& korvane, sqldiff::SqliteEngine& sqlite, bool verbose)
      : korvane_(korvane), sqlite_(sqlite), verbose_(verbose) {}

  // True when both engines agreed on the statement.
  bool Check(int number, const sqldiff::Statement& st, const sqldiff::Fixture& fixture) {
    if (verbose_) printf("#%d %s\n", number, st.text.kv.c_str());
    // The order of these tests matters: a statement with a refusal code is never sent to SQLite
    // and its `before` steps are not run, and one with `before` steps is read as a query whatever
    // its kind.
    if (!st.refusal.empty()) return Refused(number, st);
    if (!st.before.empty()) return AfterChanges(number, st);
    return st.kind == sqldiff::Statement::kQuery ? Query(number, st) : Change(number, st, fixture);
  }

 private:
  bool Refused(int number, const sqldiff::Statement& st) {
    const sqldiff::Outcome kv = korvane_.Run(st.text.kv);
    // Sent even after a refusal, so that a statement wrongly accepted leaves no change behind.
    korvane_.Run("ROLLBACK");
    // The code is the whole word between the severity and the comma of the message.
    if (!kv.ok && kv.error.find("-E-" + st.refusal + ",") != std::string::npos) return true;
    // SQLite had no part in this, so its side of the report is an empty outcome and prints as "(no
    // row)".
    return Report(number, st, ("Korvane did not refuse with " + st.refusal).c_str(), kv, sqldiff::Outcome{});
  }

  // The statements before the query, in a transaction of each engine that is rolled back.
  bool AfterChanges(int number, const sqldiff::Statement& st) {
    // SQLite commits each statement by itself unless a transaction is open, and the rollback below
    // would then have nothing to undo.
    sqlite_.Run("BEGIN");
    bool same = true;
    for (const sqldiff::Sql& step : st.before) {
      const sqldiff::Outcome kv = korvane_.Run(step.kv);
      const sqldiff::Outcome lite = sqlite_.Run(step.lite);
      if (!kv.ok || !lite.ok) {
        // The report should print the step that failed rather than the query after it, so the text
        // is swapped in a copy.
        sqldiff::Statement shown = st;
        shown.text = step;
        same = Report(number, shown, !kv.ok ? "Korvane refused a statement before the query"
                                            : "SQLite refused a statement before the query",
                      kv, lite);
        // Leaves the loop instead of returning, because both rollbacks below must still run. The
        // query is skipped, as its rows would mean nothing after a failed step.
        break;
      }
    }
    if (same) same = Query(number, st);
    korvane_.Run("ROLLBACK");
    sqlite_.Run("ROLLBACK");
    return same;
  }

  bool Query(int number, const sqldiff::Statement& st) {
    const sqldiff::Outcome kv = korvane_.Run(st.text.kv);
    const sqldiff::Outcome lite = sqlite_.Run(st.text.lite);
    // SQLite is tested first, so when both engines refuse, the report names SQLite.
    if (!lite.ok) return Report(number, st, "SQLite refused the statement", kv, lite);
    if (!kv.ok) return Report(number, st, "Korvane refused the statement", kv, lite);
    bool same = false;
    if (st.ordered) {
      // Korvane's rows are checked against the full ordered result, because the two engines may
      // break ties differently at the edge of a LIMIT. SQLite's own windowed rows serve only the
      // report here, and a failure of the full query counts as a disagreement.
      const sqldiff::Outcome full = sqlite_.Run(st.full);
      same = full.ok && sqldiff::SameOrderedWindow(kv.rows, full.rows, st.keys, st.offset, st.limit);
    } else {
      same = sqldiff::SameRowsAnyOrder(kv.rows, lite.rows);
    }
    return same || Report(number, st, st.ordered ? "different rows or order" : "different rows", kv, lite);
  }

  bool Change(int number, const sqldiff::Statement& st, const sqldiff::Fixture& fixture) {
    sqlite_.Run("BEGIN");
    const sqldiff::Outcome kv = korvane_.Run(st.text.kv);
    const sqldiff::Outcome lite = sqlite_.Run(st.text.lite);
    bool same = true;
    if (!lite.ok) {
      same = Report(number, st, "SQLite refused the change", kv, lite);
    } else if (!kv.ok) {
      same = Report(number, st, "Korvane refused the change", kv, lite);
    } else {
      // Read inside the still open transaction, before the rollback takes the change away.
      // Comparing all rows of the class also finds rows changed that should have been left alone.
      const sqldiff::Sql read = sqldiff::ReadBack(fixture.tables[static_cast<size_t>(st.table)]);
      const sqldiff::Outcome kv_rows = korvane_.Run(read.kv);
      const sqldiff::Outcome lite_rows = sqlite_.Run(read.lite);
      if (!kv_rows.ok || !lite_rows.ok || !sqldiff::SameRowsAnyOrder(kv_rows.rows, lite_rows.rows)) {
        same = Report(number, st, "different rows after the change", kv_rows, lite_rows);
      }
    }
    korvane_.Run("ROLLBACK");
    sqlite_.Run("ROLLBACK");
    return same;
  }

  // The result is false in every case, so callers can return it or assign it to `same` directly.
  bool Report(int number, const sqldiff::Statement& st, const char* what, const sqldiff::Outcome& kv,
              const sqldiff::Outcome& lite) {
    printf("#%d [%s] %s\n  korvane: %s\n  sqlite:  %s\n  korvane gave:\n%s  sqlite gave:\n%s", number,
           st.feature.c_str(), what, st.text.kv.c_str(), st.text.lite.c_str(), Describe(kv).c_str(),
           Describe(lite).c_str());
    return false;
  }

  sqldiff::KorvaneEngine& korvane_;
  sqldiff::SqliteEngine& sqlite_;
  bool verbose_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  // Answered before the server starts, so the list can be printed without one.
  if (options.differences) {
    PrintDifferences(nullptr);
    return 0;
  }
  kvtest::LiveServer server(KVS_PROGRAM_PATH, "sqldiff");
  if (!server.Start()) {
    fprintf(stderr, "kv_sqldiff: the development server did not start\n%s", server.Log().c_str());
    return 2;
  }
  // The same seed makes the rows here and drives the generator below, so a disagreement can be
  // repeated by passing the printed seed again.
  const sqldiff::Fixture fixture = sqldiff::Fixture::Make(options.seed);
  sqldiff::KorvaneEngine korvane;
  sqldiff::SqliteEngine sqlite;
  std::string error;
  if (!korvane.Load(server.database(), fixture, &error) || !sqlite.Load(fixture, &error)) {
    fprintf(stderr, "kv_sqldiff: loading the rows failed: %s\n", error.c_str());
    return 2;
  }
  // These texts run in the order given, with no rollback between them, and before the case setup
  // below, so they do not see what that setup makes. The exit status is 0 even when a text gives
  // an error; up to 1000 rows are shown instead of 12.
  if (!options.texts.empty()) {
    for (const auto& [on_korvane, text] : options.texts) {
      printf("%s: %s\n%s", on_korvane ? "korvane" : "sqlite", text.c_str(),
             Describe(on_korvane ? korvane.Run(text) : sqlite.Run(text), 1000).c_str());
    }
    return 0;
  }
  std::vector<sqldiff::Sql> setup = sqldiff::CaseSetup();
  for (sqldiff::Sql& made : sqldiff::ComparisonSetup()) setup.push_back(std::move(made));
  for (const sqldiff::Sql& made : setup) {
    const sqldiff::Outcome kv = korvane.Run(made.kv);
    const sqldiff::Outcome lite = sqlite.Run(made.lite);
    if (!kv.ok || !lite.ok) {
      // Korvane's error is printed when it failed, otherwise SQLite's.
      fprintf(stderr, "kv_sqldiff: %s: %s\n", made.kv.c_str(), (kv.ok ? lite : kv).error.c_str());
      return 2;
    }
  }
  sqldiff::Generator generator(fixture, options.seed);
  Run run(korvane, sqlite, options.verbose);
  std::map<std::string, Tally> tally;
  int disagreements = 0;
  int statements = 0;
  // Numbers run on across fixed, form and generated statements, so the # in a report is unique
  // within the run. A feature's tally is created at zero on first use.
  auto check = [&](const sqldiff::Statement& st) {
    Tally& t = tally[st.feature];
    ++t.statements;
    if (!run.Check(++statements, st, fixture)) {
      ++t.disagreements;
      ++disagreements;
    }
  };
  std::array<int, sqldiff::kDifferenceCount> uses{};
  for (const sqldiff::Statement& st : sqldiff::FixedCases(&uses)) check(st);
  for (const sqldiff::Statement& st : sqldiff::ComparisonCases()) check(st);
  for (const sqldiff::Statement& st : sqldiff::ShapeCases(fixture, &uses)) check(st);
  // Only Korvane gets this setup, as the form check below is given no SQLite engine. A failure
  // ends the run with status 2, since the queries after it could not be judged.
  for (const std::string& made : sqldiff::FormSetup()) {
    if (const sqldiff::Outcome kv = korvane.Run(made); !kv.ok) {
      fprintf(stderr, "kv_sqldiff: %s: %s\n", made.c_str(), kv.error.c_str());
      return 2;
    }
  }
  // Form queries do not go through Run, so they are counted here by hand into the same tallies and
  // totals. Each query counts as one statement, however many forms it is tried in.
  for (const sqldiff::FormQuery& query : sqldiff::FormCases()) {
    Tally& t = tally[query.feature];
    ++t.statements;
    std::string report;
    if (!sqldiff::CheckForms(korvane, query, ++statements, &report, options.verbose)) {
      printf("#%d [%s] %s", statements, query.feature.c_str(), report.c_str());
      ++t.disagreements;
      ++disagreements;
    }
  }
  for (int i = 1; i <= options.count; ++i) check(generator.Next());
  printf("seed %llu: %d statements, %d disagreements\n", static_cast<unsigned long long>(options.seed),
         statements, disagreements);
  for (const auto& [feature, t] : tally)
    printf("  %-18s %5d statements %5d disagreements\n", feature.c_str(), t.statements, t.disagreements);
  // The generator keeps its own counts, added only now that its last statement has been made; the
  // printed figures then cover written and generated statements together.
  for (size_t d = 0; d < uses.size(); ++d) uses[d] += generator.uses()[d];
  PrintDifferences(&uses);
  return disagreements == 0 ? 0 : 1;
}
