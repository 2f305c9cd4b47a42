// Keys of stored attribute values, made the way the client makes them.
#include "attribute_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "wire_sections.h"

namespace kvs {

namespace {

using namespace attribute_type;

// A value yields at most this many keys; a list longer than that is cut
// rather than let one object flood an index.
constexpr size_t kMaxKeysPerValue = 1u << 16;
constexpr size_t kMaxKeysPerObject = 1u << 16;
constexpr int kMakerArea = 2 * 257 + 2;  // a maker writes up to 256 bytes and two zeros
constexpr uint32_t kIntervalSignFlip = 0x80000000u;

bool IsList(uint8_t type) {
  switch (type) {
    case kBoolean + 1:
    case kStringList:
    case kDouble + 1:
    case kFloat + 1:
    case kDate + 1:
    case kTimestamp + 1:
    case kInterval + 1:
    case kShort + 1:
    case kInteger + 1:
    case kLong + 1:
    case kNumeric + 1:
      return true;
    default:
      return false;
  }
}

uint8_t ScalarOf(uint8_t type) { return IsList(type) ? static_cast<uint8_t>(type - 1) : type; }

// Bytes of one element on the wire; 0 for strings and for types without keys.
uint32_t ElementWireSize(uint8_t scalar) {
  switch (scalar) {
    case kChar:
    case kByte:
    case kBoolean:
      return 1;
    case kShort:
      return 2;
    case kInteger:
    case kFloat:
    case kDate:
      return 4;
    case kLong:
    case kNumeric:
    case kDouble:
    case kTimestamp:
    case kInterval:
      return 8;
    default:
      return 0;
  }
}

// Types whose values can be index criteria.
bool IndexKeyable(uint8_t type) {
  const uint8_t scalar = ScalarOf(type);
  return scalar == kString || ElementWireSize(scalar) != 0;
}

uint32_t Word(const char* p, bool foreign) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return foreign ? __builtin_bswap32(v) : v;
}

uint64_t Quad(const char* p, bool foreign) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return foreign ? __builtin_bswap64(v) : v;
}

template <typename T>
std::string HostBytes(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// One element of a value: its key bytes in host order (a string's text), or
// a null string.
struct Element {
  std::string bytes;
  bool null = false;
};

// The key bytes of one fixed-size element as the client's value types make
// them: floats normalised so that each number has one key, the interval's
// words with their sign bits flipped so that they compare unsigned.
std::string ElementKey(uint8_t scalar, const char* p, bool foreign) {
  switch (scalar) {
    case kChar:
    case kByte:
      return std::string(p, 1);
    case kBoolean:
      return std::string(1, *p != 0 ? '\1' : '\0');
    case kShort: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return HostBytes(foreign ? __builtin_bswap16(v) : v);
    }
    case kInteger:
    case kDate:
      return HostBytes(Word(p, foreign));
    case kLong:
    case kNumeric:
      return HostBytes(Quad(p, foreign));
    case kFloat: {
      const uint32_t bits = Word(p, foreign);
      float v;
      std::memcpy(&v, &bits, 4);
      if (std::isnan(v)) v = std::numeric_limits<float>::quiet_NaN();
      if (v == 0) v = 0;
      return HostBytes(v);
    }
    case kDouble: {
      const uint64_t bits = Quad(p, foreign);
      double v;
      std::memcpy(&v, &bits, 8);
      if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
      if (v == 0) v = 0;
      return HostBytes(v);
    }
    case kTimestamp:
      return HostBytes(Word(p, foreign)) + HostBytes(Word(p + 4, foreign));
    case kInterval:
      return HostBytes(Word(p, foreign) ^ kIntervalSignFlip) +
             HostBytes(Word(p + 4, foreign) ^ kIntervalSignFlip);
    default:
      return std::string();
  }
}


