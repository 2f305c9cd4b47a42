// Top-down splay trees with parent pointers behind the splay maps.
#include "kvbase/splaymaps.h"

#include <string.h>

#include <algorithm>

namespace {

int CompareText(const char* a, int16_t a_length, const char* b, int16_t b_length) {
  int a_len = std::max<int>(a_length, 0);
  int b_len = std::max<int>(b_length, 0);
  int shorter = std::min(a_len, b_len);
  if (shorter > 0) {
    int c = memcmp(a, b, static_cast<size_t>(shorter));
    if (c != 0) return c;
  }
  return a_len - b_len;
}

int CompareU32(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

template <typename Node>
void SetParent(Node* child, Node* parent) {
  if (child != nullptr) child->parent = parent;
}

// Sleator and Tarjan's top-down splay of the subtree under `t` around the key
// that `compare` measures against (compare(node) < 0: the key is below the
// node's). Returns the new subtree root: the node with the key, or the last
// node met. Its parent is null; every other parent pointer is kept right.
template <typename Node, typename Compare>
Node* Splay(Node* t, Compare compare) {
  if (t == nullptr) return nullptr;
  Node header{};  // header.right heads the left tree, header.left the right tree
  Node* left_max = &header;
  Node* right_min = &header;
  for (;;) {
    int c = compare(t);
    if (c < 0) {
      if (t->left == nullptr) break;
      if (compare(t->left) < 0) {  // zig-zig: rotate right first
        Node* y = t->left;
        t->left = y->right;
        SetParent(t->left, t);
        y->right = t;
        t->parent = y;
        t = y;
        if (t->left == nullptr) break;
      }
      right_min->left = t;  // link t into the right tree
      t->parent = right_min;
      right_min = t;
      t = t->left;
    } else if (c > 0) {
      if (t->right == nullptr) break;
      if (compare(t->right) > 0) {  // zig-zig: rotate left first
        Node* y = t->right;
        t->right = y->left;
        SetParent(t->right, t);
        y->left = t;
        t->parent = y;
        t = y;
        if (t->right == nullptr) break;
      }
      left_max->right = t;  // link t into the left tree
      t->parent = left_max;
      left_max = t;
      t = t->right;
    } else {
      break;
    }
  }
  left_max->right = t->left;
  SetParent(t->left, left_max);
  right_min->left = t->right;
  SetParent(t->right, right_min);
  t->left = header.right;
  SetParent(t->left, t);
  t->right = header.left;
  SetParent(t->right, t);
  t->parent = nullptr;
  return t;
}

// Splays the tree under *root and, when the key is absent, adds `fresh()` as
// the new root, splitting the old root's subtrees around it. Returns the
// node holding the key and whether it was inserted.
template <typename Node, typename Compare, typename MakeNode>
Node* SplayInsert(Node** root, Compare compare, MakeNode fresh, bool* inserted) {
  *inserted = false;
  Node* t = Splay(*root, compare);
  *root = t;
  int c = t == nullptr ? 0 : compare(t);
  if (t != nullptr && c == 0) return t;
  Node* n = fresh();
  if (t != nullptr) {
    if (c < 0) {
      n->left = t->left;
      n->right = t;
      t->left = nullptr;
    } else {
      n->right = t->right;
      n->left = t;
      t->right = nullptr;
    }
    SetParent(n->left, n);
    SetParent(n->right, n);
  }
  *root = n;
  *inserted = true;
  return n;
}

// Splays and unlinks the node with the key; returns it, or null when absent.
// The leftmost node of its right subtree takes its place.
template <typename Node, typename Compare>
Node* SplayRemove(Node** root, Compare compare) {
  Node* t = Splay(*root, compare);
  *root = t;
  if (t == nullptr || compare(t) != 0) return nullptr;
  Node* replacement;
  if (t->right == nullptr) {
    replacement = t->left;
    SetParent(replacement, static_cast<Node*>(nullptr));
  } else {
    // Splay towards the far left regardless of keys: the leftmost node comes
    // up without a left child even if wrapping keys compare inconsistently.
    replacement = Splay(t->right, [](const Node*) { return -1; });
    replacement->left = t->left;
    SetParent(replacement->left, replacement);
  }
  *root = replacement;
  return t;
}

template <typename Node>
Node* Leftmost(Node* n) {
  if (n == nullptr) return nullptr;
  while (n->left != nullptr) n = n->left;
  return n;
}

template <typename Node>
Node* Rightmost(Node* n) {
  if (n == nullptr) return nullptr;
  while (n->right != nullptr) n = n->right;
  return n;
}

template <typename Node>
Node* Successor(Node* n) {
  if (n->right != nullptr) return Leftmost(n->right);
  while (n->parent != nullptr && n == n->parent->right) n = n->parent;
  return n->parent;
}

template <typename Node>
Node* Predecessor(Node* n) {
  if (n->left != nullptr) return Rightmost(n->left);
  while (n->parent != nullptr && n == n->parent->left) n = n->parent;
  return n->parent;
}

template <typename Node>
Pix StepForward(Pix* pos) {
  if (*pos == nullptr) return nullptr;
  *pos = Successor(static_cast<Node*>(*pos));
  return *pos;
}

template <typename Node>
Pix StepBack(Pix* pos) {
  if (*pos == nullptr) return nullptr;
  *pos = Predecessor(static_cast<Node*>(*pos));
  return *pos;
}

// Frees the whole tree children first, climbing back through parent
// pointers instead of recursing, so a degenerate tree cannot exhaust the
// stack.
template <typename Node>
void FreeTree(Node* n) {
  while (n != nullptr) {
    if (n->left != nullptr) {
      Node* child = n->left;
      n->left = nullptr;
      n = child;
    } else if (n->right != nullptr) {
      Node* child = n->right;
      n->right = nullptr;
      n = child;
    } else {
      Node* up = n->parent;
      delete n;
      n = up;
    }
  }
}

// In-order walk checking the links, the order and the node count. Stops
// after count + 1 nodes so a corrupted tree cannot make it loop.
template <typename Node, typename Less>
bool TreeConsistent(Node* root, int32_t count, Less in_order) {
  if (root == nullptr) return count == 0;
  if (root->parent != nullptr) return false;
  int32_t seen = 0;
  Node* previous = nullptr;
  for (Node* n = Leftmost(root); n != nullptr; n = Successor(n)) {
    if (++seen > count) return false;
    if (n->left != nullptr && n->left->parent != n) return false;
    if (n->right != nullptr && n->right->parent != n) return false;
    if (previous != nullptr && !in_order(previous, n)) return false;
    previous = n;
  }
  return seen == count;
}

}  // namespace

// CharPtrGenPtrSplayMap

CharPtrGenPtrSplayMap::~CharPtrGenPtrSplayMap() { FreeTree(root_); }

int16_t CharPtrGenPtrSplayMap::KeyLength(Pix pos) {
  return pos == nullptr ? 0 : static_cast<CharPtrGenPtrSplayNode*>(pos)->length;
}

void CharPtrGenPtrSplayMap::Clear() {
  FreeTree(root_);
  root_ = nullptr;
  count_ = 0;
}

void** CharPtrGenPtrSplayMap::Contents(Pix pos) {
  if (pos == nullptr) {
    Error("null Pix");
    return nullptr;
  }
  return &static_cast<CharPtrGenPtrSplayNode*>(pos)->value;
}

void** CharPtrGenPtrSplayMap::FindOrInsert(const char* key, int16_t length) {
  auto compare = [key, length](const CharPtrGenPtrSplayNode* n) {
    return CompareText(key, length, n->key, n->length);
  };
  auto fresh = [&] {
    return new CharPtrGenPtrSplayNode{nullptr, nullptr, nullptr, key, default_value_, length};
  };
  bool inserted;
  CharPtrGenPtrSplayNode* n = SplayInsert(&root_, compare, fresh, &inserted);
  if (inserted) ++count_;
  return &n->value;
}

void CharPtrGenPtrSplayMap::Del(const char* key, int16_t length) {
  auto compare = [key, length](const CharPtrGenPtrSplayNode* n) {
    return CompareText(key, length, n->key, n->length);
  };
  CharPtrGenPtrSplayNode* removed = SplayRemove(&root_, compare);
  if (removed == nullptr) return;
  --count_;
  delete removed;
}

Pix CharPtrGenPtrSplayMap::First() { return Leftmost(root_); }

Pix CharPtrGenPtrSplayMap::Next(Pix* pos) { return StepForward<CharPtrGenPtrSplayNode>(pos); }

Pix CharPtrGenPtrSplayMap::Last() { return Rightmost(root_); }

Pix CharPtrGenPtrSplayMap::Prev(Pix* pos) { return StepBack<CharPtrGenPtrSplayNode>(pos); }

const char** CharPtrGenPtrSplayMap::Key(Pix pos) {
  if (pos == nullptr) {
    Error("null Pix");
    return nullptr;
  }
  return &static_cast<CharPtrGenPtrSplayNode*>(pos)->key;
}

Pix CharPtrGenPtrSplayMap::Seek(const char* key, int16_t length) {
  auto compare = [key, length](const CharPtrGenPtrSplayNode* n) {
    return CompareText(key, length, n->key, n->length);
  };
  root_ = Splay(root_, compare);
  return root_ != nullptr && compare(root_) == 0 ? root_ : nullptr;
}

int CharPtrGenPtrSplayMap::CheckInvariant() {
  auto in_order = [](const CharPtrGenPtrSplayNode* a, const CharPtrGenPtrSplayNode* b) {
    return CompareText(a->key, a->length, b->key, b->length) < 0;
  };
  if (TreeConsistent(root_, count_, in_order)) return 1;
  Error("invariant failure");
  return 0;
}

// U32GenPtrSplayMap

U32GenPtrSplayMap::U32GenPtrSplayMap(const U32GenPtrSplayMap& other)
    : U32GenPtrMap(other.default_value_), root_(CopySubtree(other.root_)) {
  count_ = other.count_;
}

U32GenPtrSplayMap::~U32GenPtrSplayMap() { FreeTree(root_); }

U32GenPtrSplayNode* U32GenPtrSplayMap::CopySubtree(const U32GenPtrSplayNode* node) {
  if (node == nullptr) return nullptr;
  auto copy_of = [](const U32GenPtrSplayNode* n, U32GenPtrSplayNode* parent) {
    return new U32GenPtrSplayNode{nullptr, nullptr, parent, n->key, n->value};
  };
  U32GenPtrSplayNode* copy_root = copy_of(node, nullptr);
  // Walk source and copy in step: go down into a child not yet copied,
  // otherwise climb both through their parents.
  const U32GenPtrSplayNode* src = node;
  U32GenPtrSplayNode* dst = copy_root;
  for (;;) {
    if (src->left != nullptr && dst->left == nullptr) {
      dst->left = copy_of(src->left, dst);
      src = src->left;
      dst = dst->left;
    } else if (src->right != nullptr && dst->right == nullptr) {
      dst->right = copy_of(src->right, dst);
      src = src->right;
      dst = dst->right;
    } else if (src == node) {
      break;
    } else {
      src = src->parent;
      dst = dst->parent;
    }
  }
  return copy_root;
}

void U32GenPtrSplayMap::Clear() {
  FreeTree(root_);
  root_ = nullptr;
  count_ = 0;
}

void** U32GenPtrSplayMap::FindOrInsert(uint32_t key) {
  auto compare = [key](const U32GenPtrSplayNode* n) { return CompareU32(key, n->key); };
  auto fresh = [&] { return new U32GenPtrSplayNode{nullptr, nullptr, nullptr, key, default_value_}; };
  bool inserted;
  U32GenPtrSplayNode* n = SplayInsert(&root_, compare, fresh, &inserted);
  if (inserted) ++count_;
  return &n->value;
}

void U32GenPtrSplayMap::Del(uint32_t key) {
  auto compare = [key](const U32GenPtrSplayNode* n) { return CompareU32(key, n->key); };
  U32GenPtrSplayNode* removed = SplayRemove(&root_, compare);
  if (removed == nullptr) return;
  --count_;
  delete removed;
}

Pix U32GenPtrSplayMap::First() { return Leftmost(root_); }

Pix U32GenPtrSplayMap::Next(Pix* pos) { return StepForward<U32GenPtrSplayNode>(pos); }

Pix U32GenPtrSplayMap::Last() { return Rightmost(root_); }

Pix U32GenPtrSplayMap::Prev(Pix* pos) { return StepBack<U32GenPtrSplayNode>(pos); }

uint32_t* U32GenPtrSplayMap::Key(Pix pos) {
  if (pos == nullptr) {
    Error("null Pix");
    return nullptr;
  }
  return &static_cast<U32GenPtrSplayNode*>(pos)->key;
}

void** U32GenPtrSplayMap::Contents(Pix pos) {
  if (pos == nullptr) {
    Error("null Pix");
    return nullptr;
  }
  return &static_cast<U32GenPtrSplayNode*>(pos)->value;
}

Pix U32GenPtrSplayMap::Seek(uint32_t key) {
  auto compare = [key](const U32GenPtrSplayNode* n) { return CompareU32(key, n->key); };
  root_ = Splay(root_, compare);
  return root_ != nullptr && root_->key == key ? root_ : nullptr;
}

int U32GenPtrSplayMap::CheckInvariant() {
  auto in_order = [](const U32GenPtrSplayNode* a, const U32GenPtrSplayNode* b) {
    return CompareU32(a->key, b->key) < 0;
  };
  if (TreeConsistent(root_, count_, in_order)) return 1;
  Error("invariant failure");
  return 0;
}
