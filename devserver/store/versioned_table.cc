// Multi-version ordered tables and their key orders.
#include "kvstore/versioned_table.h"

#include <algorithm>
#include <cstring>

namespace kvstore {
namespace {

constexpr size_t kOidSuffix = 4;

int CompareBytes(const char* a, size_t la, const char* b, size_t lb) {
  int c = std::memcmp(a, b, std::min(la, lb));
  if (c != 0) return c < 0 ? -1 : 1;
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

}  // namespace

std::shared_ptr<const KeyOrder> KeyOrder::Bytes() {
  static const std::shared_ptr<const KeyOrder> kBytesOrder(new KeyOrder(Kind::kBytes, 0));
  return kBytesOrder;
}

std::shared_ptr<const KeyOrder> KeyOrder::Suffixed(size_t suffix) {
  return std::shared_ptr<const KeyOrder>(new KeyOrder(Kind::kSuffixed, suffix));
}

std::shared_ptr<const KeyOrder> KeyOrder::Index(const kvs_key_dsc& dsc) {
  auto* order = new KeyOrder(Kind::kIndex, kOidSuffix);
  order->dsc_ = dsc;
  return std::shared_ptr<const KeyOrder>(order);
}

int KeyOrder::CompareIndexKeys(const std::string& a, const std::string& b) const {
  int c = kvs_index_key_compare(&dsc_, a.data(), static_cast<int>(a.size() - kOidSuffix), b.data(),
                                static_cast<int>(b.size() - kOidSuffix));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int KeyOrder::Compare(const std::string& a, const std::string& b) const {
  if (kind_ == Kind::kBytes || a.size() < suffix_ || b.size() < suffix_) {
    return CompareBytes(a.data(), a.size(), b.data(), b.size());
  }
  const size_t la = a.size() - suffix_;
  const size_t lb = b.size() - suffix_;
  if (kind_ == Kind::kSuffixed) {
    int c = CompareBytes(a.data(), la, b.data(), lb);
    if (c != 0) return c;
    return CompareBytes(a.data() + la, suffix_, b.data() + lb, suffix_);
  }
  int c = CompareIndexKeys(a, b);
  if (c != 0) return c;
  if (la != lb) return la < lb ? -1 : 1;
  c = CompareBytes(a.data() + la, suffix_, b.data() + lb, suffix_);
  if (c != 0) return c;
  return CompareBytes(a.data(), la, b.data(), lb);
}

const std::string* VersionedTable::At(const std::string& key, LTime time) const {
  auto it = rows_.find(key);
  if (it == rows_.end()) return nullptr;
  const std::vector<RowVersion>& chain = it->second;
  // Chains are in time order; the newest version not after `time` wins.
  for (auto v = chain.rbegin(); v != chain.rend(); ++v) {
    if (v->time <= time) return v->present ? &v->value : nullptr;
  }
  return nullptr;
}

void VersionedTable::Apply(const std::string& key, LTime time, const std::optional<std::string>& value) {
  std::vector<RowVersion>& chain = rows_[key];
  RowVersion version{time, value.has_value(), value.value_or(std::string())};
  if (!chain.empty() && chain.back().time == time) {
    chain.back() = std::move(version);
  } else {
    chain.push_back(std::move(version));
  }
}

}  // namespace kvstore
