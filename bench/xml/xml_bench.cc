// XML import and export: 5,000 objects of one class (a key string with an entry-point
// dictionary, an integer, a double, an integer list, 64 bytes and a relationship to the
// next object) imported from a document with the library entry, beside the same objects
// created directly through the client interface; and the database exported in full with
// the library entry, beside the same values read directly. Each run has its own
// development server. Prints Google Benchmark's lines, then the table: figure, objects
// per second, ratio to its direct counterpart.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvxml/runs.h"
#include "live_figure.h"

namespace {

constexpr int kObjects = 5000;
// CreateDirectly commits after this many objects: 5,000 objects take five transactions, four of
// 1,024 and a last one of 904. The name of the import figure quotes the same number as text, so a
// change here has to be made there too.
constexpr int kBatch = 1024;
// Used for the value CreateDirectly writes, for the buffer ReadDirectly fills and, at two
// characters a byte, for the text in the document, so the sides stay comparable.
constexpr int kBytes = 64;

kvbench::FigureRates g_rates(kObjects);
// Set by main before the benchmarks run; Import and Export build their paths from it.
std::string g_directory;

// Returns false from the enclosing function, so only functions returning bool can use it. The
// do-while makes it a single statement, which lets CreateDirectly put it after an if without
// braces.
#define CHECK(call)                                                             \
  do {                                                                          \
    if ((call) != STS_KORVANE_SUCCESS) {                                        \
      std::fprintf(stderr, "kv_xml_bench: %s failed: %s\n", #call, KvError()); \
      return false;                                                             \
    }                                                                           \
  } while (0)

// A context connected to `database`, in `mode`.
bool Connect(const std::string& database, int32_t mode, KvContext** ctx) {
  CHECK(KvCtxAllocateContext(ctx));
  // MakeSchema passes mode 2, CreateDirectly and ReadDirectly 0. The option is set on the context
  // before it connects.
  CHECK(KvCtxSetConnectionOption(*ctx, 2, mode));
  CHECK(KvCtxConnectDatabase(*ctx, "localhost", database.c_str(), nullptr, nullptr));
  return true;
}

bool Disconnect(KvContext* ctx) {
  CHECK(KvCtxDisconnectDatabase(ctx));
  CHECK(KvCtxFreeContext(ctx));
  return true;
}

// Schema elements are created as ordinary objects of a meta class and then named, so the caller
// must have a transaction open.
bool Named(KvContext* ctx, KvOid* object, const char* meta_class, const char* name) {
  CHECK(KvCtxCreateObject(ctx, object, meta_class));
  CHECK(KvCtxSetValue(ctx, *object, "KvName", KV_STRING, const_cast<char*>(name), 0));
  return true;
}

// Builds an attribute from two objects: the attribute itself and a KvType holding the type code,
// linked to it before the attribute is linked to its class. Each call overwrites *attribute.
bool Attribute(KvContext* ctx, KvOid cls, const char* name, int32_t code, KvOid* attribute) {
  KvOid type = 0;
  if (!Named(ctx, attribute, "KvAttribute", name)) return false;
  CHECK(KvCtxCreateObject(ctx, &type, "KvType"));
  CHECK(KvCtxSetValue(ctx, type, "KvBasicType", KV_INTEGER, &code, 0));
  CHECK(KvCtxAddSuccessor(ctx, *attribute, "KvAttributeType", type, KVAPPEND));
  CHECK(KvCtxAddSuccessor(ctx, cls, "KvAttributes", *attribute, KVAPPEND));
  return true;
}

// Class Item: code (dictionary ItemByCode), n, d, l, b; next -> Item (inverse prev).
bool MakeSchema(const std::string& database) {
  KvContext* ctx = nullptr;
  if (!Connect(database, 2, &ctx)) return false;
  CHECK(KvCtxStartTransaction(ctx, 9));
  KvOid item = 0;
  KvOid attribute = 0;
  if (!Named(ctx, &item, "KvClass", "Item") || !Attribute(ctx, item, "code", KV_STRING, &attribute)) return false;
  KvOid dictionary = 0;
  if (!Named(ctx, &dictionary, "KvEntryPointDictionary", "ItemByCode")) return false;
  // Linked before the next Attribute call, because that call reuses the variable and the
  // dictionary would otherwise index n instead of code.
  CHECK(KvCtxAddSuccessor(ctx, dictionary, "KvEntryPointOf", attribute, KVAPPEND));
  if (!Attribute(ctx, item, "n", KV_INTEGER, &attribute) || !Attribute(ctx, item, "d", KV_DOUBLE, &attribute) ||
      !Attribute(ctx, item, "l", KV_INTEGER_LIST, &attribute) || !Attribute(ctx, item, "b", KV_BYTES, &attribute)) {
    return false;
  }
  KvOid next = 0;
  KvOid prev = 0;
  if (!Named(ctx, &next, "KvRelationship", "next") || !Named(ctx, &prev, "KvRelationship", "prev")) return false;
  CHECK(KvCtxAddSuccessor(ctx, next, "KvSuccessors", item, KVAPPEND));
  CHECK(KvCtxAddSuccessor(ctx, prev, "KvSuccessors", item, KVAPPEND));
  // Only next is added to the class; prev is tied in through the inverse link that follows.
  CHECK(KvCtxAddSuccessor(ctx, item, "KvRelationships", next, KVAPPEND));
  CHECK(KvCtxAddSuccessor(ctx, next, "KvInverseRelationship", prev, KVAPPEND));
  CHECK(KvCtxCommitTransaction(ctx, nullptr, nullptr));
  return Disconnect(ctx);
}

std::string Code(int i) { return "item" + std::to_string(i); }

// The objects, created and linked through the client interface, a transaction per batch.
bool CreateDirectly(const std::string& database) {
  KvContext* ctx = nullptr;
  if (!Connect(database, 0, &ctx)) return false;
  // Sized for all the objects, not one batch, because a link can cross a batch boundary: object
  // 1,024 opens the second transaction and is linked from object 1,023, committed in the first.
  std::vector<KvOid> items(kObjects);
  std::vector<uint8_t> bytes(kBytes, 0xA5);
  for (int first = 0; first < kObjects; first += kBatch) {
    CHECK(KvCtxStartTransaction(ctx, 9));
    for (int i = first; i < first + kBatch && i < kObjects; ++i) {
      CHECK(KvCtxCreateObject(ctx, &items[i], "Item"));
      // These values must match what DocumentText writes. Object 7 gets code item7, n 7, d 3.5 and
      // the list 7 8 9.
      std::string code = Code(i);
      int32_t n = i;
      double d = i * 0.5;
      int32_t list[3] = {i, i + 1, i + 2};
      CHECK(KvCtxSetValue(ctx, items[i], "code", KV_STRING, code.data(), 0));
      CHECK(KvCtxSetValue(ctx, items[i], "n", KV_INTEGER, &n, 0));
      CHECK(KvCtxSetValue(ctx, items[i], "d", KV_DOUBLE, &d, 0));
      CHECK(KvCtxSetValue(ctx, items[i], "l", KV_INTEGER_LIST, list, 1, KvSize{3}));
      CHECK(KvCtxSetValue(ctx, items[i], "b", KV_BYTES, bytes.data(), 1, KvSize{kBytes}));
      // The link is added to the predecessor once both ends exist. Object 0 has none, so 5,000
      // objects give 4,999 links, as in the document.
      if (i > 0) CHECK(KvCtxAddSuccessor(ctx, items[i - 1], "next", items[i], KVAPPEND));
    }
    CHECK(KvCtxCommitTransaction(ctx, nullptr, nullptr));
  }
  return Disconnect(ctx);
}

// Every value and successor of every object, read in one version access, each object
// dropped from the cache once read (as the export does).
bool ReadDirectly(const std::string& database) {
  KvContext* ctx = nullptr;
  if (!Connect(database, 0, &ctx)) return false;
  CHECK(KvCtxStartVersionAccess(ctx, nullptr));
  KvStream stream = 0;
  CHECK(KvCtxOpenOwnInstancesStream(ctx, &stream, "Item", 0));
  std::vector<uint8_t> buffer(kBytes);
  for (KvOid object = 0; KvCtxNextObject(ctx, stream, &object) == STS_KORVANE_SUCCESS;) {
    for (const char* attribute : {"code", "n", "d", "l"}) {
      // The library allocates the value and passes back its address, so each one is released with
      // KvMFree before the next is read.
      void* value = nullptr;
      CHECK(KvCtxMGetValue(ctx, object, attribute, nullptr, &value, nullptr, nullptr));
      KvMFree(value);
    }
    // Declared inside the loop so that every object's read starts from the full buffer size,
    // whatever the previous call left in count.
    KvSize count = kBytes;
    CHECK(KvCtxGetListElements(ctx, object, "b", KV_BYTES, buffer.data(), &count, 0));
    KvSize successors = 0;
    KvOid* oids = nullptr;
    CHECK(KvCtxMGetSuccessors(ctx, &successors, &oids, object, "next"));
    KvMFree(oids);
    CHECK(KvCtxFreeNumObjects(ctx, 1, &object));
  }
  CHECK(KvCtxCloseStream(ctx, stream));
  CHECK(KvCtxEndVersionAccess(ctx));
  return Disconnect(ctx);
}

// The same objects as an oid-form document.
std::string DocumentText() {
  std::string text = "<?xml version=\"1.0\"?>\n<?kv_xml container=\"yes\"\n\toid=\"yes\"\n\tprealloc=\"" +
                     std::to_string(kObjects) + "\"?>\n<KvContainer>\n\n";
  const std::string bytes(2 * kBytes, 'A');
  for (int i = 0; i < kObjects; ++i) {
    // Identifiers in the document start at 1, so object i has oid i + 1 and its successor i + 2.
    const std::string oid = std::to_string(i + 1);
    // For i = 3 this gives code item3, n 3, d 1.500000 (std::to_string prints six decimals) and l
    // "3 4 5".
    text += "<Item oid=\"" + oid + "\">\n<code>" + Code(i) + "</code>\n<n>" + std::to_string(i) + "</n>\n<d>" +
            std::to_string(i * 0.5) + "</d>\n<l>" + std::to_string(i) + " " + std::to_string(i + 1) + " " +
            std::to_string(i + 2) + "</l>\n<b segment=\"1\" seg_total=\"1\">" + bytes + "</b>\n";
    // The link names an object whose own element comes later in the document. The last object gets
    // no link, since oid 5,001 does not exist.
    if (i + 1 < kObjects) text += "<Item oid=\"" + std::to_string(i + 2) + "\" KvRelationship=\"next\"/>\n";
    text += "</Item>\n\n";
  }
  return text + "\n</KvContainer>\n";
}

// A library entry's run; false with its result on stderr unless it completed.
template <typename Call>
bool RunEntry(Call entry, const char* completed) {
  char* text = entry();
  // The entry reports its outcome as text, so success means that the text begins with `completed`;
  // whatever follows that is ignored.
  const bool ok = text != nullptr && std::string(text).rfind(completed, 0) == 0;
  if (!ok) std::fprintf(stderr, "kv_xml_bench: %s\n", text != nullptr ? text : "no result");
  XMLFree(text);
  return ok;
}

bool Import(const std::string& database) {
  const std::string path = g_directory + "/items.xml";
  return RunEntry([&] { return XMLImportDataFile("localhost", database.c_str(), nullptr, nullptr, path.c_str()); },
               "XML Data loading completed.");
}

bool Export(const std::string& database) {
  const std::string path = g_directory + "/export.xml";
  const bool ok =
      RunEntry([&] { return XMLExportDataFile("localhost", database.c_str(), nullptr, nullptr, path.c_str()); },
            "XML Data exporting completed.");
  // Removed after a failed export too, so that the next run starts without the file and main finds
  // the directory empty for rmdir.
  std::remove(path.c_str());
  return ok;
}

bool SchemaAndObjects(const std::string& database) { return MakeSchema(database) && CreateDirectly(database); }


// `name` is the key under which main later looks up the rate, so it must equal the string in
// main's table exactly.
template <typename Prepare, typename Body>
void Figure(benchmark::State& state, const std::string& name, Prepare prepare, Body body) {
  kvbench::LiveFigure(state, g_rates, KVS_PROGRAM_PATH, "xmlbench", name, prepare, body);
}

void CreateFigure(benchmark::State& state) { Figure(state, "create directly", MakeSchema, CreateDirectly); }
// Import starts from the schema alone, since it creates the objects itself; the two reading
// figures need the objects in place beforehand.
void ImportFigure(benchmark::State& state) { Figure(state, "import (batches of 1024)", MakeSchema, Import); }
void ReadFigure(benchmark::State& state) { Figure(state, "read directly", SchemaAndObjects, ReadDirectly); }
void ExportFigure(benchmark::State& state) { Figure(state, "export in full", SchemaAndObjects, Export); }

}  // namespace

BENCHMARK(CreateFigure)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ImportFigure)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFigure)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ExportFigure)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // A writable array, because mkdtemp replaces the X characters in place; rmdir later uses the
  // resulting name.
  char pattern[] = "/tmp/kv-xml-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_directory = pattern;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any import reads it.
  std::ofstream(g_directory + "/items.xml") << DocumentText();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove((g_directory + "/items.xml").c_str());
  rmdir(pattern);
  std::printf("\n%d objects (best of 3 runs)\n", kObjects);
  std::printf("| figure | objects/s | ratio |\n|---|---|---|\n");
  // Each figure with the one its rate is divided by. The direct figures are their own base and
  // print 1.00; an import at 20,000 objects/s against 40,000 created directly would print 0.50.
  const std::pair<const char*, const char*> figures[] = {{"create directly", "create directly"},
                                                         {"import (batches of 1024)", "create directly"},
                                                         {"read directly", "read directly"},
                                                         {"export in full", "read directly"}};
  for (const auto& [figure, base] : figures) {
    const double rate = g_rates.PerSecond(figure);
    const double base_rate = g_rates.PerSecond(base);
    // A base without a positive rate prints a ratio of 0 instead of dividing by zero.
    std::printf("| %s | %.0f | %.2f |\n", figure, rate, base_rate > 0 ? rate / base_rate : 0);
  }
  return 0;
}
