// Reading the object data a client sends in its bulk-write sections, and the
// relationship blocks the server keeps. Every word travels in the order this
// server answers in; the reader turns it into a host value. Every read is
// checked against the end of the data, so a short or damaged section is
// refused instead of read past its end.
#ifndef KVS_WIRE_SECTIONS_H
#define KVS_WIRE_SECTIONS_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvs {

// Tags that open the attribute and relationship blocks (read as words).
constexpr uint32_t kAttributeTag = 0x41545400;
constexpr uint32_t kRelationshipTag = 0x52454C00;

class WireReader {
 public:
  WireReader(std::string_view data, bool foreign) : data_(data), foreign_(foreign) {}

  bool AtEnd() const { return position_ == data_.size(); }
  size_t Left() const { return data_.size() - position_; }
  size_t Position() const { return position_; }
  // Whether a read failed because the data ended inside what it read (rather
  // than on bytes that can never be right): more data may complete it.
  bool RanOut() const { return ran_out_; }
  // Read per field of every entry, so defined here where callers can inline them.
  bool Word(uint32_t* value) { return Number(value); }
  bool Short(uint16_t* value) { return Number(value); }
  bool Byte(uint8_t* value) { return Number(value); }
  // `count` bytes; the view form sees them in place, valid as long as the data read.
  bool Bytes(size_t count, std::string_view* out) {
    if (Lacks(count)) return false;
    *out = data_.substr(position_, count);
    position_ += count;
    return true;
  }
  bool Bytes(size_t count, std::string* out);
  // Whether `count` more words are there.
  bool HasWords(uint32_t count) { return !Lacks(size_t{count} * 4); }
  // `count` words, refused when they cannot all be there; the pointer form
  // writes them to room for `count` words.
  bool Words(uint32_t count, std::vector<uint32_t>* out);
  bool Words(uint32_t count, uint32_t* out) {
    if (!HasWords(count)) return false;
    if (count == 0) return true;
    std::memcpy(out, data_.data() + position_, size_t{count} * 4);
    position_ += size_t{count} * 4;
    if (foreign_) {
      for (uint32_t i = 0; i < count; ++i) out[i] = Swapped(out[i]);
    }
    return true;
  }
  // A block sent with its size word in front: the bytes after the size word,
  // which must open with `tag`. The view form sees them in place, valid as
  // long as the data read. (Read twice for every created object: defined here.)
  bool SizedBlock(uint32_t tag, std::string_view* block) {
    uint32_t size = 0;
    if (!Word(&size) || size < 8 || Lacks(size)) return false;
    const std::string_view bytes = data_.substr(position_, size);
    position_ += size;
    uint32_t found = 0;
    std::memcpy(&found, bytes.data(), 4);
    if ((foreign_ ? Swapped(found) : found) != tag) return false;
    *block = bytes;
    return true;
  }
  bool SizedBlock(uint32_t tag, std::string* block);

 private:
  static uint32_t Swapped(uint32_t v) { return __builtin_bswap32(v); }
  static uint16_t Swapped(uint16_t v) { return __builtin_bswap16(v); }
  static uint8_t Swapped(uint8_t v) { return v; }
  bool Lacks(size_t bytes) {
    if (Left() >= bytes) return false;
    ran_out_ = true;
    return true;
  }
  template <typename T>
  bool Number(T* value) {
    if (Lacks(sizeof(T))) return false;
    T raw;
    std::memcpy(&raw, data_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    *value = foreign_ ? Swapped(raw) : raw;
    return true;
  }

  std::string_view data_;
  bool foreign_;
  size_t position_ = 0;
  bool ran_out_ = false;
};

// A word in the order the wire carries it.
uint32_t ToWire(uint32_t value, bool foreign);
void AppendWord(std::string* out, uint32_t value, bool foreign);

// A relationship block (tag, count, then per relationship its identifier,
// its successor count and its successors), decoded and encoded again.
// Relationships keep the order in which they first appeared; each is found
// through an index, so an object with many relationships costs no more per
// change than one with few.
struct Relationships {
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> items;  // read-only outside

  std::vector<uint32_t>& Of(uint32_t relationship);
  bool Decode(std::string_view block, bool foreign);
  // Empty relationships are left out.
  std::string Encode(bool foreign) const;

 private:
  std::unordered_map<uint32_t, size_t> index_;  // relationship -> position in items
};

// Relationship change operations of the updates section.
enum RelationshipOp : uint8_t {
  kOpAppendOrdered = 4,
  kOpRemoveOrdered = 5,
  kOpReplaceOrdered = 6,
  kOpAdd = 7,
  kOpRemove = 8,
};

// Applies a run of change operations to the relationships of one object. A remove
// with no successors removes all; otherwise each successor named takes out one
// occurrence, the first. Each operation costs what it names, whatever the length
// of the list it changes: an append adds at the end, a remove finds the first
// occurrence through an index made at the list's first remove and marks it gone;
// the gone ones leave a list once they outnumber the others (the index is made
// again then), and at Finish. Lists that nothing is removed from have no index.
class RelationshipEditor {
 public:
  explicit RelationshipEditor(Relationships* relationships) : relationships_(relationships) {}
  ~RelationshipEditor() { Finish(); }
  RelationshipEditor(const RelationshipEditor&) = delete;
  RelationshipEditor& operator=(const RelationshipEditor&) = delete;

  // Applies one operation; false for an unknown one.
  bool Apply(uint8_t op, uint32_t relationship, const std::vector<uint32_t>& oids);
  // Leaves every list changed so far without its gone entries.
  void Finish();

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  struct Occurrences {
    uint32_t first;  // position of the first occurrence still there
    uint32_t last;
  };
  // What the editor keeps of a list it removes from while it changes it.
  struct Edit {
    std::vector<uint32_t>* oids = nullptr;
    std::vector<bool> gone;  // per position: removed
    size_t removed = 0;
    std::unordered_map<uint32_t, Occurrences> where;  // successor -> its occurrences there
    std::vector<uint32_t> next;  // per position: the next occurrence of its successor
  };

  Edit* FindEdit(uint32_t relationship);
  void Append(Edit& edit, const std::vector<uint32_t>& oids);
  void RemoveFirst(Edit& edit, uint32_t oid);
  void Index(Edit& edit);
  void Compact(Edit& edit);
  void DropGone(Edit& edit);

  Relationships* relationships_;
  std::unordered_map<uint32_t, Edit> edits_;
};

// One operation applied by an editor of its own; false for an unknown one.
bool ApplyRelationshipOp(Relationships* relationships, uint8_t op, uint32_t relationship,
                         const std::vector<uint32_t>& oids);

}  // namespace kvs

#endif
