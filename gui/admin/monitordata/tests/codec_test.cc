// Monitor requests and replies as bytes: the request layout, the reply checks (also on
// short and hostile replies), the converters and the row walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvbase/status.h"
#include "kvsmon/kvsmon.h"
#include "kvsmon_test_support.h"

namespace {

// The bytes are copied out with memcpy, so the offset needs no alignment. There is no bounds
// check: a caller must know that at + 4 lies within the vector.
int32_t WordAt(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

using kvsmontest::Column;

// The head starts as all zeros, so a short name is followed by NULs and the parameters left out
// are 0. strncpy writes no NUL when the name fills the field, so names must be shorter than it if
// they are to end in one.
kvsmon_entry_head Head(int32_t kind, const char* name = "", int32_t a = 0, int32_t b = 0, int32_t c = 0) {
  kvsmon_entry_head head{};
  head.kind = kind;
  std::strncpy(head.name, name, sizeof(head.name));
  head.parameters[0] = a;
  head.parameters[1] = b;
  head.parameters[2] = c;
  return head;
}

// The buffer starts as 0xEE bytes, so any padding the serializer forgets to write shows up as
// something other than zero. The length it reports must also agree with kvsmon_request_length, and
// the result is cut to that length so that size checks in the tests mean something.
std::vector<uint8_t> Serialize(const kvsmon_request& request) {
  std::vector<uint8_t> bytes(4096, 0xEE);
  size_t length = 0;
  EXPECT_EQ(kvsmon_serialize(&request, bytes.data(), bytes.size(), &length), 1u);
  EXPECT_EQ(length, kvsmon_request_length(&request));
  bytes.resize(length);
  return bytes;
}

// Builds a reply: entries of (index, values), each value padded to 8.
class Reply {
 public:
  // Index and count are written as given, with no check against the values that follow, which lets
  // a test build replies that contradict themselves. The two words make 8 bytes, so an entry begun
  // on an 8-byte boundary leaves the next value on one.
  Reply& Entry(int32_t index, int32_t count) {
    Put(&index, 4);
    Put(&count, 4);
    return *this;
  }
  // A value of 1 or 4 bytes takes 8 bytes in the reply and one of 12 takes 16.
  Reply& Value(const void* data, size_t size) {
    Put(data, size);
    Align();
    return *this;
  }
  Reply& Int(int32_t value) { return Value(&value, 4); }
  std::vector<uint8_t> bytes;

 private:
  // Rounding the whole length pads just the last value, since everything before it already ends on
  // a multiple of 8. With an entry head and a 1-byte value, 9 bytes become (9 + 7) & ~7 = 16.
  void Align() { bytes.resize((bytes.size() + 7) & ~size_t{7}, 0); }
  void Put(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
};

TEST(MonitorRequestTest, RecordListAndPathLayouts) {
  // One record entry with one 4-byte column: 48 bytes.
  kvsmon_column state = Column("KVS", 64, 4, KVSMON_INT32);
  // The expected 48 bytes are the entry count at 0, kind at 4 and column count at 8, then padding
  // to 16 and one column of 32 bytes.
  const kvsmon_column_set one{1, &state};
  const kvsmon_entry_head record = Head(KVSMON_KIND_RECORD);
  const kvsmon_entry record_entry{&record, &one};
  std::vector<uint8_t> bytes = Serialize({1, &record_entry});
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(WordAt(bytes, 0), 1);
  EXPECT_EQ(WordAt(bytes, 4), 1);
  EXPECT_EQ(WordAt(bytes, 8), 1);
  // The explicit length of 4 keeps the NUL in both strings, so the terminator is compared too.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[16]), 4), std::string("KVS\0", 4));
  // The name field runs from 16 to 36, and its unused tail must be zero although the buffer was
  // full of 0xEE.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 36), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(WordAt(bytes, 36), 64);
  EXPECT_EQ(WordAt(bytes, 40), 4);
  EXPECT_EQ(WordAt(bytes, 44), 0);

  // A list entry first: kind 4, name 8, parameters 28/32/36, column count 40, column 48.
  // Its first column has a path of two items (32 + 48 bytes); the next follows at once.
  const kvsmon_path_item path[2] = {{"RPC_TASK", 60}, {"GOM_TASK", 0}};
  kvsmon_column columns[2] = {Column("TRAN", 52, 4, KVSMON_INT32), Column("RPC_TASK", 28, 32, KVSMON_BYTES)};
  columns[0].path_length = 2;
  columns[0].path = path;
  const kvsmon_column_set two{2, columns};
  const kvsmon_entry_head list = Head(KVSMON_KIND_LIST, "SM", 0, 4, 256);
  const kvsmon_entry entries[2] = {{&list, &two}, {&record, &one}};
  bytes = Serialize({2, entries});
  EXPECT_EQ(WordAt(bytes, 4), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[8])), "SM");
  EXPECT_EQ(WordAt(bytes, 28), 0);
  EXPECT_EQ(WordAt(bytes, 32), 4);
  EXPECT_EQ(WordAt(bytes, 36), 256);
  EXPECT_EQ(WordAt(bytes, 40), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[48])), "TRAN");
  // A column is a 20-byte name, then position at 20, size at 24 and path length at 28. Path items
  // follow it, each with a 20-byte name and a number at 20, so the items begin at 80 and 104 and
  // the next column at 104 + 24 = 128.
  EXPECT_EQ(WordAt(bytes, 48 + 28), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[80])), "RPC_TASK");
  EXPECT_EQ(WordAt(bytes, 80 + 20), 60);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[104])), "GOM_TASK");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[128])), "RPC_TASK");
  EXPECT_EQ(WordAt(bytes, 128 + 20), 28);
  EXPECT_EQ(WordAt(bytes, 128 + 24), 32);
  // The record entry follows the list's last column: kind, count, then aligned column.
  EXPECT_EQ(WordAt(bytes, 160), 1);
  EXPECT_EQ(WordAt(bytes, 164), 1);
  // The record's column count ends at 168, already a multiple of 8, so here no padding comes
  // before its 32-byte column.
  EXPECT_EQ(bytes.size(), 168u + 32u);

  size_t length = 0;
  std::vector<uint8_t> small(100);
  const kvsmon_request both{2, entries};
  // The two entries need 200 bytes and the buffer has 100. The missing descriptor below must give
  // a different status from the buffer that is too small.
  EXPECT_EQ(kvsmon_serialize(&both, small.data(), small.size(), &length), STS_KVSMON_INSUFDESCRIPTSZ);
  EXPECT_EQ(kvsmon_serialize(nullptr, small.data(), small.size(), &length), STS_KVSMON_INVDESCRIPTOR);
}

