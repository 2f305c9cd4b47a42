// The bridge as Java programs use it: a development server with the tests' schema, the
// process's Java virtual machine with korvane.jar and libkorvaneJAVA.so, and a context
// allocated and connected through the natives. The C interface reads and writes the same
// context (a context number names it in both) to check what the natives did.
#ifndef KORVANEJAVA_TESTS_JAVA_FIXTURE_H
#define KORVANEJAVA_TESTS_JAVA_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "jvm_host.h"
#include "korvane.h"
#include "live_server.h"
#include "schema_builder.h"

namespace kvjtest {

constexpr KvStatus kSuccess = STS_KORVANE_SUCCESS;

// The schema: class Item with one attribute per value type (named after the type), a
// relationship `links` with its inverse `linkedFrom`, class Box whose relationship `items`
// has an inverse `owner` that belongs to no class and a required integer `n` with an index
// `byNumber`, and an entry-point dictionary `itemNames` on Item.name.
struct Schema {
  KvOid item = 0;
  KvOid box = 0;
  KvOid links = 0;
  KvOid linked_from = 0;
  KvOid items = 0;
  KvOid owner = 0;
  KvOid by_number = 0;
  KvOid item_names = 0;
  std::map<std::string, KvOid> attributes;
  KvOid att(const std::string& name) const { return attributes.at(name); }
};

class JavaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<kvtest::LiveServer>(KVS_PROGRAM_PATH);
    ASSERT_TRUE(server_->Start()) << server_->Log();
    ASSERT_TRUE(MakeSchema());
    env_ = kvtest::JvmHost::Start(KORVANE_JAR, KORVANEJAVA_DIR);
    ASSERT_NE(env_, nullptr) << "no Java virtual machine";
    kv_ = std::make_unique<kvtest::JavaClass>(env_, "com/korvane/KvNative");
  }
  static void TearDownTestSuite() {
    kv_.reset();
    server_.reset();
  }

  void SetUp() override {
    ASSERT_NE(kv_, nullptr);
    frame_ = std::make_unique<kvtest::LocalFrame>(env_);
    c_ = kv_->Call<jint>("allocateContext");
    ASSERT_FALSE(kv_->thrown()) << kv_->thrown()->message;
    ASSERT_EQ(KvCtxGetContextFromOffset(&ctx_, c_), kSuccess);
    kv_->Call<void>("connectDatabase", c_, S("localhost"), S(server_->database().c_str()), nullptr, nullptr);
    ASSERT_FALSE(kv_->thrown()) << kv_->thrown()->message;
  }
  void TearDown() override {
    if (ctx_ != nullptr) {
      KvConnectionState state = INITED;
      KvCtxGetConnectionState(ctx_, &state);
      if (state == VERSIONMODE || state == STREAMVERSIONMODE) KvCtxEndVersionAccess(ctx_);
      else if (state != INITED && state != CONNECTED) KvCtxAbortTransaction(ctx_);
      KvCtxDisconnectDatabase(ctx_);
      KvCtxFreeContext(ctx_);
    }
    frame_.reset();
  }

  static kvtest::JavaClass& kv() { return *kv_; }
  static JNIEnv* env() { return env_; }
  static const Schema& schema() { return schema_; }
  static const std::string& database() { return server_->database(); }

  // A Java string of ASCII or UTF-16 text.
  static jstring S(const char* text) { return kv_->String(text); }
  static jstring S(const std::u16string& text) { return kv_->String(text); }

  // Status and message of what the last call threw; status 0 and "" when nothing was.
  static KvStatus ThrownStatus() {
    return kv_->thrown() && kv_->thrown()->status ? static_cast<KvStatus>(*kv_->thrown()->status) : 0;
  }
  static std::string ThrownMessage() { return kv_->thrown() ? kv_->thrown()->message : ""; }
  static std::string ThrownClass() { return kv_->thrown() ? kv_->thrown()->class_name : ""; }

  // What Java's Arrays.deepToString shows of the value ("null" for null), as UTF-8.
  static std::string JavaText(jobject value) {
    static kvtest::JavaClass arrays(env_, "java/util/Arrays");
    jobjectArray one = kv_->Checked(env_->NewObjectArray(1, kv_->Checked(env_->FindClass("java/lang/Object")), nullptr));
    kv_->Checked((env_->SetObjectArrayElement(one, 0, value), 0));
    const std::u16string units = kv_->Units(arrays.Call<jobject>("deepToString", one));
    std::string utf8;
    for (size_t i = 0; i < units.size(); ++i) {
      char32_t u = units[i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
      if (u < 0x80) {
        utf8 += static_cast<char>(u);
      } else if (u < 0x800) {
        utf8 += {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
      } else if (u < 0x10000) {
        utf8 += {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (u & 0x3F))};
      } else {
        utf8 += {static_cast<char>(0xF0 | (u >> 18)), static_cast<char>(0x80 | ((u >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((u >> 6) & 0x3F)), static_cast<char>(0x80 | (u & 0x3F))};
      }
    }
    return utf8.substr(1, utf8.size() - 2);  // without the brackets of the one-element array
  }

  // Starts a transaction through the natives.
  void Begin() {
    kv_->Call<void>("startTransaction", c_, 0);
    ASSERT_FALSE(kv_->thrown()) << ThrownMessage();
  }
  // A new Item, in the open transaction.
  jint NewItem() {
    const jint obj = kv_->Call<jint>("createObject", c_, static_cast<jint>(schema_.item));
    EXPECT_FALSE(kv_->thrown()) << ThrownMessage();
    return obj;
  }

  jint c_ = 0;            // the Java context: its connection number
  KvContext* ctx_ = nullptr;  // the same context, for the C interface

 private:
  static bool MakeSchema();

  static inline std::unique_ptr<kvtest::LiveServer> server_;
  static inline std::unique_ptr<kvtest::JavaClass> kv_;
  static inline JNIEnv* env_ = nullptr;
  static inline Schema schema_;
  std::unique_ptr<kvtest::LocalFrame> frame_;
};

inline bool JavaTest::MakeSchema() {
  KvContext* ctx = nullptr;
  if (KvCtxAllocateContext(&ctx) != kSuccess) return false;
  bool ok = KvCtxConnectDatabase(ctx, "localhost", server_->database().c_str(), nullptr, nullptr) == kSuccess &&
            KvCtxSetConnectionOption(ctx, 2, 2) == kSuccess && KvCtxStartTransaction(ctx, 0) == kSuccess;
  if (!ok) ADD_FAILURE() << KvError();
  kvtest::SchemaBuilder b(ctx);
  if (ok) {
    Schema& s = schema_;
    s.item = b.Class("Item");
    const struct {
      const char* name;
      KvOid type;
    } attributes[] = {
        {"i", b.Type(KV_INTEGER)},
        {"s", b.Type(KV_SHORT)},             {"b", b.Type(KV_BYTE)},
        {"ch", b.Type(KV_CHAR)},             {"flag", b.Type(KV_BOOLEAN)},
        {"f", b.Type(KV_FLOAT)},             {"d", b.Type(KV_DOUBLE)},
        {"l", b.Type(KV_LONG)},              {"name", b.Type(KV_STRING, 300)},
        {"txt", b.Type(KV_TEXT)},            {"born", b.Type(KV_DATE)},
        {"seen", b.Type(KV_TIMESTAMP)},      {"span", b.Type(KV_INTERVAL)},
        {"price", b.Type(KV_NUMERIC, 0, 19, 2)},
        {"ints", b.Type(KV_INTEGER_LIST)},   {"shorts", b.Type(KV_SHORT_LIST)},
        {"floats", b.Type(KV_FLOAT_LIST)},   {"doubles", b.Type(KV_DOUBLE_LIST)},
        {"longs", b.Type(KV_LONG_LIST)},     {"flags", b.Type(KV_BOOLEAN_LIST)},
        {"names", b.Type(KV_STRING_LIST, 64)},
        {"dates", b.Type(KV_DATE_LIST)},     {"stamps", b.Type(KV_TIMESTAMP_LIST)},
        {"spans", b.Type(KV_INTERVAL_LIST)}, {"prices", b.Type(KV_NUMERIC_LIST, 0, 12, 3)},
        {"bytes", b.Type(KV_BYTES)},         {"matrix", b.Type(KV_INTEGER_ARRAY)},
    };
    for (const auto& a : attributes) s.attributes[a.name] = b.Attribute(s.item, a.name, a.type);
    s.links = b.Relationship(s.item, "links", s.item);
    s.linked_from = b.Relationship(s.item, "linkedFrom", s.item);
    b.Link(s.links, "KvInverseRelationship", s.linked_from);
    s.box = b.Class("Box");
    const KvOid number = b.Attribute(s.box, "n", b.Type(KV_INTEGER));
    int32_t required = 0;
    b.Check(KvCtxSetValue(ctx, number, "KvNullable", KV_BOOLEAN, &required, 0));
    s.attributes["n"] = number;
    s.items = b.Relationship(s.box, "items", s.item);
    s.owner = b.Relationship(0, "owner", s.box);
    b.Link(s.items, "KvInverseRelationship", s.owner);
    s.by_number = b.Index("byNumber", s.box, {number});
    s.item_names = b.EntryPoint("itemNames", s.att("name"));
    b.Check(KvCtxCommitTransaction(ctx, nullptr, nullptr));
    ok = b.ok();
  }
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
  return ok;
}

constexpr char kSqlException[] = "com.korvane.sql.KvSQLException";
constexpr char kClientException[] = "com.korvane.KvException";

inline KvTimestamp Date(uint16_t year, uint16_t month, uint16_t day) {
  return KvTimestamp{year, month, day, 0, 0, 0, 0};
}

// The tests of the SQL natives: KvSQLNative beside KvNative, and the test's statement
// (stmt_), freed after the test when it has one.
class JavaSqlTest : public JavaTest {
 protected:
  static void SetUpTestSuite() {
    JavaTest::SetUpTestSuite();
    sql_ = std::make_unique<kvtest::JavaClass>(env(), "com/korvane/KvSQLNative");
  }
  static void TearDownTestSuite() {
    sql_.reset();
    JavaTest::TearDownTestSuite();
  }
  static kvtest::JavaClass& sql() { return *sql_; }

  void TearDown() override {
    if (stmt_ != 0) KvCtxSQLFreeStmt(ctx_, stmt_);
    JavaTest::TearDown();
  }

  jint stmt_ = 0;

 private:
  static inline std::unique_ptr<kvtest::JavaClass> sql_;
};

}  // namespace kvjtest

#endif  // KORVANEJAVA_TESTS_JAVA_FIXTURE_H
