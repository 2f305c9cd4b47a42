// Index keys agree with the values they index: values of every key type stored through
// SQL, then found by typed, packed and streamed index lookups and by SQL with and without
// an index, with equal results; a key value its type refuses is refused by the lookup as
// the value is refused when stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvbase/numerictext.h"
#include "live_api_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace index_keys_live_test {

using kvtest::FailsWith;
using Keys = std::vector<int64_t>;

// One stored value: the SQL literal inserted, the literal of the value as stored (when
// the column rounds it; else the same) and the value as a caller writes a key for it.
struct Cell {
  const char* inserted;
  const char* stored;  // null: as inserted
  const char* key;
};

// Kx has an index on each of its columns but k, Kp none; both hold the same six rows,
// k = 1 to 6.
struct Column {
  const char* name;
  const char* sql_type;
  KvType type;
  bool ordered;  // compared by <, <=, >, >= too
  Cell rows[6];
};
const Column kColumns[] = {
    {"n", "NUMERIC(18,4)", KV_NUMERIC, true,
     {{"1.23456", "1.2346", "1.2346"},
      {"1.2345", nullptr, "1.2345"},
      {"-1.23455", "-1.2346", "-1.2346"},
      {"0", nullptr, "0"},
      {"99999999999999.9999", nullptr, "99999999999999.9999"},
      {"1.23", nullptr, "1.23"}}},
    {"f", "FLOAT", KV_FLOAT, true,
     {{"0.5", nullptr, "0.5"},
      {"-0.0", nullptr, "-0.0"},
      {"3.4028234663852886e38", nullptr, "3.4028234663852886e38"},
      {"-1.5", nullptr, "-1.5"},
      {"0.5", nullptr, "0.5"},
      {"1.401298464324817e-45", nullptr, "1.401298464324817e-45"}}},
    {"g", "DOUBLE", KV_DOUBLE, true,
     {{"0.1", nullptr, "0.1"},
      {"-0.0", nullptr, "-0.0"},
      {"1e300", nullptr, "1e300"},
      {"-1.5", nullptr, "-1.5"},
      {"0.1", nullptr, "0.1"},
      {"5e-324", nullptr, "5e-324"}}},
    {"l", "LONG", KV_LONG, true,
     {{"0", nullptr, "0"},
      {"-9223372036854775808", nullptr, "-9223372036854775808"},
      {"9223372036854775807", nullptr, "9223372036854775807"},
      {"-1", nullptr, "-1"},
      {"0", nullptr, "0"},
      {"4294967296", nullptr, "4294967296"}}},
    {"y", "TINYINT", KV_BYTE, true,
     {{"0", nullptr, "0"},
      {"255", nullptr, "255"},
      {"128", nullptr, "128"},
      {"1", nullptr, "1"},
      {"0", nullptr, "0"},
      {"127", nullptr, "127"}}},
    {"b", "BOOLEAN", KV_BOOLEAN, false,
     {{"TRUE", nullptr, "1"},
      {"FALSE", nullptr, "0"},
      {"TRUE", nullptr, "1"},
      {"FALSE", nullptr, "0"},
      {"TRUE", nullptr, "1"},
      {"FALSE", nullptr, "0"}}},
    {"c", "CHAR", KV_CHAR, true,
     {{"'a'", nullptr, "a"},
      {"'b'", nullptr, "b"},
      {"' '", nullptr, " "},
      {"'a'", nullptr, "a"},
      {"'z'", nullptr, "z"},
      {"'~'", nullptr, "~"}}},
    {"s", "VARCHAR(8)", KV_STRING, true,
     {{"''", nullptr, ""},
      {"'ab'", nullptr, "ab"},
      {"'ab '", nullptr, "ab "},
      {"'abcdefgh'", nullptr, "abcdefgh"},
      {"'a'", nullptr, "a"},
      {"'ab'", nullptr, "ab"}}},
    {"d", "DATE", KV_DATE, true,
     {{"DATE '2020-01-01'", nullptr, "2020-01-01"},
      {"DATE '0001-01-01'", nullptr, "0001-01-01"},
      {"DATE '2020-01-02'", nullptr, "2020-01-02"},
      {"DATE '2020-01-01'", nullptr, "2020-01-01"},
      {"DATE '1999-12-31'", nullptr, "1999-12-31"},
      {"DATE '8000-12-31'", nullptr, "8000-12-31"}}},
    {"t", "TIMESTAMP", KV_TIMESTAMP, true,
     {{"TIMESTAMP '2020-01-01 10:00:00.5'", nullptr, "2020-01-01 10:00:00.5"},
      {"TIMESTAMP '2020-01-01 10:00:00'", nullptr, "2020-01-01 10:00:00"},
      {"TIMESTAMP '0001-01-01 00:00:00'", nullptr, "0001-01-01 00:00:00"},
      {"TIMESTAMP '2020-01-01 10:00:00.5'", nullptr, "2020-01-01 10:00:00.5"},
      {"TIMESTAMP '1970-01-01 00:00:00'", nullptr, "1970-01-01 00:00:00"},
      {"TIMESTAMP '2020-01-01 10:00:01'", nullptr, "2020-01-01 10:00:01"}}},
    {"iv", "INTERVAL", KV_INTERVAL, true,
     {{"INTERVAL '0 01:00:00'", nullptr, "0 01:00:00"},
      {"INTERVAL '-0 00:30:00'", nullptr, "-0 00:30:00"},
      {"INTERVAL '0'", nullptr, "0"},
      {"INTERVAL '1 00:00:00.000001'", nullptr, "1 00:00:00.000001"},
      {"INTERVAL '0 01:00:00'", nullptr, "0 01:00:00"},
      {"INTERVAL '-1 00:00:00'", nullptr, "-1 00:00:00"}}},
};

