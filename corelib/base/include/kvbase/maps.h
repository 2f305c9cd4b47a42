// Positions and the abstract maps of the client library: string-keyed maps to
// pointers or to 32-bit values, and 32-bit-keyed maps to pointers.
//
// String keys are (text, length) pairs. The maps never copy the text: the
// caller keeps it alive while the entry exists, and it need not be
// zero-terminated. Misuse is reported on stderr as
// "<class family> **ERROR** <text>" and the map carries on; no operation
// returns a status.
//
// The abstract classes give Contains, Owns, Seek and Clear on top of the
// position operations; the concrete maps (hashmaps.h, splaymaps.h) override
// Seek and Clear. Declaration order of the virtual functions is the slot order
// derived maps rely on; keep it.
//
// Threading: no locking; the owner serialises every access, reads included
// (splay trees restructure on lookup).
#ifndef KVBASE_MAPS_H
#define KVBASE_MAPS_H

#include <stdint.h>

// A position: an opaque pointer to a key slot of a hash map or to a tree
// node. Null means no position. Valid until the map next changes.
typedef void* Pix;

// Abstract map from (text, length) keys to pointers.
class CharPtrGenPtrMap {
 public:
  explicit CharPtrGenPtrMap(void* default_value) : count_(0), default_value_(default_value) {}
  CharPtrGenPtrMap(const CharPtrGenPtrMap&) = delete;
  CharPtrGenPtrMap& operator=(const CharPtrGenPtrMap&) = delete;

  // 1 when Seek finds the key, else 0.
  virtual int Contains(const char* key, int16_t length);
  // The key's length at a position; 0 for null.
  virtual int16_t KeyLength(Pix pos) = 0;
  // Removes every entry (keys and values are not freed); count 0.
  virtual void Clear();
  // Address of the value slot at a position; reports "null Pix" and returns
  // null for a null position.
  virtual void** Contents(Pix pos) = 0;
  // Address of the key's value slot, inserting the key with the default
  // value first when absent. The caller stores the value through it. The
  // address stays valid until the map next changes.
  virtual void** FindOrInsert(const char* key, int16_t length) = 0;
  // Removes the key when present; nothing otherwise.
  virtual void Del(const char* key, int16_t length) = 0;
  // Position of the first entry; null when the map is empty.
  virtual Pix First() = 0;
  // Advances *pos to the next entry (null after the last) and returns it.
  virtual Pix Next(Pix* pos) = 0;
  // Address of the key-text slot at a position; reports "null Pix" and
  // returns null for a null position.
  virtual const char** Key(Pix pos) = 0;
  // 1 when `pos` is one of the map's current positions; 0 for null.
  virtual int Owns(Pix pos);
  // The key's position, or null. The abstract form walks every entry and
  // compares keys ignoring ASCII case.
  virtual Pix Seek(const char* key, int16_t length);
  // 1 when the structure is consistent, else reports "invariant failure"
  // and returns 0.
  virtual int CheckInvariant() = 0;
  virtual ~CharPtrGenPtrMap() = default;

  int32_t Count() const { return count_; }
  void* DefaultValue() const { return default_value_; }

 protected:
  // Prints "CharPtrGenPtrMap **ERROR** <message>" on stderr.
  static void Error(const char* message);

  int32_t count_;        // number of entries
  void* default_value_;  // value of a newly inserted key
};

// Abstract map from (text, length) keys to 32-bit values.
class CharPtrU32Map {
 public:
  explicit CharPtrU32Map(uint32_t default_value) : count_(0), default_value_(default_value) {}
  CharPtrU32Map(const CharPtrU32Map&) = delete;
  CharPtrU32Map& operator=(const CharPtrU32Map&) = delete;

  virtual int Contains(const char* key, int16_t length);
  virtual void Clear();
  virtual void Del(const char* key, int16_t length) = 0;
  virtual Pix First() = 0;
  virtual Pix Next(Pix* pos) = 0;
  virtual const char** Key(Pix pos) = 0;
  virtual uint32_t* Contents(Pix pos) = 0;
  virtual int16_t KeyLength(Pix pos) = 0;
  virtual int Owns(Pix pos);
  virtual Pix Seek(const char* key, int16_t length);
  virtual int CheckInvariant() = 0;
  virtual ~CharPtrU32Map() = default;

  int32_t Count() const { return count_; }
  uint32_t DefaultValue() const { return default_value_; }

 protected:
  // Prints "CharPtrU32Map **ERROR** <message>" on stderr.
  static void Error(const char* message);

  int32_t count_;
  uint32_t default_value_;
};

// Abstract map from 32-bit keys to pointers.
class U32GenPtrMap {
 public:
  explicit U32GenPtrMap(void* default_value) : count_(0), default_value_(default_value) {}
  U32GenPtrMap(const U32GenPtrMap&) = delete;
  U32GenPtrMap& operator=(const U32GenPtrMap&) = delete;

  virtual int Contains(uint32_t key);
  virtual void Clear();
  virtual void** FindOrInsert(uint32_t key) = 0;
  virtual void Del(uint32_t key) = 0;
  virtual Pix First() = 0;
  virtual Pix Next(Pix* pos) = 0;
  // Address of the key slot at a position; null after "null Pix".
  virtual uint32_t* Key(Pix pos) = 0;
  virtual void** Contents(Pix pos) = 0;
  virtual int Owns(Pix pos);
  virtual Pix Seek(uint32_t key);
  virtual int CheckInvariant() = 0;
  virtual ~U32GenPtrMap() = default;

  int32_t Count() const { return count_; }
  void* DefaultValue() const { return default_value_; }

 protected:
  // Prints "U32GenPtrMap **ERROR** <message>" on stderr.
  static void Error(const char* message);

  int32_t count_;
  void* default_value_;
};

#endif
