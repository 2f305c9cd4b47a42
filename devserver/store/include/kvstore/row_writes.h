// A transaction's private writes to one table: rows by key, in the table's order,
// each with its new value or none (an erasure).
//
// Rows mostly arrive in ascending order (a bulk part's rows are sorted): such a row
// is appended to a run kept after the tree, with one comparison and no node, and
// only a row that falls before the run's last goes into the tree (should it fall
// inside the run, the run moves into the tree first). Every key in the tree orders
// before every key in the run, so the rows in order are the tree's, then the run's.
// A row of the run lives in place until the next write to the table.
//
// Not thread-safe (a transaction's write set has one user at a time).
#ifndef KVSTORE_ROW_WRITES_H
#define KVSTORE_ROW_WRITES_H

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "kvstore/versioned_table.h"

namespace kvstore {

class RowWrites {
 public:
  using key_type = std::string;
  using mapped_type = std::optional<std::string>;
  using value_type = std::pair<const std::string, mapped_type>;

 private:
  using Tree = std::pmr::map<std::string, mapped_type, KeyLess>;
  using Run = std::pmr::deque<value_type>;

  template <bool kConst>
  class Iter {
    using Owner = std::conditional_t<kConst, const RowWrites, RowWrites>;
    using TreeIt = std::conditional_t<kConst, Tree::const_iterator, Tree::iterator>;
    using RunIt = std::conditional_t<kConst, Run::const_iterator, Run::iterator>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RowWrites::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<kConst, const value_type&, value_type&>;
    using pointer = std::conditional_t<kConst, const value_type*, value_type*>;

    Iter() = default;
    reference operator*() const { return in_run_ ? *run_ : *tree_; }
    pointer operator->() const { return &**this; }
    Iter& operator++() {
      if (in_run_) {
        ++run_;
      } else if (++tree_ == owner_->tree_.end()) {
        in_run_ = true;
        run_ = owner_->run_.begin();
      }
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iter& o) const { return in_run_ == o.in_run_ && (in_run_ ? run_ == o.run_ : tree_ == o.tree_); }
    bool operator!=(const Iter& o) const { return !(*this == o); }

   private:
    friend class RowWrites;
    // At `tree`, or at the run's start when `tree` is the tree's end.
    Iter(Owner* owner, TreeIt tree) : owner_(owner), tree_(tree) {
      if (tree_ == owner_->tree_.end()) {
        in_run_ = true;
        run_ = owner_->run_.begin();
      }
    }
    Iter(Owner* owner, RunIt run) : owner_(owner), run_(run), in_run_(true) {}

    Owner* owner_ = nullptr;
    TreeIt tree_{};
    RunIt run_{};
    bool in_run_ = false;
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  RowWrites(KeyLess less, std::pmr::memory_resource* memory) : tree_(less, memory), run_(memory) {}

  KeyLess key_comp() const { return tree_.key_comp(); }
  bool empty() const { return tree_.empty() && run_.empty(); }
  size_t size() const { return tree_.size() + run_.size(); }
  iterator begin() { return iterator(this, tree_.begin()); }
  iterator end() { return iterator(this, run_.end()); }
  const_iterator begin() const { return const_iterator(this, tree_.begin()); }
  const_iterator end() const { return const_iterator(this, run_.end()); }

  iterator find(const std::string& key) { return FindIn(*this, key); }
  const_iterator find(const std::string& key) const { return FindIn(*this, key); }
  // The first row not before `key`.
  iterator lower_bound(const std::string& key) { return LowerBoundIn(*this, key); }
  const_iterator lower_bound(const std::string& key) const { return LowerBoundIn(*this, key); }

  // The value slot of `key`, made (holding no value) when the key has none.
  mapped_type& operator[](std::string key) { return Slot(std::move(key)); }
  mapped_type& Slot(std::string&& key) {
    if (!run_.empty()) {
      const int last = Compare(run_.back().first, key);
      if (last < 0) return run_.emplace_back(std::move(key), std::nullopt).second;
      if (last == 0) return run_.back().second;
      if (Compare(run_.front().first, key) <= 0) {
        auto at = RunLowerBoundIn(*this, key);
        if (Compare(at->first, key) == 0) return at->second;
        Spill();  // the key falls inside the run
      }
      return tree_[std::move(key)];
    }
    if (tree_.empty() || Compare(tree_.rbegin()->first, key) < 0) {
      return run_.emplace_back(std::move(key), std::nullopt).second;
    }
    return tree_[std::move(key)];
  }
  // Adds `key` with `value` unless the key has a row already.
  bool emplace(const std::string& key, mapped_type value) {
    if (find(key) != end()) return false;
    Slot(std::string(key)) = std::move(value);
    return true;
  }
  size_t erase(const std::string& key) {
    if (!InRun(key)) return tree_.erase(key);
    auto at = RunLowerBoundIn(*this, key);
    if (at == run_.end() || Compare(at->first, key) != 0) return 0;
    if (std::next(at) == run_.end()) {
      run_.pop_back();  // the newest row: undoing a write mostly takes that one
      return 1;
    }
    Spill();
    return tree_.erase(key);
  }

 private:
  int Compare(const std::string& a, const std::string& b) const { return tree_.key_comp().order->Compare(a, b); }
  // Whether `key` orders within or after the run (which is not empty).
  bool InRun(const std::string& key) const { return !run_.empty() && Compare(run_.front().first, key) <= 0; }
  // The const and non-const forms of the lookups, written once; `Self` is
  // RowWrites or const RowWrites.
  template <typename Self>
  using IterOf = std::conditional_t<std::is_const_v<Self>, const_iterator, iterator>;
  template <typename Self>
  static IterOf<Self> FindIn(Self& self, const std::string& key) {
    if (self.InRun(key)) {
      auto at = RunLowerBoundIn(self, key);
      return at != self.run_.end() && self.Compare(at->first, key) == 0 ? IterOf<Self>(&self, at) : self.end();
    }
    auto in_tree = self.tree_.find(key);
    return in_tree != self.tree_.end() ? IterOf<Self>(&self, in_tree) : self.end();
  }
  template <typename Self>
  static IterOf<Self> LowerBoundIn(Self& self, const std::string& key) {
    auto in_tree = self.tree_.lower_bound(key);
    return in_tree != self.tree_.end() ? IterOf<Self>(&self, in_tree) : IterOf<Self>(&self, RunLowerBoundIn(self, key));
  }
  // A key after the run's last (a new row, mostly) costs one comparison.
  template <typename Self>
  static auto RunLowerBoundIn(Self& self, const std::string& key) -> decltype(self.run_.begin()) {
    if (self.run_.empty() || self.Compare(self.run_.back().first, key) < 0) return self.run_.end();
    return std::lower_bound(self.run_.begin(), self.run_.end(), key, [&self](const value_type& row, const std::string& k) {
      return self.Compare(row.first, k) < 0;
    });
  }
  // Moves the run's rows into the tree, after its own.
  void Spill() {
    for (value_type& row : run_) tree_.emplace_hint(tree_.end(), row.first, std::move(row.second));
    run_.clear();
  }

  Tree tree_;
  Run run_;
};

}  // namespace kvstore

#endif
