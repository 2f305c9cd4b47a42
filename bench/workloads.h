// What the benchmarks ask of the library: a one-class schema, bulk population, and the
// measured bodies (creation and commit, single and bulk fetches, instance streams).
// Each body returns the number of objects it handled, or -1 after a failure, whose text
// it prints to stderr.
#ifndef KORVANE_BENCH_WORKLOADS_H
#define KORVANE_BENCH_WORKLOADS_H

#include <cstdint>
#include <vector>

#include "korvane.h"

namespace kvbench {

constexpr const char* kDatabase = "demo";
constexpr const char* kItemClass = "Item";
constexpr const char* kItemNumber = "n";

// Connects a fresh context; null after a failure.
KvContext* ConnectContext();
void DisconnectContext(KvContext* ctx);

constexpr const char* kItemCode = "code";

// The class Item with an integer attribute n and a string attribute code, committed in
// schema-change mode; the code attribute's identifier goes to *code_attribute.
bool CreateItemSchema(KvContext* ctx, KvOid* code_attribute);
// An entry-point dictionary over the code attribute, committed in schema-change mode.
bool CreateCodeDictionary(KvContext* ctx, KvOid code_attribute);
// Seconds of the phases of PopulateItems: the objects made, their values set, the commit.
struct PopulatePhases {
  double create = 0;
  double set = 0;
  double commit = 0;
};
// `count` new Items committed in one transaction, the i-th with n = i and code "C<i>";
// their identifiers appended to `oids`; the seconds of each phase added to `phases`
// when given.
bool PopulateItems(KvContext* ctx, int32_t count, std::vector<KvOid>* oids, PopulatePhases* phases = nullptr);

// `transactions` transactions, each creating `batch` Items, setting n and committing.
int64_t CreateAndCommit(KvContext* ctx, int32_t batch, int32_t transactions);
// In one transaction, loads the objects in bulk and sets n of each to `value`, committed.
int64_t UpdateNumbers(KvContext* ctx, const std::vector<KvOid>& oids, int32_t value);
// In one transaction, reads n of each object, one object fetched per exchange.
int64_t FetchEach(KvContext* ctx, const std::vector<KvOid>& oids);
// In one transaction, loads all the objects with the bulk read.
int64_t FetchBulk(KvContext* ctx, const std::vector<KvOid>& oids);
// In one transaction, looks up the codes "C0" to "C<count - 1>" one by one in the
// entry-point dictionary of the code attribute; each must find one object.
int64_t LookupCodes(KvContext* ctx, KvOid code_attribute, int32_t count);
// In one transaction, reads every Item from an instance stream of `per_call` objects a batch.
int64_t StreamInstances(KvContext* ctx, int32_t per_call);
// Heap bytes the cache holds per object once the objects are loaded in a transaction.
double CachedObjectBytes(KvContext* ctx, const std::vector<KvOid>& oids);

}  // namespace kvbench

#endif
