// A function that tests set to watch a step of the server's work from the thread that
// does it (null: nothing is called). Setting it and calling it may race: the call
// takes a copy under a lock.
#ifndef KVS_TEST_HOOK_H
#define KVS_TEST_HOOK_H

#include <functional>
#include <mutex>
#include <utility>

namespace kvs {

template <typename... Args>
class TestHook {
 public:
  void Set(std::function<void(Args...)> watcher) {
    std::lock_guard<std::mutex> guard(mutex_);
    watcher_ = std::move(watcher);
  }
  void operator()(Args... args) {
    std::function<void(Args...)> watcher;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      watcher = watcher_;
    }
    if (watcher) watcher(args...);
  }

 private:
  std::mutex mutex_;
  std::function<void(Args...)> watcher_;
};

}  // namespace kvs

#endif
