// A transaction's pending entry-point changes: per dictionary, per key, per class, the
// objects that entered and left the key. The commit sends them; lookups and counts made
// inside the transaction merge them with what the server answers.
//
// Orders (they decide what is written first): dictionaries by ascending identifier, keys
// by their bytes and then their length, classes by ascending identifier.
//
// Ownership: the list owns its dictionary maps, a dictionary map its keys, a key its
// class entries. Threading: none; one list per connection context.
#ifndef KVOBJECTS_EPCHANGEMAP_H
#define KVOBJECTS_EPCHANGEMAP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvobjects/changepairs.h"
#include "kvobjects/errstate.h"

class KvTransferBuffer;

// The objects of one class that entered and left one key. No virtual members: a
// transaction holds one per changed key, and the shared default entry is known by its
// address.
class KvEpChangeEntry {
 public:
  explicit KvEpChangeEntry(KvOid class_oid) : class_oid_(class_oid) {}
  KvEpChangeEntry(KvEpChangeEntry&&) noexcept = default;
  KvEpChangeEntry& operator=(KvEpChangeEntry&&) noexcept = default;
  // 1 for the shared default entry.
  int IsDefault() const;

  KvOid ClassOid() const { return class_oid_; }
  KvArrayPair& Pair() { return pair_; }
  const KvArrayPair& Pair() const { return pair_; }

  // Removals (tag byte 5) then additions (tag byte 4), each as class, count, identifiers.
  KvStatus Write(KvTransferBuffer* buffer) const;
  // The same into the transfer buffer or into an area of it that holds the whole key.
  template <typename Sink>
  KvStatus WriteTo(Sink* buffer) const;

 private:
  KvArrayPair pair_;
  KvOid class_oid_;
};

// The one shared entry that stands for "no change for this class".
class KvEpDefaultEntry final : public KvEpChangeEntry {
 public:
  static const KvEpDefaultEntry& Instance();

 private:
  KvEpDefaultEntry() : KvEpChangeEntry(0) {}
};

// The class entries of one key, contiguous: the first entry lives inside the list (a key
// rarely has more than one, and most keys of a transaction are new), the rest move to the
// heap together with it. Iterators and pointers stay valid until the list next changes.
class KvEpEntryList {
 public:
  KvEpChangeEntry* begin() { return more_.empty() ? First() : more_.data(); }
  KvEpChangeEntry* end() { return begin() + size(); }
  const KvEpChangeEntry* begin() const { return const_cast<KvEpEntryList*>(this)->begin(); }
  const KvEpChangeEntry* end() const { return begin() + size(); }
  bool empty() const { return size() == 0; }
  size_t size() const { return more_.empty() ? (first_.has_value() ? 1 : 0) : more_.size(); }

  // Inserts the entry before pos; the new entry's place. Throws std::bad_alloc (the list
  // unchanged) when the heap cannot take the entries.
  KvEpChangeEntry* insert(const KvEpChangeEntry* pos, KvEpChangeEntry&& entry);
  // The first entry of an empty list, made in place.
  KvEpChangeEntry* EmplaceFirst(KvOid class_oid) { return &first_.emplace(class_oid); }
  void erase(KvEpChangeEntry* pos);
  // Drops every entry and the heap storage.
  void clear();

 private:
  KvEpChangeEntry* First() { return first_.has_value() ? &*first_ : nullptr; }

  std::optional<KvEpChangeEntry> first_;  // the only entry while more_ is empty
  std::vector<KvEpChangeEntry> more_;     // every entry once a second one came
};

// Class entries of one key, by ascending class (a key rarely has more than one). Query
// methods take a list of classes; an empty list means every entry of the map. Entries
// and their lists stay where they are until the map next changes.
class KvEpClassMap {
 public:
  // The class's entry, or the shared default entry.
  const KvEpChangeEntry& Lookup(KvOid class_oid) const;
  // Whether oid left the key under one of the classes.
  bool IsRemoved(KvOid oid, const KvOid* classes, int32_t class_count) const;
  // 1 when no listed class has an entry; 0 for an empty list.
  int AllDefault(const KvOid* classes, int32_t class_count) const;
  // 0 when an entry of the classes has removals, else 1.
  int NoRemovals(const KvOid* classes, int32_t class_count) const;
  int32_t RemovedCount(const KvOid* classes, int32_t class_count) const;
  int32_t AddedCount(const KvOid* classes, int32_t class_count) const;
  // One added list per listed class (null for none), or with an empty class list one per
  // entry in map order; *count is set to the number of slots. The lists stay owned by
  // the map.
  std::vector<const KvPtrArray*> AddedLists(int32_t* count, const KvOid* classes, int32_t class_count) const;
  // All added and all removed identifiers of the entries, entry by entry; null when
  // there is none.
  void CollectChanges(const KvOid* classes, int32_t class_count, std::unique_ptr<KvPtrArray>* added,
                      std::unique_ptr<KvPtrArray>* removed) const;

