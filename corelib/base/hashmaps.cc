// Open-addressing hash maps over four parallel slot arrays.
#include "kvbase/hashmaps.h"

#include <assert.h>

#include "kvbase/aoc.h"

namespace {

// Maps length-counted keys to pointers or 32-bit numbers, with both map classes delegating to one
// slot-table template. A key is hashed, its probe sequence is followed through the status array,
// and the matching slot index selects the entry in the other arrays. Positions handed to callers
// are addresses inside the key array, so they and value pointers last only until an insertion
// grows the table. Deleting marks a slot without moving entries. Key bytes are not copied: the
// caller must keep them alive and unchanged while the entry exists.
constexpr uint8_t kEmpty = 0;
constexpr uint8_t kUsed = 1;
// Deleted slots need their own mark because a search stops at an empty slot; marking them empty
// would hide keys placed further along. Consistent relies on this being the highest status.
constexpr uint8_t kDeleted = 2;
// Tables grow to this many slots, doubled until they exceed the count.
constexpr int32_t kGrowthBase = 100;

// ASCII capitals are folded so that keys differing only in their case hash alike: "Ab" gives 97 *
// 16 + 98 = 1650. A length of zero or less gives 0 without reading the key.
uint32_t KeyHash(const char* key, int16_t length) {
  uint32_t h = 0;
  for (int i = 0; i < length; ++i) {
    int32_t c = static_cast<signed char>(key[i]);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    h = h * 16 + static_cast<uint32_t>(c);
    // Once one of the top four bits is set, only the top byte is kept, so h falls to at most 255
    // before the next character.
    if ((h & 0xF0000000u) != 0) h >>= 24;
  }
  return h;
}

// Unequal lengths settle it at once, and empty keys match without their pointers being read. Keys
// equal here must also hash alike, or Find would miss them.
bool SameKey(const char* a, int16_t a_length, const char* b, int16_t b_length) {
  if (a_length != b_length) return false;
  if (a_length <= 0) return true;
  return aocncasecmp(a, b, static_cast<size_t>(a_length)) == 0;
}

// Slots a search visits: h mod n, then a second slot one stride on (the
// stride is (h / n) mod n, at least 1), then one by one, wrapping; n + 1
// slots in all.
class ProbeSequence {
 public:
  // n must not be zero. Hash 1650 with 100 slots starts at 50 with stride 16, so the visits are
  // 50, 66, 67, 68 and so on.
  ProbeSequence(uint32_t hash, uint32_t n) : n_(n), slot_(hash % n), stride_((hash / n) % n) {
    // A stride of 0 would visit the first slot twice in a row.
    if (stride_ <= 1) stride_ = 1;
  }
  bool Done() const { return visited_ > n_; }
  uint32_t Slot() const { return slot_; }
  void Advance() {
    // Only the first move uses the stride. The n visits after it are consecutive and therefore
    // cover the whole table.
    slot_ = (slot_ + (visited_ == 0 ? stride_ : 1)) % n_;
    ++visited_;
  }

 private:
  uint32_t n_;
  uint32_t slot_;
  uint32_t stride_;
  uint32_t visited_ = 0;
};

// The four slot arrays of a map, viewed together so both value types share
// one implementation. Holds references to the map's members.
template <typename Value>
struct SlotTable {
  const char**& keys;
  Value*& values;
  uint8_t*& status;
  int16_t*& lengths;
  int32_t& size;
  // Used entries only; deleted slots are not counted.
  int32_t& count;

  // Overwrites the array pointers without freeing the old ones and leaves count alone; Grow takes
  // care of both. The trailing parentheses zero the arrays, which makes each slot kEmpty. Zero
  // slots still give non-null arrays, as Consistent expects.
  void Allocate(int32_t slots) {
    size_t n = static_cast<size_t>(slots);
    keys = new const char*[n]();
    values = new Value[n]();
    status = new uint8_t[n]();
    lengths = new int16_t[n]();
    size = slots;
  }

  // Frees the slot arrays only, not the key bytes or anything the values point to. The pointers
  // are not reset, so nothing may use the table afterwards.
  void Release() {
    delete[] keys;
    delete[] values;
    delete[] status;
    delete[] lengths;
  }

  // Slot of a used entry with an equal key, or -1.
  int32_t Find(const char* key, int16_t length) const {
    // A table without slots would make the probe divide by zero.
    if (size <= 0) return -1;
    for (ProbeSequence p(KeyHash(key, length), static_cast<uint32_t>(size)); !p.Done(); p.Advance()) {
      uint32_t i = p.Slot();
      if (status[i] == kEmpty) return -1;
      if (status[i] == kUsed && SameKey(keys[i], lengths[i], key, length)) return int32_t(i);
    }
    return -1;
  }

