// Top-down splay trees keyed by (text, length) or by 32-bit values.
//
// Every lookup splays: the node found, or the last node met, becomes the
// root, so recently used keys are found fastest. Nodes keep parent pointers,
// which positions use to step in key order. Text keys are ordered bytewise
// over the shorter length, the shorter key first when that is equal (case
// matters). 32-bit keys are ordered by the sign of the wrapping difference
// a - b, which is plain ascending order for keys below 2^31. See maps.h for
// the shared contract.
#ifndef KVBASE_SPLAYMAPS_H
#define KVBASE_SPLAYMAPS_H

#include <stdint.h>

#include "kvbase/maps.h"

struct CharPtrGenPtrSplayNode {
  CharPtrGenPtrSplayNode* left;
  CharPtrGenPtrSplayNode* right;
  CharPtrGenPtrSplayNode* parent;  // null at the root
  const char* key;                 // the caller's text, not copied
  void* value;
  int16_t length;
};

struct U32GenPtrSplayNode {
  U32GenPtrSplayNode* left;
  U32GenPtrSplayNode* right;
  U32GenPtrSplayNode* parent;  // null at the root
  uint32_t key;
  void* value;
};

class CharPtrGenPtrSplayMap : public CharPtrGenPtrMap {
 public:
  explicit CharPtrGenPtrSplayMap(void* default_value) : CharPtrGenPtrMap(default_value), root_(nullptr) {}

  int16_t KeyLength(Pix pos) override;
  // Frees every node; keys and values stay the caller's.
  void Clear() override;
  void** Contents(Pix pos) override;
  void** FindOrInsert(const char* key, int16_t length) override;
  void Del(const char* key, int16_t length) override;
  Pix First() override;
  Pix Next(Pix* pos) override;
  const char** Key(Pix pos) override;
  Pix Seek(const char* key, int16_t length) override;
  int CheckInvariant() override;
  ~CharPtrGenPtrSplayMap() override;

  // Position of the last entry in key order; null when empty.
  Pix Last();
  // Moves *pos to the previous entry (null before the first) and returns it.
  Pix Prev(Pix* pos);

 protected:
  CharPtrGenPtrSplayNode* root_;
};

class U32GenPtrSplayMap : public U32GenPtrMap {
 public:
  explicit U32GenPtrSplayMap(void* default_value) : U32GenPtrMap(default_value), root_(nullptr) {}
  // Copies every node (same keys and values, values not duplicated).
  U32GenPtrSplayMap(const U32GenPtrSplayMap& other);

  void Clear() override;
  void** FindOrInsert(uint32_t key) override;
  void Del(uint32_t key) override;
  Pix First() override;
  Pix Next(Pix* pos) override;
  uint32_t* Key(Pix pos) override;
  void** Contents(Pix pos) override;
  Pix Seek(uint32_t key) override;
  int CheckInvariant() override;
  ~U32GenPtrSplayMap() override;

  Pix Last();
  Pix Prev(Pix* pos);

 protected:
  // New nodes with the keys and values of the subtree under `node`, parent
  // pointers rebuilt; the copy's root has no parent. Null for null. Works
  // without recursion, whatever the depth.
  static U32GenPtrSplayNode* CopySubtree(const U32GenPtrSplayNode* node);

  U32GenPtrSplayNode* root_;
};

#endif