  bool Empty() const { return entries_.empty(); }
  int32_t Size() const { return static_cast<int32_t>(entries_.size()); }

 protected:
  // Entries of the listed classes (or all) in map order, default entries left out.
  std::vector<const KvEpChangeEntry*> Selected(const KvOid* classes, int32_t class_count) const;
  // The entry of the class, or null.
  const KvEpChangeEntry* Find(KvOid class_oid) const;

  KvEpEntryList entries_;
};

// One key of a dictionary: its class entries and its own copy of the key.
class KvEpKeyChanges : public KvEpClassMap {
 public:
  KvEpKeyChanges(const char* key, uint32_t length) : key_(key, length) {}

  // Records the object entering (leaving) the key under its class; a class whose changes
  // cancel out loses its entry. false when memory ran out.
  bool NoteAdded(KvOid class_oid, KvOid oid);
  bool NoteRemoved(KvOid class_oid, KvOid oid);

  const std::string& Key() const { return key_; }
  uint32_t KeyLength() const { return static_cast<uint32_t>(key_.size()); }
  const KvEpEntryList& Entries() const { return entries_; }

  // The key and its entries; nothing for a key without entries. A unique-key dictionary
  // refuses a key that more than one object enters (KVS KEYEXISTS, naming the second).
  KvStatus Write(KvTransferBuffer* buffer, int unique) const;

 private:
  friend class KvEpDictChanges;
  bool Note(KvOid class_oid, KvOid oid, bool added);
  // The key's bytes, into the transfer buffer or into an area of it that holds them all.
  template <typename Sink>
  KvStatus WriteTo(Sink* buffer, int unique) const;

  std::string key_;
  bool removed_ = false;  // left its dictionary; comes back empty when noted again
};

// The changed keys of one dictionary.
class KvEpDictChanges {
 public:
  explicit KvEpDictChanges(KvOid dictionary) : dictionary_(dictionary) {}

  KvOid Dictionary() const { return dictionary_; }
  KvEpKeyChanges* Find(const char* key, uint32_t length) const;
  KvEpKeyChanges* FindOrCreate(const char* key, uint32_t length);
  void RemoveKey(const char* key, uint32_t length);
  void Clear();
  // Drops the keys before the given one, in key order.
  void ClearUntil(const char* key, uint32_t length);
  bool Empty() const { return live_ == 0; }
  int32_t KeyCount() const { return live_; }
  // Whether oid entered one of the keys.
  bool HoldsAdded(KvOid oid) const;
  // Calls visit with each key still in the dictionary, in order of arrival.
  template <typename Visit>
  void ForEachKey(Visit visit) const {
    keys_.ForEach([&](const KvEpKeyChanges& key) {
      if (!key.removed_) visit(key);
    });
  }

  // The dictionary, its unique flag and its keys; nothing when no key has an entry.
  KvStatus Write(KvTransferBuffer* buffer, int unique) const;
  // Puts the keys in order ahead of Write; kept until a key comes or goes. Throws
  // std::bad_alloc (nothing kept) when memory runs out.
  void PrepareOrder();
  // Grows the index ahead so that `more` new keys find room without growing it on the
  // way; false when memory ran out (the index unchanged).
  bool Reserve(size_t more);

 private:
  // One slot of the hash index: the key's place in keys_ plus one (0: free slot) and
  // 32 bits of its hash, so that growing never re-reads a key.
  struct Slot {
    uint32_t place;
    uint32_t hash;
  };

  // Keys in order of arrival, built in place in blocks of 16, 32, 64 ... keys, so that
  // they never move and a key costs no allocation of its own.
  class KeyStore {
   public:
    KeyStore() = default;
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;
    ~KeyStore() { clear(); }

    size_t size() const { return size_; }
    KvEpKeyChanges& operator[](size_t i) const {
      size_t offset = 0;
      const size_t block = BlockOf(i, &offset);
      return blocks_[block][offset];
    }
    KvEpKeyChanges& back() const { return (*this)[size_ - 1]; }
    // Throws std::bad_alloc (the store unchanged) when memory runs out.
    void emplace_back(const char* key, uint32_t length);
    void clear();

    template <typename Visit>
    void ForEach(Visit visit) const {
      size_t left = size_;
      for (size_t b = 0; left > 0; ++b) {
        const size_t n = std::min(left, BlockSize(b));
        for (size_t k = 0; k < n; ++k) visit(blocks_[b][k]);
        left -= n;
      }
    }

