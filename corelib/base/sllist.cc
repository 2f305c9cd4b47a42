// Circular singly linked lists: shared node operations and the three
// element types.
#include "kvbase/sllist.h"

#include <stdio.h>

// Keeps each list as a ring reached through one pointer, last_, whose next is the first node, so
// both ends are one step away and an empty list is a null last_. The template links, unlinks and
// frees nodes without looking at their payload; the three list classes allocate the nodes, hand
// them over, and compare or unpack what they carry. A linked node belongs to the list, and a Pix
// is a plain node pointer that dangles once its node is deleted. Nothing here locks.
template <typename Node>
void SLList<Node>::Error(const char* message) {
  fprintf(stderr, "SLList: %s\n", message);
}

// Walks the whole ring, so the cost grows with the list; the count starts at 1 for last_ itself.
template <typename Node>
int SLList<Node>::Length() const {
  if (last_ == nullptr) return 0;
  int length = 1;
  for (Node* n = last_->next; n != last_; n = n->next) ++length;
  return length;
}

// A null pos means the front. On an empty list pos is ignored and the node becomes a ring of one,
// pointing at itself.
template <typename Node>
Node* SLList<Node>::LinkAfter(Node* pos, Node* node) {
  if (last_ == nullptr) {
    node->next = node;
    last_ = node;
  } else if (pos == nullptr) {
    node->next = last_->next;
    last_->next = node;
  } else {
    node->next = pos->next;
    pos->next = node;
    // A node placed behind the last one is the new end; without this it would count as the first.
    if (pos == last_) last_ = node;
  }
  return node;
}

// link must be the address of the pointer that now leads to next, which spares a search for the
// predecessor. last_ needs no update, because the new node always precedes an existing one.
template <typename Node>
Node* SLList<Node>::LinkBefore(Node* next, Node** link, Node* node) {
  if (next == nullptr) {
    // A null successor would break the circle.
    Error("null Pix");
    // The callers allocate the node in the call itself and keep no pointer to it, so it has to be
    // freed here.
    delete node;
    return nullptr;
  }
  node->next = next;
  *link = node;
  return node;
}

template <typename Node>
Node* SLList<Node>::PrependNode(Node* node) {
  if (node == nullptr) return nullptr;
  return LinkAfter(nullptr, node);
}

template <typename Node>
Node* SLList<Node>::AppendNode(Node* node) {
  if (node == nullptr) return nullptr;
  LinkAfter(last_, node);
  last_ = node;
  return node;
}

template <typename Node>
void SLList<Node>::Join(SLList& other) {
  Node* other_last = other.last_;
  // Emptying the other list first hands its nodes over without copying. It also makes joining a
  // list to itself harmless: last_ is then null and gets its old value back below.
  other.last_ = nullptr;
  if (last_ == nullptr) {
    last_ = other_last;
  } else if (other_last != nullptr) {
    // Joining A, B with C, D: B's next becomes C, D's next becomes A, and D is the new last node.
    Node* first = last_->next;
    last_->next = other_last->next;
    other_last->next = first;
    last_ = other_last;
  }
}

// prev_pos must be the direct predecessor of node_pos, as it is used unchecked; it may be null
// only when the node is null or the sole one.
template <typename Node>
void SLList<Node>::DelNode(Pix node_pos, Pix prev_pos) {
  auto* node = static_cast<Node*>(node_pos);
  auto* prev = static_cast<Node*>(prev_pos);
  if (node == nullptr) return;
  if (node->next == node) {
    last_ = nullptr;
  } else {
    prev->next = node->next;
    if (node == last_) last_ = prev;
  }
  delete node;
}

template <typename Node>
void SLList<Node>::DelAfter(Pix pos) {
  auto* u = static_cast<Node*>(pos);
  if (last_ == nullptr || u == last_) Error("cannot DelAfter last");
  if (last_ == nullptr) return;
  // The successor of last_ is the first node, so a null position removes the front.
  if (u == nullptr) u = last_;
  Node* t = u->next;
  if (t == u) {
    last_ = nullptr;
  } else {
    u->next = t->next;
    if (t == last_) last_ = u;
  }
  delete t;
}

