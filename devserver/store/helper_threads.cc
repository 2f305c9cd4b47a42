// Helper threads kept for the parts of large commits.
#include "kvstore/helper_threads.h"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace kvstore {

HelperThreads::HelperThreads(size_t started, size_t most) : most_(most) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < started && StartLocked(); ++i) {
  }
}

HelperThreads::~HelperThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  part_ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

size_t HelperThreads::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_.size();
}

std::future<void> HelperThreads::Run(std::function<void()> work, bool or_here) {
  Part part{std::move(work), {}};
  std::future<void> done = part.done.get_future();
  if (HandOver(part)) return done;
  if (!or_here) return {};
  Settle(part.done, Perform(part.work));
  return done;
}

void HelperThreads::Detach(std::function<void()> work) {
  Part part{std::move(work), {}};
  if (!HandOver(part)) part.work();
}

std::exception_ptr HelperThreads::Perform(std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void HelperThreads::Settle(std::promise<void>& done, std::exception_ptr failure) {
  if (failure) {
    done.set_exception(failure);
  } else {
    done.set_value();
  }
}

bool HelperThreads::HandOver(Part& part) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_ == 0 && !StartLocked()) return false;
    --idle_;
    parts_.push_back(std::move(part));
  }
  part_ready_.notify_one();
  return true;
}

bool HelperThreads::StartLocked() {
  if (stopping_ || threads_.size() >= most_) return false;
  try {
    threads_.emplace_back([this] { Serve(); });
  } catch (const std::system_error&) {
    return false;
  }
  ++idle_;
  return true;
}

void HelperThreads::Serve() {
  // The allocator sets up its state for a thread (its arena) at the thread's first
  // allocation: here, as the helper starts, rather than in the first commit it helps.
  void* volatile first = std::malloc(1);
  std::free(first);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    part_ready_.wait(lock, [this] { return stopping_ || !parts_.empty(); });
    if (parts_.empty()) return;  // stopping, and every part handed over is done
    Part part = std::move(parts_.front());
    parts_.pop_front();
    lock.unlock();
    std::exception_ptr failure = Perform(part.work);
    part.work = nullptr;  // what it holds goes before its waiter wakes
    // Idle again before the waiter wakes: a part it hands out next finds this helper
    // free rather than starting another.
    lock.lock();
    ++idle_;
    lock.unlock();
    Settle(part.done, failure);
    lock.lock();
  }
}

}  // namespace kvstore
