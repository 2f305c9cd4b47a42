// The cost of the object editor's descriptions: one browse list of 100 instances, each
// described (read lock, meta-schema tests, key attribute, value text) and dropped from
// the client cache, against a loop that reads the same 100 objects from an instance stream
// and their key values directly. And the SQL console's runner: a 5,000-row SELECT shown
// in a result display, against a bare loop over the same statement's rows. Starts its own
// development server and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "korvane.h"
#include "kveditor/browse_preferences.h"
#include "kveditor/editor_state.h"
#include "kveditor/editor_ui.h"
#include "kveditor/literal_state.h"
#include "kveditor/object_descriptions.h"
#include "kveditor/sql_runner.h"
#include "kveditor/value_handlers.h"
#include "live_server.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kObjects = 1000;
constexpr int32_t kListLength = 100;
constexpr int32_t kRows = 5000;
constexpr const char* kSelectRows = "SELECT n, code FROM Line";

// A user interface that shows nothing and answers OK.
class QuietUi : public kveditor::EditorUi {
 public:
  void ReportStatus(KvStatus status, const std::string&) override {
    failed_ = failed_ || status != STS_KORVANE_SUCCESS;
  }
  KvStatus FatalCheck(KvStatus status) override { return status; }
  bool DeadlockCheck(KvStatus) override { return false; }
  void ShowMessage(const std::string&, kveditor::MessageIcon) override {}
  bool AskOkCancel(const std::string&) override { return true; }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void SetStatusText(const std::string&) override {}
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

bool Check(KvStatus st, const char* step) {
  if (KV_STS_SUCCESS(st)) return true;
  std::fprintf(stderr, "kv_editor_bench: %s: %s\n", step, KvError());
  return false;
}

// The class Item with an integer n and a string code under an entry-point dictionary (its
// key attribute), and kObjects items, made by a client of its own.
bool MakeData() {
  KvContext* ctx = nullptr;
  if (!Check(KvCtxAllocateContext(&ctx), "allocating")) return false;
  bool ok = Check(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr), "connecting") &&
            Check(KvCtxSetConnectionOption(ctx, 2, 2), "schema mode") &&
            Check(KvCtxStartTransaction(ctx, 0), "schema transaction");
  auto named = [&](const char* meta_class, const char* name) {
    KvOid object = 0;
    ok = ok && Check(KvCtxCreateObject(ctx, &object, meta_class), meta_class) &&
         Check(KvCtxSetValue(ctx, object, "KvName", KV_STRING, const_cast<char*>(name), 0), "name");
    return object;
  };
  auto attribute = [&](KvOid owner, const char* name, int32_t basic) {
    const KvOid made = named("KvAttribute", name);
    KvOid type = 0;
    ok = ok && Check(KvCtxCreateObject(ctx, &type, "KvType"), "type") &&
         Check(KvCtxSetValue(ctx, type, "KvBasicType", KV_INTEGER, &basic, 0), "basic type") &&
         Check(KvCtxAddSuccessor(ctx, made, "KvAttributeType", type, KVAPPEND), "attribute type") &&
         Check(KvCtxAddSuccessor(ctx, owner, "KvAttributes", made, KVAPPEND), "class attribute");
    return made;
  };
  const KvOid item = named("KvClass", "Item");
  attribute(item, "n", KV_INTEGER);
  const KvOid code = attribute(item, "code", KV_STRING);
  const KvOid line = named("KvClass", "Line");
  attribute(line, "n", KV_INTEGER);
  attribute(line, "code", KV_STRING);
  const KvOid dictionary = named("KvEntryPointDictionary", "itemCodes");
  ok = ok && Check(KvCtxAddSuccessor(ctx, dictionary, "KvEntryPointOf", code, KVAPPEND), "dictionary") &&
       Check(KvCtxCommitTransaction(ctx, nullptr, nullptr), "schema commit") &&
       Check(KvCtxStartTransaction(ctx, 0), "data transaction");
  // count objects of a class with n = 0, 1, ... and code = prefix followed by n.
  auto fill = [&](const char* class_name, int32_t count, const char* prefix) {
    std::vector<KvOid> objects(static_cast<size_t>(count));
    ok = ok && Check(KvCtxCreateNumObjects(ctx, count, objects.data(), class_name), class_name);
    for (int32_t i = 0; ok && i < count; ++i) {
      const std::string text = prefix + std::to_string(i);
      ok = Check(KvCtxSetValue(ctx, objects[i], "n", KV_INTEGER, &i, 0), "n") &&
           Check(KvCtxSetValue(ctx, objects[i], "code", KV_STRING, const_cast<char*>(text.c_str()), 0),
                 "code");
    }
  };
  fill("Item", kObjects, "C");
  fill("Line", kRows, "L");
  ok = ok && Check(KvCtxCommitTransaction(ctx, nullptr, nullptr), "data commit");
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
  return ok;
}

struct Editor {
  QuietUi ui;
  kveditor::LiteralState literal;
  kveditor::ValueHandlers values{ui, literal};
  kveditor::ObjectDescriber describer{ui, values};
  kveditor::EditorState state{ui, describer};
  kveditor::SqlRunner runner{ui, state, describer, kveditor::TransactionHooks{}};
};

// A result display that keeps the cells, as the console's list does.
class KeptRows : public kveditor::ResultDisplay {
 public:
  void AddColumn(int, const std::string& title, int, bool) override { titles.push_back(title); }
  void AddCell(int column, const std::string& text, KvOid) override {
    if (column == 1) ++rows;
    cells.push_back(text);
  }
  void SetStatusText(const std::string& text) override { status = text; }
  std::vector<std::string> titles, cells;
  std::string status;
  int rows = 0;
};