// The elements of a value, each once, in order of first appearance; false
// when the value has none that can be keyed.
bool DistinctElements(const AttributeValue& value, bool foreign, const LargeValueReader& large,
                      std::vector<Element>* out) {
  out->clear();
  const uint8_t scalar = ScalarOf(value.type);
  std::set<std::pair<bool, std::string>> seen;
  auto add = [out, &seen](Element e) {
    if (out->size() >= kMaxKeysPerValue || !seen.emplace(e.null, e.bytes).second) return;
    out->push_back(std::move(e));
  };
  if (!IsList(value.type)) {
    if (scalar == kString || scalar == kText) {
      Element e;
      e.null = value.header == kNullStringHeader;
      if (!e.null) e.bytes = value.body;
      add(std::move(e));
      return true;
    }
    const uint32_t size = ElementWireSize(scalar);
    if (size == 0 || value.body.size() < size) return false;
    add(Element{ElementKey(scalar, value.body.data(), foreign)});
    return true;
  }
  if (scalar == kString) {
    if (value.body.size() < 4) return false;
    const uint32_t n = Word(value.body.data(), foreign);
    WireReader in(std::string_view(value.body).substr(4), foreign);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t length = 0;
      Element e;
      if (!in.Word(&length)) return false;
      if (static_cast<int32_t>(length) < 0) {
        uint8_t ignored;
        if (!in.Byte(&ignored)) return false;
        e.null = true;
      } else if (!in.Bytes(length, &e.bytes)) {
        return false;
      }
      add(std::move(e));
    }
    return !out->empty();
  }
  const uint32_t size = ElementWireSize(scalar);
  std::string area;
  uint32_t n = 0;
  if (size == 0 || !ListElements(value.body, foreign, large, size, &area, &n)) return false;
  if (area.size() / size < n) return false;
  for (uint32_t i = 0; i < n; ++i)
    add(Element{ElementKey(scalar, area.data() + static_cast<size_t>(i) * size, foreign)});
  return !out->empty();
}

// Writes one element into its segment of a fixed-layout key; returns the
// segment's length word.
size_t FillSegment(std::string* key, size_t offset, size_t size, bool string_segment, const Element& e) {
  if (string_segment && e.null) {
    // A null string's key is zeros ending in 1, which no string's key equals.
    if (size > 1) (*key)[offset + size - 1] = '\1';
    return 0;
  }
  const size_t n = std::min(e.bytes.size(), size);
  key->replace(offset, n, e.bytes, 0, n);
  return n;
}

std::string Lowered(std::string key) {
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// A value in the maker's transfer-buffer form: host-order numbers, string
// list elements as {host-order length, bytes} or {-1, one byte}.
struct MakerInput {
  std::string data;
  bool null = false;
  bool list = false;
  int count = 1;
};

bool MakerInputOf(const AttributeValue& value, bool foreign, const LargeValueReader& large, MakerInput* in) {
  const uint8_t scalar = ScalarOf(value.type);
  in->list = IsList(value.type);
  if (value.type == kNullType) return true;
  if (!in->list) {
    if (scalar == kString || scalar == kText) {
      in->null = value.header == kNullStringHeader;
      if (!in->null) in->data = value.body;
      return true;
    }
    const uint32_t size = ElementWireSize(scalar);
    if (size == 0 || value.body.size() < size) return false;
    // Timestamps and intervals are two words each; the maker reads them as words.
    if (scalar == kTimestamp || scalar == kInterval) {
      in->data =
          HostBytes(Word(value.body.data(), foreign)) + HostBytes(Word(value.body.data() + 4, foreign));
    } else if (scalar == kBoolean) {
      in->data = value.body.substr(0, 1);
    } else {
      in->data = value.body.substr(0, size);
      if (foreign) std::reverse(in->data.begin(), in->data.end());
    }
    return true;
  }
  if (scalar == kString) {
    if (value.body.size() < 4) return false;
    const uint32_t n = Word(value.body.data(), foreign);
    WireReader reader(std::string_view(value.body).substr(4), foreign);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t length = 0;
      std::string bytes;
      if (!reader.Word(&length)) return false;
      in->data += HostBytes(length);
      if (static_cast<int32_t>(length) < 0) {
        uint8_t ignored;
        if (!reader.Byte(&ignored)) return false;
        in->data.push_back('\0');
      } else {
        if (!reader.Bytes(length, &bytes)) return false;
        in->data += bytes;
      }
    }
    in->count = static_cast<int>(n);
    return n <= static_cast<uint32_t>(std::numeric_limits<int>::max());
  }
  const uint32_t size = ElementWireSize(scalar);
  std::string area;
  uint32_t n = 0;
  if (size == 0 || !ListElements(value.body, foreign, large, size, &area, &n) || area.size() / size < n)
    return false;
  if (n > static_cast<uint32_t>(std::numeric_limits<int>::max())) return false;
  area.resize(static_cast<size_t>(n) * size);
  const uint32_t word = (scalar == kTimestamp || scalar == kInterval) ? 4 : size;
  if (foreign && word > 1) {
    for (size_t at = 0; at < area.size(); at += word)
      std::reverse(area.begin() + at, area.begin() + at + word);
  }
  in->data = std::move(area);
  in->count = static_cast<int>(n);
  return true;
}

}  // namespace

