// Circular doubly linked list links with a sentinel.
#include "kvbase/llist.h"

void llist_insert(llist_node* node, llist_node* new_node) {
  new_node->next = node->next;
  new_node->prev = node;
  node->next->prev = new_node;
  node->next = new_node;
}

void* llist_insert_adj(llist_node* node, llist_node* new_node, size_t offset) {
  llist_insert(node, new_node);
  return reinterpret_cast<char*>(new_node) - offset;
}

llist_node* llist_remove(llist_node* node) {
  if (node->next == node) return nullptr;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  // Self-linked, so a second removal finds it alone instead of relinking
  // its old neighbours.
  node->next = node;
  node->prev = node;
  return node;
}

void* llist_remove_adj(llist_node* node, size_t offset) {
  llist_node* removed = llist_remove(node);
  if (removed == nullptr) return nullptr;
  return reinterpret_cast<char*>(removed) - offset;
}
