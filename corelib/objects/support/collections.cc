// Unique and ordered list insertion, text lists owning their copies, and the maps that
// own their keys, records or objects.
#include "kvobjects/collections.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvobjects/smallroutines.h"

namespace {

// The base lists keep their last node to themselves; a walk from the front needs it.
// A pointer to the protected member, taken through a derived class, reads it from any
// list without pretending the list is of another type.
template <typename List, typename Node>
struct LastNodeOf : List {
  // Naming last_ through the derived class satisfies protected access, while the resulting member
  // pointer has the base list's type and so applies to a plain list object.
  static Node* Get(const List& list) {
    constexpr Node* SLList<Node>::*kLast = &LastNodeOf::last_;
    return list.*kLast;
  }
};

template <typename List, typename Node>
Pix FirstNode(const List& list) {
  // The list is circular and keeps only its tail, so the head is the tail's successor. An empty
  // list has no tail and gives null.
  Node* last = LastNodeOf<List, Node>::Get(list);
  return last != nullptr ? last->next : nullptr;
}

template <typename List, typename Node>
Pix NextNode(const List& list, Pix pos) {
  Node* last = LastNodeOf<List, Node>::Get(list);
  // The tail links back to the head, so the walk has to stop here; following next from the tail
  // would start over and never end.
  if (pos == nullptr || pos == last) return nullptr;
  return static_cast<Node*>(pos)->next;
}

// Length must not be negative; callers test it first. A length of 3 allocates 4 bytes and puts the
// terminator at copy[3]. With length 0 the source is not read, and the result is an empty string
// of its own.
char* CopyOfText(const char* text, int16_t length) {
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  return copy;
}

}  // namespace

Pix KvListFirst(const GenPtrSLList& list) { return FirstNode<GenPtrSLList, GenPtrSLNode>(list); }
Pix KvListNext(const GenPtrSLList& list, Pix pos) { return NextNode<GenPtrSLList, GenPtrSLNode>(list, pos); }
Pix KvListFirst(const U32SLList& list) { return FirstNode<U32SLList, U32SLNode>(list); }
Pix KvListNext(const U32SLList& list, Pix pos) { return NextNode<U32SLList, U32SLNode>(list, pos); }
Pix KvListFirst(const CharPtrSLList& list) { return FirstNode<CharPtrSLList, CharPtrSLNode>(list); }
Pix KvListNext(const CharPtrSLList& list, Pix pos) {
  return NextNode<CharPtrSLList, CharPtrSLNode>(list, pos);
}

int KvListAppendUnique(GenPtrSLList* list, void* item) {
  if (list->Find(item) != nullptr) return 0;
  return list->Append(item) != nullptr ? 1 : 0;
}

int KvListPrependUnique(GenPtrSLList* list, void* item) {
  if (list->Find(item) != nullptr) return 0;
  return list->Prepend(item) != nullptr ? 1 : 0;
}

int KvListAppendUnique(U32SLList* list, uint32_t item) {
  if (list->Find(item) != nullptr) return 0;
  return list->Append(item) != nullptr ? 1 : 0;
}

int KvListPrependUnique(U32SLList* list, uint32_t item) {
  if (list->Find(item) != nullptr) return 0;
  return list->Prepend(item) != nullptr ? 1 : 0;
}

// Walks until the first element that does not sort before item, keeping the predecessor because a
// singly linked list can only insert after a node. With elements ordered 10, 20, 30, a different
// item ranking 20 stops at the existing 20 and goes in after 10, so among equals the newest comes
// first.
Pix KvListInsertSorted(GenPtrSLList* list, void* item, KvListCompare compare) {
  Pix before = nullptr;
  for (Pix pos = KvListFirst(*list); pos != nullptr; before = pos, pos = KvListNext(*list, pos)) {
    void* element = static_cast<GenPtrSLNode*>(pos)->item;
    if (compare(item, element) <= 0) {
      // Equal rank is not enough to count as present; only the same pointer is.
      if (element == item) return pos;
      return list->InsAfter(before, item);
    }
  }
  return list->Append(item);
}

void* KvListElementAt(Pix pos) { return pos != nullptr ? static_cast<GenPtrSLNode*>(pos)->item : nullptr; }

// A stored 0 looks the same as no position, so callers that may hold 0 must test pos themselves.
uint32_t KvListU32At(Pix pos) { return pos != nullptr ? static_cast<U32SLNode*>(pos)->item : 0; }

int KvListRemove(GenPtrSLList* list, void* item) {
  Pix prev = nullptr;
  // The predecessor is fetched in the same search because DelNode needs it to relink the list
  // around the node.
  Pix node = list->FindWithPrev(item, &prev);
  if (node == nullptr) return 0;
  list->DelNode(node, prev);
  return 1;
}

int KvListRemove(U32SLList* list, uint32_t item) {
  Pix prev = nullptr;
  Pix node = list->FindWithPrev(item, &prev);
  if (node == nullptr) return 0;
  list->DelNode(node, prev);
  return 1;
}