  // Value slot of the key, inserting it with `initial` when absent. The
  // caller has made sure count + 1 < size, so a free slot exists.
  Value* Insert(const char* key, int16_t length, Value initial) {
    int32_t reuse = -1;
    int32_t target = -1;
    for (ProbeSequence p(KeyHash(key, length), static_cast<uint32_t>(size)); !p.Done(); p.Advance()) {
      uint32_t i = p.Slot();
      if (status[i] == kUsed) {
        if (SameKey(keys[i], lengths[i], key, length)) return &values[i];
      } else if (status[i] == kDeleted) {
        // The first deleted slot is remembered but not taken yet, since the key itself may still
        // follow further along; taking it now could store the key twice.
        if (reuse < 0) reuse = int32_t(i);
      } else {
        target = int32_t(i);
        break;
      }
    }
    if (reuse >= 0) target = reuse;
    assert(target >= 0);
    status[target] = kUsed;
    keys[target] = key;
    lengths[target] = length;
    values[target] = initial;
    ++count;
    return &values[target];
  }

  // Moves every used entry, in slot order, into a fresh table of the next
  // growth size above the count.
  void Grow() {
    // Sizes run 100, 200, 400 and so on: a count of 100 gives 200 slots, a count of 250 gives 400.
    int32_t new_size = kGrowthBase;
    while (new_size <= count) new_size *= 2;
    const char** old_keys = keys;
    Value* old_values = values;
    uint8_t* old_status = status;
    int16_t* old_lengths = lengths;
    int32_t old_size = size;
    Allocate(new_size);
    // Insert counts each entry again as it is moved.
    count = 0;
    for (int32_t i = 0; i < old_size; ++i) {
      // Only used slots move, so growing also clears out the deleted marks. The old value is
      // passed as the initial one and is thereby kept.
      if (old_status[i] == kUsed) Insert(old_keys[i], old_lengths[i], old_values[i]);
    }
    delete[] old_keys;
    delete[] old_values;
    delete[] old_status;
    delete[] old_lengths;
  }

  // Room is made before the key is looked up, so even a call for an existing key may grow the
  // table and invalidate positions. A table of size 0 gets its first slots here.
  Value* FindOrInsert(const char* key, int16_t length, Value initial) {
    if (count + 1 >= size) Grow();
    return Insert(key, length, initial);
  }

  void Del(const char* key, int16_t length) {
    int32_t i = Find(key, length);
    if (i < 0) return;
    status[i] = kDeleted;
    --count;
  }

  // Resetting the status is enough, because keys and values are read only from used slots. The
  // table keeps its size.
  void Clear() {
    for (int32_t i = 0; i < size; ++i) status[i] = kEmpty;
    count = 0;
  }

  int32_t UsedFrom(int32_t from) const {
    for (int32_t i = from; i < size; ++i) {
      if (status[i] == kUsed) return i;
    }
    return -1;
  }

  // A position is the address of the slot's key pointer, with null for "none", so -1 from Find or
  // UsedFrom turns into null.
  Pix PosOf(int32_t i) const { return i < 0 ? nullptr : static_cast<Pix>(&keys[i]); }

  // The position must come from the current key array; one obtained before a Grow points into
  // freed memory.
  int32_t IndexOf(Pix pos) const {
    ptrdiff_t i = static_cast<const char**>(pos) - keys;
    assert(i >= 0 && i < size);
    return static_cast<int32_t>(i);
  }

  // Advances the caller's position and returns it as well; null stays null at the end. Since Del
  // leaves slots in place, the current entry may be deleted during a walk.
  Pix Next(Pix* pos) const {
    if (*pos == nullptr) return nullptr;
    *pos = PosOf(UsedFrom(IndexOf(*pos) + 1));
    return *pos;
  }

  bool Consistent() const {
    if (keys == nullptr || values == nullptr || status == nullptr || lengths == nullptr) {
      return false;
    }
    int32_t used = 0;
    for (int32_t i = 0; i < size; ++i) {
      if (status[i] > kDeleted) return false;
      if (status[i] == kUsed) ++used;
    }
    return used == count;
  }
};

// Zero or a negative size starts without slots, and the first insertion then allocates them.
int32_t SlotsFor(int32_t initial_size) { return initial_size > 0 ? initial_size : 0; }

}  // namespace

// CharPtrGenPtrHashMap

#define GENPTR_TABLE \
  SlotTable<void*> { keys_, values_, status_, lengths_, size_, count_ }

CharPtrGenPtrHashMap::CharPtrGenPtrHashMap(void* default_value, int32_t initial_size)
    : CharPtrGenPtrMap(default_value),
      keys_(nullptr),
      values_(nullptr),
      status_(nullptr),
      lengths_(nullptr),
      size_(0) {
  // The macro builds a temporary of references to the members, so Allocate changes the map itself.
  GENPTR_TABLE.Allocate(SlotsFor(initial_size));
}

