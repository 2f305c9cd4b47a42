// Schema loads and exports: a generated schema of 200 classes (each with 4 attributes, 2 relationships
// paired as inverses, an index; every ten classes a chain of superclasses) loaded with the
// schema tool's library entry into a fresh database, then loaded again unchanged, beside
// the same meta-objects created directly through the client interface in a fresh
// database. The same schema, once loaded, is exported as KVODL and as an SQL DDL script,
// beside a plain read of its meta-objects (each one's name) through instance streams.
// Each run has its own development server. Prints Google Benchmark's lines, then the
// tables: figure, schema elements per second, ratio to the direct creation or the read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvschema/sdl.h"
#include "live_figure.h"

namespace {

// The number must divide evenly into chains of ten, and it also sets the ring of relationships,
// since every neighbour index is taken modulo this value.
constexpr int kClasses = 200;
// This must be kept in step with both SchemaText and CreateDirectly, because the rates divide by
// it. The KvType objects that CreateDirectly makes for its attributes are not counted.
constexpr int kElementsPerClass = 8;  // the class, 4 attributes, 2 relationships, 1 index
// 200 classes of 8 elements give 1,600: 200 classes, 800 attributes, 400 relationships and 200
// indexes.
constexpr int kElements = kClasses * kElementsPerClass;

// Pads to three digits, so 7 becomes "007" and the names of all 200 classes have the same length.
// The buffer holds at most seven characters and the terminator.
std::string Number(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", i);
  return text;
}
// Wraps at both ends, so callers may pass i - 1 or i + 1 unchecked: -1 gives C199 and 200 gives
// C000. Adding kClasses first matters because % keeps the sign of a negative operand.
std::string ClassName(int i) { return "C" + Number((i + kClasses) % kClasses); }
// Classes 0, 10, 20 and so on are roots; each other class derives from the one before it, so C009
// has nine ancestors, up to C000.
bool HasSuperclass(int i) { return i % 10 != 0; }

// Builds the ODL text whose meta-objects CreateDirectly makes by hand; a change to one needs the
// same change in the other, or the two figures no longer compare equal work.
std::string SchemaText() {
  std::string text;
  for (int i = 0; i < kClasses; ++i) {
    // Every member name carries the class's number, so a class never shares one with the
    // superclasses it inherits from.
    const std::string n = Number(i);
    text += "interface " + ClassName(i) + (HasSuperclass(i) ? " : " + ClassName(i - 1) : "") + " : persistent {\n";
    text += "  attribute Long n_" + n + ";\n";
    text += "  attribute String<40> s_" + n + " = \"x\";\n";
    text += "  attribute Double d_" + n + ";\n";
    text += "  attribute List<Integer> l_" + n + ";\n";
    // The next and prev relationships close all the classes into a ring. For class 199, next_199
    // points to C000 and names prev_000 as its inverse, while prev_000 in C000 names next_199 in
    // return.
    text += "  relationship " + ClassName(i + 1) + " next_" + n + " inverse " + ClassName(i + 1) + "::prev_" +
            Number((i + 1) % kClasses) + ";\n";
    text += "  relationship " + ClassName(i - 1) + " prev_" + n + " inverse " + ClassName(i - 1) + "::next_" +
            Number((i - 1 + kClasses) % kClasses) + ";\n";
    text += "  kv_index I" + n + " criteria {n_" + n + " KV_ASCEND};\n";
    text += "};\n";
  }
  return text;
}

// Rates are kept under the figure's name, and main looks them up by the same text, so a name
// changed in one of the benchmark functions must be changed in main too.
kvbench::FigureRates g_rates(kElements);
// Set by main before the benchmarks run; Load reads the schema from it and Export derives its
// output paths from it.
std::string g_schema_path;

// Loads the schema file into `database`; false (with the text on stderr) on failure.
bool Load(const std::string& database) {
  char* text = sdl_import_odl_file("localhost", database.c_str(), nullptr, nullptr, g_schema_path.c_str());
  // The call returns a text for success and failure alike, so the outcome is told by how the text
  // begins; rfind with position 0 tests only the start.
  const bool ok = text != nullptr && std::string(text).rfind("ODL class definition loading completed.", 0) == 0;
  if (!ok) std::fprintf(stderr, "kv_schema_bench: %s\n", text != nullptr ? text : "no result");
  // The caller owns the returned text; free accepts the null pointer of a call that gave no
  // result.
  std::free(text);
  return ok;
}

// Returns false from the enclosing function, so it fits only functions returning bool. The
// do/while wrapper makes it a single statement, which lets it follow an unbraced if, and #call
// prints the failing call itself.
#define CHECK(call)                                                                \
  do {                                                                             \
    if ((call) != STS_KORVANE_SUCCESS) {                                           \
      std::fprintf(stderr, "kv_schema_bench: %s failed: %s\n", #call, KvError()); \
      return false;                                                                \
    }                                                                              \
  } while (0)

// Creates an instance of the given meta-class and names it; the new object's id is left in *object
// for the caller to link.
bool Named(KvContext* ctx, KvOid* object, const char* meta_class, const std::string& name) {
  CHECK(KvCtxCreateObject(ctx, object, meta_class));
  CHECK(KvCtxSetValue(ctx, *object, "KvName", KV_STRING, const_cast<char*>(name.c_str()), 0));
  return true;
}

// Makes one attribute with a type object of its own and links it to cls last, once its values are
// set. A max_size of 0 or a null default_text leaves that property unset, so only the s_
// attributes, with 40 and "x", get either.
bool Attribute(KvContext* ctx, KvOid cls, const std::string& name, int32_t code, int32_t max_size,
               const char* default_text, KvOid* attribute) {
  KvOid type = 0;
  int32_t no = 0;
  if (!Named(ctx, attribute, "KvAttribute", name)) return false;
  CHECK(KvCtxCreateObject(ctx, &type, "KvType"));
  CHECK(KvCtxSetValue(ctx, type, "KvBasicType", KV_INTEGER, &code, 0));
  if (max_size != 0) CHECK(KvCtxSetValue(ctx, type, "KvMaxSize", KV_INTEGER, &max_size, 0));
  CHECK(KvCtxAddSuccessor(ctx, *attribute, "KvAttributeType", type, KVAPPEND));
  CHECK(KvCtxSetValue(ctx, *attribute, "KvNullable", KV_BOOLEAN, &no, 0));
  if (default_text != nullptr) {
    CHECK(KvCtxSetValue(ctx, *attribute, "KvDefaultValue", KV_STRING, const_cast<char*>(default_text), 0));
  }
  CHECK(KvCtxAddSuccessor(ctx, cls, "KvAttributes", *attribute, KVAPPEND));
  return true;
}

// The meta-objects of the generated schema, made one by one in schema-change mode, in two
// transactions as the loader makes them.
bool CreateDirectly(const std::string& database) {
  KvContext* ctx = nullptr;
  CHECK(KvCtxAllocateContext(&ctx));
  CHECK(KvCtxSetConnectionOption(ctx, 2, 2));
  CHECK(KvCtxConnectDatabase(ctx, "localhost", database.c_str(), nullptr, nullptr));
  CHECK(KvCtxStartTransaction(ctx, 9));
  // These ids outlive the loop that fills them: relationships need the classes, inverses need next
  // and prev, and the indexes need the n_ attributes in numbers.
  std::vector<KvOid> classes(kClasses);
  std::vector<KvOid> numbers(kClasses);
  std::vector<KvOid> next(kClasses);
  std::vector<KvOid> prev(kClasses);
  // All classes are made before any relationship, because class 0 already refers to class 199. A
  // superclass needs only the class made one step earlier, and class 0 has none, so i - 1 stays in
  // range.
  for (int i = 0; i < kClasses; ++i) {
    if (!Named(ctx, &classes[i], "KvClass", ClassName(i))) return false;
    if (HasSuperclass(i)) CHECK(KvCtxAddSuccessor(ctx, classes[i], "KvSuperclasses", classes[i - 1], KVAPPEND));
  }
  for (int i = 0; i < kClasses; ++i) {
    const std::string n = Number(i);
    // Takes the ids of the three attributes that nothing refers to later; each call overwrites the
    // one before.
    KvOid other = 0;
    if (!Attribute(ctx, classes[i], "n_" + n, KV_LONG, 0, nullptr, &numbers[i]) ||
        !Attribute(ctx, classes[i], "s_" + n, KV_STRING, 40, "x", &other) ||
        !Attribute(ctx, classes[i], "d_" + n, KV_DOUBLE, 0, nullptr, &other) ||
        !Attribute(ctx, classes[i], "l_" + n, KV_INTEGER_LIST, 0, nullptr, &other)) {
      return false;
    }
    const int32_t cardinality[2] = {1, 1};
    const int32_t yes = 1;
    // Both entries must have the same tuple type to form one list; the last member points at the
    // slot where the new relationship's id is kept.
    for (auto [name, target, out] : {std::make_tuple("next_" + n, (i + 1) % kClasses, &next[i]),
                                     std::make_tuple("prev_" + n, (i - 1 + kClasses) % kClasses, &prev[i])}) {
      if (!Named(ctx, out, "KvRelationship", name)) return false;
      CHECK(KvCtxAddSuccessor(ctx, *out, "KvSuccessors", classes[target], KVAPPEND));
      // The trailing 2u matches the two elements of cardinality, as 1u matches the single
      // ascending value of the index below.
      CHECK(KvCtxSetValue(ctx, *out, "KvCardinality", KV_INTEGER_LIST, const_cast<int32_t*>(cardinality), 1, 2u));
      CHECK(KvCtxSetValue(ctx, *out, "KvPreserveOrder", KV_BOOLEAN, const_cast<int32_t*>(&yes), 0));
      CHECK(KvCtxAddSuccessor(ctx, classes[i], "KvRelationships", *out, KVAPPEND));
    }
  }
  // Pairing waits until every relationship exists, since next[i] is matched with prev of the
  // following class: next[0] with prev[1], and next[199] with prev[0].
  for (int i = 0; i < kClasses; ++i) {
    CHECK(KvCtxAddSuccessor(ctx, next[i], "KvInverseRelationship", prev[(i + 1) % kClasses], KVAPPEND));
  }
  CHECK(KvCtxCommitTransaction(ctx, nullptr, nullptr));
  CHECK(KvCtxStartTransaction(ctx, 9));
  for (int i = 0; i < kClasses; ++i) {
    KvOid index = 0;
    int32_t ascending = 1;
    int32_t no = 0;
    if (!Named(ctx, &index, "KvIndex", "I" + Number(i))) return false;
    CHECK(KvCtxSetValue(ctx, index, "KvUniqueKey", KV_BOOLEAN, &no, 0));
    CHECK(KvCtxSetValue(ctx, index, "KvCriteriaOrder", KV_INTEGER_LIST, &ascending, 1, 1u));
    CHECK(KvCtxAddSuccessor(ctx, index, "KvCriteria", numbers[i], KVAPPEND));
    CHECK(KvCtxAddSuccessor(ctx, index, "KvClasses", classes[i], KVAPPEND));
  }
  CHECK(KvCtxCommitTransaction(ctx, nullptr, nullptr));
  CHECK(KvCtxDisconnectDatabase(ctx));
  CHECK(KvCtxFreeContext(ctx));
  return true;
}

// One figure on a fresh database of a server of its own; `prepare` runs first, untimed.
template <typename Prepare, typename Body>
void Figure(benchmark::State& state, const std::string& name, Prepare prepare, Body body) {
  kvbench::LiveFigure(state, g_rates, KVS_PROGRAM_PATH, "bench", name, prepare, body);
}

// Stands in as the preparation of figures that start from an empty database; true reports success.
bool Nothing(const std::string&) { return true; }

// Exports into a file beside the schema; false (text on stderr) on failure.
bool Export(char* (*entry)(const char*, const char*, const char*, const char*, const char*), const char* suffix,
            const std::string& database) {
  const std::string path = g_schema_path + suffix;
  char* text = entry("localhost", database.c_str(), nullptr, nullptr, path.c_str());
  // Here the phrase may stand anywhere in the text, unlike in Load, where it must come first.
  const bool ok = text != nullptr && std::string(text).find("has been created.") != std::string::npos;
  if (!ok) std::fprintf(stderr, "kv_schema_bench: %s\n", text != nullptr ? text : "no result");
  std::free(text);
  // Removed after a failure too, so that no output is left for the next run and main can remove
  // the directory at the end.
  std::remove(path.c_str());
  return ok;
}
bool ExportOdl(const std::string& database) { return Export(sdl_export_odl_file, ".out.odl", database); }
bool ExportDdl(const std::string& database) { return Export(sdl_export_ddl_file, ".out.sql", database); }

// The meta-objects the writers walk, each read once (its name) through instance streams,
// in a read-only version access as the writers read them.
bool ReadThroughStreams(const std::string& database) {
  KvContext* ctx = nullptr;
  CHECK(KvCtxAllocateContext(&ctx));
  CHECK(KvCtxSetConnectionOption(ctx, 2, 1));
  CHECK(KvCtxConnectDatabase(ctx, "localhost", database.c_str(), nullptr, nullptr));
  CHECK(KvCtxStartVersionAccess(ctx, nullptr));
  for (const char* meta : {"KvClass", "KvAttribute", "KvRelationship", "KvIndex"}) {
    KvStream stream = 0;
    CHECK(KvCtxOpenInstancesStream(ctx, &stream, meta, 64));
    KvOid object = 0;
    while (KvCtxNextObject(ctx, stream, &object) == STS_KORVANE_SUCCESS) {
      KvType type = 0;
      void* value = nullptr;
      KvSize rank = 0;
      int is_default = 0;
      CHECK(KvCtxMGetValue(ctx, object, "KvName", &type, &value, &rank, &is_default));
      // The library allocated the value for this call, so it is released for each object read.
      KvMFree(value);
    }
    CHECK(KvCtxCloseStream(ctx, stream));
  }
  CHECK(KvCtxEndVersionAccess(ctx));
  CHECK(KvCtxDisconnectDatabase(ctx));
  CHECK(KvCtxFreeContext(ctx));
  return true;
}

void LoadFirst(benchmark::State& state) { Figure(state, "load into an empty database", Nothing, Load); }
// Load serves as both preparation and body, so the timed load meets a database that already holds
// the same schema.
void LoadAgain(benchmark::State& state) { Figure(state, "load again, unchanged", Load, Load); }
void Direct(benchmark::State& state) { Figure(state, "create directly", Nothing, CreateDirectly); }
void ReadStreams(benchmark::State& state) { Figure(state, "read through instance streams", Load, ReadThroughStreams); }
void WriteOdl(benchmark::State& state) { Figure(state, "export as KVODL", Load, ExportOdl); }
void WriteDdl(benchmark::State& state) { Figure(state, "export as SQL DDL", Load, ExportDdl); }

}  // namespace

// UseManualTime makes the framework use the time the benchmark reports, not its own clock. The
// three iterations are the "best of 3 runs" that main prints.
BENCHMARK(Direct)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LoadFirst)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LoadAgain)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReadStreams)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOdl)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteDdl)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Must be a writable array, since mkdtemp replaces the X's in place; the resulting name is used
  // again by rmdir.
  char pattern[] = "/tmp/kv-schema-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_schema_path = std::string(pattern) + "/generated.odl";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any benchmark reads it.
  std::ofstream(g_schema_path) << SchemaText();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(g_schema_path.c_str());
  // Succeeds only on an empty directory, hence after the schema file is gone.
  rmdir(pattern);
  const double direct = g_rates.PerSecond("create directly");
  std::printf("\n%d classes, %d schema elements (best of 3 runs)\n", kClasses, kElements);
  std::printf("| figure | elements/s | ratio to direct creation |\n|---|---|---|\n");
  for (const char* figure : {"create directly", "load into an empty database", "load again, unchanged"}) {
    const double rate = g_rates.PerSecond(figure);
    // A ratio of 0.50 means half the elements per second of direct creation; 0 is printed when
    // there is no positive baseline to divide by.
    std::printf("| %s | %.0f | %.2f |\n", figure, rate, direct > 0 ? rate / direct : 0);
  }
  // The exports are measured against reading, not creation, so this table has a baseline of its
  // own.
  const double read = g_rates.PerSecond("read through instance streams");
  std::printf("\n| figure | elements/s | ratio to reading through instance streams |\n|---|---|---|\n");
  for (const char* figure : {"read through instance streams", "export as KVODL", "export as SQL DDL"}) {
    const double rate = g_rates.PerSecond(figure);
    std::printf("| %s | %.0f | %.2f |\n", figure, rate, read > 0 ? rate / read : 0);
  }
  return 0;
}
