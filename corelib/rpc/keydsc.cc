// Index key descriptors: check, construction, ordering, byte-order conversion
// and the segment accessors of index entries.
#include "kvrpc/keydsc.h"

#include <cstdarg>
#include <cstring>

#include "keydsc_internal.h"

namespace {

// Builds, checks, orders and byte-swaps index keys made of typed segments, and copies segment
// values in and out of index entries. Both descriptor constructors end in kvs_index_check_dsc,
// whose rules on offsets and lengths marshalling, setting and checked reading depend on. The
// comparisons walk two bare keys segment by segment through CompareSegment. Byte reversal goes
// through SwapValue and SwapHeader; since the header says where values lie, it is swapped last
// when marshalling and first when unmarshalling. Nothing is kept between calls: results go to the
// caller's buffers, and a status of 1 means success.
constexpr int kDscSize = KVS_KEY_DSC_SIZE;
// Enough for segment selectors 1 to 4 plus the descriptor and the count, 4 + 2 = 6. A repeated
// selector takes up a place of its own.
constexpr int kMaxSelectorTriples = 6;

// Fixed size of each key type; 0 for strings, whose segment decides.
constexpr int kKeyTypeSize[13] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0, 8};

// The operand is promoted to int before the shift: 0x1234 gives 0x123400 | 0x12 = 0x123412, and
// the cast cuts that to 0x3412.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

void ReverseBytes(uint8_t* p, int n) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    uint8_t t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