Editor* g_editor = nullptr;
// Rows the SELECT gives back, counted once by a bare loop.
int32_t g_rows = 0;

// The rows of kSelectRows read by a bare KvSQLNext loop; -1 on a failure.
int32_t CountRows() {
  KvStmt statement = 0;
  KvStream stream = 0;
  if (!KV_STS_SUCCESS(KvSQLAllocStmt(&statement))) return -1;
  int32_t rows = -1;
  if (KV_STS_SUCCESS(KvSQLExecDirect(statement, kSelectRows)) && KV_STS_SUCCESS(KvSQLOpenStream(&stream, statement))) {
    rows = 0;
    while (KvSQLNext(stream) == STS_KORVANE_SUCCESS) ++rows;
    KvCloseStream(stream);
  }
  KvSQLFreeStmt(statement);
  return rows;
}

// Browse lists of the editor, moving through the class a page at a time.
void BM_BrowseList(benchmark::State& state) {
  int32_t page = 0;
  for (auto _ : state) {
    kveditor::SetBrowsePreferences(page * kListLength, kListLength, 1, 2);
    page = (page + 1) % (kObjects / kListLength);
    std::vector<std::string> labels;
    kveditor::BrowseList* list = nullptr;
    std::string summary;
    if (g_editor->state.LoadClassInstances("Item", &labels, &list, &summary) != kListLength) {
      state.SkipWithError("short list");
    }
    benchmark::DoNotOptimize(labels.data());
  }
  state.SetItemsProcessed(state.iterations() * kListLength);
}

// The same pages read directly: the stream, each object's key value, the cache dropped.
void BM_DirectRead(benchmark::State& state) {
  int32_t page = 0;
  for (auto _ : state) {
    KvStream stream = 0;
    if (!KV_STS_SUCCESS(KvOpenInstancesStream(&stream, "Item", 100))) state.SkipWithError(KvError());
    KvOid object = 0;
    for (int32_t skipped = 0; skipped < page * kListLength; ++skipped) KvNextObject(stream, &object);
    page = (page + 1) % (kObjects / kListLength);
    std::vector<std::string> codes;
    for (int32_t i = 0; i < kListLength && KvNextObject(stream, &object) == STS_KORVANE_SUCCESS; ++i) {
      char code[257] = "";
      KvSize size = sizeof code;
      KvGetValue(object, "code", nullptr, code, nullptr, &size, nullptr);
      codes.emplace_back(code);
      KvFreeObjects(1, object);
    }
    KvCloseStream(stream);
    if (codes.size() != static_cast<size_t>(kListLength)) state.SkipWithError("short list");
    benchmark::DoNotOptimize(codes.data());
  }
  state.SetItemsProcessed(state.iterations() * kListLength);
}

// The console's runner: statement, rows formatted into the display, selection kept.
void BM_SqlRunner(benchmark::State& state) {
  kveditor::SetBrowsePreferences(0, 0, 1, 2);  // no row limit
  for (auto _ : state) {
    KeptRows display;
    g_editor->runner.Run(kSelectRows, display);
    if (display.rows != g_rows) state.SkipWithError("the runner showed another number of rows");
    benchmark::DoNotOptimize(display.cells.data());
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}

// The same statement and a bare loop over its rows.
void BM_BareSqlNext(benchmark::State& state) {
  for (auto _ : state) {
    if (CountRows() != g_rows) state.SkipWithError("another number of rows");
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}

}  // namespace

int main(int argc, char** argv) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Start() || !MakeData()) {
    std::fprintf(stderr, "kv_editor_bench: no server or data\n%s", server.Log().c_str());
    return 1;
  }
  Editor editor;
  g_editor = &editor;
  if (!editor.state.ConnectToDatabase("localhost", "demo", "", "") || editor.ui.failed()) {
    std::fprintf(stderr, "kv_editor_bench: the editor could not connect: %s\n", KvError());
    return 1;
  }
  g_rows = CountRows();
  if (g_rows <= 0) {
    std::fprintf(stderr, "kv_editor_bench: the SELECT failed: %s\n", KvError());
    return 1;
  }
  if (g_rows != kRows) std::printf("kv_editor_bench: the SELECT gave %d rows of %d objects\n", g_rows, kRows);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BrowseList", BM_BrowseList)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DirectRead", BM_DirectRead)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SqlRunner", BM_SqlRunner)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BareSqlNext", BM_BareSqlNext)->Unit(benchmark::kMillisecond);
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double browse = reporter.Time("BrowseList");
  const double direct = reporter.Time("DirectRead");
  if (browse > 0 && direct > 0) {
    std::printf(
        "\nBrowse lists of %d described instances: %.0f lists/s; direct reads %.0f lists/s; ratio %.2f\n",
        kListLength, 1000.0 / browse, 1000.0 / direct, browse / direct);
  }
  const double runner = reporter.Time("SqlRunner");
  const double bare = reporter.Time("BareSqlNext");
  if (runner > 0 && bare > 0) {
    std::printf("SELECT of %d rows: runner %.0f rows/s; bare KvSQLNext loop %.0f rows/s; ratio %.2f\n", g_rows,
                g_rows * 1000.0 / runner, g_rows * 1000.0 / bare, runner / bare);
  }
  editor.state.DisconnectFromDatabase();
  benchmark::Shutdown();
  return 0;
}
