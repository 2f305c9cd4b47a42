// The XML reader's speed: a generated document of objects (text values, attributes, key
// marks, relationship elements, entities) read from a file, in MB/s:
//   - read in blocks: the bytes alone, 64 KB at a time;
//   - read by character: the bytes one at a time from the C library's file, as the
//     reader's lexer takes them;
//   - markup records: the reader's records of each top-level element (what the importer
//     builds its objects from);
//   - element trees: the same through a document handle, each element built into a tree.
// Times are the thread's processor time, so that other work on the machine does not
// count. Prints Google Benchmark's lines, then the table: figure, MB/s, ratio to the read
// by character.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "instruction.h"
#include "kvxml/document.h"
#include "kvxml/importer.h"
#include "kvxml/status.h"
#include "parsecontext.h"

namespace {

constexpr int kObjects = 40000;

std::string g_path;
size_t g_size = 0;
std::map<std::string, double> g_rates;  // figure -> MB/s, best run

std::string DocumentText() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?kv_xml container=\"yes\" oid=\"yes\"?>\n"
      "<!DOCTYPE KvContainer>\n<KvContainer>\n\n";
  const std::string bytes(128, 'A');
  for (int i = 0; i < kObjects; ++i) {
    const std::string n = std::to_string(i);
    text += "<Person oid=\"" + std::to_string(i + 1) + "\">\n<login PK>user" + n + "</login>\n<name>Person number " +
            n + " &amp; family</name>\n<born KvBasicType=\"KV_DATE\">1970-01-" + std::to_string(1 + i % 28) +
            "</born>\n<salary>" + std::to_string(1000 + i * 0.25) + "</salary>\n<tags>alpha beta gamma</tags>\n"
            "<note>" + bytes + "</note>\n<Address KvRelationship=\"home\"><city>Town " + n +
            "</city><zip>" + std::to_string(10000 + i % 90000) + "</zip></Address>\n</Person>\n\n";
  }
  return text + "</KvContainer>\n";
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <typename Body>
void Figure(benchmark::State& state, const char* name, Body body) {
  double best = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    const bool ok = body();
    const double seconds = ThreadSeconds() - start;
    if (!ok) {
      state.SkipWithError(name);
      return;
    }
    state.SetIterationTime(seconds);
    const double rate = static_cast<double>(g_size) / 1e6 / seconds;
    if (rate > best) best = rate;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
  g_rates[name] = best;
}

bool ReadFile() {
  FILE* file = std::fopen(g_path.c_str(), "rb");
  if (file == nullptr) return false;
  static char block[65536];
  size_t newlines = 0;
  for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
    for (size_t i = 0; i < n; ++i) newlines += block[i] == '\n';
  }
  std::fclose(file);
  benchmark::DoNotOptimize(newlines);
  return true;
}

bool ReadCharacters() {
  FILE* file = std::fopen(g_path.c_str(), "rb");
  if (file == nullptr) return false;
  size_t newlines = 0;
  for (int c; (c = getc_unlocked(file)) != EOF;) newlines += c == '\n';
  std::fclose(file);
  benchmark::DoNotOptimize(newlines);
  return true;
}

bool ReadMarkup() {
  FILE* file = std::fopen(g_path.c_str(), "rb");
  if (file == nullptr) return false;
  size_t records = 0;
  std::unique_ptr<kvxml::ParseContext> context = kvxml::ParseContext::ForFile(file);
  // The document's `kv_xml` instruction (container mode) as every reader takes it.
  XMLDocument document;
  context->state().SetInstructionHandler(kvxml::InstructionHandlerFor(&document, &context->state()));
  const KvStatus status = context->ReadDocument([&](XMLMarkupList& markup) {
    records += markup.size();
    return STS_KVXML_SUCCESS;
  });
  context.reset();
  std::fclose(file);
  benchmark::DoNotOptimize(records);
  return status == STS_KVXML_SUCCESS && records > static_cast<size_t>(kObjects);
}

bool ReadTrees() {
  FILE* file = std::fopen(g_path.c_str(), "rb");
  if (file == nullptr) return false;
  int handle = -1;
  if (XMLOpenDocument(&handle, file) != STS_KVXML_SUCCESS) return false;
  int elements = 0;
  KvStatus status;
  for (;;) {
    XMLElement element;
    status = XMLNextElement(handle, &element);
    if (status != STS_KVXML_SUCCESS) break;
    ++elements;
  }
  XMLCloseDocument(handle);
  std::fclose(file);
  return status == STS_KVXML_ENDOFSTREAM && elements == kObjects;
}

void ReadFigure(benchmark::State& state) { Figure(state, "read in blocks", ReadFile); }
void CharacterFigure(benchmark::State& state) { Figure(state, "read by character", ReadCharacters); }
void MarkupFigure(benchmark::State& state) { Figure(state, "markup records", ReadMarkup); }
void TreeFigure(benchmark::State& state) { Figure(state, "element trees", ReadTrees); }

}  // namespace

BENCHMARK(ReadFigure)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CharacterFigure)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MarkupFigure)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TreeFigure)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  char pattern[] = "/tmp/kv-xmlparse-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_path = std::string(pattern) + "/people.xml";
  {
    const std::string text = DocumentText();
    g_size = text.size();
    std::ofstream(g_path) << text;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(g_path.c_str());
  rmdir(pattern);
  std::printf("\n%d objects, %.1f MB (best of 5 runs)\n", kObjects, static_cast<double>(g_size) / 1e6);
  std::printf("| figure | MB/s | ratio to the read by character |\n|---|---|---|\n");
  const double base = g_rates["read by character"];
  for (const char* figure : {"read in blocks", "read by character", "markup records", "element trees"}) {
    const double rate = g_rates[figure];
    std::printf("| %s | %.1f | %.2f |\n", figure, rate, base > 0 ? rate / base : 0);
  }
  return 0;
}
