// Keys made by the server from stored attribute blocks: the index keys and
// entry-point keys of objects that existed before their index or dictionary
// was made, and the key values that link objects when relationships are built
// from keys. They must come out byte for byte as the client makes them for
// objects it changes, so that an entry made here and one sent by a client
// for the same value are the same entry.
//
// Stored blocks hold words in the order this server answers in (`foreign`
// when that differs from the host's); keys come out in host order, as the
// store compares them. Every decoder is bounded by the block it is given.
#ifndef KVS_ATTRIBUTE_KEYS_H
#define KVS_ATTRIBUTE_KEYS_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kvrpc/keydsc.h"

namespace kvs {

// Value-type codes of stored attribute values (the client's numbering; frozen).
namespace attribute_type {
enum : uint8_t {
  kNullType = 4,
  kText = 8,
  kChar = 9,
  kBoolean = 10,
  kString = 14,
  kStringList = 15,
  kDouble = 18,
  kFloat = 22,
  kDate = 26,
  kTimestamp = 30,
  kInterval = 34,
  kByte = 38,
  kShort = 42,
  kInteger = 46,
  kLong = 50,
  kNumeric = 54,
};
}  // namespace attribute_type

// The header word of a null string: one byte follows it.
constexpr int32_t kNullStringHeader = -1;

// One value of an attribute block: its type code and the bytes after its
// header word.
struct AttributeValue {
  uint8_t type = 0;
  int32_t header = 0;
  std::string body;
};
using AttributeValues = std::map<uint32_t, AttributeValue>;  // by attribute

// One value of an attribute block seen in place: its bytes stay those of the block it was
// decoded from, valid as long as that block is.
struct AttributeView {
  uint8_t type = 0;
  int32_t header = 0;
  std::string_view body;
};

// Decodes a stored attribute block (tag, count, entries). False when the
// block is damaged; an empty block is an object without values.
bool DecodeAttributeBlock(std::string_view block, bool foreign, AttributeValues* values);

// The values of one attribute block in block order, seen in place in the block (which
// must outlive them) through entries that the next block decoded into it reuses: reading
// the blocks of many objects in turn copies no value and allocates nothing once the
// entries have grown.
class AttributeValueList {
 public:
  // The value of `attribute` (the last one the block holds, as a map keeps it), or null.
  const AttributeView* Find(uint32_t attribute) const {
    for (size_t i = size_; i > 0; --i) {
      if (entries_[i - 1].first == attribute) return &entries_[i - 1].second;
    }
    return nullptr;
  }

 private:
  friend bool DecodeAttributeBlock(std::string_view block, bool foreign, AttributeValueList* values);
  std::vector<std::pair<uint32_t, AttributeView>> entries_;
  size_t size_ = 0;  // entries of the block decoded last
};

// As above, into `values` (views into `block`); false (with `values` empty) when the
// block is damaged.
bool DecodeAttributeBlock(std::string_view block, bool foreign, AttributeValueList* values);

// Reads the elements of a list the server holds as a large value: `bytes`
// bytes of value `id` from its start. False when they cannot be read.
using LargeValueReader = std::function<bool(uint32_t id, uint32_t bytes, std::string* data)>;

// The element area of a list value of fixed-size elements (`wire_size` bytes each, in
// the stored order) after its count word, or from the large value it names, and its
// element count; false when it cannot be had.
bool ListElements(std::string_view body, bool foreign, const LargeValueReader& large, uint32_t wire_size,
                  std::string* area, uint32_t* count);

// The index keys of an object (none when a criterion's value is absent, null
// or of another key type than its segment): one key per combination of the
// distinct list elements of its criteria, the first criterion varying
// slowest. `criteria` holds the attribute of each segment of `dsc`.
std::vector<std::string> IndexKeysOf(const AttributeValues& values, const std::vector<uint32_t>& criteria,
                                     const kvs_key_dsc& dsc, bool foreign, const LargeValueReader& large);

// The entry-point keys of one value with the key maker of `kind` (0, 1 or
// 2), each once, lower-cased unless `case_sensitive`. None when the maker
// has no key for the value's type.
std::vector<std::string> EntryPointKeysOf(const AttributeValue& value, int kind, int encoding,
                                          bool case_sensitive, bool foreign, const LargeValueReader& large);

// The distinct key bytes of one value (each list element once; a scalar
// gives one), in host order; empty when the value has no key. Used to match
// key values of two objects.
std::vector<std::string> ValueKeys(const AttributeValue& value, bool foreign, const LargeValueReader& large);

}  // namespace kvs

#endif