int KvListAppendCopyUnique(CharPtrSLList* list, const char* text, int16_t length) {
  if (length < 0 || list->Find(text, length) != nullptr) return 0;
  char* copy = CopyOfText(text, length);
  if (copy == nullptr) return 0;
  list->Append(copy, length);
  return 1;
}

int KvListPrependCopyUnique(CharPtrSLList* list, const char* text, int16_t length) {
  if (length < 0 || list->Find(text, length) != nullptr) return 0;
  char* copy = CopyOfText(text, length);
  if (copy == nullptr) return 0;
  list->Prepend(copy, length);
  return 1;
}

int KvListRemoveCopy(CharPtrSLList* list, const char* text, int16_t length) {
  Pix prev = nullptr;
  Pix node = list->FindWithPrev(text, length, &prev);
  if (node == nullptr) return 0;
  // The text pointer is read before DelNode, since the node is gone afterwards. The cast is sound
  // only because elements are copies made by CopyOfText; a literal placed in such a list would
  // break the free.
  char* copy = const_cast<char*>(static_cast<CharPtrSLNode*>(node)->text);
  list->DelNode(node, prev);
  free(copy);
  return 1;
}

const char* KvListTextAt(Pix pos) {
  return pos != nullptr ? static_cast<CharPtrSLNode*>(pos)->text : nullptr;
}

void KvListDestroyCopies(CharPtrSLList* list) {
  // Nodes stay linked until the final Clear, so the walk can still follow them; nulling each text
  // leaves no pointer to freed memory meanwhile.
  for (Pix pos = KvListFirst(*list); pos != nullptr; pos = KvListNext(*list, pos)) {
    auto* node = static_cast<CharPtrSLNode*>(pos);
    free(const_cast<char*>(node->text));
    node->text = nullptr;
  }
  list->Clear();
}

KvServiceFunctionMap::~KvServiceFunctionMap() { KvServiceFunctionMap::Clear(); }

// A name already present keeps its key copy and has its record changed in place, so pointers to
// either stay valid. Otherwise both allocations are made before the map is touched, and a failure
// leaves it unchanged.
bool KvServiceFunctionMap::Set(const char* name, int16_t length, KvServiceFunction function, int flag) {
  if (Pix pos = Seek(name, length)) {
    auto* record = static_cast<KvServiceRecord*>(*Contents(pos));
    record->function = function;
    record->flag = flag;
    return true;
  }
  if (length < 0) return false;
  auto* record = static_cast<KvServiceRecord*>(malloc(sizeof(KvServiceRecord)));
  char* copy = CopyOfText(name, length);
  // One test covers both allocations, as free accepts null for whichever failed.
  if (record == nullptr || copy == nullptr) {
    free(record);
    free(copy);
    return false;
  }
  record->function = function;
  record->flag = flag;
  *FindOrInsert(copy, length) = record;
  return true;
}

KvServiceFunction KvServiceFunctionMap::Find(const char* name, int16_t length, int filter) {
  Pix pos = Seek(name, length);
  if (pos == nullptr) return nullptr;
  const auto* record = static_cast<const KvServiceRecord*>(*Contents(pos));
  // A null result does not tell an absent name from one hidden by the filter.
  if (record == nullptr || (filter && record->flag != 0)) return nullptr;
  return record->function;
}

void KvServiceFunctionMap::RemoveAt(Pix pos) {
  if (pos == nullptr) return;
  // Key and record are read out first because Del discards the entry holding them. The key text
  // must outlive Del, which is given it to look the entry up; only then are both freed.
  char* copy = const_cast<char*>(*Key(pos));
  void* record = *Contents(pos);
  Del(copy, KeyLength(pos));
  free(copy);
  free(record);
}

void KvServiceFunctionMap::Clear() {
  while (Pix pos = First()) RemoveAt(pos);
}

// Clearing has to happen in this destructor, while deleter_ still exists to receive the values.
KvOwnedPtrMap::~KvOwnedPtrMap() { KvOwnedPtrMap::Clear(); }

void KvOwnedPtrMap::Clear() { KvNameMapClear(this); }

KvOidRecordMap::~KvOidRecordMap() { FreeRecords(); }

void KvOidRecordMap::Clear() {
  // Records go first: emptying the map would drop the only pointers to them.
  FreeRecords();
  U32GenPtrSplayMap::Clear();
}

void KvOidRecordMap::FreeRecords() {
  // The shared cursor_ is the loop variable, so a position kept through set_cursor is lost and the
  // cursor ends null.
  for (cursor_ = First(); cursor_ != nullptr; Next(&cursor_)) {
    void** cell = Contents(cursor_);
    if (auto* record = static_cast<KvOidRecord*>(*cell)) {
      // The buffer is reachable only through its record, so it is freed before it.
      free(record->buffer);
      free(record);
      *cell = nullptr;
    }
  }
}
