// The cost of the Java bridge: Java loops over the natives against the same work through the
// C interface, on one context of a development server this program starts itself.
//  - a loop of getIntegerValue over cached objects against KvCtx_GetValue;
//  - a 1 MB byte[] written with setValue and read with getValue against KvCtx_SetValue and
//    KvCtx_MGetValue of the same bytes.
// The virtual machine runs without -Xcheck:jni, which would add its own checks to every call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jvm_host.h"
#include "korvane.h"
#include "live_server.h"
#include "ratio_reporter.h"
#include "schema_builder.h"

namespace {

constexpr int kObjects = 200;
constexpr int kRounds = 50;  // of the Java integer loop per iteration
constexpr size_t kBlob = 1 << 20;

struct Setup {
  jint c = 0;  // the context's number, for Java
  KvContext* ctx = nullptr;
  std::vector<KvOid> oids;
  KvOid n = 0;
  KvOid blob = 0;
  KvOid blob_object = 0;
  JNIEnv* env = nullptr;
  kvtest::JavaClass* bench = nullptr;
  jintArray java_oids = nullptr;
  jbyteArray java_blob = nullptr;
} g;

bool Check(KvStatus st, const char* step) {
  if (KV_STS_SUCCESS(st)) return true;
  std::fprintf(stderr, "kv_java_bench: %s: %s\n", step, KvError());
  return false;
}

// Class Item (integer n, byte string blob) and kObjects items with n set, read once so that
// they are cached; the context stays in its transaction.
bool Prepare() {
  KvConnection number = 0;
  if (!Check(KvCtxAllocateContext(&g.ctx), "allocating") || !Check(KvCtxGetContextOffset(g.ctx, &number), "number") ||
      !Check(KvCtxConnectDatabase(g.ctx, "localhost", "demo", nullptr, nullptr), "connecting") ||
      !Check(KvCtxSetConnectionOption(g.ctx, 2, 2), "schema mode") || !Check(KvCtxStartTransaction(g.ctx, 0), "schema")) {
    return false;
  }
  g.c = number;
  kvtest::SchemaBuilder b(g.ctx);
  const KvOid item = b.Class("Item");
  g.n = b.Attribute(item, "n", b.Type(KV_INTEGER));
  g.blob = b.Attribute(item, "blob", b.Type(KV_BYTES));
  if (!b.ok() || !Check(KvCtxCommitTransaction(g.ctx, nullptr, nullptr), "schema commit") ||
      !Check(KvCtxSetConnectionOption(g.ctx, 2, 0), "data mode") || !Check(KvCtxStartTransaction(g.ctx, 0), "data")) {
    return false;
  }
  g.oids.assign(kObjects, 0);
  if (!Check(KvCtx_CreateNumObjects(g.ctx, kObjects, g.oids.data(), item), "objects")) return false;
  for (int32_t i = 0; i < kObjects; ++i) {
    if (!Check(KvCtx_SetValue(g.ctx, g.oids[i], g.n, KV_INTEGER, &i, 0), "values")) return false;
  }
  g.blob_object = g.oids[0];
  return true;
}

bool PrepareJava() {
  // A heap touched in advance: the figures are the bridge's, not the first touch of its pages.
  g.env = kvtest::JvmHost::Start(KORVANEJAVA_CLASS_PATH, KORVANEJAVA_DIR, {"-Xms256m", "-XX:+AlwaysPreTouch"},
                                 /*check_jni=*/false);
  if (g.env == nullptr) return false;
  static kvtest::JavaClass bench(g.env, "JavaBench");
  g.bench = &bench;
  std::vector<jint> oids(g.oids.begin(), g.oids.end());
  g.java_oids = static_cast<jintArray>(g.env->NewGlobalRef(g.env->NewIntArray(kObjects)));
  g.env->SetIntArrayRegion(g.java_oids, 0, kObjects, oids.data());
  g.java_blob = static_cast<jbyteArray>(g.env->NewGlobalRef(g.env->NewByteArray(kBlob)));
  bench.Call<jlong>("readIntegers", g.c, g.java_oids, static_cast<jint>(g.n), 1);  // warms up the cache and the JIT
  return !bench.thrown() && !g.env->ExceptionCheck();
}

void BM_CGetIntegerValue(benchmark::State& state) {
  for (auto _ : state) {
    int64_t sum = 0;
    for (int r = 0; r < kRounds; ++r) {
      for (KvOid oid : g.oids) {
        int32_t value = 0;
        KvSize size = sizeof value;
        if (KvCtx_GetValue(g.ctx, oid, g.n, nullptr, &value, nullptr, &size, nullptr) != STS_KORVANE_SUCCESS) {
          state.SkipWithError(KvError());
        }
        sum += value;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRounds * kObjects);
}

void BM_JavaGetIntegerValue(benchmark::State& state) {
  for (auto _ : state) {
    const jlong sum = g.bench->Call<jlong>("readIntegers", g.c, g.java_oids, static_cast<jint>(g.n), kRounds);
    if (g.bench->thrown()) state.SkipWithError(g.bench->thrown()->message.c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRounds * kObjects);
}

void BM_CBytesWriteRead(benchmark::State& state) {
  std::vector<unsigned char> data(kBlob, 0x5A);
  for (auto _ : state) {
    if (KvCtx_SetValue(g.ctx, g.blob_object, g.blob, KV_BYTES, data.data(), 1, static_cast<KvSize>(kBlob)) !=
        STS_KORVANE_SUCCESS) {
      state.SkipWithError(KvError());
    }
    void* back = nullptr;
    KvType type = 0;
    KvSize rank = 0;
    if (KvCtx_MGetValue(g.ctx, g.blob_object, g.blob, &type, &back, &rank, nullptr) != STS_KORVANE_SUCCESS) {
      state.SkipWithError(KvError());
    }
    benchmark::DoNotOptimize(back);
    KvMFree(back);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlob));
}

void BM_JavaBytesWriteRead(benchmark::State& state) {
  for (auto _ : state) {
    const jint length =
        g.bench->Call<jint>("writeAndReadBytes", g.c, static_cast<jint>(g.blob_object), static_cast<jint>(g.blob), g.java_blob, 1);
    if (g.bench->thrown()) state.SkipWithError(g.bench->thrown()->message.c_str());
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlob));
}

}  // namespace

int main(int argc, char** argv) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Start() || !Prepare() || !PrepareJava()) {
    std::fprintf(stderr, "kv_java_bench: no server, data or Java virtual machine\n%s", server.Log().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("JavaGetIntegerValue", BM_JavaGetIntegerValue);
  benchmark::RegisterBenchmark("CGetIntegerValue", BM_CGetIntegerValue);
  benchmark::RegisterBenchmark("JavaBytesWriteRead", BM_JavaBytesWriteRead);
  benchmark::RegisterBenchmark("CBytesWriteRead", BM_CBytesWriteRead);
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("getIntegerValue loop / KvCtx_GetValue loop", "JavaGetIntegerValue", "CGetIntegerValue");
  reporter.PrintRatio("1 MB byte[] set and get / KvCtx_SetValue and KvCtx_MGetValue", "JavaBytesWriteRead",
                      "CBytesWriteRead");
  benchmark::Shutdown();
  return 0;
}
