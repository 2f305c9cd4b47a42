// Stored SQL plans of methods and the lists of what each method depends on.
// Both are rows of the main table, so they are written inside a transaction,
// journaled with its commit, dropped with its abort and kept in checkpoints.
#include <algorithm>
#include <optional>
#include <set>

#include "kvstore/codec.h"
#include "kvstore/store_internal.h"

namespace kvstore {
namespace {

constexpr size_t kPlanHeader = 4;  // the header word ahead of the bytes

// The header word (frozen: it is in journals): the plan's total length in its low 29
// bits, the format of the plan in its top 3. Format 0 is a plan stored before plans
// coded a plain `r IN list` apart from NOT ALL (the older client gave both the same
// mode): such a plan reads as not compiled, so that COMPILE ALL (or COMPILE METHOD)
// writes it again.
constexpr uint32_t kTotalBits = 29;
constexpr uint32_t kTotalMask = (1u << kTotalBits) - 1;
constexpr uint32_t kPlanFormat = 1;
static_assert(kMaxLargeValue <= kTotalMask, "a plan's total fits its header");

uint32_t StoredPlanHeader(uint32_t total) { return total | kPlanFormat << kTotalBits; }

// The total of a stored plan whose bytes have all come and whose format is this
// server's; false for anything else (a plan to compile again).
bool WholeCurrentPlan(const std::optional<std::string>& stored, uint32_t* total) {
  uint32_t header = 0;
  if (!stored || stored->size() < kPlanHeader || !ParseLe32Value(stored->substr(0, kPlanHeader), &header)) {
    return false;
  }
  *total = header & kTotalMask;
  return header >> kTotalBits == kPlanFormat && stored->size() - kPlanHeader >= *total;
}

// The methods `method`'s stored dependency list names.
std::vector<Oid> StoredDepends(const Store::State& s, const Resolved& at, Oid method) {
  std::vector<Oid> depends;
  auto v = s.Get(at, kMainTable, MainKey('r', method));
  if (!v) return depends;
  for (size_t i = 0; i + 4 <= v->size(); i += 4) {
    uint32_t word = 0;
    ParseLe32Value(v->substr(i, 4), &word);
    depends.push_back(word);
  }
  return depends;
}

}  // namespace

KvStatus Store::WriteSqlPlan(Transaction& txn, Oid method, const std::string& piece, uint32_t total) {
  if (total > kMaxLargeValue) return AsError(STS_KVS_INVOBJSIZE);
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  const std::string key = MainKey('q', method);
  std::string value;
  if (total > 0) {
    value = Le32Value(StoredPlanHeader(total));
  } else {
    auto stored = w.s.Get(w.latest(), kMainTable, key);
    if (!stored || stored->size() < kPlanHeader) return STS_KVS_KEYNOTFOUND;
    value = std::move(*stored);
  }
  uint32_t expected = 0;
  ParseLe32Value(value.substr(0, kPlanHeader), &expected);
  expected &= kTotalMask;
  const size_t room = kPlanHeader + expected - std::min<size_t>(value.size(), kPlanHeader + expected);
  value.append(piece, 0, std::min(room, piece.size()));
  w.s.Put(w.data, kMainTable, key, std::move(value));
  ++w.data.write_count;
  return STS_SS_NORMAL;
}

KvStatus Store::EraseSqlPlan(Transaction& txn, Oid method) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  const std::string key = MainKey('q', method);
  if (!w.s.Get(w.latest(), kMainTable, key)) return STS_KVS_KEYNOTFOUND;
  w.s.Put(w.data, kMainTable, key, std::nullopt);
  ++w.data.write_count;
  return STS_SS_NORMAL;
}

KvStatus Store::ReadSqlPlan(const ReadView& view, Oid method, std::string* plan) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  auto v = r.s.Get(r.at, kMainTable, MainKey('q', method));
  if (!v || v->size() < kPlanHeader) return STS_KVS_KEYNOTFOUND;
  uint32_t total = 0;
  if (!WholeCurrentPlan(v, &total)) return AsError(STS_KVS_NOTCOMPILED);
  plan->assign(*v, kPlanHeader, std::string::npos);
  return STS_SS_NORMAL;
}

KvStatus Store::SetDepends(Transaction& txn, Oid method, const std::vector<Oid>& depends) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  const std::vector<Oid> old = StoredDepends(w.s, w.latest(), method);
  if (depends.empty() && !w.s.Get(w.latest(), kMainTable, MainKey('r', method))) return STS_KVS_KEYNOTFOUND;
  const std::set<Oid> before(old.begin(), old.end());
  const std::set<Oid> after(depends.begin(), depends.end());
  for (Oid gone : before) {
    if (after.count(gone) == 0) w.s.Put(w.data, kMainTable, MainKey('R', gone, method), std::nullopt);
  }
  for (Oid added : after) {
    if (before.count(added) == 0) w.s.Put(w.data, kMainTable, MainKey('R', added, method), std::string());
  }
  if (depends.empty()) {
    w.s.Put(w.data, kMainTable, MainKey('r', method), std::nullopt);
  } else {
    std::string list;
    list.reserve(depends.size() * 4);
    for (Oid oid : depends) list += Le32Value(oid);
    w.s.Put(w.data, kMainTable, MainKey('r', method), std::move(list));
  }
  ++w.data.write_count;
  return STS_SS_NORMAL;
}

KvStatus Store::Dependants(const ReadView& view, Oid object, Oid after, uint32_t max, std::vector<Oid>* methods,
                           bool* more) const {
  methods->clear();
  *more = false;
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  const std::string prefix = MainKey('R', object);
  for (const auto& [key, value] : r.s.ScanPrefix(r.at, kMainTable, prefix)) {
    if (key.size() != 9) continue;
    const Oid method = GetBe32(key.data() + 5);
    if (method <= after) continue;
    if (methods->size() == max) {
      *more = true;
      break;
    }
    methods->push_back(method);
  }
  return STS_SS_NORMAL;
}

KvStatus Store::MethodsToRecompile(const ReadView& view, Oid after, uint32_t max, std::vector<Oid>* methods,
                                   bool* more) const {
  methods->clear();
  *more = false;
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  for (const auto& [key, value] : r.s.ScanPrefix(r.at, kMainTable, MainKey('r'))) {
    if (key.size() != 5) continue;
    const Oid method = GetBe32(key.data() + 1);
    if (method <= after) continue;
    // A plan erased, not yet whole or of an earlier format has to be compiled again.
    uint32_t total = 0;
    if (WholeCurrentPlan(r.s.Get(r.at, kMainTable, MainKey('q', method)), &total)) continue;
    if (methods->size() == max) {
      *more = true;
      break;
    }
    methods->push_back(method);
  }
  return STS_SS_NORMAL;
}

}  // namespace kvstore