const Column& ColumnNamed(const std::string& name) {
  for (const Column& c : kColumns) {
    if (name == c.name) return c;
  }
  ADD_FAILURE() << "no column " << name;
  return kColumns[0];
}

// A key value in the criterion's typed form and as a packed key text. A time or interval
// text that its parser refuses still gives a typed value: its fields as written, which is
// how a caller hands an invalid one.
struct KeyValue {
  alignas(8) unsigned char typed[264] = {};
  std::string packed;
};

std::string Packed(KvType type, const void* bytes, size_t length) {
  const uint16_t length16 = static_cast<uint16_t>(length);
  std::string out(1, static_cast<char>(type));
  out.append(reinterpret_cast<const char*>(&length16), sizeof length16);
  out.append(static_cast<const char*>(bytes), length);
  return out;
}

KeyValue KeyOf(KvType type, const std::string& text) {
  KeyValue key;
  const auto binary = [&](const auto& value) {
    std::memcpy(key.typed, &value, sizeof value);
    key.packed = Packed(type, &value, sizeof value);
  };
  const auto typed_text = [&] {
    std::memcpy(key.typed, text.data(), text.size());
    key.packed = Packed(type, text.data(), text.size());
  };
  switch (type) {
    case KV_NUMERIC:
      kv::ReadNumericText(text.c_str(), reinterpret_cast<KvNumeric*>(key.typed));
      key.packed = Packed(type, text.data(), text.size());
      break;
    case KV_FLOAT:
      binary(std::strtof(text.c_str(), nullptr));
      break;
    case KV_DOUBLE:
      binary(std::strtod(text.c_str(), nullptr));
      break;
    case KV_LONG:
      binary(static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10)));
      break;
    case KV_BYTE:
      binary(static_cast<uint8_t>(std::strtol(text.c_str(), nullptr, 10)));
      break;
    case KV_BOOLEAN: {
      // Typed, a 32-bit value; packed, its first byte.
      const int32_t flag = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
      std::memcpy(key.typed, &flag, sizeof flag);
      const char byte = static_cast<char>(flag);
      key.packed = Packed(type, &byte, 1);
      break;
    }
    case KV_CHAR:
    case KV_STRING:
      typed_text();
      break;
    case KV_DATE:
    case KV_TIMESTAMP: {
      auto* fields = reinterpret_cast<KvTimestamp*>(key.typed);
      if (KvTimestampBuild(fields, text.c_str(), 1) != STS_KORVANE_SUCCESS) {
        unsigned v[7] = {};
        std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u.%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
        *fields = KvTimestamp{static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                              static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5]),
                              v[6]};
      }
      key.packed = Packed(type, text.data(), text.size());
      break;
    }
    case KV_INTERVAL: {
      auto* fields = reinterpret_cast<KvInterval*>(key.typed);
      if (KvIntervalBuild(fields, text.c_str()) != STS_KORVANE_SUCCESS) {
        int days = 0;
        unsigned hours = 0, minutes = 0, seconds = 0;
        std::sscanf(text.c_str(), "%d %u:%u:%u", &days, &hours, &minutes, &seconds);
        *fields = KvInterval{1, days, static_cast<uint16_t>(hours), static_cast<uint16_t>(minutes),
                             static_cast<uint16_t>(seconds), 0};
      }
      key.packed = Packed(type, text.data(), text.size());
      break;
    }
    default:
      ADD_FAILURE() << "no key form for type " << type;
  }
  return key;
}

class IndexKeysLiveTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement_), STS_KORVANE_SUCCESS) << KvError();
    for (const char* table : {"Kx", "Kp"}) {
      std::string create = std::string("CREATE TABLE ") + table + " (k INTEGER";
      for (const Column& c : kColumns) create += std::string(", ") + c.name + " " + c.sql_type + " NOT NULL";
      ASSERT_EQ(Exec(create + ")"), "") << create;
    }
    for (const Column& c : kColumns) {
      ASSERT_EQ(Exec(std::string("CREATE INDEX Kx_") + c.name + " ON Kx (" + c.name + ")"), "") << c.name;
    }
    ASSERT_EQ(Exec("COMMIT"), "");
    for (const char* table : {"Kx", "Kp"}) {
      for (int row = 0; row < 6; ++row) {
        std::string columns = "k";
        std::string values = std::to_string(row + 1);
        for (const Column& c : kColumns) {
          columns += std::string(", ") + c.name;
          values += std::string(", ") + c.rows[row].inserted;
        }
        ASSERT_EQ(Exec(std::string("INSERT INTO ") + table + " (" + columns + ") VALUES (" + values + ")"), "");
      }
    }
    ASSERT_EQ(Exec("COMMIT"), "");
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxGetClass(ctx_, &kx_, "Kx"), STS_KORVANE_SUCCESS) << KvError();
  }
  void TearDown() override {
    if (statement_ != 0) KvCtxSQLFreeStmt(ctx_, statement_);
    LiveApiTest::TearDown();
  }

  std::string Exec(const std::string& text) {
    return KvCtxSQLExecDirect(ctx_, statement_, text.c_str()) == STS_KORVANE_SUCCESS ? "" : KvError();
  }

  // The k of every row a query answers, sorted.
  Keys Query(const std::string& text) {
    if (KvCtxSQLExecDirect(ctx_, statement_, text.c_str()) != STS_KORVANE_SUCCESS) {
      ADD_FAILURE() << text << ": " << KvError();
      return {};
    }
    Keys keys = FirstColumn(statement_);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  // The k of each object, sorted.
  Keys KeysOf(const KvOid* objects, KvSize count) {
    Keys keys;
    for (KvSize i = 0; i < count; ++i) {
      int32_t k = 0;
      KvType type = 0;
      KvSize size = sizeof k;
      EXPECT_EQ(KvCtxGetValue(ctx_, objects[i], "k", &type, &k, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
          << KvError();
      keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  KvOid IndexOf(const char* column) {
    KvOid index = 0;
    EXPECT_EQ(KvCtxGetIndex(ctx_, &index, (std::string("Kx_") + column).c_str()), STS_KORVANE_SUCCESS) << KvError();
    return index;
  }

  // The objects of an opened stream, by k; the stream closed.
  Keys Drain(KvStream stream) {
    std::vector<KvOid> objects;
    KvOid oid = 0;
    while (KvCtxNextObject(ctx_, stream, &oid) == STS_KORVANE_SUCCESS) objects.push_back(oid);
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
    return KeysOf(objects.data(), objects.size());
  }

  // What a typed lookup of `key` answers: the rows, or the failure's status in *status.
  Keys TypedLookup(const char* column, void* key, KvStatus* status) {
    void* values[1] = {key};
    KvSize count = 0;
    KvOid* found = nullptr;
    *status = KvCtx_MGetObjectsFromIndex(ctx_, &count, &found, values, 1, IndexOf(column), 0);
    Keys keys = KeysOf(found, count);
    KvMFree(found);
    return keys;
  }

  KvStmt statement_ = 0;
  KvOid kx_ = 0;
};

// One lookup of a column by a key text, with the rows it finds, or the refusal that the
// value meets when stored: of the typed key, and of the packed text (the same unless
// given; a char's typed form is one character, so only its text can be longer).
struct Probe {
  const char* column;
  const char* text;
  Keys found;
  KvStatus refused = STS_KORVANE_SUCCESS;
  KvStatus refused_packed = 0;  // 0: as refused
  const char* message = "";     // a part of the refusal's text
};
const Probe kProbes[] = {
    // Numerics are brought to the criterion's scale as the stored values were, half up.
    {"n", "1.23456", {1}},
    {"n", "1.23455", {1}},
    {"n", "1.23454", {2}},
    {"n", "-1.23455", {3}},
    {"n", "1.23", {6}},
    {"n", "1.2300", {6}},
    {"n", "0.00001", {4}},
    {"n", "99999999999999.99995", {}, STS_KORVANE_NUMERICOVERFLOW},
    {"n", "100000000000000", {}, STS_KORVANE_NUMERICOVERFLOW},
    {"n", "922337203685477.5808", {}, STS_KORVANE_NUMERICOVERFLOW},
    {"f", "0", {2}},
    {"f", "inf", {}, STS_KORVANE_NUMERICOVERFLOW},
    {"f", "nan", {}, STS_KORVANE_NUMERICOVERFLOW},
    {"g", "0", {2}},
    {"g", "-inf", {}, STS_KORVANE_NUMERICOVERFLOW},
    // Any non-zero boolean is kept as true, and looked up as true.
    {"b", "7", {1, 3, 5}},
    {"c", "", {}},
    {"c", "ab", {1, 4}, STS_KORVANE_SUCCESS, STS_KORVANE_INVALATTSIZE,
     "Invalid size 2 for attribute <KvAttribute \"c\"> in <KvIndex \"Kx_c\">"},
    {"s", "abcdefghi", {}, STS_KORVANE_INVALATTSIZE, 0,
     "Invalid size 9 for attribute <KvAttribute \"s\"> in <KvIndex \"Kx_s\">"},
    // A date keeps its day only.
    {"d", "2020-01-01 23:59:59", {1, 4}},
    {"d", "2020-02-30", {}, STS_KORVANE_INVALTIMESTAMP, STS_KORVANE_INVALID_TIMESTAMP},
    {"t", "2020-13-01 00:00:00", {}, STS_KORVANE_INVALTIMESTAMP, STS_KORVANE_INVALID_TIMESTAMP},
    {"t", "0001-01-01 00:00:60", {}, STS_KORVANE_INVALTIMESTAMP, STS_KORVANE_INVALID_TIMESTAMP},
    {"iv", "0 25:00:00", {}, STS_KORVANE_INVALTIMEINTERVAL, STS_KORVANE_INVALID_TIMEINTERVAL},
};

// Every stored value is found by a typed lookup, by its packed text, by a stream from
// the value to the value, and by SQL with and without the index, all alike; every other
// operator answers the same with and without the index.
TEST_F(IndexKeysLiveTest, EveryStoredValueIsFoundAlikeByLookupsAndBySql) {
  const KvStatus ok = STS_KORVANE_SUCCESS;
  for (const Column& c : kColumns) {
    const KvOid index = IndexOf(c.name);
    for (const Cell& cell : c.rows) {
      const std::string literal = cell.stored != nullptr ? cell.stored : cell.inserted;
      SCOPED_TRACE(std::string(c.name) + " = " + literal);
      const Keys by_sql = Query(std::string("SELECT k FROM Kp WHERE ") + c.name + " = " + literal);
      EXPECT_FALSE(by_sql.empty());
      EXPECT_EQ(Query(std::string("SELECT k FROM Kx WHERE ") + c.name + " = " + literal), by_sql);
      KeyValue key = KeyOf(c.type, cell.key);
      KvStatus st = 0;
      EXPECT_EQ(TypedLookup(c.name, key.typed, &st), by_sql);
      EXPECT_EQ(st, ok) << KvError();
      KvSize count = 8;
      KvOid room[8] = {};
      EXPECT_EQ(KvCtx_GetObjectsFromIndexStr(ctx_, &count, room, key.packed.data(), 1, index, kx_), ok) << KvError();
      EXPECT_EQ(KeysOf(room, count), by_sql);
      void* values[1] = {key.typed};
      KvStream stream = 0;
      ASSERT_EQ(KvCtx_OpenIndexObjectsStream(ctx_, &stream, index, kx_, KVDIRECT, 1, values, values, 0), ok)
          << KvError();
      EXPECT_EQ(Drain(stream), by_sql);
      for (const char* op : {"<>", "<", "<=", ">", ">="}) {
        if (!c.ordered && std::strcmp(op, "<>") != 0) continue;
        const std::string where = std::string(" WHERE ") + c.name + " " + op + " " + literal;
        EXPECT_EQ(Query("SELECT k FROM Kx" + where), Query("SELECT k FROM Kp" + where)) << where;
      }
    }
  }
}

// Key texts that are no stored value: found as the value they are stored as, or refused
// by every lookup as the value is refused (a typed value given to KvCtxSetValue meets the
// same code; a text past its size meets it at the commit).
TEST_F(IndexKeysLiveTest, KeysAreTheStoredValuesKeysOrRefusedAsTheValues) {
  KvOid holder = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &holder, "Kp"), STS_KORVANE_SUCCESS) << KvError();
  for (const Probe& p : kProbes) {
    SCOPED_TRACE(std::string(p.column) + " by '" + p.text + "'");
    const KvOid index = IndexOf(p.column);
    const KvType type = ColumnNamed(p.column).type;
    KeyValue key = KeyOf(type, p.text);
    KvStatus st = 0;
    const Keys typed = TypedLookup(p.column, key.typed, &st);
    if (p.refused != STS_KORVANE_SUCCESS) {
      EXPECT_TRUE(FailsWith(st, p.refused, p.message));
      if (type != KV_STRING) {
        KeyValue value = KeyOf(type, p.text);
        EXPECT_EQ(KvCtxSetValue(ctx_, holder, p.column, type, value.typed, 0), p.refused);
      }
      void* values[1] = {key.typed};
      KvStream stream = 0;
      EXPECT_EQ(KvCtx_OpenIndexObjectsStream(ctx_, &stream, index, kx_, KVDIRECT, 1, values, nullptr, 0), p.refused);
      EXPECT_EQ(stream, 0);
    } else {
      EXPECT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(typed, p.found);
    }
    const KvStatus packed_refusal = p.refused_packed != 0 ? p.refused_packed : p.refused;
    KvSize count = 8;
    KvOid room[8] = {};
    st = KvCtx_GetObjectsFromIndexStr(ctx_, &count, room, key.packed.data(), 1, index, kx_);
    if (packed_refusal != STS_KORVANE_SUCCESS) {
      EXPECT_TRUE(FailsWith(st, packed_refusal, p.message));
      EXPECT_EQ(count, 0u);
    } else {
      EXPECT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KeysOf(room, count), p.found);
    }
  }
}

// Ranges of streams, typed and packed, one side open or both given; the empty text bounds
// as the text it is, never as no bound, also over entries the transaction added.
TEST_F(IndexKeysLiveTest, StreamRangesBoundByTheStoredValuesKeys) {
  struct Range {
    const char* column;
    const char* start;  // null: open
    const char* end;
    Keys found;
  };
  const Range ranges[] = {
      {"s", "", "", {1}},
      {"s", "", "a", {1, 5}},
      {"s", nullptr, "", {1}},
      {"s", "a", nullptr, {2, 3, 4, 5, 6}},
      {"s", "ab", "ab ", {2, 3, 6}},
      {"n", "1.23454", "1.23456", {1, 2}},
      {"n", "-1.23455", "0", {3, 4}},
      {"n", "1.23", nullptr, {1, 2, 5, 6}},
      {"d", "2019-12-31 12:00:00", "2020-01-02", {1, 3, 4}},
      {"c", " ", "a", {1, 3, 4}},
  };
  const auto run = [&] {
    for (const Range& r : ranges) {
      SCOPED_TRACE(std::string(r.column) + " from " + (r.start ? r.start : "-") + " to " + (r.end ? r.end : "-"));
      const KvType type = ColumnNamed(r.column).type;
      const KvOid index = IndexOf(r.column);
      KeyValue start = KeyOf(type, r.start != nullptr ? r.start : "");
      KeyValue end = KeyOf(type, r.end != nullptr ? r.end : "");
      void* start_values[1] = {start.typed};
      void* end_values[1] = {end.typed};
      KvStream stream = 0;
      ASSERT_EQ(KvCtx_OpenIndexObjectsStream(ctx_, &stream, index, kx_, KVDIRECT, 1,
                                             r.start != nullptr ? start_values : nullptr,
                                             r.end != nullptr ? end_values : nullptr, 0),
                STS_KORVANE_SUCCESS)
          << KvError();
      EXPECT_EQ(Drain(stream), r.found);
      ASSERT_EQ(KvCtx_OpenIndexObjectsStreamStr(ctx_, &stream, index, kx_, KVDIRECT, 1,
                                                r.start != nullptr ? start.packed.data() : nullptr,
                                                r.end != nullptr ? end.packed.data() : nullptr, 0),
                STS_KORVANE_SUCCESS)
          << KvError();
      EXPECT_EQ(Drain(stream), r.found);
    }
  };
  run();
  // Row 7 holds the empty text, added by this transaction: a bound of '' takes it too.
  std::string columns = "k";
  std::string values = "7";
  for (const Column& c : kColumns) {
    columns += std::string(", ") + c.name;
    values += std::string(", ") + (std::strcmp(c.name, "s") == 0 ? "''" : c.rows[3].inserted);
  }
  ASSERT_EQ(Exec("INSERT INTO Kx (" + columns + ") VALUES (" + values + ")"), "");
  KvStatus st = 0;
  KeyValue empty = KeyOf(KV_STRING, "");
  EXPECT_EQ(TypedLookup("s", empty.typed, &st), (Keys{1, 7}));
  EXPECT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
  KvStream stream = 0;
  void* bound[1] = {empty.typed};
  ASSERT_EQ(KvCtx_OpenIndexObjectsStream(ctx_, &stream, IndexOf("s"), kx_, KVDIRECT, 1, nullptr, bound, 0),
            STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(Drain(stream), (Keys{1, 7}));
}

}  // namespace index_keys_live_test

#endif  // KVS_PROGRAM_PATH
