// Threads kept for the parts of a large commit that run beside the committing thread
// (the journal record's encoding, the new rows' tree nodes, a large table's rows, the
// journal write, dropping the spent write set). A thread started for each part costs
// more than the part saves at some ten thousand rows: the start itself, and the
// allocator's state for the new thread (with a huge-page heap, a fresh huge page).
//
// A part goes to an idle helper; when none is idle, another helper is started (up to a
// bound) or the part runs on the caller's thread. A part never waits in a queue behind
// another, so that a part that hands out parts of its own and waits for them cannot end
// up waiting for itself.
//
// Thread-safe.
#ifndef KVSTORE_HELPER_THREADS_H
#define KVSTORE_HELPER_THREADS_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kvstore {

class HelperThreads {
 public:
  // Starts `started` helpers at once; more start as parts find none idle, up to `most`.
  HelperThreads(size_t started, size_t most);
  // Lets the helpers finish the parts handed to them, then stops them.
  ~HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // Runs `work` on a helper; get() on the future waits for it and passes on what it
  // threw. With no helper to be had, `work` runs here and now (the future holds how it
  // ended) or, when not `or_here`, not at all (the future is left empty).
  std::future<void> Run(std::function<void()> work, bool or_here = true);
  // Runs `work` on a helper without anyone waiting for it; here when no helper can be had.
  void Detach(std::function<void()> work);

  // Helpers started so far.
  size_t size() const;

 private:
  struct Part {
    std::function<void()> work;
    std::promise<void> done;  // what `work` threw, or that it ended
  };
  // Runs `work`; what it threw, if anything.
  static std::exception_ptr Perform(std::function<void()>& work);
  // Tells the part's waiter how it ended.
  static void Settle(std::promise<void>& done, std::exception_ptr failure);
  // Gives `part` to an idle helper, starting one when none is idle; false (and `part`
  // left alone) when no helper can be had.
  bool HandOver(Part& part);
  // Starts one more helper, idle. REQUIRES: mu_ held.
  bool StartLocked();
  void Serve();

  const size_t most_;
  mutable std::mutex mu_;
  std::condition_variable part_ready_;
  std::deque<Part> parts_;  // handed over, not yet taken up
  // Helpers that run no part and were promised none: every part handed over has a
  // helper of its own.
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kvstore

#endif