CharPtrGenPtrHashMap::~CharPtrGenPtrHashMap() { GENPTR_TABLE.Release(); }

int16_t CharPtrGenPtrHashMap::KeyLength(Pix pos) {
  return pos == nullptr ? 0 : lengths_[GENPTR_TABLE.IndexOf(pos)];
}

void CharPtrGenPtrHashMap::Clear() { GENPTR_TABLE.Clear(); }

void** CharPtrGenPtrHashMap::Contents(Pix pos) {
  if (pos == nullptr) {
    Error("null Pix");
    return nullptr;
  }
  return &values_[GENPTR_TABLE.IndexOf(pos)];
}

// Returns the address of the value, whether found or just added with default_value_; the caller
// cannot tell which. The pointer holds until the table grows.
void** CharPtrGenPtrHashMap::FindOrInsert(const char* key, int16_t length) {
  return GENPTR_TABLE.FindOrInsert(key, length, default_value_);
}

void CharPtrGenPtrHashMap::Del(const char* key, int16_t length) { GENPTR_TABLE.Del(key, length); }

// Entries come in slot order, which follows the hashes and not the order of insertion.
Pix CharPtrGenPtrHashMap::First() {
  auto table = GENPTR_TABLE;
  return table.PosOf(table.UsedFrom(0));
}

Pix CharPtrGenPtrHashMap::Next(Pix* pos) { return GENPTR_TABLE.Next(pos); }

const char** CharPtrGenPtrHashMap::Key(Pix pos) {
  if (pos == nullptr) {
    Error("null Pix");
    return nullptr;
  }
  return &keys_[GENPTR_TABLE.IndexOf(pos)];
}

// Gives null when the key is absent and never inserts, unlike FindOrInsert.
Pix CharPtrGenPtrHashMap::Seek(const char* key, int16_t length) {
  auto table = GENPTR_TABLE;
  return table.PosOf(table.Find(key, length));
}

int CharPtrGenPtrHashMap::CheckInvariant() {
  if (GENPTR_TABLE.Consistent()) return 1;
  Error("invariant failure");
  return 0;
}

#undef GENPTR_TABLE

// CharPtrU32HashMap

#define U32_TABLE \
  SlotTable<uint32_t> { keys_, values_, status_, lengths_, size_, count_ }

CharPtrU32HashMap::CharPtrU32HashMap(uint32_t default_value, int32_t initial_size)
    : CharPtrU32Map(default_value),
      keys_(nullptr),
      values_(nullptr),
      status_(nullptr),
      lengths_(nullptr),
      size_(0) {
  U32_TABLE.Allocate(SlotsFor(initial_size));
}

CharPtrU32HashMap::~CharPtrU32HashMap() { U32_TABLE.Release(); }

void CharPtrU32HashMap::Clear() { U32_TABLE.Clear(); }

void CharPtrU32HashMap::Del(const char* key, int16_t length) { U32_TABLE.Del(key, length); }

Pix CharPtrU32HashMap::First() {
  auto table = U32_TABLE;
  return table.PosOf(table.UsedFrom(0));
}

Pix CharPtrU32HashMap::Next(Pix* pos) { return U32_TABLE.Next(pos); }

const char** CharPtrU32HashMap::Key(Pix pos) {
  if (pos == nullptr) {
    Error("null Pix");
    return nullptr;
  }
  return &keys_[U32_TABLE.IndexOf(pos)];
}

uint32_t* CharPtrU32HashMap::Contents(Pix pos) {
  if (pos == nullptr) {
    Error("null Pix");
    return nullptr;
  }
  return &values_[U32_TABLE.IndexOf(pos)];
}

// A null position yields length 0 without calling Error, unlike Key and Contents.
int16_t CharPtrU32HashMap::KeyLength(Pix pos) {
  return pos == nullptr ? 0 : lengths_[U32_TABLE.IndexOf(pos)];
}

Pix CharPtrU32HashMap::Seek(const char* key, int16_t length) {
  auto table = U32_TABLE;
  return table.PosOf(table.Find(key, length));
}

// Recounts the used slots and compares them with the stored count; a mismatch is reported through
// Error and returns 0.
int CharPtrU32HashMap::CheckInvariant() {
  if (U32_TABLE.Consistent()) return 1;
  Error("invariant failure");
  return 0;
}

// The result can be updated in place: if default_value_ is 0, adding 1 through the pointer on each
// call counts how often a key occurs.
uint32_t* CharPtrU32HashMap::FindOrInsert(const char* key, int16_t length) {
  return U32_TABLE.FindOrInsert(key, length, default_value_);
}

#undef U32_TABLE