// Compares addresses around the ring and never dereferences pos, so a pointer to an already
// deleted node can be passed.
template <typename Node>
int SLList<Node>::Owns(Pix pos) const {
  if (pos == nullptr || last_ == nullptr) return 0;
  Node* n = last_;
  do {
    if (n == pos) return 1;
    n = n->next;
  } while (n != last_);
  return 0;
}

// Ownership of the returned node passes to the caller, who reads the payload and deletes it. Its
// next field still holds the old link.
template <typename Node>
Node* SLList<Node>::UnlinkFront() {
  if (last_ == nullptr) return nullptr;
  Node* first = last_->next;
  if (first == last_) {
    last_ = nullptr;
  } else {
    last_->next = first->next;
  }
  return first;
}

template <typename Node>
void SLList<Node>::DelFront() {
  Node* first = UnlinkFront();
  if (first == nullptr) {
    Error("DelFront of empty list");
    return;
  }
  delete first;
}

template <typename Node>
void SLList<Node>::Clear() {
  if (last_ == nullptr) return;
  Node* n = last_->next;
  // Opening the ring turns it into a null-terminated chain, so the loop never has to compare
  // against a node it has already freed.
  last_->next = nullptr;
  while (n != nullptr) {
    Node* next = n->next;
    delete n;
    n = next;
  }
  last_ = nullptr;
}

// Starting at the last node and stepping before copying keeps the order from first to last. The
// source must be another list: appending to itself would keep moving the end the loop waits for.
template <typename Node>
void SLList<Node>::AppendCopies(const SLList& other) {
  if (other.last_ == nullptr) return;
  Node* n = other.last_;
  do {
    n = n->next;
    Node* copy = new Node(*n);
    AppendNode(copy);
  } while (n != other.last_);
}

// The member bodies are defined here rather than in the header, so a new node type needs its own
// line here to link.
template class SLList<CharPtrSLNode>;
template class SLList<GenPtrSLNode>;
template class SLList<U32SLNode>;

// CharPtrSLList

CharPtrSLList::CharPtrSLList(const CharPtrSLList& other) : compare_(other.compare_) { AppendCopies(other); }

CharPtrSLList& CharPtrSLList::Assign(const CharPtrSLList& other) {
  // Clear would otherwise free the very nodes that are about to be copied.
  if (&other == this) return *this;
  Clear();
  compare_ = other.compare_;
  AppendCopies(other);
  return *this;
}

// Only the pointer and length are stored, so the characters must outlive their use through the
// list.
Pix CharPtrSLList::Prepend(const char* text, int16_t length) {
  return PrependNode(new CharPtrSLNode{nullptr, text, length});
}

Pix CharPtrSLList::Append(const char* text, int16_t length) {
  return AppendNode(new CharPtrSLNode{nullptr, text, length});
}

Pix CharPtrSLList::InsAfter(Pix pos, const char* text, int16_t length) {
  return LinkAfter(static_cast<CharPtrSLNode*>(pos), new CharPtrSLNode{nullptr, text, length});
}

Pix CharPtrSLList::NewNodeAfter(Pix next, CharPtrSLNode** link, const char* text, int16_t length) {
  return LinkBefore(static_cast<CharPtrSLNode*>(next), link, new CharPtrSLNode{nullptr, text, length});
}

Pix CharPtrSLList::Find(const char* key, int16_t key_length) const {
  return FindWithPrev(key, key_length, nullptr);
}

// An element matches when compare_ returns 0 for its text and the key, so the comparison function
// decides what counts as equal.
Pix CharPtrSLList::FindWithPrev(const char* key, int16_t key_length, Pix* prev) const {
  CharPtrSLNode* before = nullptr;
  CompareFn compare = compare_;
  CharPtrSLNode* found = FindMatch(
      [&](const CharPtrSLNode* n) { return compare(n->text, n->length, key, key_length) == 0; }, &before);
  if (prev != nullptr) *prev = before;
  return found;
}

// Null is returned for an empty list but also for a stored null text; RemoveFrontTo tells the two
// apart.
const char* CharPtrSLList::RemoveFront() {
  CharPtrSLNode* first = UnlinkFront();
  if (first == nullptr) {
    Error("RemoveFront of empty list");
    return nullptr;
  }
  const char* text = first->text;
  delete first;
  return text;
}

