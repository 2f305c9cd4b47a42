// Budgets of held memory and their charges.
#include "memory_budget.h"

#include <utility>

namespace kvs {

// Counts held bytes against limits with atomic counters instead of a lock. A charge grows through
// its budget; a session's budget takes the bytes from its own limit first, then from the server's,
// and undoes the first step when the second refuses. Each release must match an earlier charge,
// because the counters are unsigned and would wrap.
bool MemoryBudget::TryCharge(uint64_t bytes) {
  uint64_t used = used_.load();
  do {
    // Subtracting from the limit avoids overflow: with limit 100 and 70 used, 31 is refused
    // because 70 > 69.
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void MemoryBudget::Release(uint64_t bytes) { used_.fetch_sub(bytes); }

bool SessionBudget::TryCharge(uint64_t bytes) {
  if (!own_.TryCharge(bytes)) return false;
  if (server_ == nullptr || server_->TryCharge(bytes)) return true;
  own_.Release(bytes);
  return false;
}

void SessionBudget::Release(uint64_t bytes) {
  own_.Release(bytes);
  if (server_ != nullptr) server_->Release(bytes);
}

BudgetCharge& BudgetCharge::operator=(BudgetCharge&& other) noexcept {
  if (this != &other) {
    Reset();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BudgetCharge::Grow(uint64_t bytes) {
  if (bytes == 0) return true;
  if (budget_ == nullptr || !budget_->TryCharge(bytes)) return false;
  bytes_ += bytes;
  return true;
}

void BudgetCharge::ShrinkTo(uint64_t bytes) {
  if (bytes >= bytes_) return;
  if (budget_ != nullptr) budget_->Release(bytes_ - bytes);
  bytes_ = bytes;
}

void BudgetCharge::Reset() {
  if (budget_ != nullptr && bytes_ != 0) budget_->Release(bytes_);
  bytes_ = 0;
}

}  // namespace kvs
