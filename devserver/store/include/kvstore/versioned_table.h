// Multi-version ordered tables: every row keeps the chain of its committed
// values, one per logical time, so that reads at any past time see that state.
//
// Not thread-safe; the Store guards its tables with its own lock.
#ifndef KVSTORE_VERSIONED_TABLE_H
#define KVSTORE_VERSIONED_TABLE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvrpc/keydsc.h"

namespace kvstore {

using LTime = uint32_t;

// How the keys of one table are ordered.
//  kBytes    plain unsigned byte order, shorter prefix first.
//  kSuffixed a variable key followed by a fixed suffix of `suffix` bytes: the key
//            part in byte order first, then the suffix bytes.
//  kIndex    index keys followed by a 4-byte object identifier: the key part in
//            the order of the index key descriptor (the same comparison the
//            client uses), then key length, then the identifier, then the raw
//            bytes, so that the order is total even where the descriptor
//            calls two keys equal.
class KeyOrder {
 public:
  enum class Kind { kBytes, kSuffixed, kIndex };

  static std::shared_ptr<const KeyOrder> Bytes();
  static std::shared_ptr<const KeyOrder> Suffixed(size_t suffix);
  static std::shared_ptr<const KeyOrder> Index(const kvs_key_dsc& dsc);

  // -1, 0 or 1.
  int Compare(const std::string& a, const std::string& b) const;
  // For kIndex: compares only the key parts by the descriptor (no tie-break);
  // REQUIRES: both rows at least 4 bytes long.
  int CompareIndexKeys(const std::string& a, const std::string& b) const;

  Kind kind() const { return kind_; }
  const kvs_key_dsc& dsc() const { return dsc_; }

 private:
  KeyOrder(Kind kind, size_t suffix) : kind_(kind), suffix_(suffix), dsc_{} {}

  Kind kind_;
  size_t suffix_;
  kvs_key_dsc dsc_;
};

struct KeyLess {
  const KeyOrder* order;
  bool operator()(const std::string& a, const std::string& b) const { return order->Compare(a, b) < 0; }
};

// One committed value of a row; `present` false marks the row erased at `time`.
struct RowVersion {
  LTime time;
  bool present;
  std::string value;
};

class VersionedTable {
 public:
  using Rows = std::map<std::string, std::vector<RowVersion>, KeyLess>;

  explicit VersionedTable(std::shared_ptr<const KeyOrder> order)
      : order_(std::move(order)), rows_(KeyLess{order_.get()}) {}

  // The value visible at `time`, or null when the row is absent then. The
  // pointer lives until the next Apply.
  const std::string* At(const std::string& key, LTime time) const;
  // Records the row's value (or its erasure, when `value` is empty) at `time`.
  // REQUIRES: `time` is not older than the row's newest version.
  void Apply(const std::string& key, LTime time, const std::optional<std::string>& value);

  const Rows& rows() const { return rows_; }
  const KeyOrder& order() const { return *order_; }
  const std::shared_ptr<const KeyOrder>& shared_order() const { return order_; }

 private:
  std::shared_ptr<const KeyOrder> order_;
  Rows rows_;
};

}  // namespace kvstore

#endif
