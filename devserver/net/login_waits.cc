// Logins waiting for their credential check, and the timer that hands them back.
#include "login_waits.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <vector>

#include "kvbase/lograte.h"
#include "session.h"

namespace kvs {

// Accepts an empty login, as TakeOldest returns when it finds none. Resetting the socket to -1
// keeps a second call from closing a descriptor number the system has since reused.
void CloseLogin(WaitingLogin* login) {
  login->session.reset();
  if (login->socket >= 0) {
    shutdown(login->socket, SHUT_RDWR);
    close(login->socket);
  }
  login->socket = -1;
}

LoginWaits::LoginWaits(std::function<void(WaitingLogin)> resume, std::function<void(const std::string&)> dropped)
    : resume_(std::move(resume)), dropped_(std::move(dropped)) {}

LoginWaits::~LoginWaits() { Stop(); }

void LoginWaits::SetCaps(int max_waiting, int max_waiting_per_peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With caps of at least 1, a cap that is reached has a waiting login to close.
  max_waiting_ = std::max(max_waiting, 1);
  max_waiting_per_peer_ = std::max(max_waiting_per_peer, 1);
}

size_t LoginWaits::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

// New logins go to the back of the list, so the first match is the oldest by arrival, whatever its
// due time.
WaitingLogin LoginWaits::TakeOldest(const std::string* peer) {
  auto oldest = waiting_.begin();
  while (peer != nullptr && oldest != waiting_.end() && oldest->peer != *peer) ++oldest;
  if (oldest == waiting_.end()) return WaitingLogin{};
  WaitingLogin taken = std::move(*oldest);
  waiting_.erase(oldest);
  return taken;
}

void LoginWaits::Wait(WaitingLogin login, uint32_t wait_ms) {
  login.due_ms = kv::MonotonicMs() + wait_ms;
  // Closed outside the lock: a session's end gives back what it holds of the server.
  std::vector<WaitingLogin> closed;
  std::string why;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The timer thread starts with the first login that waits. If that fails, the login is closed
    // and the next call tries again.
    if (!stopped_ && !timer_.joinable()) {
      try {
        timer_ = std::thread(&LoginWaits::Run, this);
      } catch (const std::system_error&) {
        why = "No thread for the timer of failed logins; a login was closed";
      }
    }
    if (stopped_ || !timer_.joinable()) {
      closed.push_back(std::move(login));
    } else {
      const auto from_peer = std::count_if(waiting_.begin(), waiting_.end(),
                                           [&](const WaitingLogin& other) { return other.peer == login.peer; });
      // The address's own cap is tested first. Replacing one of its logins leaves the total
      // unchanged, so the overall cap needs no test then. With a cap of 2 per address, a third
      // login closes that address's first and two remain.
      if (from_peer >= max_waiting_per_peer_) {
        closed.push_back(TakeOldest(&login.peer));
        why = "Too many logins from " + login.peer +
              " waiting for their credential check; the one waiting longest was closed";
      } else if (waiting_.size() >= static_cast<size_t>(max_waiting_)) {
        closed.push_back(TakeOldest(nullptr));
        why = "Too many logins waiting for their credential check; the one waiting longest was closed";
      }
      waiting_.push_back(std::move(login));
      // The new login may be due before the one the timer is sleeping for, so the timer must wake
      // and work out its sleep again.
      changed_.notify_one();
    }
  }
  for (WaitingLogin& login : closed) CloseLogin(&login);
  if (!why.empty()) dropped_(why);
}

// Each pass moves out the logins that are due and finds the earliest due time among the rest.
// After a hand-back it scans again before sleeping, because the list may have changed while the
// lock was released.
void LoginWaits::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_) {
    const int64_t now = kv::MonotonicMs();
    int64_t next = std::numeric_limits<int64_t>::max();
    std::vector<WaitingLogin> due;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->due_ms <= now) {
        due.push_back(std::move(*it));
        it = waiting_.erase(it);
      } else {
        next = std::min(next, it->due_ms);
        ++it;
      }
    }
    if (!due.empty()) {
      // Unlocked, so that `resume_` may call Wait on this object without deadlock.
      lock.unlock();
      for (WaitingLogin& login : due) resume_(std::move(login));
      lock.lock();
    } else if (next == std::numeric_limits<int64_t>::max()) {
      changed_.wait(lock);
    } else {
      // Only logins due later than `now` set `next`, so the sleep is positive. An early or
      // spurious wake merely causes another scan.
      changed_.wait_for(lock, std::chrono::milliseconds(next - now));
    }
  }
}

// Must not run on the timer thread, so not from `resume_` either: the thread would join itself.
// Logins the timer has already taken out are still handed back before the join returns; those left
// in the list are closed here.
void LoginWaits::Stop() {
  std::list<WaitingLogin> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    left.swap(waiting_);
    changed_.notify_all();
  }
  // Joined without the lock, which Run needs to leave its wait. With `stopped_` set, Wait starts
  // no new thread.
  if (timer_.joinable()) timer_.join();
  for (WaitingLogin& login : left) CloseLogin(&login);
}

}  // namespace kvs