bool ListElements(std::string_view body, bool foreign, const LargeValueReader& large,
                  uint32_t wire_size, std::string* area, uint32_t* count) {
  if (body.size() < 4) return false;
  const int32_t n = static_cast<int32_t>(Word(body.data(), foreign));
  if (n < 0) {
    // Held by the server: header 8, the negated count and the value's identifier.
    if (body.size() != 8 || wire_size == 0 || !large) return false;
    const uint64_t bytes = static_cast<uint64_t>(-static_cast<int64_t>(n)) * wire_size;
    if (bytes > std::numeric_limits<uint32_t>::max()) return false;
    if (!large(Word(body.data() + 4, foreign), static_cast<uint32_t>(bytes), area)) return false;
    if (area->size() != bytes) return false;
    *count = static_cast<uint32_t>(-static_cast<int64_t>(n));
    return true;
  }
  *area = body.substr(4);
  *count = static_cast<uint32_t>(n);
  return true;
}

bool DecodeAttributeBlock(std::string_view block, bool foreign, AttributeValues* values) {
  values->clear();
  if (block.empty()) return true;
  WireReader in(block, foreign);
  uint32_t tag = 0;
  uint32_t count = 0;
  if (!in.Word(&tag) || tag != kAttributeTag || !in.Word(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t attribute = 0;
    uint32_t header = 0;
    AttributeValue value;
    if (!in.Word(&attribute) || !in.Byte(&value.type) || !in.Word(&header)) return false;
    value.header = static_cast<int32_t>(header);
    // Every header counts the bytes that follow it, except a null string's -1,
    // which is followed by one byte.
    const uint32_t length = value.header == kNullStringHeader ? 1 : header;
    if (!in.Bytes(length, &value.body)) return false;
    (*values)[attribute] = std::move(value);
  }
  return in.AtEnd();
}

bool DecodeAttributeBlock(std::string_view block, bool foreign, AttributeValueList* values) {
  values->size_ = 0;
  if (block.empty()) return true;
  WireReader in(block, foreign);
  uint32_t tag = 0;
  uint32_t count = 0;
  if (!in.Word(&tag) || tag != kAttributeTag || !in.Word(&count)) return false;
  auto& entries = values->entries_;
  for (uint32_t i = 0; i < count; ++i) {
    if (values->size_ == entries.size()) entries.emplace_back();
    auto& [attribute, value] = entries[values->size_];
    uint32_t header = 0;
    if (!in.Word(&attribute) || !in.Byte(&value.type) || !in.Word(&header)) break;
    value.header = static_cast<int32_t>(header);
    // Every header counts the bytes that follow it, except a null string's -1,
    // which is followed by one byte.
    const uint32_t length = value.header == kNullStringHeader ? 1 : header;
    if (!in.Bytes(length, &value.body)) break;  // seen in place, not copied
    ++values->size_;
  }
  if (values->size_ == count && in.AtEnd()) return true;
  values->size_ = 0;
  return false;
}

std::vector<std::string> IndexKeysOf(const AttributeValues& values, const std::vector<uint32_t>& criteria,
                                     const kvs_key_dsc& dsc, bool foreign, const LargeValueReader& large) {
  kvs_index_key_limits_init();
  const size_t segments = std::min<size_t>(dsc.count, KVS_MAX_KEY_SEGMENTS);
  if (segments == 0 || criteria.size() < segments) return {};
  std::vector<std::vector<Element>> elements(segments);
  for (size_t i = 0; i < segments; ++i) {
    const auto found = values.find(criteria[i]);
    if (found == values.end()) return {};
    const AttributeValue& value = found->second;
    if (!IndexKeyable(value.type) || kvs_index_key_limit[value.type].key_type != dsc.seg[i].type) return {};
    if (!DistinctElements(value, foreign, large, &elements[i]) || elements[i].empty()) return {};
  }
  const bool variable = dsc.max == 1 && dsc.seg[0].type == KVS_KEY_STRING;
  std::vector<std::string> keys;
  std::vector<size_t> pick(segments, 0);
  for (;;) {
    std::string key(dsc.key_length, '\0');
    size_t offset = 0;
    size_t last_length = 0;
    for (size_t i = 0; i < segments; ++i) {
      const size_t size = std::min<size_t>(dsc.seg[i].size, KVS_MAX_KEY_LENGTH);
      if (offset + size > key.size()) return {};
      last_length = FillSegment(&key, offset, size, dsc.seg[i].type == KVS_KEY_STRING, elements[i][pick[i]]);
      offset += size;
    }
    if (variable) key.resize(last_length);
    keys.push_back(std::move(key));
    if (keys.size() >= kMaxKeysPerObject) return keys;
    // Next combination, the last criterion varying fastest.
    size_t i = segments;
    while (i > 0 && ++pick[i - 1] == elements[i - 1].size()) pick[--i] = 0;
    if (i == 0) return keys;
  }
}

std::vector<std::string> EntryPointKeysOf(const AttributeValue& value, int kind, int encoding,
                                          bool case_sensitive, bool foreign, const LargeValueReader& large) {
  const kvs_make_entry_fn maker = kvs_make_entry_function(kind);
  MakerInput input;
  if (maker == nullptr || !MakerInputOf(value, foreign, large, &input)) return {};
  const void* data = input.null ? nullptr : input.data.data();
  std::vector<std::string> keys;
  std::set<std::string> seen;
  char key[kMakerArea];
  void* cursor = nullptr;
  int counter = 0;
  for (size_t round = 0; round < kMaxKeysPerValue; ++round) {
    int length = 0;
    int empty = 0;
    if (maker(1, &counter, key, &length, &cursor, value.type, encoding, data,
              static_cast<int>(input.data.size()), input.list ? 1 : 0, &input.count, &empty) == 0) {
      break;
    }
    if ((length > 0 || empty != 0) && length >= 0 && length <= KVS_MAX_KEY_LENGTH) {
      std::string made(key, static_cast<size_t>(length));
      if (!case_sensitive) made = Lowered(std::move(made));
      if (seen.insert(made).second) keys.push_back(std::move(made));
    }
    if (counter == 0) break;
  }
  // The word makers own their cursor until they report the last word; the
  // plain maker's cursor points into the value.
  if (kind != 0) std::free(cursor);
  return keys;
}

std::vector<std::string> ValueKeys(const AttributeValue& value, bool foreign, const LargeValueReader& large) {
  std::vector<Element> elements;
  std::vector<std::string> keys;
  if (!DistinctElements(value, foreign, large, &elements)) return keys;
  for (Element& e : elements) {
    if (!e.null) keys.push_back(std::move(e.bytes));
  }
  return keys;
}

}  // namespace kvs
