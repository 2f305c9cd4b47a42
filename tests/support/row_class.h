// A class of many plain objects for tests and benchmarks that read rows back through SQL:
// the class is created by an SQL statement, its objects through the object calls (far
// quicker than one INSERT each), all committed.
#ifndef KORVANE_TESTS_SUPPORT_ROW_CLASS_H
#define KORVANE_TESTS_SUPPORT_ROW_CLASS_H

#include <cstdio>
#include <string>
#include <vector>

#include "korvane.h"

namespace kvtest {

// Makes `class_name` (n INTEGER, code VARCHAR(20), x DOUBLE, k SHORT) on database
// `database` at localhost with `count` objects: n = 0, 1, ..., code "R" followed by n,
// x = n / 4, k = n % 1000. On failure `error` says which step failed and why.
inline bool MakeRowClass(const std::string& database, const std::string& class_name, int32_t count,
                         std::string* error) {
  KvContext* ctx = nullptr;
  auto check = [&](KvStatus st, const char* step) {
    if (KV_STS_SUCCESS(st)) return true;
    *error = std::string(step) + ": " + KvError();
    return false;
  };
  if (!check(KvCtxAllocateContext(&ctx), "allocating a context")) return false;
  KvStmt statement = 0;
  const std::string create =
      "CREATE TABLE " + class_name + " (n INTEGER, code VARCHAR(20), x DOUBLE, k SHORT)";
  bool ok = check(KvCtxConnectDatabase(ctx, "localhost", database.c_str(), nullptr, nullptr), "connecting") &&
            check(KvCtxSQLAllocStmt(ctx, &statement), "a statement") &&
            check(KvCtxSQLExecDirect(ctx, statement, create.c_str()), "creating the class") &&
            check(KvCtxSQLExecDirect(ctx, statement, "COMMIT"), "committing the class") &&
            check(KvCtxSQLFreeStmt(ctx, statement), "freeing the statement");
  // One transaction per batch: a single call creates a bounded number of objects.
  constexpr int32_t kBatch = 10000;
  std::vector<KvOid> objects(static_cast<size_t>(kBatch));
  for (int32_t first = 0; ok && first < count; first += kBatch) {
    const int32_t batch = count - first < kBatch ? count - first : kBatch;
    ok = check(KvCtxStartTransaction(ctx, 0), "a transaction") &&
         check(KvCtxCreateNumObjects(ctx, batch, objects.data(), class_name.c_str()), "creating objects");
    for (int32_t i = first; ok && i < first + batch; ++i) {
      char code[24];
      std::snprintf(code, sizeof code, "R%d", i);
      double x = i / 4.0;
      int16_t k = static_cast<int16_t>(i % 1000);
      const KvOid object = objects[static_cast<size_t>(i - first)];
      ok = check(KvCtxSetValue(ctx, object, "n", KV_INTEGER, &i, 0), "n") &&
           check(KvCtxSetValue(ctx, object, "code", KV_STRING, code, 0), "code") &&
           check(KvCtxSetValue(ctx, object, "x", KV_DOUBLE, &x, 0), "x") &&
           check(KvCtxSetValue(ctx, object, "k", KV_SHORT, &k, 0), "k");
    }
    ok = ok && check(KvCtxCommitTransaction(ctx, nullptr, nullptr), "committing the objects");
  }
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
  return ok;
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_ROW_CLASS_H
