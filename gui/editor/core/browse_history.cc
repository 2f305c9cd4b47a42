// The browse history.
#include "kveditor/browse_history.h"

#include <algorithm>

namespace kveditor {

// A known object only becomes current. A new one goes right after the current one: entering D at A
// in A, B, C gives A, D, B, C.
bool BrowseHistory::Enter(KvOid object) {
  auto found = std::find(objects_.begin(), objects_.end(), object);
  if (found != objects_.end()) {
    position_ = static_cast<int>(found - objects_.begin());
    return false;
  }
  // In an empty history the first object belongs at 0.
  if (!empty()) ++position_;
  objects_.insert(objects_.begin() + position_, object);
  return true;
}

void BrowseHistory::Previous() {
  if (empty()) return;
  position_ = position_ == 0 ? count() - 1 : position_ - 1;
}

void BrowseHistory::Next() {
  if (empty()) return;
  position_ = (position_ + 1) % count();
}

void BrowseHistory::RemoveCurrent() {
  if (empty()) return;
  objects_.erase(objects_.begin() + position_);
  Wrap();
}

void BrowseHistory::Prune(const std::function<bool(KvOid)>& gone) {
  objects_.erase(std::remove_if(objects_.begin(), objects_.end(), gone), objects_.end());
  Wrap();
}

void BrowseHistory::Clear() {
  objects_.clear();
  position_ = 0;
}

// After removal of the last entry, position equals count and wraps to 0.
void BrowseHistory::Wrap() { position_ = empty() ? 0 : position_ % count(); }

}  // namespace kveditor
