// Circular singly linked lists of (text, length) pairs, pointers or 32-bit
// values.
//
// A list holds one pointer, to its last node, whose next pointer leads to
// the first node; an empty list holds null. Nodes are counted only by
// walking. Elements are stored shallow: texts and pointed-to records stay
// the caller's. Positions (Pix) are node pointers; null means no position.
// Misuse is reported on stderr as "SLList: <text>" and the operation carries
// on as described per call; nothing returns a status.
//
// Threading: none; a list belongs to its owner, who serialises access.
#ifndef KVBASE_SLLIST_H
#define KVBASE_SLLIST_H

#include <stdint.h>

#include "kvbase/maps.h"

struct CharPtrSLNode {
  CharPtrSLNode* next;
  const char* text;  // the caller's text, not copied
  int16_t length;
};

struct GenPtrSLNode {
  GenPtrSLNode* next;
  void* item;
};

struct U32SLNode {
  U32SLNode* next;
  uint32_t item;
};

// The node-level operations shared by the three lists.
template <typename Node>
class SLList {
 public:
  SLList() : last_(nullptr) {}
  ~SLList() { Clear(); }
  SLList(const SLList&) = delete;
  SLList& operator=(const SLList&) = delete;

  // Number of nodes (walks the whole list).
  int Length() const;
  // Link an existing node at the front / at the end; return it. Null gives
  // null and changes nothing. The list takes ownership of the node, which
  // must come from `new`.
  Node* PrependNode(Node* node);
  Node* AppendNode(Node* node);
  // Moves all of other's nodes to the end of this list; other becomes empty.
  void Join(SLList& other);
  // Unlinks and frees `node`, given its predecessor as FindWithPrev gives it
  // (for the only node, the node itself). Null changes nothing.
  void DelNode(Pix node, Pix prev);
  // Unlinks and frees the node after `pos`; null means after the last node,
  // i.e. the first node. With `pos` equal to the last node, reports "cannot
  // DelAfter last" and still removes the first node; on an empty list
  // reports it and changes nothing.
  void DelAfter(Pix pos);
  // 1 when `pos` is a node of this list, else 0.
  int Owns(Pix pos) const;
  // Frees the first node; reports "DelFront of empty list" when empty.
  void DelFront();
  // Frees every node; the list becomes empty.
  void Clear();

 protected:
  static void Error(const char* message);

  // Links `node` after `pos` (at the front for null), keeping last_ right.
  Node* LinkAfter(Node* pos, Node* node);
  // Links `node` into `*link` with `next` as its successor; null `next` is
  // reported as "null Pix" and the node is freed instead (returns null).
  Node* LinkBefore(Node* next, Node** link, Node* node);
  // First node for which `match` holds, looking at the last node first and
  // then from the first node on; its predecessor goes to *prev (null when
  // not found).
  template <typename Match>
  Node* FindMatch(Match match, Node** prev) const;
  // Unlinks the first node and returns it (caller frees); null when empty.
  Node* UnlinkFront();
  // Appends shallow copies of every node of `other`, in order.
  void AppendCopies(const SLList& other);

  Node* last_;  // last node, whose next is the first; null when empty
};

template <typename Node>
template <typename Match>
Node* SLList<Node>::FindMatch(Match match, Node** prev) const {
  Node* found = nullptr;
  Node* before = nullptr;
  if (last_ != nullptr) {
    if (match(last_)) {
      found = last_;
      before = last_;
      while (before->next != last_) before = before->next;
    } else {
      before = last_;
      for (Node* n = last_->next; n != last_; before = n, n = n->next) {
        if (match(n)) {
          found = n;
          break;
        }
      }
    }
  }
  if (prev != nullptr) *prev = found != nullptr ? before : nullptr;
  return found;
}

extern template class SLList<CharPtrSLNode>;
extern template class SLList<GenPtrSLNode>;
extern template class SLList<U32SLNode>;

// Elements are (text, length) pairs found with a compare callback.
class CharPtrSLList : public SLList<CharPtrSLNode> {
 public:
  // (element text, element length, key text, key length) -> 0 on a match.
  typedef int (*CompareFn)(const char* text, int16_t length, const char* key, int16_t key_length);

  explicit CharPtrSLList(CompareFn compare) : compare_(compare) {}
  CharPtrSLList(const CharPtrSLList& other);
  CharPtrSLList& operator=(const CharPtrSLList& other) { return Assign(other); }
  // Replaces this list's nodes with copies of other's; nothing when other is
  // this list.
  CharPtrSLList& Assign(const CharPtrSLList& other);

  Pix Prepend(const char* text, int16_t length);
  Pix Append(const char* text, int16_t length);
  // New node after `pos`; at the front for null.
  Pix InsAfter(Pix pos, const char* text, int16_t length);
  // New node whose next is `next`, stored into `*link` (the predecessor's
  // next field). A null `next` is reported as "null Pix" and gives null.
  Pix NewNodeAfter(Pix next, CharPtrSLNode** link, const char* text, int16_t length);
  Pix Find(const char* key, int16_t key_length) const;
  Pix FindWithPrev(const char* key, int16_t key_length, Pix* prev) const;
  // Frees the first node and returns its text; on an empty list reports
  // "RemoveFront of empty list" and returns null.
  const char* RemoveFront();
  // Frees the first node, giving its element through the out arguments:
  // 1, or 0 for an empty list.
  int RemoveFrontTo(const char** text, int16_t* length);

 protected:
  CompareFn compare_;
};

// Elements are pointers, matched by identity.
class GenPtrSLList : public SLList<GenPtrSLNode> {
 public:
  GenPtrSLList() = default;
  GenPtrSLList(const GenPtrSLList& other);
  GenPtrSLList& operator=(const GenPtrSLList& other) { return Assign(other); }
  GenPtrSLList& Assign(const GenPtrSLList& other);

  Pix Prepend(void* item);
  Pix Append(void* item);
  Pix InsAfter(Pix pos, void* item);
  Pix NewNodeAfter(Pix next, GenPtrSLNode** link, void* item);
  Pix Find(void* item) const;
  Pix FindWithPrev(void* item, Pix* prev) const;
  // Null (after the message) for an empty list.
  void* RemoveFront();
  int RemoveFrontTo(void** item);
};

// Elements are 32-bit values, matched by value.
class U32SLList : public SLList<U32SLNode> {
 public:
  U32SLList() = default;
  U32SLList(const U32SLList& other);
  U32SLList& operator=(const U32SLList& other) { return Assign(other); }
  U32SLList& Assign(const U32SLList& other);

  Pix Prepend(uint32_t item);
  Pix Append(uint32_t item);
  Pix InsAfter(Pix pos, uint32_t item);
  Pix NewNodeAfter(Pix next, U32SLNode** link, uint32_t item);
  Pix Find(uint32_t item) const;
  Pix FindWithPrev(uint32_t item, Pix* prev) const;
  // 0 (after the message) for an empty list.
  uint32_t RemoveFront();
  int RemoveFrontTo(uint32_t* item);
};

#endif
