/* Circular doubly linked list links embedded in caller records.
 *
 * A list is a sentinel `llist_node` whose next and prev point to itself while
 * the list is empty; the caller sets that up. Records carry a link and the
 * `_adj` forms convert between a link and its record by the link's offset
 * within the record (offsetof).
 *
 * Threading: no locking; a list belongs to one thread or to its owner's lock. */
#ifndef KVBASE_LLIST_H
#define KVBASE_LLIST_H

#include <stddef.h>

#include "kvbase/export.h"

KV_BEGIN_C

typedef struct llist_node {
  struct llist_node* next;
  struct llist_node* prev;
} llist_node;

/* Links `new_node` right after `node` (after the sentinel: at the front;
 * after the sentinel's prev: at the end). */
KV_EXPORT void llist_insert(llist_node* node, llist_node* new_node);

/* llist_insert, then returns the record that holds `new_node`. */
KV_EXPORT void* llist_insert_adj(llist_node* node, llist_node* new_node, size_t offset);

/* Unlinks `node` and returns it, left linked to itself. Returns null and
 * changes nothing when the node is alone (an empty list's sentinel). */
KV_EXPORT llist_node* llist_remove(llist_node* node);

/* llist_remove, returning the record that holds the node, or null when the
 * node is alone. */
KV_EXPORT void* llist_remove_adj(llist_node* node, size_t offset);

KV_END_C

#endif
