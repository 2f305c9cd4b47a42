// The objects the user has reached, in the order the editor keeps them, and the current
// one. Previous and Next walk the list circularly; an object enters it once.
#ifndef KVEDITOR_BROWSE_HISTORY_H
#define KVEDITOR_BROWSE_HISTORY_H

#include <functional>
#include <vector>

#include "korvane.h"

namespace kveditor {

class BrowseHistory {
 public:
  int count() const { return static_cast<int>(objects_.size()); }
  bool empty() const { return objects_.empty(); }
  int position() const { return position_; }
  // The current object; 0 when the history is empty.
  KvOid current() const { return empty() ? 0 : objects_[position_]; }
  const std::vector<KvOid>& objects() const { return objects_; }

  // Moves to object when it is already kept and answers false; otherwise inserts it
  // after the current entry, moves there and answers true.
  bool Enter(KvOid object);
  void Previous();
  void Next();
  // Removes the current entry; the position stays, modulo the new count.
  void RemoveCurrent();
  // Removes every entry for which gone answers true; the position stays modulo the count.
  void Prune(const std::function<bool(KvOid)>& gone);
  void Clear();

 private:
  void Wrap();

  std::vector<KvOid> objects_;
  int position_ = 0;
};

}  // namespace kveditor

#endif  // KVEDITOR_BROWSE_HISTORY_H
