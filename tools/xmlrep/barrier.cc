/*
 * Makes a group of threads wait for each other and has one of them run the completion under the
 * slot's mutex. Wait counts the caller in; the last arrival goes on to Complete, while the others
 * sleep until current_ moves off their slot. When a completion fails or a party leaves, DropParty
 * lowers the count and may set elect, which sends one sleeper into Complete instead.
 */
#include "barrier.h"

namespace kvxmlrep {

namespace {

class SlotLock {
 public:
  explicit SlotLock(Kv_Xmlrep_Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~SlotLock() noexcept(false) {
    if (held_) mutex_.unlock();
  }
  // A failed condition wait has unlocked the mutex already.
  void Released() { held_ = false; }

 private:
  Kv_Xmlrep_Mutex& mutex_;
  bool held_ = true;
};

}  // namespace

Kv_Xmlrep_Barrier::Kv_Xmlrep_Barrier(int parties) : current_(&slots_[0]), parties_(parties) {}

bool Kv_Xmlrep_Barrier::Wait(const Completion& completion) {
  Slot* slot = current_.load();
  SlotLock lock(slot->mutex);
  if (++slot->arrived >= parties_.load()) return Complete(slot, completion);
  while (current_.load() == slot) {
    try {
      slot->condition.wait(slot->mutex);
    } catch (...) {
      lock.Released();
      throw;
    }
    // The broadcast wakes every waiter, but the first to get the mutex clears elect, so just one
    // takes over and the rest sleep again.
    if (current_.load() == slot && slot->elect) {
      slot->elect = false;
      return Complete(slot, completion);
    }
  }
  return true;
}

bool Kv_Xmlrep_Barrier::Complete(Slot* slot, const Completion& completion) {
  bool done = false;
  try {
    done = completion();
  } catch (...) {
    --slot->arrived;
    DropParty(slot);
    throw;
  }
  if (!done) {
    // The failing party had counted itself in. With three parties all arrived, this leaves 2
    // arrived of 2 remaining, so DropParty elects a waiter.
    --slot->arrived;
    DropParty(slot);
    return false;
  }
  slot->arrived = 0;
  ++generation_;
  current_.store(slot == &slots_[0] ? &slots_[1] : &slots_[0]);
  slot->condition.broadcast();
  return true;
}

void Kv_Xmlrep_Barrier::DropParty(Slot* slot) {
  const int remaining = --parties_;
  if (slot->arrived > 0 && slot->arrived >= remaining) {
    slot->elect = true;
    slot->condition.broadcast();
  }
}

void Kv_Xmlrep_Barrier::Leave() {
  Slot* slot = current_.load();
  SlotLock lock(slot->mutex);
  DropParty(slot);
}

int Kv_Xmlrep_Barrier::arrived() {
  Slot* slot = current_.load();
  SlotLock lock(slot->mutex);
  return slot->arrived;
}

}  // namespace kvxmlrep