// Returns 0 without a message on an empty list and leaves both outputs untouched, so it can drive
// a drain loop.
int CharPtrSLList::RemoveFrontTo(const char** text, int16_t* length) {
  CharPtrSLNode* first = UnlinkFront();
  if (first == nullptr) return 0;
  *text = first->text;
  *length = first->length;
  delete first;
  return 1;
}

// GenPtrSLList

GenPtrSLList::GenPtrSLList(const GenPtrSLList& other) : SLList() { AppendCopies(other); }

GenPtrSLList& GenPtrSLList::Assign(const GenPtrSLList& other) {
  if (&other == this) return *this;
  Clear();
  AppendCopies(other);
  return *this;
}

Pix GenPtrSLList::Prepend(void* item) { return PrependNode(new GenPtrSLNode{nullptr, item}); }

Pix GenPtrSLList::Append(void* item) { return AppendNode(new GenPtrSLNode{nullptr, item}); }

Pix GenPtrSLList::InsAfter(Pix pos, void* item) {
  return LinkAfter(static_cast<GenPtrSLNode*>(pos), new GenPtrSLNode{nullptr, item});
}

Pix GenPtrSLList::NewNodeAfter(Pix next, GenPtrSLNode** link, void* item) {
  return LinkBefore(static_cast<GenPtrSLNode*>(next), link, new GenPtrSLNode{nullptr, item});
}

Pix GenPtrSLList::Find(void* item) const { return FindWithPrev(item, nullptr); }

// Matches on the pointer itself, not on what it points to.
Pix GenPtrSLList::FindWithPrev(void* item, Pix* prev) const {
  GenPtrSLNode* before = nullptr;
  GenPtrSLNode* found = FindMatch([item](const GenPtrSLNode* n) { return n->item == item; }, &before);
  if (prev != nullptr) *prev = before;
  return found;
}

// The item is handed back and not freed; the list deletes only its own nodes.
void* GenPtrSLList::RemoveFront() {
  GenPtrSLNode* first = UnlinkFront();
  if (first == nullptr) {
    Error("RemoveFront of empty list");
    return nullptr;
  }
  void* item = first->item;
  delete first;
  return item;
}

int GenPtrSLList::RemoveFrontTo(void** item) {
  GenPtrSLNode* first = UnlinkFront();
  if (first == nullptr) return 0;
  *item = first->item;
  delete first;
  return 1;
}

// U32SLList

U32SLList::U32SLList(const U32SLList& other) : SLList() { AppendCopies(other); }

U32SLList& U32SLList::Assign(const U32SLList& other) {
  if (&other == this) return *this;
  Clear();
  AppendCopies(other);
  return *this;
}

Pix U32SLList::Prepend(uint32_t item) { return PrependNode(new U32SLNode{nullptr, item}); }

Pix U32SLList::Append(uint32_t item) { return AppendNode(new U32SLNode{nullptr, item}); }

Pix U32SLList::InsAfter(Pix pos, uint32_t item) {
  return LinkAfter(static_cast<U32SLNode*>(pos), new U32SLNode{nullptr, item});
}

Pix U32SLList::NewNodeAfter(Pix next, U32SLNode** link, uint32_t item) {
  return LinkBefore(static_cast<U32SLNode*>(next), link, new U32SLNode{nullptr, item});
}

Pix U32SLList::Find(uint32_t item) const { return FindWithPrev(item, nullptr); }

Pix U32SLList::FindWithPrev(uint32_t item, Pix* prev) const {
  U32SLNode* before = nullptr;
  U32SLNode* found = FindMatch([item](const U32SLNode* n) { return n->item == item; }, &before);
  if (prev != nullptr) *prev = before;
  return found;
}

// The 0 returned for an empty list looks the same as a stored 0, which RemoveFrontTo distinguishes
// by its return value.
uint32_t U32SLList::RemoveFront() {
  U32SLNode* first = UnlinkFront();
  if (first == nullptr) {
    Error("RemoveFront of empty list");
    return 0;
  }
  uint32_t item = first->item;
  delete first;
  return item;
}

int U32SLList::RemoveFrontTo(uint32_t* item) {
  U32SLNode* first = UnlinkFront();
  if (first == nullptr) return 0;
  *item = first->item;
  delete first;
  return 1;
}