// What the callbacks received, for the converter table.
struct Seen {
  int calls = 0;
  kvsmon_passed last{};
  std::string text;
};
// The callback is a plain function without a context argument, so what it received has to go into
// a global. Each check must assign a fresh Seen before it decodes, or the calls add up across
// cases.
Seen seen;
void Record(kvsmon_value*, const kvsmon_passed* value) {
  ++seen.calls;
  seen.last = *value;
  if (value->text != nullptr) seen.text = value->text;
}

// Each type is decoded twice from the same reply: once through the callback, which shows the
// converted value, and once straight into the holder, which shows the raw bytes.
TEST(MonitorReplyTest, ConvertersByValueType) {
  struct Case {
    int32_t type;
    int32_t size;
    std::vector<uint8_t> value;
    int32_t as_int;
    double as_double;
    int64_t as_long;
  };
  const float one_and_half = 1.5f;
  std::vector<uint8_t> float_bytes(4);
  std::memcpy(float_bytes.data(), &one_and_half, 4);
  // Each case fills one of the three results and expects 0 in the others, so a value passed in the
  // wrong field is noticed. The same byte 0xFF must give -1 as signed and 255 as unsigned. Bytes
  // are in little-endian order: 0x70, 0x11 is 0x1170, and a 2 in the fifth byte adds 2 * 2^32. The
  // float 1.5 is exact in binary, so comparing with EXPECT_EQ works.
  const Case cases[] = {
      {KVSMON_INT8, 1, {0xFF}, -1, 0, 0},
      {KVSMON_UINT8, 1, {0xFF}, 255, 0, 0},
      {KVSMON_INT16, 2, {0xFE, 0xFF}, -2, 0, 0},
      {KVSMON_UINT16, 2, {0x70, 0x11}, 0x1170, 0, 0},
      {KVSMON_INT32, 4, {0xFF, 0xFF, 0xFF, 0xFF}, -1, 0, 0},
      {KVSMON_FLOAT, 4, float_bytes, 0, 1.5, 0},
      {KVSMON_UINT64, 8, {1, 0, 0, 0, 2, 0, 0, 0}, 0, 0, 0x200000001LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    kvsmon_value holder{};
    const kvsmon_column column = Column("X", 0, c.size, c.type, &holder, &Record);
    const kvsmon_column_set set{1, &column};
    const kvsmon_entry_head head = Head(KVSMON_KIND_RECORD);
    const kvsmon_entry entry{&head, &set};
    const kvsmon_request request{1, &entry};
    Reply reply;
    reply.Entry(0, 1).Value(c.value.data(), c.value.size());
    seen = Seen{};
    ASSERT_EQ(kvsmon_decode(&request, reply.bytes.data(), reply.bytes.size()), 1u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.last.i, c.as_int);
    EXPECT_EQ(seen.last.d, c.as_double);
    EXPECT_EQ(seen.last.l, c.as_long);
    // Without a callback the value's bytes are stored.
    const kvsmon_column stored = Column("X", 0, c.size, c.type, &holder);
    const kvsmon_column_set stored_set{1, &stored};
    const kvsmon_entry stored_entry{&head, &stored_set};
    const kvsmon_request stored_request{1, &stored_entry};
    // The holder is cleared so that nothing left by the decode with the callback can pass for the
    // stored bytes.
    std::memset(&holder.v, 0, sizeof(holder.v));
    ASSERT_EQ(kvsmon_decode(&stored_request, reply.bytes.data(), reply.bytes.size()), 1u);
    EXPECT_EQ(std::memcmp(&holder.v, c.value.data(), c.value.size()), 0);
  }

  // Type 0 touches neither holder nor callback; a 12-byte string without its NUL is
  // ended within its field and takes 16 bytes.
  kvsmon_value skipped{};
  // The 77 is a marker: it would change if the skipped column's 5 were stored.
  skipped.v.i32 = 77;
  kvsmon_value text{};
  const kvsmon_column columns[2] = {Column("A", 0, 4, KVSMON_SKIP, &skipped, &Record),
                                    Column("B", 0, 12, KVSMON_BYTES, &text)};
  const kvsmon_column_set set{2, columns};
  Reply reply;
  reply.Entry(0, 2).Int(5).Value("abcdefghijkl", 12);
  seen = Seen{};
  size_t row_length = 0;
  // A row starts after the entry's index and count, hence the 8. The skipped column still takes
  // its 8 bytes in the row, otherwise the string after it would be read from the wrong place.
  kvsmon_convert_row(&set, reply.bytes.data() + 8, &row_length);
  EXPECT_EQ(row_length, 8u + 16u);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(skipped.v.i32, 77);
  EXPECT_STREQ(text.v.bytes, "abcdefghijkl");
}

TEST(MonitorReplyTest, EntryChecksAndRows) {
  kvsmon_value a{}, b{};
  const kvsmon_column record_columns[2] = {Column("R", 0, 4, KVSMON_INT32, &a), Column("R", 4, 1, KVSMON_UINT8, &b)};
  const kvsmon_column_set record_set{2, record_columns};
  const kvsmon_column list_columns[3] = {Column("L", 0, 4, KVSMON_INT32), Column("L", 4, 4, KVSMON_INT32),
                                         Column("L", 8, 4, KVSMON_INT32)};
  const kvsmon_column_set list_set{3, list_columns};
  const kvsmon_entry_head record = Head(KVSMON_KIND_RECORD);
  const kvsmon_entry_head list = Head(KVSMON_KIND_LIST3, "TM", 8, 0, 0);
  const kvsmon_entry entries[2] = {{&record, &record_set}, {&list, &list_set}};
  const kvsmon_request request{2, entries};

  Reply good;
  // The count in an entry is a number of values, not rows: 6 values over 3 columns make 2 rows.
  // The record entry takes 8 + 8 + 8 = 24 bytes, so the list entry starts at 24 and its first row
  // at 32.
  good.Entry(0, 2).Int(42).Value("\x07", 1).Entry(1, 6);
  for (int i = 1; i <= 6; ++i) good.Int(i * 10);
  ASSERT_EQ(kvsmon_decode(&request, good.bytes.data(), good.bytes.size()), 1u);
  EXPECT_EQ(a.v.i32, 42);
  EXPECT_EQ(b.v.u8, 7);
  int32_t rows = 0;
  const void* first = nullptr;
  ASSERT_EQ(kvsmon_reply_rows(&request, good.bytes.data(), good.bytes.size(), 1, &rows, &first), 1u);
  EXPECT_EQ(rows, 2);
  // Walk the rows into holders.
  kvsmon_value cells[3] = {};
  // The columns in the request have no holders, so the walk uses copies that do.
  kvsmon_column walk[3] = {list_columns[0], list_columns[1], list_columns[2]};
  for (int i = 0; i < 3; ++i) walk[i].holder = &cells[i];
  const kvsmon_column_set walk_set{3, walk};
  size_t row_length = 0;
  kvsmon_convert_row(&walk_set, first, &row_length);
  // The first call set row_length to 3 * 8 = 24, which is where the second row starts. The same
  // holders are filled again, so the checks below see the second row: 40, 50, 60.
  kvsmon_convert_row(&walk_set, static_cast<const uint8_t*>(first) + row_length, &row_length);
  EXPECT_EQ(cells[0].v.i32, 40);
  EXPECT_EQ(cells[2].v.i32, 60);

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
    KvStatus expected;
  };
  auto with = [&](auto build) {
    Reply r;
    build(r);
    return r.bytes;
  };
  // The row counts are picked so that one check at a time decides. 4 is no multiple of 3 columns,
  // while -3 is one and has to be refused for its sign. 0x7FFFFFF8 is also a multiple of 3, so it
  // reaches the size check, where 8 bytes a value no longer fits in 32 bits.
  const Bad bad[] = {
      {"first entry carries index 1", with([](Reply& r) { r.Entry(1, 2).Int(1).Int(2); }), STS_KVSMON_INVCOLLECTION},
      {"record with one value too many", with([](Reply& r) { r.Entry(0, 3).Int(1).Int(2).Int(3); }),
       STS_KVSMON_INVDATALIST},
      {"list count not a multiple", with([](Reply& r) { r.Entry(0, 2).Int(1).Int(2).Entry(1, 4); }),
       STS_KVSMON_INVDATALIST},
      {"negative list count", with([](Reply& r) { r.Entry(0, 2).Int(1).Int(2).Entry(1, -3); }),
       STS_KVSMON_INVDATALIST},
      {"short reply", std::vector<uint8_t>(good.bytes.begin(), good.bytes.end() - 8), STS_KVSMON_INVCOLLECTSZ},
      {"huge row count", with([](Reply& r) { r.Entry(0, 2).Int(1).Int(2).Entry(1, 0x7FFFFFF8); }),
       STS_KVSMON_INVCOLLECTSZ},
      {"empty reply", {}, STS_KVSMON_INVCOLLECTSZ},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kvsmon_decode(&request, c.bytes.data(), c.bytes.size()), c.expected);
    // For the same replies, kvsmon_reply_rows gives one status whatever the reason, while
    // kvsmon_decode tells the reasons apart. Entry 1 cannot be reached either when entry 0 is the
    // bad one.
    EXPECT_EQ(kvsmon_reply_rows(&request, c.bytes.data(), c.bytes.size(), 1, &rows, &first),
              STS_KVSMON_INVCOLLECTION);
  }

  // A kind outside 1 to 3 in the descriptor.
  const kvsmon_entry_head odd = Head(4, "X");
  const kvsmon_entry odd_entry{&odd, &record_set};
  const kvsmon_request odd_request{1, &odd_entry};
  // The good reply's first entry suits this record set, so the kind alone makes the decode fail.
  EXPECT_EQ(kvsmon_decode(&odd_request, good.bytes.data(), good.bytes.size()), STS_KVSMON_INVCOLLECTION);
  // A list without rows.
  Reply none;
  none.Entry(0, 2).Int(1).Int(2).Entry(1, 0);
  // Zero values is a valid count and succeeds with no rows, unlike the negative count above.
  ASSERT_EQ(kvsmon_reply_rows(&request, none.bytes.data(), none.bytes.size(), 1, &rows, &first), 1u);
  EXPECT_EQ(rows, 0);
}

}  // namespace