   private:
    static constexpr size_t kFirstBlockShift = 4;
    static size_t BlockSize(size_t block) { return size_t{1} << (kFirstBlockShift + block); }
    // Block b holds keys [16 * (2^b - 1), 16 * (2^(b+1) - 1)).
    static size_t BlockOf(size_t i, size_t* offset) {
      const size_t shifted = i + (size_t{1} << kFirstBlockShift);
      const size_t top = static_cast<size_t>(63 - __builtin_clzll(shifted));
      *offset = shifted - (size_t{1} << top);
      return top - kFirstBlockShift;
    }

    std::vector<KvEpKeyChanges*> blocks_;
    size_t size_ = 0;
  };

  // The slot holding the key, or the free slot where it would go.
  Slot* SlotOf(std::string_view key, uint32_t hash) const;
  // Doubles the index, or makes it a `slots` (a power of two) when that is more.
  bool GrowIndex(size_t slots = 0);
  void Drop(KvEpKeyChanges* key);
  // The keys still in the dictionary, in key order.
  std::vector<const KvEpKeyChanges*> Ordered() const;

  KvOid dictionary_;
  // Keys in order of arrival; they never move, so pointers to them stay valid until
  // Clear. A removed key keeps its place and slot (marked removed) until then.
  KeyStore keys_;
  std::vector<Slot> index_;  // open addressing, linear probing; size a power of two
  int32_t live_ = 0;
  // The keys in order as PrepareOrder left them; valid while ordered_ready_.
  std::vector<const KvEpKeyChanges*> ordered_;
  bool ordered_ready_ = false;
};

// What writing the changes needs to know of a dictionary (from its client object).
class KvEpDictionaryInfo {
 public:
  virtual ~KvEpDictionaryInfo() = default;
  // Whether the dictionary refuses a second object under one key.
  virtual int IsUniqueDictionary(KvOid dictionary) = 0;
  // The dictionary attribute's name as messages show it.
  virtual const char* DictionaryDisplayName(KvOid dictionary) = 0;
};

class KvEpChangeList {
 public:
  // The queries and changes below see the logged changes too (they settle them first);
  // a query finds what could be settled when memory ran out while settling.
  KvEpKeyChanges* Find(const char* key, uint32_t length, KvOid dictionary);
  // Null when a new dictionary map could not be made.
  KvEpKeyChanges* FindOrCreate(const char* key, uint32_t length, KvOid dictionary);
  // Removes the key; a dictionary left without keys leaves the list.
  void Remove(const char* key, uint32_t length, KvOid dictionary);
  void Clear();
  bool Empty() const { return dictionaries_.empty() && log_.empty(); }
  // Logs every change of this list into `copy` (an empty list), which then holds the
  // same changes. false when memory ran out.
  bool CopyInto(KvEpChangeList* copy);
  const KvEpDictChanges* Dictionary(KvOid dictionary);

  // Records that the object entered (added) or left the key under its class, as
  // FindOrCreate and a note on the key would, but only in a log: the changes of many
  // values are put into their dictionaries together, by Settle or by the first query.
  // false (nothing logged) when memory ran out.
  bool Log(const char* key, uint32_t length, KvOid dictionary, KvOid class_oid, KvOid oid, bool added);
  // Puts the logged changes into their dictionaries in the order they came, at most
  // `limit` of them. false when memory ran out (the changes not settled stay logged).
  bool Settle(size_t limit = SIZE_MAX);
  bool Settled() const { return log_.empty(); }

  // Sends the changes as one entry-point section and clears them. On a failure the
  // changes already sent are dropped and the rest stay pending; a refused key becomes
  // EPKEYEXISTS naming the dictionary.
  KvStatus Write(KvTransferBuffer* buffer, KvEpDictionaryInfo* info);
  // Does the settling and the ordering that Write needs ahead of it, where memory allows
  // (Write does whatever is not prepared).
  void PrepareOrder();

 private:
  // One logged change; its key's bytes are at key_at in log_keys_.
  struct LoggedChange {
    KvOid dictionary;
    KvOid class_oid;
    KvOid oid;
    uint32_t key_at;
    uint32_t key_length;
    bool added;
  };

  // The dictionary's changes, made when missing; null when memory ran out.
  KvEpDictChanges* DictionaryFor(KvOid dictionary);
  // Room in each dictionary's index for the keys the log may bring.
  void ReserveForLog();

  std::map<KvOid, std::unique_ptr<KvEpDictChanges>> dictionaries_;
  std::vector<LoggedChange> log_;
  std::string log_keys_;
  size_t settled_ = 0;  // log_ entries already put into their dictionaries
};

#endif  // KVOBJECTS_EPCHANGEMAP_H
