// Memory that sessions hold between calls, counted against budgets: the server has one
// budget for all its sessions, each session one of its own that also draws on the
// server's. A holder of memory keeps a charge, which gives its bytes back when it goes.
//
// Threading: budgets may be charged and released from any thread; a charge belongs to
// the one holder that keeps it.
#ifndef KVS_MEMORY_BUDGET_H
#define KVS_MEMORY_BUDGET_H

#include <atomic>
#include <cstdint>

namespace kvs {

class Budget {
 public:
  virtual ~Budget() = default;
  // Adds `bytes` unless that would pass the limit; false (nothing added) then.
  virtual bool TryCharge(uint64_t bytes) = 0;
  virtual void Release(uint64_t bytes) = 0;
};

// A limit of bytes and what is charged against it.
class MemoryBudget : public Budget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
  bool TryCharge(uint64_t bytes) override;
  void Release(uint64_t bytes) override;
  uint64_t used() const { return used_.load(); }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// A session's budget: its own limit, and every byte also charged to the server's.
class SessionBudget : public Budget {
 public:
  SessionBudget(Budget* server, uint64_t limit) : server_(server), own_(limit) {}
  bool TryCharge(uint64_t bytes) override;
  void Release(uint64_t bytes) override;
  uint64_t used() const { return own_.used(); }

 private:
  Budget* server_;
  MemoryBudget own_;
};

// The bytes one holder keeps charged to a budget, given back when the charge is reset,
// replaced or destroyed. A charge without a budget refuses to grow.
class BudgetCharge {
 public:
  BudgetCharge() = default;
  explicit BudgetCharge(Budget* budget) : budget_(budget) {}
  BudgetCharge(BudgetCharge&& other) noexcept { *this = std::move(other); }
  BudgetCharge& operator=(BudgetCharge&& other) noexcept;
  BudgetCharge(const BudgetCharge&) = delete;
  BudgetCharge& operator=(const BudgetCharge&) = delete;
  ~BudgetCharge() { Reset(); }

  // Charges `bytes` more; false, with nothing more charged, past the budget.
  bool Grow(uint64_t bytes);
  // Gives every byte back; the charge stays tied to its budget.
  void Reset();
  // Gives back what the charge holds beyond `bytes`.
  void ShrinkTo(uint64_t bytes);
  uint64_t bytes() const { return bytes_; }

 private:
  Budget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

}  // namespace kvs

#endif
