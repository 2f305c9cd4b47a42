// The loader's barrier for N parties: two generation slots, each with a mutex, a
// condition and an arrival count. The last party to arrive runs the completion action
// with every other party waiting, resets the slot, makes the other slot current and wakes
// the waiters; a party that left one generation and arrives at the next counts in the
// other slot. A party that fails leaves: the count of parties drops, and when every
// remaining party has arrived already, one of the waiting parties runs the completion.
#ifndef KVXMLREP_BARRIER_H
#define KVXMLREP_BARRIER_H

#include <atomic>
#include <cstdint>
#include <functional>

#include "wrappers.h"

namespace kvxmlrep {

class Kv_Xmlrep_Barrier {
 public:
  // Runs with the slot's mutex held. False: the caller cannot complete the generation
  // (it then leaves the barrier, and a waiting party is asked to complete it).
  using Completion = std::function<bool()>;

  explicit Kv_Xmlrep_Barrier(int parties);
  Kv_Xmlrep_Barrier(const Kv_Xmlrep_Barrier&) = delete;
  Kv_Xmlrep_Barrier& operator=(const Kv_Xmlrep_Barrier&) = delete;

  // Arrives and waits for the generation's end. True once it completed; false when this
  // party's completion failed and it has left the barrier. An exception of the
  // completion also makes the party leave, and passes on.
  bool Wait(const Completion& completion);
  // Leaves the barrier from outside a wait.
  void Leave();

  int parties() const { return parties_.load(); }
  uint64_t generation() const { return generation_.load(); }
  // Parties waiting in the current slot (for tests).
  int arrived();

 private:
  struct Slot {
    Kv_Xmlrep_Mutex mutex;
    Kv_Xmlrep_Condition condition;
    int arrived = 0;
    bool elect = false;  // a waiting party must complete the generation
  };

  bool Complete(Slot* slot, const Completion& completion);
  // With the slot locked: one party less; asks a waiter to complete when all others are in.
  void DropParty(Slot* slot);

  Slot slots_[2];
  std::atomic<Slot*> current_;
  std::atomic<int> parties_;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace kvxmlrep

#endif  // KVXMLREP_BARRIER_H
