// Open-addressing hash maps from (text, length) keys, equal when their
// lengths match and their bytes match ignoring ASCII case.
//
// Keys, values, slot states and key lengths live in four parallel arrays.
// A table grows to the next of 100, 200, 400, ... slots above its count when
// an insertion would leave it with count + 1 >= size; deleted slots are
// reused by later insertions. Positions are addresses of key slots and are
// visited in slot order. See maps.h for the shared contract.
#ifndef KVBASE_HASHMAPS_H
#define KVBASE_HASHMAPS_H

#include <stdint.h>

#include "kvbase/maps.h"

class CharPtrGenPtrHashMap : public CharPtrGenPtrMap {
 public:
  // An empty table of `initial_size` slots (0 for a negative size).
  CharPtrGenPtrHashMap(void* default_value, int32_t initial_size);

  int16_t KeyLength(Pix pos) override;
  void Clear() override;
  void** Contents(Pix pos) override;
  void** FindOrInsert(const char* key, int16_t length) override;
  void Del(const char* key, int16_t length) override;
  Pix First() override;
  Pix Next(Pix* pos) override;
  const char** Key(Pix pos) override;
  Pix Seek(const char* key, int16_t length) override;
  int CheckInvariant() override;
  ~CharPtrGenPtrHashMap() override;

  int32_t Size() const { return size_; }

 protected:
  const char** keys_;  // key texts, one per slot
  void** values_;      // values, one per slot
  uint8_t* status_;    // 0 empty, 1 used, 2 deleted
  int16_t* lengths_;   // key lengths, one per slot
  int32_t size_;       // number of slots
};

class CharPtrU32HashMap : public CharPtrU32Map {
 public:
  CharPtrU32HashMap(uint32_t default_value, int32_t initial_size);

  void Clear() override;
  void Del(const char* key, int16_t length) override;
  Pix First() override;
  Pix Next(Pix* pos) override;
  const char** Key(Pix pos) override;
  uint32_t* Contents(Pix pos) override;
  int16_t KeyLength(Pix pos) override;
  Pix Seek(const char* key, int16_t length) override;
  int CheckInvariant() override;
  ~CharPtrU32HashMap() override;

  // Address of the key's value slot, inserting it with the default value
  // when absent (the table may grow first).
  uint32_t* FindOrInsert(const char* key, int16_t length);

  int32_t Size() const { return size_; }

 protected:
  const char** keys_;
  uint32_t* values_;
  uint8_t* status_;
  int16_t* lengths_;
  int32_t size_;
};

#endif