template <typename T>
T Load(const uint8_t* p) {
  // Segments are packed without padding, so a value may sit at an odd address. Copying avoids the
  // misaligned access that a pointer cast would make.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
int Cmp(T a, T b) {
  // Two comparisons instead of a subtraction, which would overflow for pairs such as INT32_MIN and
  // INT32_MAX.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Reverses one segment value of `size` bytes in place according to its type.
KvStatus SwapValue(int type, uint8_t* p, int size) {
  switch (type) {
    case KVS_KEY_UINT8:
    case KVS_KEY_INT8:
    case KVS_KEY_STRING:
      return 1;
    case KVS_KEY_FLOAT:
      // SwapKeyValues does not check its descriptor, so the size may be less than the type needs.
      // Such a value is left as it is and still reported as success.
      if (size >= 4) ReverseBytes(p, 4);
      return 1;
    case KVS_KEY_DOUBLE:
      if (size >= 8) ReverseBytes(p, 8);
      return 1;
    case KVS_KEY_TIME:
      if (size >= 8) {
        // A time is two 32-bit words. Each is reversed on its own, because reversing all 8 bytes
        // would also exchange the words.
        ReverseBytes(p, 4);
        ReverseBytes(p + 4, 4);
      }
      return 1;
    default:
      // What gets past this test is an integer type wider than one byte, reversed over its whole
      // size. Type 0 and types above 12 are refused before a byte is touched.
      if (type < 1 || type > 12) return STS_KVS_INVKEYTYPE;
      ReverseBytes(p, size);
      return 1;
  }
}

// Reverses the 16-bit header fields (entry length, key length, each used
// segment's size and offset). `count` is the number of segments to treat.
void SwapHeader(kvs_key_dsc* d, int count) {
  // The segment count is a single byte and has no byte order, so callers can read it before or
  // after this call.
  d->entry_length = Swap16(d->entry_length);
  d->key_length = Swap16(d->key_length);
  for (int i = 0; i < count && i < KVS_MAX_KEY_SEGMENTS; ++i) {
    d->seg[i].size = Swap16(d->seg[i].size);
    d->seg[i].offset = Swap16(d->seg[i].offset);
  }
}

}  // namespace

namespace kvrpc {

// CompareKeys negates the result for descending segments and compares results of different
// segments with each other, so exactly -1, 0 or 1 must come back, not just a sign. Numbers must
// already be in host byte order. An unknown type counts as equal.
int CompareSegment(int type, const uint8_t* a, const uint8_t* b, int size) {
  switch (type) {
    case KVS_KEY_UINT8:
      return Cmp(a[0], b[0]);
    case KVS_KEY_INT8:
      return Cmp(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
    case KVS_KEY_UINT16:
      return Cmp(Load<uint16_t>(a), Load<uint16_t>(b));
    case KVS_KEY_INT16:
      return Cmp(Load<int16_t>(a), Load<int16_t>(b));
    case KVS_KEY_UINT32:
      return Cmp(Load<uint32_t>(a), Load<uint32_t>(b));
    case KVS_KEY_INT32:
      return Cmp(Load<int32_t>(a), Load<int32_t>(b));
    case KVS_KEY_UINT64:
      return Cmp(Load<uint64_t>(a), Load<uint64_t>(b));
    case KVS_KEY_INT64:
      return Cmp(Load<int64_t>(a), Load<int64_t>(b));
    case KVS_KEY_FLOAT:
      return Cmp(Load<float>(a), Load<float>(b));
    case KVS_KEY_DOUBLE:
      return Cmp(Load<double>(a), Load<double>(b));
    case KVS_KEY_STRING: {
      // Strings are ordered by unsigned byte value, so 0xE9 sorts after 'z'. Zero padding takes
      // part like other bytes.
      int r = std::memcmp(a, b, static_cast<size_t>(size));
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case KVS_KEY_TIME: {
      // The first word decides and the second only breaks ties; both are compared unsigned.
      int r = Cmp(Load<uint32_t>(a), Load<uint32_t>(b));
      return r != 0 ? r : Cmp(Load<uint32_t>(a + 4), Load<uint32_t>(b + 4));
    }
    default:
      return 0;
  }
}

KvStatus SwapKeyValues(const kvs_key_dsc* dsc, uint8_t* key, int length) {
  // A bare key has no header, so positions are summed from the segment sizes rather than taken
  // from the stored offsets. With a 4-byte integer and a 10-byte string, a 6-byte key gets bytes 0
  // to 3 reversed, then the walk stops at the cut string and returns 1.
  int pos = 0;
  int count = dsc->count <= KVS_MAX_KEY_SEGMENTS ? dsc->count : KVS_MAX_KEY_SEGMENTS;
  for (int i = 0; i < count && pos < length; ++i) {
    int size = dsc->seg[i].size;
    if (pos + size > length) break;  // a cut segment cannot be reversed safely
    KvStatus st = SwapValue(dsc->seg[i].type, key + pos, size);
    if (st != 1) return st;
    pos += size;
  }
  return 1;
}

}  // namespace kvrpc

namespace {

// Shared walk of kvs_index_key_compare and kvs_index_key_compare_all.
int CompareKeys(const kvs_key_dsc* dsc, const void* key1, int length1, const void* key2, int length2,
                bool all) {
  if (dsc == nullptr || key1 == nullptr || key2 == nullptr) return 0;
  const auto* a = static_cast<const uint8_t*>(key1);
  const auto* b = static_cast<const uint8_t*>(key2);
  // Only the length both keys share is compared, so a key that is a prefix of the other compares
  // equal. This lets a partial key match full ones.
  int left = length1 < length2 ? length1 : length2;
  int count = dsc->count <= KVS_MAX_KEY_SEGMENTS ? dsc->count : KVS_MAX_KEY_SEGMENTS;
  int answer = 0;
  for (int i = 0; i < count && left > 0; ++i) {
    const kvs_key_segment& s = dsc->seg[i];
    int size = s.size;
    int r;
    if (s.type == KVS_KEY_STRING) {
      // A cut string is compared as far as it goes: with a 10-byte segment and 3 bytes left, only
      // those 3 count. Taking off the full size afterwards makes `left` negative, which ends the
      // loop.
      int n = size < left ? size : left;
      r = kvrpc::CompareSegment(s.type, a, b, n);
    } else {
      if (size > left) break;  // a partial fixed-size value has no order
      r = kvrpc::CompareSegment(s.type, a, b, size);
    }
    if (!s.ascending) r = -r;
    if (r != 0) {
      // The plain comparison stops at the first differing segment. The "all" form goes on and
      // returns 2 when segments disagree in direction: for ascending integers, (1,5) against (2,3)
      // gives -1 in the plain form, but -1 then 1, hence 2, here. Equal segments do not affect the
      // answer.
      if (!all) return r;
      if (answer == 0) {
        answer = r;
      } else if (answer != r) {
        return 2;
      }
    }
    a += size;
    b += size;
    left -= size;
  }
  return answer;
}

// The first pass of set_segments: descriptor and count selectors.
KvStatus ApplyHeaderTriple(kvs_index_entry* entry, int sel, const void* value, int length, int* count_set) {
  if (sel == KVS_SEL_DESCRIPTOR) {
    if (length != kDscSize) return STS_KVS_INVKEYLEN;
    kvs_key_dsc d;
    std::memcpy(&d, value, sizeof d);
    // The check runs on a local copy, so a refused descriptor leaves the one in the entry
    // unchanged.
    if (kvs_index_check_dsc(&d) != 1) return STS_KVS_INVKEYDSC;
    // All segments the descriptor has room for become active again. A count triple therefore has
    // to follow the descriptor triple; placed before it, its count is overwritten here.
    d.count = d.max;
    entry->dsc = d;
    return 1;
  }
  if (sel == KVS_SEL_COUNT) {
    int n;
    if (length == 1) {
      n = *static_cast<const uint8_t*>(value);
    } else if (length == 2) {
      n = Load<uint16_t>(static_cast<const uint8_t*>(value));
    } else if (length == 4) {
      n = Load<int32_t>(static_cast<const uint8_t*>(value));
    } else {
      return STS_KVS_INVKEYLEN;
    }
    // The limit is the `max` of the descriptor now in the entry, which may be one that an earlier
    // triple of the same call has just stored.
    if (n < 1 || n > entry->dsc.max) return STS_KVS_INVNUMSEG;
    entry->dsc.count = static_cast<uint8_t>(n);
    *count_set = 1;
  }
  return 1;
}

bool ValidSelector(int sel) {
  return (sel >= 1 && sel <= 4) || sel == KVS_SEL_DESCRIPTOR || sel == KVS_SEL_COUNT;
}

// Outputs are filled in the order given, so after an error the earlier ones have already been
// written. With `checked` false, the descriptor is not validated and `rooms` is not compared for
// segment values, so the caller must provide the full segment size.
KvStatus GetSegments(const kvs_index_entry* entry, int count, const int* selectors, void* const* outputs,
                     const int* rooms, bool checked) {
  if (entry == nullptr) return STS_KVS_NULLPTR;
  if (checked && kvs_index_check_dsc(&entry->dsc) != 1) return STS_KVS_INVIDXKEY;
  const auto* bytes = reinterpret_cast<const uint8_t*>(entry);
  for (int i = 0; i < count; ++i) {
    int sel = selectors[i];
    void* out = outputs[i];
    int room = rooms[i];
    if (!ValidSelector(sel)) return STS_KVS_INVSEGNUM;
    if (out == nullptr) return STS_KVS_NULLPTR;
    if (sel == KVS_SEL_DESCRIPTOR) {
      if (room < kDscSize) return STS_KVS_INVKEYLEN;
      std::memcpy(out, &entry->dsc, kDscSize);
    } else if (sel == KVS_SEL_COUNT) {
      if (room == 1) {
        *static_cast<uint8_t*>(out) = entry->dsc.count;
      } else if (room == 2) {
        uint16_t v = entry->dsc.count;
        std::memcpy(out, &v, 2);
      } else if (room == 4) {
        int32_t v = entry->dsc.count;
        std::memcpy(out, &v, 4);
      } else {
        return STS_KVS_INVKEYLEN;
      }
    } else {
      if (sel > entry->dsc.count) return STS_KVS_INVSEGNUM;
      const kvs_key_segment& s = entry->dsc.seg[sel - 1];
      if (checked) {
        // A string may go into a larger buffer, but a fixed-size value needs exactly its own size,
        // which catches a caller that reads it as the wrong type.
        if (s.type == KVS_KEY_STRING ? room < s.size : room != s.size) return STS_KVS_INVKEYLEN;
      }
      // Even unchecked, never read past the entry.
      if (s.offset + s.size > static_cast<int>(sizeof(kvs_index_entry))) return STS_KVS_INVIDXKEY;
      // The whole segment is copied, so a short string arrives with its zero padding and without a
      // separate length.
      std::memcpy(out, bytes + s.offset, s.size);
    }
  }
  return 1;
}

// Reads selector, pointer and length until KVS_SEL_END, which the caller must pass as the last
// argument. A seventh triple gives -1 before its pointer is read or the arrays overflow. The
// caller may only call va_end on `ap` afterwards.
int CollectTriples(va_list ap, int* selectors, void** pointers, int* lengths) {
  int n = 0;
  for (;;) {
    int sel = va_arg(ap, int);
    if (sel == KVS_SEL_END) break;
    if (n == kMaxSelectorTriples) return -1;
    selectors[n] = sel;
    pointers[n] = va_arg(ap, void*);
    lengths[n] = va_arg(ap, int);
    ++n;
  }
  return n;
}

}  // namespace

KV_BEGIN_C

KvStatus kvs_index_check_dsc(const kvs_key_dsc* dsc) {
  if (dsc == nullptr) return STS_KVS_NULLPTR;
  // Bounding `count` by `max`, and `max` by the array size, comes first because the loop below
  // indexes seg[] up to `count`.
  if (dsc->max < 1 || dsc->max > KVS_MAX_KEY_SEGMENTS || dsc->count == 0 || dsc->count > dsc->max)
    return STS_KVS_INVNUMSEG;
  int sum = 0;
  for (int i = 0; i < dsc->count; ++i) {
    const kvs_key_segment& s = dsc->seg[i];
    if (s.type < 1 || s.type > 12) return STS_KVS_INVKEYTYPE;
    if (s.size == 0 || s.size > KVS_MAX_KEY_LENGTH) return STS_KVS_INVKEYLEN;
    if (s.type != KVS_KEY_STRING && s.size != kKeyTypeSize[s.type]) return STS_KVS_INVKEYLEN;
    // Segments must follow the header without gaps. For a 4-byte integer and a 10-byte string the
    // offsets are kDscSize and kDscSize + 4, and key_length must be 14.
    if (s.offset != kDscSize + sum) return STS_KVS_INVKEYDSC;
    sum += s.size;
  }
  if (sum > KVS_MAX_KEY_LENGTH) return STS_KVS_KEYTOOLONG;
  if (sum != dsc->key_length) return STS_KVS_INVKEYDSC;
  // The entry may be longer than header and key together, which leaves room for the padding byte
  // of kvs_index_key_dsc_init_v and for keys using fewer than `max` segments.
  if (dsc->entry_length < kDscSize + sum || dsc->entry_length > KVS_MAX_ENTRY_LENGTH)
    return STS_KVS_INVKEYDSC;
  return 1;
}

KvStatus kvs_index_key_dsc_init_v(kvs_key_dsc* out, int count, const int* types, const int* orderings,
                                  const int* sizes, const int* ascending) {
  if (out == nullptr) return STS_KVS_NULLPTR;
  if (count < 1 || count > KVS_MAX_KEY_SEGMENTS) return STS_KVS_INVNUMSEG;
  if (types == nullptr || sizes == nullptr || ascending == nullptr) return STS_KVS_NULLPTR;
  std::memset(out, 0, sizeof *out);
  out->count = out->max = static_cast<uint8_t>(count);
  int total = 0;
  for (int i = 0; i < count; ++i) {
    int size = sizes[i];
    // A size of -1 asks for the longest string; for other types it is turned into 0 and refused.
    if (types[i] == KVS_KEY_STRING && size == -1) size = KVS_MAX_KEY_LENGTH;
    if (size < 0 || size > 0xFFFF) size = 0;  // fails the check below
    kvs_key_segment& s = out->seg[i];
    s.offset = static_cast<uint16_t>(kDscSize + total);
    s.type = static_cast<uint8_t>(types[i]);
    s.size = static_cast<uint16_t>(size);
    s.ascending = static_cast<uint8_t>(ascending[i]);
    s.ordering = static_cast<uint8_t>(orderings != nullptr ? orderings[i] : 0);
    total += size;
    // Keeps kDscSize + total within 16 bits, so that the next offset cannot wrap round to a small
    // number that looks plausible.
    if (total > 0xFFFF - kDscSize) total = 0xFFFF - kDscSize;
  }
  int entry = kDscSize + total;
  // An even length keeps entries that are laid end to end on even offsets.
  if (entry & 1) ++entry;
  out->key_length = static_cast<uint16_t>(total);
  out->entry_length = static_cast<uint16_t>(entry);
  // `out` is already filled in at this point, so after an error it holds the refused descriptor.
  return kvs_index_check_dsc(out);
}

KvStatus kvs_index_key_dsc_init(kvs_key_dsc* out, int count, ...) {
  if (out == nullptr) return STS_KVS_NULLPTR;
  // Checked before the arguments are read, since `count` decides how many are taken from the list
  // and stored in the arrays.
  if (count < 1 || count > KVS_MAX_KEY_SEGMENTS) return STS_KVS_INVNUMSEG;
  int types[KVS_MAX_KEY_SEGMENTS], sizes[KVS_MAX_KEY_SEGMENTS], asc[KVS_MAX_KEY_SEGMENTS];
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) {
    types[i] = va_arg(ap, int);
    sizes[i] = va_arg(ap, int);
    asc[i] = va_arg(ap, int);
  }
  va_end(ap);
  return kvs_index_key_dsc_init_v(out, count, types, nullptr, sizes, asc);
}

void kvs_index_key_dsc_swap(const kvs_key_dsc* dsc, kvs_key_dsc* out) {
  if (dsc == nullptr || out == nullptr) return;
  int count = dsc->count;
  // Working on a copy allows `dsc` and `out` to be the same descriptor.
  kvs_key_dsc copy = *dsc;
  SwapHeader(&copy, count);
  *out = copy;
}

KvStatus kvs_index_key_swap(const kvs_key_dsc* dsc, const void* key, int length, void* out) {
  if (dsc == nullptr || key == nullptr || out == nullptr) return STS_KVS_NULLPTR;
  if (length <= 0) return 1;
  if (length > KVS_MAX_KEY_LENGTH) return STS_KVS_INVKEYLEN;
  // The reversal happens in a scratch buffer, so `out` stays unchanged on an error and may be the
  // same memory as `key`.
  uint8_t tmp[KVS_MAX_KEY_LENGTH];
  std::memcpy(tmp, key, static_cast<size_t>(length));
  KvStatus st = kvrpc::SwapKeyValues(dsc, tmp, length);
  if (st != 1) return st;
  std::memcpy(out, tmp, static_cast<size_t>(length));
  return 1;
}

int kvs_index_key_compare(const kvs_key_dsc* dsc, const void* key1, int length1, const void* key2,
                          int length2) {
  return CompareKeys(dsc, key1, length1, key2, length2, false);
}

int kvs_index_key_compare_all(const kvs_key_dsc* dsc, const void* key1, int length1, const void* key2,
                              int length2) {
  return CompareKeys(dsc, key1, length1, key2, length2, true);
}

KvStatus kvs_index_key_set_segments_v(kvs_index_entry* entry, int count, const int* selectors,
                                      const void* const* values, const int* lengths) {
  if (entry == nullptr) return STS_KVS_NULLPTR;
  if (count < 0 || count > kMaxSelectorTriples) return STS_KVS_INVSEGNUM;
  for (int i = 0; i < count; ++i) {
    if (!ValidSelector(selectors[i])) return STS_KVS_INVSEGNUM;
    if (values[i] == nullptr) return STS_KVS_NULLPTR;
    // Lengths of segment values are bounded here, before the entry is changed; whether they fit
    // their segment is known only in the second pass.
    if (selectors[i] <= 4 && (lengths[i] <= 0 || lengths[i] > KVS_MAX_KEY_LENGTH)) return STS_KVS_INVKEYLEN;
  }
  int count_set = 0;
  for (int i = 0; i < count; ++i) {
    KvStatus st = ApplyHeaderTriple(entry, selectors[i], values[i], lengths[i], &count_set);
    if (st != 1) return st;
  }
  if (count_set) {
    int sum = 0;
    // The key now ends after the active segments, so its length is summed again: sizes 4, 10 and 2
    // with a count of 2 give 14. Without this the check below would find a mismatch.
    for (int i = 0; i < entry->dsc.count; ++i) sum += entry->dsc.seg[i].size;
    entry->dsc.key_length = static_cast<uint16_t>(sum);
  }
  if (kvs_index_check_dsc(&entry->dsc) != 1) return STS_KVS_INVIDXKEY;
  auto* bytes = reinterpret_cast<uint8_t*>(entry);
  // Values wait for this second pass because their offsets and sizes depend on the final
  // descriptor. A value triple may thus stand before the descriptor triple. An error here leaves
  // the header changes and earlier values in place.
  for (int i = 0; i < count; ++i) {
    int sel = selectors[i];
    if (sel > 4) continue;
    if (sel > entry->dsc.count) return STS_KVS_INVSEGNUM;
    const kvs_key_segment& s = entry->dsc.seg[sel - 1];
    int len = lengths[i];
    if (s.type == KVS_KEY_STRING ? len > s.size : len != s.size) return STS_KVS_INVKEYLEN;
    std::memcpy(bytes + s.offset, values[i], static_cast<size_t>(len));
    // Only a string can be shorter than its segment. Clearing the rest removes bytes of a previous
    // value, which would otherwise take part in comparisons.
    if (len < s.size) std::memset(bytes + s.offset + len, 0, static_cast<size_t>(s.size - len));
  }
  return 1;
}

KvStatus kvs_index_key_set_segments(kvs_index_entry* entry, ...) {
  int sel[kMaxSelectorTriples];
  void* val[kMaxSelectorTriples];
  int len[kMaxSelectorTriples];
  va_list ap;
  va_start(ap, entry);
  int n = CollectTriples(ap, sel, val, len);
  va_end(ap);
  if (n < 0) return STS_KVS_INVSEGNUM;
  return kvs_index_key_set_segments_v(entry, n, sel, val, len);
}

KvStatus kvs_index_key_get_segments_v(const kvs_index_entry* entry, int count, const int* selectors,
                                      void* const* outputs, const int* rooms) {
  return GetSegments(entry, count, selectors, outputs, rooms, true);
}

KvStatus kvs_index_key_get_segments_ex_v(const kvs_index_entry* entry, int count, const int* selectors,
                                         void* const* outputs, const int* rooms) {
  return GetSegments(entry, count, selectors, outputs, rooms, false);
}

KvStatus kvs_index_key_get_segments(const kvs_index_entry* entry, ...) {
  int sel[kMaxSelectorTriples];
  void* out[kMaxSelectorTriples];
  int room[kMaxSelectorTriples];
  va_list ap;
  va_start(ap, entry);
  int n = CollectTriples(ap, sel, out, room);
  va_end(ap);
  if (n < 0) return STS_KVS_INVSEGNUM;
  return kvs_index_key_get_segments_v(entry, n, sel, out, room);
}

KvStatus kvs_index_key_marshall(const kvs_index_entry* entry, kvs_index_entry* out, int flag) {
  if (entry == nullptr) return 1;
  if (kvs_index_check_dsc(&entry->dsc) != 1) return STS_KVS_INVIDXKEY;
  // Without the flag this is only a validity check, and `out` is neither needed nor written.
  if (!flag) return 1;
  if (out == nullptr) return STS_KVS_NULLPTR;
  kvs_index_entry copy;
  std::memcpy(&copy, entry, entry->dsc.entry_length);
  auto* bytes = reinterpret_cast<uint8_t*>(&copy);
  for (int i = 0; i < copy.dsc.count; ++i) {
    KvStatus st = SwapValue(copy.dsc.seg[i].type, bytes + copy.dsc.seg[i].offset, copy.dsc.seg[i].size);
    if (st != 1) return st;
  }
  // Must come after the loop, which reads offsets and sizes in host order.
  SwapHeader(&copy.dsc, copy.dsc.count);
  // The length is taken from the source entry because the copy's own length field is byte-swapped
  // by now.
  std::memcpy(out, &copy, entry->dsc.entry_length);
  return 1;
}

KvStatus kvs_index_key_unmarshall(void* entries, int count, int flag, int server_big_endian) {
  (void)server_big_endian;
  // `flag` alone decides whether bytes are reversed. The room passed on is the most that `count`
  // entries can take up; the walk itself advances by each entry's stored length.
  if (count <= 0) return 1;
  if (entries == nullptr) return STS_KVS_NULLPTR;
  return kvrpc::UnmarshallEntries(static_cast<uint8_t*>(entries),
                                  static_cast<size_t>(count) * KVS_MAX_ENTRY_LENGTH, count, flag);
}

KV_END_C

namespace kvrpc {

// Entries are converted in place one after another, so after an error the earlier ones stay
// converted. Without the flag the walk only checks that the lengths fit.
KvStatus UnmarshallEntries(uint8_t* p, size_t room, int count, int flag) {
  size_t pos = 0;
  for (int n = 0; n < count; ++n) {
    if (room - pos < static_cast<size_t>(kDscSize)) return STS_KVS_INVIDXKEY;
    uint8_t* e = p + pos;
    uint16_t len = Load<uint16_t>(e + 2);
    if (flag) len = Swap16(len);
    // Refusing a length below the header size guarantees progress, and refusing one above the
    // remaining room keeps `room - pos` from wrapping below zero in the next round.
    if (len < kDscSize || len >= KVS_MAX_ENTRY_LENGTH + 1 || len > room - pos) return STS_KVS_INVIDXKEY;
    if (flag) {
      kvs_key_dsc d;
      std::memcpy(&d, e, kDscSize);
      int segs = d.count <= KVS_MAX_KEY_SEGMENTS ? d.count : KVS_MAX_KEY_SEGMENTS;
      // The header is put into host order in a local copy first, since the loop needs its offsets
      // and sizes. It is stored only after all values of the entry are converted.
      SwapHeader(&d, segs);
      for (int i = 0; i < segs; ++i) {
        const kvs_key_segment& s = d.seg[i];
        if (s.offset + s.size > len) return STS_KVS_INVIDXKEY;
        KvStatus st = SwapValue(s.type, e + s.offset, s.size);
        if (st != 1) return st;
      }
      std::memcpy(e, &d, kDscSize);
      if (d.entry_length != len) return STS_KVS_INVIDXKEY;
    }
    pos += len;
  }
  return 1;
}

}  // namespace kvrpc
