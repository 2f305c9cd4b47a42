// The cost of the automation layer: reading one integer value of cached objects through
// IDispatch::Invoke of GetValue (argument checks, the method frame, the value's VARIANT)
// against Kv_GetValue on the client interface itself. Starts its own development server,
// registers the module in a temporary settings store and prints the ratio of the two
// per-call times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch_client.h"
#include "korvane.h"
#include "korvanecom/ikvnative.h"
#include "kvcom/com.h"
#include "live_server.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kObjects = 200;

std::vector<KvOid> g_oids;
KvConnection g_connection = 0;
KvOid g_attribute = 0;
IDispatch* g_object = nullptr;

bool Check(KvStatus st, const char* step) {
  if (KV_STS_SUCCESS(st)) return true;
  std::fprintf(stderr, "kv_com_bench: %s: %s\n", step, KvError());
  return false;
}

// The class Item with an integer n, and kObjects items; leaves the connection current
// in a version access with the items cached.
bool PrepareClient() {
  KvConnection& connection = g_connection;
  if (!Check(KvAllocateConnection(&connection), "allocating") ||
      !Check(KvConnectDatabase(connection, "localhost", "demo", nullptr, nullptr), "connecting") ||
      !Check(KvSetCurrentConnection(connection), "making current") || !Check(KvSetConnectionOption(connection, 2, 2), "schema mode") ||
      !Check(KvStartTransaction(0), "schema transaction")) {
    return false;
  }
  KvOid item = 0, type = 0;
  int32_t basic = KV_INTEGER;
  bool ok = Check(KvCreateObject(&item, "KvClass"), "class") &&
            Check(KvSetValue(item, "KvName", KV_STRING, const_cast<char*>("Item"), 0), "class name") &&
            Check(KvCreateObject(&type, "KvType"), "type") &&
            Check(KvSetValue(type, "KvBasicType", KV_INTEGER, &basic, 0), "basic type") &&
            Check(KvCreateObject(&g_attribute, "KvAttribute"), "attribute") &&
            Check(KvSetValue(g_attribute, "KvName", KV_STRING, const_cast<char*>("n"), 0), "attribute name") &&
            Check(KvAddSuccessor(g_attribute, "KvAttributeType", type, KVAPPEND), "attribute type") &&
            Check(KvAddSuccessor(item, "KvAttributes", g_attribute, KVAPPEND), "class attribute") &&
            Check(KvCommitTransaction(nullptr, nullptr), "schema commit");
  ok = ok && Check(KvNoCurrentConnection(), "leaving") && Check(KvSetConnectionOption(connection, 2, 0), "data mode") &&
       Check(KvSetCurrentConnection(connection), "making current") && Check(KvStartTransaction(0), "data transaction");
  g_oids.assign(kObjects, 0);
  ok = ok && Check(Kv_CreateNumObjects(kObjects, g_oids.data(), item), "objects");
  for (int32_t i = 0; ok && i < kObjects; ++i) ok = Check(Kv_SetValue(g_oids[i], g_attribute, KV_INTEGER, &i, 0), "value");
  ok = ok && Check(KvCommitTransaction(nullptr, nullptr), "data commit") && Check(KvStartVersionAccess(nullptr), "version access");
  return ok;
}

bool PrepareObject() {
  const std::string command = std::string(KVREGSVR_PATH) + " -s " + KORVANECOM_MODULE_PATH;
  if (std::system(command.c_str()) != 0 || CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return false;
  if (CoCreateInstance(CLSID_KvNative, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                       reinterpret_cast<void**>(&g_object)) != S_OK) {
    return false;
  }
  kvtest::Dispatcher d(g_object);
  return d.Call("ConnectDatabase", "localhost", "demo").hr == S_OK;
}

// Opens the object's version access and reads every object once on both sides, so that
// both figures read cached objects.
bool WarmUp() {
  kvtest::Dispatcher d(g_object);
  bool ok = d.Call("StartVersionAccess").hr == S_OK;  // sees the items committed by now
  for (KvOid oid : g_oids) {
    ok = ok && d.Call("GetValue", static_cast<int32_t>(oid), static_cast<int32_t>(g_attribute)).hr == S_OK;
  }
  KvSetCurrentConnection(g_connection);
  for (KvOid oid : g_oids) {
    int32_t value = 0;
    KvSize size = sizeof value;
    ok = ok && Check(Kv_GetValue(oid, g_attribute, nullptr, &value, nullptr, &size, nullptr), "warming up");
  }
  return ok;
}

void BM_KvGetValue(benchmark::State& state) {
  // The object's calls leave no connection current; the client's is made current here.
  KvSetCurrentConnection(g_connection);
  size_t i = 0;
  for (auto _ : state) {
    int32_t value = 0;
    KvSize size = sizeof value;
    KvStatus st = Kv_GetValue(g_oids[i++ % g_oids.size()], g_attribute, nullptr, &value, nullptr, &size, nullptr);
    if (!KV_STS_SUCCESS(st)) state.SkipWithError(KvError());
    benchmark::DoNotOptimize(value);
  }
}

void BM_InvokeGetValue(benchmark::State& state) {
  kvtest::Dispatcher d(g_object);
  const DISPID get_value = d.IdOf("GetValue");
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = args[1].vt = VT_I4;
  args[0].lVal = static_cast<LONG>(g_attribute);  // arguments go last first
  DISPPARAMS params{args, nullptr, 2, 0};
  size_t i = 0;
  for (auto _ : state) {
    args[1].lVal = static_cast<LONG>(g_oids[i++ % g_oids.size()]);
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = g_object->Invoke(get_value, IID_NULL, 1033, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    if (hr != S_OK) state.SkipWithError("Invoke failed");
    benchmark::DoNotOptimize(result.lVal);
    VariantClear(&result);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Start() || !PrepareObject() || !PrepareClient() || !WarmUp()) {
    std::fprintf(stderr, "kv_com_bench: no server, object or data\n%s", server.Log().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("InvokeGetValue", BM_InvokeGetValue);
  benchmark::RegisterBenchmark("KvGetValue", BM_KvGetValue);
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Invoke of GetValue / Kv_GetValue", "InvokeGetValue", "KvGetValue");
  g_object->Release();
  benchmark::Shutdown();
  return 0;
}
