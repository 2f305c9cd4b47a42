// Counting failed credential checks.
#include "credential_guard.h"

#include <algorithm>

#include "server_limits.h"

namespace kvs {

uint32_t CredentialGuard::DelayFor(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = failures_.find(user);
  if (it == failures_.end() || it->second < kFreeCredentialFailures) return 0;
  // The failure that reaches the free count gives 0 doublings, the plain base delay; three more
  // give 8 times that. Stopping at 16 doublings keeps the shift in range however high the count
  // climbs.
  const uint32_t doublings = std::min<uint32_t>(it->second - kFreeCredentialFailures, 16);
  return std::min<uint64_t>(uint64_t{kCredentialDelayMs} << doublings, kMaxCredentialDelayMs);
}

void CredentialGuard::Failed(const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a name not yet in the table can trigger the clearing; known names keep counting in a full
  // table.
  if (failures_.size() >= kMaxNames && failures_.count(user) == 0) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      it = it->second < kFreeCredentialFailures ? failures_.erase(it) : std::next(it);
    }
    if (failures_.size() >= kMaxNames) failures_.clear();
  }
  uint32_t& count = failures_[user];
  // Stops at the maximum, since a wrap to 0 would make the name free of delay again.
  if (count < UINT32_MAX) ++count;
}

void CredentialGuard::Succeeded(const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase(user);
}

}  // namespace kvs
