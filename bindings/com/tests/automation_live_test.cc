// The automation server as its clients use it: registered with kvregsvr into the test's
// settings store, activated by program identifier from this process (which is not linked
// with the module) and driven through IDispatch against a development server. Values
// written through the object are read back through the client interface as C reads them.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the heap in use (its header is not installed here).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch_client.h"
#include "korvane.h"
#include "korvanecom/ikvnative.h"
#include "kvbindings/valuetypes.h"
#include "kvcom/com.h"
#include "live_server.h"
#include "schema_builder.h"

namespace {

using kvtest::Answer;
using kvtest::Dispatcher;
using kvtest::Value;

// A file that is missing or empty gives "", so the comparison in the calling test fails and shows
// it; nothing is reported here.
std::string ReadFile(const std::string& path) {
  std::stringstream all;
  all << std::ifstream(path).rdbuf();
  return all.str();
}

// The command goes through the shell, which splits the arguments at spaces. A program ended by a
// signal, or one that could not be started by system(), gives -1 and so cannot be taken for the
// expected 0.
int RunKvregsvr(const std::string& arguments) {
  const std::string command = std::string(KVREGSVR_PATH) + " " + arguments;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Symbolic links are resolved because the module resolves its own path the same way before it
// registers it; the unresolved build path could differ from the text in the store.
std::string ModuleRealPath() {
  char resolved[PATH_MAX];
  return realpath(KORVANECOM_MODULE_PATH, resolved) != nullptr ? resolved : "";
}

// Fails the calling test unless the call went through.
#define EXPECT_OK(answer) EXPECT_EQ((answer).hr, S_OK) << (answer).description

// Descriptors the process holds open.
int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n - 3;  // ".", ".." and the directory's own
}

// Bytes of the heap in use: what a leak grows (freed memory that the sanitizers keep
// aside, or that the allocator keeps, is not counted).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Large blocks are mapped on their own and are counted in hblkhd, not in uordblks, so a leak of
  // big buffers shows only in the sum of the two.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Lets the tables name calendar days instead of DATE numbers, which count days from 1899-12-30:
// At(1900, 1, 1, 12) is 2.5. A day that cannot be converted fails the running test and comes back
// as 0.
DATE At(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0) {
  SYSTEMTIME t{};
  t.wYear = year, t.wMonth = month, t.wDay = day, t.wHour = hour, t.wMinute = minute, t.wSecond = second;
  t.wMilliseconds = ms;
  DATE date = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(&t, &date));
  return date;
}

// What C reads of an attribute: the values' texts joined by ",", "null" for no value.
std::string CText(KvContext* ctx, KvOid object, const char* attribute) {
  KvType type = 0;
  void* value = nullptr;
  KvSize rank = 0;
  // The error text is returned in place of a value, so the caller's comparison fails and prints
  // the reason. On success the call has allocated the buffer, which is freed below.
  if (!KV_STS_SUCCESS(KvCtxMGetValue(ctx, object, attribute, &type, &value, &rank, nullptr))) return KvError();
  // Rank 0 is a scalar and counts as one element; a list has its length in dimension 0.
  KvSize count = 1;
  if (rank != 0) KvCtxGetDimension(ctx, object, attribute, 0, &count);
  std::string out = type == KV_NULL ? "null" : "";
  for (KvSize i = 0; type != KV_NULL && i < count; ++i) {
    char text[64];
    const auto* bytes = static_cast<const unsigned char*>(value);
    if (type == KV_LONG || type == KV_LONG_LIST) {
      int64_t v;
      // Elements are copied out with memcpy, since the buffer is untyped; element i of a list of
      // longs begins at byte 8 * i.
      std::memcpy(&v, bytes + 8 * i, 8);
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    } else if (type == KV_INTEGER) {
      // No index here: this branch takes the scalar type, and a list of integers would need a
      // branch of its own.
      int32_t v;
      std::memcpy(&v, bytes, 4);
      std::snprintf(text, sizeof text, "%d", v);
    } else if (type == KV_INTERVAL || type == KV_INTERVAL_LIST) {
      KvInterval v;
      std::memcpy(&v, bytes + sizeof v * i, sizeof v);
      // The sign is a field of its own and the other parts are magnitudes, so minus a quarter of a
      // day prints as "-0 06:00:00.000000".
      std::snprintf(text, sizeof text, "%c%d %02u:%02u:%02u.%06d", v.sign == 1 ? '+' : '-', v.days, v.hours,
                    v.minutes, v.seconds, v.microseconds);
    } else {
      // Whatever type is not named above is read as timestamps, so only dates, timestamps and
      // their lists may come this far. The rows that use this function keep to that; an attribute
      // of another type needs its own branch first.
      KvTimestamp v;
      std::memcpy(&v, bytes + sizeof v * i, sizeof v);
      std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%06u", v.year, v.month, v.day, v.hour,
                    v.minute, v.second, v.microsecond);
    }
    out += (i > 0 ? "," : "") + std::string(text);
  }
  KvMFree(value);
  return out;
}

// What C reads of any attribute: "null", or its type code and the text of each element.
std::string Stored(KvContext* ctx, KvOid object, KvOid attribute) {
  KvType type = 0;
  void* value = nullptr;
  KvSize rank = 0;
  if (!KV_STS_SUCCESS(KvCtx_MGetValue(ctx, object, attribute, &type, &value, &rank, nullptr))) return KvError();
  if (type == KV_NULL) return "null";
  KvSize count = 1;
  // A list whose length cannot be read is shown with no elements, as its type code and a colon,
  // which differs from "null" and from a list with values.
  if (rank != 0 && !KV_STS_SUCCESS(KvCtx_GetDimension(ctx, object, attribute, 0, &count))) count = 0;
  // The list's type is reduced to that of its elements, so one switch serves scalars and lists,
  // and the loop moves forward by the size of one element.
  const KvType element = kv::bindings::ElementType(type);
  // The type code leads the text, so that equal digits stored under different types do not compare
  // as equal.
  std::string out = std::to_string(type) + ":";
  const auto* at = static_cast<const unsigned char*>(value);
  for (KvSize i = 0; i < count; ++i, at += kv::bindings::ValueSize(element)) {
    char text[64] = {};
    // The size copied is that of the variable passed in, so each case must declare the exact C
    // type of its element.
    const auto read = [&](auto* v) { std::memcpy(v, at, sizeof *v); };
    switch (element) {
      case KV_STRING: case KV_TEXT: {
        // A scalar text is the text itself, a list's a table of pointers.
        const char* s = static_cast<const char*>(value);
        if (rank != 0) read(&s);
        // The quotes keep an empty text, shown as '', apart from a null pointer, shown as <null>;
        // a list of strings may hold both.
        std::snprintf(text, sizeof text, "%s", s != nullptr ? ("'" + std::string(s) + "'").c_str() : "<null>");
        break;
      }
      // Printed as an unsigned number, since the byte may be no printable character: 0x80 gives
      // 128 and 0xFF gives 255.
      case KV_CHAR: case KV_BYTE: std::snprintf(text, sizeof text, "%u", *at); break;
      case KV_SHORT: { int16_t v; read(&v); std::snprintf(text, sizeof text, "%d", v); break; }
      // Nine digits for a float and seventeen for a double are enough to tell any two different
      // values apart, so equal texts mean equal numbers. A negative zero prints as "-0".
      case KV_FLOAT: { float v; read(&v); std::snprintf(text, sizeof text, "%.9g", v); break; }
      case KV_DOUBLE: { double v; read(&v); std::snprintf(text, sizeof text, "%.17g", v); break; }
      case KV_LONG: { int64_t v; read(&v); std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v)); break; }
      case KV_DATE: case KV_TIMESTAMP: {
        KvTimestamp v;
        read(&v);
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%06u", v.year, v.month, v.day, v.hour,
                      v.minute, v.second, v.microsecond);
        break;
      }
      case KV_INTERVAL: {
        KvInterval v;
        read(&v);
        std::snprintf(text, sizeof text, "%c%d %02u:%02u:%02u.%06d", v.sign == 1 ? '+' : '-', v.days, v.hours,
                      v.minutes, v.seconds, v.microseconds);
        break;
      }
      case KV_NUMERIC: {
        KvNumeric v;
        read(&v);
        KvNumericPrint(text, sizeof text, &v);
        break;
      }
      // Integers and booleans both arrive here: each is held as 32 bits.
      default: { int32_t v; read(&v); std::snprintf(text, sizeof text, "%d", v); break; }
    }
    out += (i > 0 ? "," : "") + std::string(text);
  }
  KvMFree(value);
  return out;
}

// What an automation client reads of a value: its text, an array's elements joined by ",".
std::string AutomationText(const Value& value) {
  // Elements are joined with the same comma that CText uses, so the one expected text of a table
  // row can be compared with what C reads and with what the object reads.
  if (!(value.vt() & VT_ARRAY)) return value.Text();
  std::string out;
  for (const Value& element : value.Elements()) out += (out.empty() ? "" : ",") + element.Text();
  return out;
}

// The schema every test uses, made through the client interface.
struct Schema {
  KvOid item = 0;
  KvOid links = 0;
  // Identifiers by attribute name. Looking one up with [] adds an unknown name with identifier 0,
  // so a misspelt name shows up as a failing call on attribute 0 and not at the lookup.
  std::map<std::string, KvOid> attributes;
};

using Builder = kvtest::SchemaBuilder;

// The server, the registration and the schema are made once and shared by the suite, while the COM
// apartment and the list of objects are new for each test. What a test commits stays in the
// database for the later ones, so tests work on items they create themselves.
class AutomationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new kvtest::LiveServer(KVS_PROGRAM_PATH);
    // The server comes first: the store that the registration is written to lies under its home
    // directory, and MakeSchema connects to it.
    ASSERT_TRUE(server_->Start()) << server_->Log();
    ASSERT_EQ(RunKvregsvr(std::string("-s ") + KORVANECOM_MODULE_PATH), 0);
    ASSERT_TRUE(MakeSchema());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // S_OK exactly: S_FALSE would mean that COM was still initialized on this thread, that is, that
  // an earlier test had not balanced its own call.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override {
    // Objects go before CoUninitialize, which may unload the module that holds their code. The
    // list owns one reference to each, so a test that releases an object itself must also take it
    // off the list.
    for (IDispatch* object : objects_) object->Release();
    objects_.clear();
    CoUninitialize();
  }

  // Returns false where a step failed, because the suite's setup asserts on the result. Nothing is
  // visible to the tests until the commit near the end has succeeded.
  static bool MakeSchema() {
    KvContext* ctx = nullptr;
    if (!KV_STS_SUCCESS(KvCtxAllocateContext(&ctx))) return false;
    // The chain stops at the first step that fails. Building is then skipped, but the context is
    // still disconnected and freed below.
    bool ok = KV_STS_SUCCESS(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr)) &&
              KV_STS_SUCCESS(KvCtxSetConnectionOption(ctx, 2, 2)) && KV_STS_SUCCESS(KvCtxStartTransaction(ctx, 0));
    if (!ok) ADD_FAILURE() << KvError();
    Builder b(ctx);
    if (ok) {
      const KvOid item = b.Named("KvClass", "Item");
      const KvOid text = b.Type(KV_STRING, 64);
      // The tests look attributes up by these names. The two numeric types have nine digits, two
      // of them after the point: "12.5" is stored as 12.50, and 9999999.99 is the largest value.
      const struct {
        const char* name;
        KvOid type;
      } attributes[] = {
          {"name", text},
          {"tags", b.Type(KV_STRING_LIST, 64)},
          {"born", b.Type(KV_DATE)},
          {"seen", b.Type(KV_TIMESTAMP)},
          {"span", b.Type(KV_INTERVAL)},
          {"spans", b.Type(KV_INTERVAL_LIST)},
          {"big", b.Type(KV_LONG)},
          {"bigs", b.Type(KV_LONG_LIST)},
          {"days", b.Type(KV_DATE_LIST)},
          {"stamps", b.Type(KV_TIMESTAMP_LIST)},
          {"price", b.Type(KV_NUMERIC, 0, 9, 2)},
          {"count", b.Type(KV_INTEGER)},
          {"flag", b.Type(KV_BOOLEAN)},
          {"note", b.Type(KV_TEXT)},
          {"small", b.Type(KV_SHORT)},
          {"octet", b.Type(KV_BYTE)},
          {"letter", b.Type(KV_CHAR)},
          {"real", b.Type(KV_DOUBLE)},
          {"single", b.Type(KV_FLOAT)},
          {"counts", b.Type(KV_INTEGER_LIST)},
          {"flags", b.Type(KV_BOOLEAN_LIST)},
          {"reals", b.Type(KV_DOUBLE_LIST)},
          {"prices", b.Type(KV_NUMERIC_LIST, 0, 9, 2)},
      };
      for (const auto& a : attributes) schema_.attributes[a.name] = b.Attribute(item, a.name, a.type);
      int32_t required = 0;
      // With KvNullable set to 0, an item must have a count. NewItem therefore writes one at once,
      // and the tests that expect NULL make an exception for this attribute.
      b.Check(KvCtxSetValue(ctx, schema_.attributes["count"], "KvNullable", KV_BOOLEAN, &required, 0));
      const KvOid links = b.Named("KvRelationship", "links");
      const KvOid linked_from = b.Named("KvRelationship", "linkedFrom");
      // Both relationships lead from Item to Item: each has the class as its successor class, and
      // the class lists both as its own.
      for (KvOid relationship : {links, linked_from}) {
        b.Link(relationship, "KvSuccessors", item);
        b.Link(item, "KvRelationships", relationship);
      }
      b.Link(links, "KvInverseRelationship", linked_from);
      const KvOid index = b.Named("KvIndex", "byCount");
      int32_t ascending = 1;
      // One criterion is still passed as a list, with rank 1 and a single dimension of 1. The
      // stream test opens its range of counts on this index.
      b.Check(KvCtxSetValue(ctx, index, "KvCriteriaOrder", KV_INTEGER_LIST, &ascending, 1, KvSize{1}));
      b.Link(index, "KvCriteria", schema_.attributes["count"]);
      b.Link(index, "KvClasses", item);
      // This dictionary makes the text in "name" an entry point, which is how the tests find an
      // item by "solo" or "twin".
      const KvOid names = b.Named("KvEntryPointDictionary", "itemNames");
      b.Link(names, "KvEntryPointOf", schema_.attributes["name"]);
      b.Check(KvCtxCommitTransaction(ctx, nullptr, nullptr));
      schema_.item = item;
      schema_.links = links;
      // The builder's verdict on the steps made through it; the return value of this function
      // rests on it alone once the connection is open.
      ok = b.ok();
    }
    // Reached on success and on failure alike, so the context is given back in either case.
    KvCtxDisconnectDatabase(ctx);
    KvCtxFreeContext(ctx);
    return ok;
  }

  // A new object activated through its program identifier.
  IDispatch* Activate() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Korvane.KvNative", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_KvNative);
    IDispatch* object = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object)),
              S_OK);
    // The single reference from activation passes to the list. Callers use the pointer without
    // releasing it.
    if (object != nullptr) objects_.push_back(object);
    return object;
  }

  // A new object connected to the test's database with a transaction open; null when a
  // step failed (reported).
  IDispatch* ActivateInTransaction() {
    IDispatch* object = Activate();
    if (object == nullptr) return nullptr;
    Dispatcher d(object);
    // Both answers are kept before either is checked, so a failed connection and the failed start
    // that follows it are both reported, and the result codes can be tested again for the return
    // value.
    Answer connected = Do(d, "ConnectDatabase", "localhost", "demo");
    Answer started = Do(d, "StartTransaction");
    EXPECT_OK(connected);
    EXPECT_OK(started);
    return connected.hr == S_OK && started.hr == S_OK ? object : nullptr;
  }

  // A new Item in the object's transaction, with the count its class requires.
  int32_t NewItem(Dispatcher& d, int32_t count) {
    // Identifiers travel as 32-bit signed integers in automation calls, hence the casts here and
    // in the tests. A failed creation is reported but does not end the test, and the identifier is
    // returned as it came.
    const int32_t oid = Do(d, "CreateObject", static_cast<int32_t>(schema_.item)).value.Int();
    EXPECT_GT(oid, 0);
    EXPECT_OK(Do(d, "SetValue", oid, static_cast<int32_t>(schema_.attributes["count"]), KV_INTEGER, count));
    return oid;
  }

  // Every method leaves the thread without a current connection.
  template <typename... Args>
  Answer Do(Dispatcher& d, const std::string& name, Args&&... args) {
    Answer a = d.Call(name, std::forward<Args>(args)...);
    // Checked after failing calls as well as successful ones. A connection left current on the
    // thread could be picked up by the next object's call, or by the C calls that the tests make
    // in between. Property reads through Get do not pass through here.
    EXPECT_EQ(KvCurrentConnection(), 0) << "after " << name;
    return a;
  }

  // Reads the file anew at each call, so it holds what was logged up to now by the whole suite and
  // not just by the running test.
  std::string KvLog() { return ReadFile(server_->home() + "/log/kv.log"); }

  static kvtest::LiveServer* server_;
  static Schema schema_;
  std::vector<IDispatch*> objects_;
};

kvtest::LiveServer* AutomationTest::server_ = nullptr;
Schema AutomationTest::schema_;

// Works on the registration made by the suite's setup, removes it, and registers again before it
// ends, because the tests that follow activate the object through the same entries.
TEST_F(AutomationTest, RegistrationWritesTheTableAndUnregistrationLeavesTheClassRoot) {
  const std::string store = server_->home() + "/registry";
  const std::string path = ModuleRealPath();
  const std::string dir = path.substr(0, path.rfind('/'));
  const std::string clsid = "{C47E9B02-6D31-4A88-B5F3-19E2A07C64D9}";
  const std::string libid = "{5A1C3E70-2B94-4F6D-9E21-7C08D4B36A15}";
  const std::string iid = "{3F82D6A1-E049-4B7C-8A5D-6C1B90F2E347}";
  // A line is the key and its default value; a named value follows the key after a bar. The
  // entries stand in the order in which RegisterModule writes them, with the bare CLSID key first,
  // since that one is ensured before the table is written.
  const std::string table =
      "HKCR\\CLSID=\n"
      "HKCR\\Korvane.KvNative.1=KvNative Class\n"
      "HKCR\\Korvane.KvNative.1\\CLSID=" + clsid + "\n"
      "HKCR\\Korvane.KvNative=KvNative Class\n"
      "HKCR\\Korvane.KvNative\\CLSID=" + clsid + "\n"
      "HKCR\\Korvane.KvNative\\CurVer=Korvane.KvNative.1\n"
      "HKCR\\CLSID\\" + clsid + "=KvNative Class\n"
      "HKCR\\CLSID\\" + clsid + "\\ProgID=Korvane.KvNative.1\n"
      "HKCR\\CLSID\\" + clsid + "\\VersionIndependentProgID=Korvane.KvNative\n"
      "HKCR\\CLSID\\" + clsid + "\\Programmable=\n"
      "HKCR\\CLSID\\" + clsid + "\\InprocServer32=" + path + "\n"
      "HKCR\\CLSID\\" + clsid + "\\InprocServer32|ThreadingModel=Apartment\n"
      "HKCR\\CLSID\\" + clsid + "\\TypeLib=" + libid + "\n"
      "HKCR\\TypeLib\\" + libid + "\\1.1=Korvane 1.1 Type Library\n"
      "HKCR\\TypeLib\\" + libid + "\\1.1\\0\\win64=" + path + "\n"
      "HKCR\\TypeLib\\" + libid + "\\1.1\\FLAGS=0\n"
      "HKCR\\TypeLib\\" + libid + "\\1.1\\HELPDIR=" + dir + "\n"
      "HKCR\\Interface\\" + iid + "=IKvNative\n"
      "HKCR\\Interface\\" + iid + "\\TypeLib=" + libid + "\n"
      "HKCR\\Interface\\" + iid + "\\TypeLib|Version=1.1\n";
  // Compared as one text, so an extra entry, a missing one or a changed order each fails.
  EXPECT_EQ(ReadFile(store), table);

  ASSERT_EQ(RunKvregsvr("-u -s " + path), 0);
  EXPECT_EQ(ReadFile(store), "HKCR\\CLSID=\n");
  IDispatch* none = nullptr;
  // Activation by class identifier must fail now: the class key is gone, whichever kind of server
  // is asked for.
  EXPECT_EQ(CoCreateInstance(CLSID_KvNative, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&none)),
            REGDB_E_CLASSNOTREG);

  // Registering twice gives the same entries.
  ASSERT_EQ(RunKvregsvr("-s " + path), 0);
  ASSERT_EQ(RunKvregsvr("-s " + path), 0);
  // Compared without regard to order. The second run deletes the class key and writes it again
  // while the other keys are written over, so lines may change places, but none may be doubled or
  // lost.
  auto sorted = [](std::string text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted(ReadFile(store)), sorted(table));
}

TEST_F(AutomationTest, ValuesWrittenByInvokeReadBackAsCReadsThem) {
  IDispatch* object = Activate();
  ASSERT_NE(object, nullptr);
  Dispatcher d(object);
  // Lower case on purpose: names are matched without regard to case. The number is the method's
  // fixed dispatch identifier, which clients may have bound to.
  EXPECT_EQ(d.IdOf("getclass"), 0x15);
  EXPECT_OK(Do(d, "ConnectDatabase", "localhost", "demo"));  // no user, no password
  EXPECT_EQ(d.Get("hostName").value.Text(), "localhost");
  EXPECT_EQ(d.Get("databaseName").value.Text(), "demo");
  EXPECT_NE(KvLog().find("connected to demo@localhost\n"), std::string::npos);

  EXPECT_OK(Do(d, "StartTransaction"));
  // A class that does not exist is no failure of the call. It answers 0 with S_OK, and the status
  // property tells the reason.
  Answer nope = Do(d, "GetClass", "Nope");
  EXPECT_OK(nope);
  EXPECT_EQ(nope.value.Int(), 0);
  EXPECT_EQ(static_cast<uint32_t>(d.Get("status").value.Int()), 0x085A84A2u);
  EXPECT_EQ(Do(d, "GetClass", "Item").value.Int(), static_cast<int32_t>(schema_.item));

  // Made without NewItem, so the item has no count yet; the row for "count" below supplies it
  // before the commit.
  const int32_t oid = Do(d, "CreateObject", static_cast<int32_t>(schema_.item)).value.Int();
  ASSERT_GT(oid, 0);
  auto attribute = [&](const char* name) { return static_cast<int32_t>(schema_.attributes[name]); };
  // Most rows hand over a type other than the stored one, to exercise the conversions: texts for
  // the long and the numeric, numbers of days for intervals. -9007199254740993 is one past what a
  // double holds exactly, so a detour through a double would give ...992.
  const struct {
    const char* attribute;
    int32_t type;
    Value value;
  } writes[] = {
      {"name", KV_STRING, Value("first")},
      {"tags", KV_STRING_LIST, Value::Array({Value("alpha"), Value("b\xC3\xA9ta"), Value("gamma")})},
      {"born", KV_DATE, Value::Date(45000.0)},
      {"seen", KV_TIMESTAMP, Value::Date(2.5)},
      {"span", KV_INTERVAL, Value(1.5)},
      {"spans", KV_INTERVAL_LIST, Value::Array({Value(3.0 / 86400), Value(-0.25)})},
      {"big", KV_LONG, Value("-9007199254740993")},
      {"price", KV_NUMERIC, Value("12.5")},
      {"count", KV_INTEGER, Value("7")},
      {"flag", KV_BOOLEAN, Value::Bool(true)},
  };
  for (const auto& w : writes) {
    EXPECT_OK(Do(d, "SetValue", oid, attribute(w.attribute), w.type, w.value)) << w.attribute;
  }
  Answer commit = Do(d, "CommitTransaction");
  EXPECT_OK(commit);
  EXPECT_EQ(commit.value.vt(), VT_EMPTY) << "no prefix, no version name";

  // C reads what the automation client wrote.
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  // Version access opened after the commit, so this second connection sees the values just
  // written.
  ASSERT_EQ(KvCtxStartVersionAccess(ctx, nullptr), STS_KORVANE_SUCCESS) << KvError();
  KvType type = 0;
  void* tags = nullptr;
  KvSize rank = 0;
  ASSERT_EQ(KvCtxMGetValue(ctx, oid, "tags", &type, &tags, &rank, nullptr), STS_KORVANE_SUCCESS) << KvError();
  KvSize tag_count = 0;
  KvCtxGetDimension(ctx, oid, "tags", 0, &tag_count);
  ASSERT_EQ(tag_count, 3u);
  // The two bytes of the accented letter must come back as they were, not as one byte or as a
  // replacement character.
  EXPECT_STREQ(static_cast<char**>(tags)[1], "b\xC3\xA9ta");
  // One call frees the table of pointers together with its texts.
  KvMFree(tags);
  // Reads a value into the caller's own variable. Its size must be that of the C type of the
  // attribute, and the call takes it by address, hence the local copy.
  auto read = [&](const char* name, void* buffer, KvSize size) {
    KvSize room = size;
    EXPECT_EQ(KvCtxGetValue(ctx, oid, name, &type, buffer, nullptr, &room, nullptr), STS_KORVANE_SUCCESS)
        << name << ": " << KvError();
  };
  KvTimestamp born{}, seen{};
  read("born", &born, sizeof born);
  // Folding the parts into one number compares the whole day at once: DATE 45000 is 2023-03-15,
  // which is 20230315.
  EXPECT_EQ(born.year * 10000 + born.month * 100 + born.day, 20230315);
  read("seen", &seen, sizeof seen);
  // DATE 2.5 is two and a half days after 1899-12-30 at midnight, so noon on 1900-01-01.
  EXPECT_EQ(std::vector<int>({seen.year, seen.month, seen.day, seen.hour, seen.minute, seen.second}),
            std::vector<int>({1900, 1, 1, 12, 0, 0}));
  KvInterval span{};
  read("span", &span, sizeof span);
  // One and a half days split into one day and twelve hours, with sign 1.
  EXPECT_EQ(std::vector<int>({span.sign, span.days, span.hours, span.minutes, span.seconds, span.microseconds}),
            std::vector<int>({1, 1, 12, 0, 0, 0}));
  KvInterval spans[2] = {};
  read("spans", spans, sizeof spans);
  // 3.0 / 86400 is not exact in binary, so cutting instead of rounding could give 2.999999
  // seconds. The second element, -0.25 days, is sign -1 with six positive hours.
  EXPECT_EQ(std::vector<int>({spans[0].seconds, spans[0].microseconds, spans[1].sign, spans[1].hours}),
            std::vector<int>({3, 0, -1, 6}))
      << "three seconds stay three seconds";
  int64_t big = 0;
  read("big", &big, sizeof big);
  EXPECT_EQ(big, -9007199254740993LL);
  KvNumeric price{};
  read("price", &price, sizeof price);
  char price_text[42];
  KvNumericPrint(price_text, sizeof price_text, &price);
  EXPECT_STREQ(price_text, "12.50");
  int32_t count = 0, flag = 0;
  read("count", &count, sizeof count);
  read("flag", &flag, sizeof flag);
  EXPECT_EQ(count, 7);
  // C holds true as 1, where an automation TRUE is -1, so the value has to be converted and not
  // copied.
  EXPECT_EQ(flag, 1);
  KvCtxEndVersionAccess(ctx);
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);

  // And the object reads them back as automation values.
  EXPECT_OK(Do(d, "StartVersionAccess"));
  Answer tag_list = Do(d, "GetValue", oid, attribute("tags"));
  EXPECT_OK(tag_list);
  // A list comes back as an array of VARIANTs whatever its element type, so script clients can
  // index it.
  EXPECT_EQ(tag_list.value.vt(), VT_ARRAY | VT_VARIANT);
  const std::vector<Value> elements = tag_list.value.Elements();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[2].Text(), "gamma");
  EXPECT_EQ(Do(d, "GetValue", oid, attribute("big")).value.Text(), "-9007199254740993");
  EXPECT_EQ(Do(d, "GetValue", oid, attribute("price")).value.Text(), "12.50");
  Answer seen_back = Do(d, "GetValue", oid, attribute("seen"));
  EXPECT_EQ(seen_back.value.vt(), VT_DATE);
  EXPECT_DOUBLE_EQ(seen_back.value.get()->date, 2.5);
  // An interval reads back as the number of days it was written as, here 1.5 again.
  EXPECT_DOUBLE_EQ(Do(d, "GetValue", oid, attribute("span")).value.get()->dblVal, 1.5);
  EXPECT_EQ(Do(d, "GetType", oid, attribute("tags")).value.Int(), KV_STRING_LIST);
  EXPECT_OK(Do(d, "EndVersionAccess"));

  // A commit with a prefix names the committed state.
  EXPECT_OK(Do(d, "StartTransaction"));
  EXPECT_OK(Do(d, "SetValue", oid, attribute("count"), KV_INTEGER, 8));
  Answer named = Do(d, "CommitTransaction", "pre");
  EXPECT_OK(named);
  EXPECT_EQ(named.value.vt(), VT_BSTR);
  EXPECT_EQ(named.value.Text().substr(0, 3), "pre");

  // A prefix is cut to 20 bytes; the longest name (28 characters) reads back whole.
  EXPECT_OK(Do(d, "StartTransaction"));
  EXPECT_OK(Do(d, "SetValue", oid, attribute("count"), KV_INTEGER, 9));
  // The prefix has 26 letters, of which "a" to "t" remain; the other eight characters of the 28
  // are added by the commit.
  const std::string longest = Do(d, "CommitTransaction", "abcdefghijklmnopqrstuvwxyz").value.Text();
  EXPECT_EQ(longest.size(), 28u);
  EXPECT_EQ(longest.substr(0, 20), "abcdefghijklmnopqrst");
  Answer versions = Do(d, "OpenVersionStream");
  EXPECT_OK(versions);
  std::vector<std::string> names;
  // Bounded, so that a stream that does not end cannot hang the test. The name just committed has
  // to be among the first ten.
  for (int i = 0; i < 10; ++i) {
    Answer next = Do(d, "NextVersion", versions.value.Int());
    if (next.hr != S_OK) break;
    names.push_back(next.value.Text());
  }
  EXPECT_NE(std::find(names.begin(), names.end(), longest), names.end()) << "names read: " << names.size();
  EXPECT_OK(Do(d, "DisconnectDatabase"));
}

// The ends of the ranges and one past them, and texts that are no number: each value is
// either stored and read back equal (from the server, by C and by the object), or refused
// by the rule of the C interface (the integers' conversion for a long, the client's check
// of every date, timestamp and interval, in a list too) with nothing stored.
TEST_F(AutomationTest, EveryValueComesBackEqualOrIsRefusedAsCRefusesIt) {
  IDispatch* object = ActivateInTransaction();
  ASSERT_NE(object, nullptr);
  Dispatcher d(object);
  // Stands for no client status in a row: the value was either accepted or stopped by the
  // conversion before it reached the client.
  constexpr KvStatus kNone = 0;
  const char* const kMismatch = "Type mismatch.";
  const char* const kOutOfRange = "Out of present range.";
  // Rows come in pairs around a limit, such as 8163-12-31 stored and 8164-01-01 refused. Years 100
  // and 9999 are the ends of what a DATE can express, so the lower end is stored and the upper one
  // lies beyond the database's range. The text of the smallest long has blanks around it, which
  // are accepted.
  const struct {
    const char* what;
    const char* attribute;
    int32_t type;
    Value value;
    const char* stored;       // what C and the object read back; null when refused
    KvStatus status;          // a refusal of the client, or
    const char* description;  // a refusal of the conversion
  } rows[] = {
      {"the largest long", "big", KV_LONG, Value("9223372036854775807"), "9223372036854775807", kNone, nullptr},
      {"the smallest long", "big", KV_LONG, Value(" -9223372036854775808 "), "-9223372036854775808", kNone, nullptr},
      {"a whole double", "big", KV_LONG, Value(12.0), "12", kNone, nullptr},
      {"one past the largest long", "big", KV_LONG, Value("9223372036854775808"), nullptr, kNone, kOutOfRange},
      {"one past the smallest long", "big", KV_LONG, Value("-9223372036854775809"), nullptr, kNone, kOutOfRange},
      {"twenty nines", "big", KV_LONG, Value("99999999999999999999"), nullptr, kNone, kOutOfRange},
      {"a double of 1e20", "big", KV_LONG, Value(1e20), nullptr, kNone, kOutOfRange},
      {"letters", "big", KV_LONG, Value("abc"), nullptr, kNone, kMismatch},
      {"digits then letters", "big", KV_LONG, Value("12abc"), nullptr, kNone, kMismatch},
      {"the same texts for an integer", "count", KV_INTEGER, Value("12abc"), nullptr, kNone, kMismatch},
      {"one past the largest integer", "count", KV_INTEGER, Value("2147483648"), nullptr, kNone, kOutOfRange},
      {"the ends of a long list", "bigs", KV_LONG_LIST,
       Value::Array({Value("-9223372036854775808"), Value(int32_t{7}), Value("9223372036854775807")}),
       "-9223372036854775808,7,9223372036854775807", kNone, nullptr},
      {"a long list element of letters", "bigs", KV_LONG_LIST, Value::Array({Value("1"), Value("12abc")}), nullptr,
       kNone, kMismatch},
      {"the last date", "born", KV_DATE, Value::Date(At(8163, 12, 31)), "8163-12-31 00:00:00.000000", kNone,
       nullptr},
      {"one day past the last date", "born", KV_DATE, Value::Date(At(8164, 1, 1)), nullptr,
       STS_KORVANE_INVALTIMESTAMP, nullptr},
      {"a date list past the last date", "days", KV_DATE_LIST,
       Value::Array({Value::Date(At(9999, 12, 31)), Value::Date(At(8999, 1, 1))}), nullptr,
       STS_KORVANE_INVALTIMESTAMP, nullptr},
      {"a date list with times of day", "days", KV_DATE_LIST,
       Value::Array({Value::Date(At(100, 1, 1, 10, 30)), Value::Date(At(8163, 12, 31, 23, 59, 59))}),
       "0100-01-01 00:00:00.000000,8163-12-31 00:00:00.000000", kNone, nullptr},
      {"the last millisecond in a timestamp list", "stamps", KV_TIMESTAMP_LIST,
       Value::Array({Value::Date(At(8163, 12, 31, 23, 59, 59, 999)), Value::Date(At(100, 1, 1))}),
       "8163-12-31 23:59:59.999000,0100-01-01 00:00:00.000000", kNone, nullptr},
      {"a timestamp list one past the last", "stamps", KV_TIMESTAMP_LIST,
       Value::Array({Value::Date(At(2000, 1, 1)), Value::Date(At(8164, 1, 1))}), nullptr,
       STS_KORVANE_INVALTIMESTAMP, nullptr},
      {"an interval of a billion days", "span", KV_INTERVAL, Value(1e9), nullptr, STS_KORVANE_INVALTIMEINTERVAL,
       nullptr},
      {"an interval list with a billion days", "spans", KV_INTERVAL_LIST, Value::Array({Value(1.5), Value(1e9)}),
       nullptr, STS_KORVANE_INVALTIMEINTERVAL, nullptr},
  };
  // Runs parallel to the rows: objects[i] belongs to rows[i]. The identifier is therefore added
  // before any check can skip to the next row.
  std::vector<int32_t> objects;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A refused count keeps the one the item is made with.
    const int32_t oid = NewItem(d, 0);
    objects.push_back(oid);
    Answer set = Do(d, "SetValue", oid, static_cast<int32_t>(schema_.attributes[row.attribute]), row.type, row.value);
    // Here an accepted value needs only S_OK; what was really stored is compared after the commit.
    if (row.stored != nullptr) {
      EXPECT_OK(set);
      continue;
    }
    EXPECT_EQ(set.hr, DISP_E_EXCEPTION);
    // The two kinds of refusal show in different places. The conversion gives a text and does not
    // involve the client, while the client leaves its code in status, which has to be read before
    // another method is called.
    if (row.description != nullptr) {
      EXPECT_EQ(set.description, row.description);
    } else {
      EXPECT_EQ(static_cast<KvStatus>(d.Get("status").value.Int()), row.status);
    }
  }
  const int32_t texts = NewItem(d, 0);
  VARIANT null_text;
  VariantInit(&null_text);
  // VT_NULL between two texts, the second of them empty: the list must keep the missing element
  // apart from the empty one.
  null_text.vt = VT_NULL;
  EXPECT_OK(Do(d, "SetValue", texts, static_cast<int32_t>(schema_.attributes["tags"]), KV_STRING_LIST,
               Value::Array({Value("a"), Value::Adopt(null_text), Value("")})));
  // The commit succeeds although many of the calls before it were refused, so a refusal leaves the
  // transaction usable.
  Answer committed = Do(d, "CommitTransaction");
  ASSERT_EQ(committed.hr, S_OK) << committed.description;

  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartVersionAccess(ctx, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_OK(Do(d, "StartVersionAccess"));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    // A refused write must leave what was there before: 0 for the count set by NewItem, no value
    // for the other attributes.
    const char* kept = std::string(rows[i].attribute) == "count" ? "0" : "null";
    EXPECT_EQ(CText(ctx, static_cast<KvOid>(objects[i]), rows[i].attribute),
              rows[i].stored != nullptr ? rows[i].stored : kept);
    // Dates are left out because the object gives DATEs, whose text is not the form CText prints;
    // two of those rows are compared as numbers further down. An accepted row of another date or
    // interval type would have to be left out here too.
    if (rows[i].stored == nullptr || rows[i].type == KV_DATE || rows[i].type == KV_DATE_LIST ||
        rows[i].type == KV_TIMESTAMP_LIST) {
      continue;
    }
    EXPECT_EQ(AutomationText(Do(d, "GetValue", objects[i], static_cast<int32_t>(schema_.attributes[rows[i].attribute]))
                                 .value),
              rows[i].stored);
  }
  // Finds a row's object by its description, so those texts are keys as well: rewording one means
  // changing the lookup below, which otherwise reports a missing row and returns 0.
  auto object_of = [&](const std::string& what) {
    for (size_t i = 0; i < std::size(rows); ++i) {
      if (rows[i].what == what) return objects[i];
    }
    ADD_FAILURE() << "no row " << what;
    return 0;
  };
  // Dates read back as the DATEs given, a date as its day.
  const std::vector<Value> days =
      Do(d, "GetValue", object_of("a date list with times of day"), static_cast<int32_t>(schema_.attributes["days"]))
          .value.Elements();
  ASSERT_EQ(days.size(), 2u);
  // Written as 10:30 on that day, read back as midnight: a date attribute drops the time.
  EXPECT_DOUBLE_EQ(days[0].get()->date, At(100, 1, 1));
  EXPECT_DOUBLE_EQ(days[1].get()->date, At(8163, 12, 31));
  const std::vector<Value> stamps =
      Do(d, "GetValue", object_of("the last millisecond in a timestamp list"),
         static_cast<int32_t>(schema_.attributes["stamps"]))
          .value.Elements();
  ASSERT_EQ(stamps.size(), 2u);
  // A DATE this far from 1899 moves in steps of about 0.04 milliseconds. The comparison allows
  // four such steps, so .999 is still told from .998.
  EXPECT_DOUBLE_EQ(stamps[0].get()->date, At(8163, 12, 31, 23, 59, 59, 999));

  // No value is VT_EMPTY; a null string among a list's elements is VT_NULL.
  EXPECT_EQ(Do(d, "GetValue", object_of("letters"), static_cast<int32_t>(schema_.attributes["big"])).value.vt(),
            VT_EMPTY);
  const std::vector<Value> tags =
      Do(d, "GetValue", texts, static_cast<int32_t>(schema_.attributes["tags"])).value.Elements();
  ASSERT_EQ(tags.size(), 3u);
  // The empty text stays a VT_BSTR and the missing one stays VT_NULL, which C sees as a null
  // pointer in the table.
  EXPECT_EQ(std::vector<int>({tags[0].vt(), tags[1].vt(), tags[2].vt()}),
            std::vector<int>({VT_BSTR, VT_NULL, VT_BSTR}));
  EXPECT_EQ(tags[2].Text(), "");
  EXPECT_OK(Do(d, "EndVersionAccess"));
  KvCtxEndVersionAccess(ctx);
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
  EXPECT_OK(Do(d, "DisconnectDatabase"));
}

// Whatever the object reads of a value, it writes back as it was. Every attribute of an
// object without values and of one at the ends of each type, read with GetValue and written
// with SetValue (of the attribute's type) into a new object, is stored as in the first:
// VT_EMPTY, what a NULL reads as, writes NULL, never 0, "", 1899-12-30 or FALSE. What no
// attribute holds whole is refused and leaves nothing stored: a long one past either end of
// 64 bits, a text with U+0000 (scalar or element), a list element without a value in a
// list that has no null elements.
TEST_F(AutomationTest, EveryValueReadWritesBackAsItWas) {
  // Lists every attribute that MakeSchema defines, with its type. A new one there needs a row here
  // and a value on the "edges" object, since the checks at the end expect none of that object's
  // attributes to be null.
  const struct {
    const char* name;
    int32_t type;
  } kAttributes[] = {
      {"name", KV_STRING},       {"note", KV_TEXT},          {"tags", KV_STRING_LIST},
      {"born", KV_DATE},         {"seen", KV_TIMESTAMP},     {"days", KV_DATE_LIST},
      {"stamps", KV_TIMESTAMP_LIST}, {"span", KV_INTERVAL},  {"spans", KV_INTERVAL_LIST},
      {"big", KV_LONG},          {"bigs", KV_LONG_LIST},     {"price", KV_NUMERIC},
      {"prices", KV_NUMERIC_LIST}, {"count", KV_INTEGER},    {"counts", KV_INTEGER_LIST},
      {"flag", KV_BOOLEAN},      {"flags", KV_BOOLEAN_LIST}, {"small", KV_SHORT},
      {"octet", KV_BYTE},        {"letter", KV_CHAR},        {"real", KV_DOUBLE},
      {"reals", KV_DOUBLE_LIST}, {"single", KV_FLOAT},
  };
  // Uses at(), so a misspelt name throws here instead of passing identifier 0 on.
  auto att = [&](const char* name) { return schema_.attributes.at(name); };

  // The sources, made in C: one with no values but its required count, one at the ends.
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  // "empty" tests that a missing value stays missing, "edges" that extreme values survive; both go
  // through the same loop.
  KvOid empty = 0;
  KvOid edges = 0;
  ASSERT_EQ(KvCtx_CreateObject(ctx, &empty, schema_.item), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtx_CreateObject(ctx, &edges, schema_.item), STS_KORVANE_SUCCESS) << KvError();
  // A count of 0 stands for a scalar and passes rank 0; any other count passes rank 1 and that
  // length. An empty list therefore cannot be written with this helper.
  auto set = [&](KvOid object, const char* name, KvType type, const void* value, KvSize count = 0) {
    const KvStatus st = count == 0 ? KvCtx_SetValue(ctx, object, att(name), type, const_cast<void*>(value), 0)
                                   : KvCtx_SetValue(ctx, object, att(name), type, const_cast<void*>(value), 1, count);
    EXPECT_EQ(st, STS_KORVANE_SUCCESS) << name << ": " << KvError();
  };
  const int32_t zero = 0;
  set(empty, "count", KV_INTEGER, &zero);
  set(edges, "name", KV_STRING, "");
  set(edges, "note", KV_TEXT, "x\xC3\xA9\xF0\x9F\x98\x80");
  // Empty, missing and accented side by side. The note set above also holds a character that takes
  // four bytes in UTF-8 and two units in a BSTR, so a conversion unit by unit would break it.
  const char* tags[] = {"", nullptr, "b\xC3\xA9ta"};
  set(edges, "tags", KV_STRING_LIST, tags, 3);
  const KvTimestamp last_day{8163, 12, 31, 0, 0, 0, 0};
  // The microseconds are whole milliseconds, 999000 here and 1000 in the list below, the finest
  // step that the way through a DATE is asked to keep.
  const KvTimestamp last_ms{8163, 12, 31, 23, 59, 59, 999000};
  const KvTimestamp first_day{100, 1, 1, 0, 0, 0, 0};
  const KvTimestamp days[] = {first_day, last_day};
  const KvTimestamp stamps[] = {last_ms, KvTimestamp{100, 1, 1, 0, 0, 0, 1000}};
  set(edges, "born", KV_DATE, &last_day);
  set(edges, "seen", KV_TIMESTAMP, &last_ms);
  set(edges, "days", KV_DATE_LIST, days, 2);
  set(edges, "stamps", KV_TIMESTAMP_LIST, stamps, 2);
  // As an automation value this is about -9999.99999 days. The single second in the list below is
  // 1/86400 of a day, so both need careful rounding to come back whole.
  const KvInterval span{-1, 9999, 23, 59, 59, 0};
  const KvInterval spans[] = {{1, 0, 0, 0, 1, 0}, {-1, 1, 12, 0, 0, 0}};
  set(edges, "span", KV_INTERVAL, &span);
  set(edges, "spans", KV_INTERVAL_LIST, spans, 2);
  // Neither end of 64 bits may pass through a double: the largest long would be rounded up to
  // 2^63, which no longer fits.
  const int64_t smallest_long = INT64_MIN;
  const int64_t longs[] = {INT64_MIN, 0, INT64_MAX};
  set(edges, "big", KV_LONG, &smallest_long);
  set(edges, "bigs", KV_LONG_LIST, longs, 3);
  // Nine digits with two after the point, so these are the two ends of the attribute's type.
  KvNumeric prices[2] = {};
  ASSERT_EQ(KvNumericBuild(&prices[0], "-9999999.99", 9, 2), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvNumericBuild(&prices[1], "9999999.99", 9, 2), STS_KORVANE_SUCCESS);
  set(edges, "price", KV_NUMERIC, &prices[0]);
  set(edges, "prices", KV_NUMERIC_LIST, prices, 2);
  // This item is committed with the lowest possible count and stays in the index, outside the
  // range that the stream test reads.
  const int32_t smallest = INT32_MIN;
  const int32_t counts[] = {INT32_MIN, INT32_MAX};
  set(edges, "count", KV_INTEGER, &smallest);
  set(edges, "counts", KV_INTEGER_LIST, counts, 2);
  const int32_t yes = 1;
  const int32_t flags[] = {1, 0};
  set(edges, "flag", KV_BOOLEAN, &yes);
  set(edges, "flags", KV_BOOLEAN_LIST, flags, 2);
  const int16_t smallest_short = INT16_MIN;
  // Both bytes have the top bit set. Treated as signed on the way they would turn negative, and
  // Stored would no longer print 128 and 255.
  const uint8_t high_byte = 0x80;
  const uint8_t last_letter = 0xFF;
  set(edges, "small", KV_SHORT, &smallest_short);
  set(edges, "octet", KV_BYTE, &high_byte);
  set(edges, "letter", KV_CHAR, &last_letter);
  const double lowest = -DBL_MAX;
  // DBL_MIN is the smallest normal positive number, not the lowest one, which is why -DBL_MAX is
  // used above. The negative zero checks that the sign survives as well.
  const double reals[] = {DBL_MAX, DBL_MIN, -0.0};
  const float largest_float = FLT_MAX;
  set(edges, "real", KV_DOUBLE, &lowest);
  set(edges, "reals", KV_DOUBLE_LIST, reals, 3);
  set(edges, "single", KV_FLOAT, &largest_float);
  // The object reads through a connection of its own, so the sources must be committed before it
  // starts its transaction.
  ASSERT_EQ(KvCtxCommitTransaction(ctx, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();

  // Each read written back into a copy.
  IDispatch* object = ActivateInTransaction();
  ASSERT_NE(object, nullptr);
  Dispatcher d(object);
  const KvOid sources[] = {empty, edges};
  std::vector<int32_t> copies;
  for (KvOid source : sources) {
    // Made without a count: the loop copies one from the source, and both sources have it, so the
    // commit below can succeed.
    const int32_t copy = Do(d, "CreateObject", static_cast<int32_t>(schema_.item)).value.Int();
    ASSERT_GT(copy, 0);
    copies.push_back(copy);
    for (const auto& a : kAttributes) {
      SCOPED_TRACE(std::string(a.name) + " of object " + std::to_string(source));
      Answer read = Do(d, "GetValue", static_cast<int32_t>(source), static_cast<int32_t>(att(a.name)));
      ASSERT_EQ(read.hr, S_OK) << read.description;
      if (source == empty && std::string(a.name) != "count") {
        EXPECT_EQ(read.value.vt(), VT_EMPTY);
      }
      // The value goes back exactly as read, with the attribute's own type named even where it is
      // VT_EMPTY.
      Answer written = Do(d, "SetValue", copy, static_cast<int32_t>(att(a.name)), a.type, read.value);
      EXPECT_EQ(written.hr, S_OK) << written.description;
    }
  }

  // The refusals, each on an object of its own; and the writes of no value.
  const std::string nul_text("a\0b", 3);
  const struct {
    const char* what;
    const char* attribute;
    int32_t type;
    Value value;
    const char* description;  // null: stored as NULL
  } kRows[] = {
      {"one past the largest long", "big", KV_LONG, Value("9223372036854775808"), "Out of present range."},
      {"one past the smallest long", "big", KV_LONG, Value("-9223372036854775809"), "Out of present range."},
      {"a long list element one past", "bigs", KV_LONG_LIST, Value::Array({Value("1"), Value("-9223372036854775809")}),
       "Out of present range."},
      {"U+0000 in a string", "name", KV_STRING, Value(nul_text), "invalid string"},
      {"U+0000 in a text", "note", KV_TEXT, Value(nul_text), "invalid string"},
      {"U+0000 in a string list element", "tags", KV_STRING_LIST, Value::Array({Value("x"), Value(nul_text)}),
       "invalid string"},
      {"VT_EMPTY in an integer list", "counts", KV_INTEGER_LIST, Value::Array({Value(1), Value()}),
       "Type mismatch."},
      {"VT_NULL in a boolean list", "flags", KV_BOOLEAN_LIST, Value::Array({Value::Null()}), "Type mismatch."},
      {"VT_EMPTY in a date list", "days", KV_DATE_LIST, Value::Array({Value()}), "Type mismatch."},
      {"VT_NULL for a string", "name", KV_STRING, Value::Null(), nullptr},
      {"VT_NULL for a date", "born", KV_DATE, Value::Null(), nullptr},
      {"VT_EMPTY for a boolean", "flag", KV_BOOLEAN, Value(), nullptr},
      {"VT_EMPTY for a long list", "bigs", KV_LONG_LIST, Value(), nullptr},
  };
  // Despite its name it holds the object of every row, the accepted writes of no value included,
  // in the order of kRows.
  std::vector<int32_t> refused;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const int32_t oid = NewItem(d, 0);
    refused.push_back(oid);
    if (row.description == nullptr) {
      // A value first, so that NULL is seen to replace it.
      Answer first = Do(d, "SetValue", oid, static_cast<int32_t>(att(row.attribute)), row.type,
                        Do(d, "GetValue", static_cast<int32_t>(edges), static_cast<int32_t>(att(row.attribute))).value);
      EXPECT_OK(first);
    }
    // Whether the row is refused or writes NULL, the attribute must end up without a value, which
    // is what the last loop checks for both.
    Answer set_row = Do(d, "SetValue", oid, static_cast<int32_t>(att(row.attribute)), row.type, row.value);
    if (row.description == nullptr) {
      EXPECT_OK(set_row);
    } else {
      EXPECT_EQ(set_row.hr, DISP_E_EXCEPTION);
      EXPECT_EQ(set_row.description, row.description);
    }
  }
  Answer committed = Do(d, "CommitTransaction");
  ASSERT_EQ(committed.hr, S_OK) << committed.description;

  // The same C connection as before, but a new version access, so that it sees what the object has
  // committed since.
  ASSERT_EQ(KvCtxStartVersionAccess(ctx, nullptr), STS_KORVANE_SUCCESS) << KvError();
  for (size_t s = 0; s < std::size(sources); ++s) {
    for (const auto& a : kAttributes) {
      SCOPED_TRACE(std::string(a.name) + " of object " + std::to_string(sources[s]));
      const std::string original = Stored(ctx, sources[s], att(a.name));
      // Source and copy are both read through C, so a mistake that the object made alike in
      // reading and writing could not hide itself.
      EXPECT_EQ(Stored(ctx, static_cast<KvOid>(copies[s]), att(a.name)), original);
      if (sources[s] == empty) {
        // Equality would also hold if both sides were null by mistake. So "empty" must be null
        // everywhere but in its count, and "edges" nowhere.
        EXPECT_EQ(original == "null", std::string(a.name) != "count");
      } else {
        EXPECT_NE(original, "null");
      }
    }
  }
  // Two values pinned as literal texts, so that the comparisons above do not rest only on Stored
  // agreeing with itself.
  EXPECT_EQ(Stored(ctx, edges, att("bigs")), "51:-9223372036854775808,0,9223372036854775807");
  EXPECT_EQ(Stored(ctx, edges, att("tags")), "15:'',<null>,'b\xC3\xA9ta'");
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].what);
    EXPECT_EQ(Stored(ctx, static_cast<KvOid>(refused[i]), att(kRows[i].attribute)), "null");
  }
  KvCtxEndVersionAccess(ctx);
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
  EXPECT_OK(Do(d, "DisconnectDatabase"));
}

// An object released while connected ends its transaction (or version access) and closes
// its connection: releasing a thousand leaves the descriptors and the heap where they were,
// and what a released object's transaction held is free again.
TEST_F(AutomationTest, ReleasingConnectedObjectsClosesTheirConnections) {
  IDispatch* kept = ActivateInTransaction();
  ASSERT_NE(kept, nullptr);
  Dispatcher keeper(kept);
  const int32_t item = NewItem(keeper, 1);
  const int32_t count = static_cast<int32_t>(schema_.attributes["count"]);
  // Committed first, so that the other connections can see the item and lock it. The keeper stays
  // connected for the checks at the end.
  ASSERT_EQ(Do(keeper, "CommitTransaction").hr, S_OK);

  // One object in ten leaves a transaction that wrote and locked the item (it waits for no
  // lock: one a released transaction still held fails at once), one in ten a version
  // access, the others only the connection.
  auto release_connected = [&](int i) {
    // Created directly and not through Activate: the object must not be on the list, because its
    // last reference is dropped inside this function.
    IDispatch* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KvNative, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    Dispatcher d(object);
    // Answers are collected and checked after the release, so a failed step cannot return early
    // and leave the object behind.
    std::vector<Answer> answers;
    answers.push_back(Do(d, "ConnectDatabase", "localhost", "demo"));
    if (i % 10 == 0) {
      answers.push_back(Do(d, "SetConnectionOption", 1, 0));
      answers.push_back(Do(d, "StartTransaction"));
      // Writes a value that differs from the committed 1, so a change that outlived the release
      // would be noticed at the end.
      answers.push_back(Do(d, "SetValue", item, count, KV_INTEGER, 100 + i));
      answers.push_back(Do(d, "LockObjects", Value::Array({Value(item)}), KVWRITE));
    } else if (i % 10 == 1) {
      answers.push_back(Do(d, "StartVersionAccess"));
    }
    // 0 means the object is destroyed here. The dispatcher still holds the pointer without owning
    // it and must not be used after this line.
    EXPECT_EQ(object->Release(), 0u);
    for (const Answer& a : answers) ASSERT_EQ(a.hr, S_OK) << "object " << i << ": " << a.description;
  };
  // A warm-up: loading, first-time allocations and caches settle before anything is measured.
  // ASSERT inside the function only leaves the function, so the macro around the call is what ends
  // the test.
  for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(release_connected(i));
  const int descriptors = OpenDescriptors();
  const size_t heap = HeapInUse();
  for (int i = 100; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(release_connected(i));
  // Exact, because a single connection left open among the 900 would keep its descriptor.
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // A leaked connection holds its cache and buffers, hundreds of kilobytes each.
  EXPECT_LT(HeapInUse(), heap + (8u << 20)) << "heap grew from " << heap << " to " << HeapInUse();
  // Searches the log of the whole suite so far, since the release itself has no way to return a
  // failure.
  EXPECT_EQ(KvLog().find("KvFreeConnection Failed"), std::string::npos);

  // Nothing of the released transactions was committed, and their locks are gone.
  ASSERT_EQ(Do(keeper, "StartTransaction").hr, S_OK);
  EXPECT_EQ(Do(keeper, "GetValue", item, count).value.Int(), 1);
  EXPECT_OK(Do(keeper, "SetConnectionOption", 1, 0));
  // With waiting switched off just above, a lock left by any released transaction would fail this
  // call at once.
  EXPECT_OK(Do(keeper, "LockObjects", Value::Array({Value(item)}), KVWRITE));
  EXPECT_OK(Do(keeper, "AbortTransaction"));
  EXPECT_OK(Do(keeper, "DisconnectDatabase"));
}

TEST_F(AutomationTest, ATypeLibraryReaderFindsGetValueByNameAndCallsItThroughBothViews) {
  IDispatch* object = ActivateInTransaction();
  ASSERT_NE(object, nullptr);
  Dispatcher d(object);
  // The value 42 is read three times below: through the object's Invoke, through the type
  // information's Invoke and through the slot of the method table. All three must agree.
  const int32_t oid = NewItem(d, 42);
  ASSERT_GT(oid, 0);
  const int32_t count = static_cast<int32_t>(schema_.attributes["count"]);

  // The library, reached from the object; the method, found by name in it.
  UINT infos = 0;
  ASSERT_EQ(object->GetTypeInfoCount(&infos), S_OK);
  ASSERT_EQ(infos, 1u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(object->GetTypeInfo(0, 1033, &info), S_OK);
  ITypeLib* library = nullptr;
  UINT index = 0;
  ASSERT_EQ(info->GetContainingTypeLib(&library, &index), S_OK);
  // A string that can be written to, because FindName takes a pointer that is not const. The lower
  // case shows that the search ignores case.
  std::u16string name = u"getvalue";
  ITypeInfo* holders[2] = {};
  MEMBERID ids[2] = {};
  // Goes in as the room in the two arrays and comes back as the number of matches.
  USHORT found = 2;
  ASSERT_EQ(library->FindName(name.data(), 0, holders, ids, &found), S_OK);
  ASSERT_EQ(found, 1);
  ITypeInfo* holder = holders[0];
  const MEMBERID get_value = ids[0];
  EXPECT_EQ(get_value, 0x28);
  BSTR holder_name = nullptr;
  // MEMBERID_NIL asks for the name of the type itself instead of one of its members. The BSTR
  // belongs to the caller and is freed below.
  ASSERT_EQ(holder->GetDocumentation(MEMBERID_NIL, &holder_name, nullptr, nullptr, nullptr), S_OK);
  std::string text;
  kv::com::Utf8FromBstr(holder_name, &text);
  SysFreeString(holder_name);
  EXPECT_EQ(text, "IKvNative");

  // Its description, bound by name in its type: two I4 arguments and a VARIANT result.
  ITypeComp* comp = nullptr;
  ASSERT_EQ(holder->GetTypeComp(&comp), S_OK);
  ITypeInfo* bound = nullptr;
  DESCKIND kind = DESCKIND_NONE;
  BINDPTR ptr{};
  // On success this hands out a type information and a description that belongs to it, so the
  // description must be given back through "bound" before "bound" is released.
  ASSERT_EQ(comp->Bind(name.data(), 0, INVOKE_FUNC, &bound, &kind, &ptr), S_OK);
  ASSERT_EQ(kind, DESCKIND_FUNCDESC);
  const FUNCDESC* method = ptr.lpfuncdesc;
  EXPECT_EQ(method->memid, get_value);
  ASSERT_EQ(method->cParams, 2);
  EXPECT_EQ(method->lprgelemdescParam[0].tdesc.vt, VT_I4);
  EXPECT_EQ(method->lprgelemdescParam[1].tdesc.vt, VT_I4);
  EXPECT_EQ(method->elemdescFunc.tdesc.vt, VT_VARIANT);

  // Called through Invoke with arguments of the types it describes, last first.
  VARIANT args[2];
  const int32_t values[2] = {oid, count};
  for (int k = 0; k < 2; ++k) {
    VariantInit(&args[1 - k]);
    // DISPPARAMS holds arguments in reverse: the identifier, the first parameter, goes into
    // args[1], and the attribute into args[0]. The types are taken from the description, not
    // assumed.
    args[1 - k].vt = method->lprgelemdescParam[k].tdesc.vt;
    args[1 - k].lVal = values[k];
  }
  DISPPARAMS params{args, nullptr, 2, 0};
  Value by_dispatch;
  // The method's kind can serve as the call's flags because INVOKE_FUNC and DISPATCH_METHOD have
  // the same value.
  ASSERT_EQ(object->Invoke(get_value, IID_NULL, 1033, static_cast<WORD>(method->invkind), &params, by_dispatch.get(),
                           nullptr, nullptr),
            S_OK);
  EXPECT_EQ(by_dispatch.vt(), VT_I4);
  EXPECT_EQ(by_dispatch.Int(), 42);
  IKvNative* native = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IKvNative, reinterpret_cast<void**>(&native)), S_OK);
  Value by_type_info;
  // The type information calls the method on the interface it describes, so it is given the
  // IKvNative pointer and not the IDispatch one.
  EXPECT_EQ(bound->Invoke(native, get_value, DISPATCH_METHOD, &params, by_type_info.get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(by_type_info.Int(), 42);
  // Released here because "comp", "bound" and "ptr" are used again for the second view.
  bound->ReleaseFuncDesc(ptr.lpfuncdesc);
  bound->Release();
  comp->Release();

  // The interface view: the slot to call and the result through its last pointer.
  HREFTYPE ref = 0;
  // By convention, index -1 on the dispatch view of a dual interface gives a reference to its
  // other half, the view with the method table.
  ASSERT_EQ(holder->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  ITypeInfo* vtable = nullptr;
  ASSERT_EQ(holder->GetRefTypeInfo(ref, &vtable), S_OK);
  ASSERT_EQ(vtable->GetTypeComp(&comp), S_OK);
  ASSERT_EQ(comp->Bind(name.data(), 0, INVOKE_FUNC, &bound, &kind, &ptr), S_OK);
  ASSERT_EQ(kind, DESCKIND_FUNCDESC);
  const FUNCDESC* slot_desc = ptr.lpfuncdesc;
  // The same method now has a third parameter: the result is returned through a pointer, and the
  // function's own return value is the HRESULT.
  ASSERT_EQ(slot_desc->cParams, 3);
  EXPECT_EQ(slot_desc->elemdescFunc.tdesc.vt, VT_HRESULT);
  EXPECT_EQ(slot_desc->lprgelemdescParam[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  EXPECT_EQ(slot_desc->lprgelemdescParam[2].tdesc.lptdesc->vt, VT_VARIANT);
  void** table = *reinterpret_cast<void***>(native);
  // An object begins with the pointer to its method table, and oVft is an offset in bytes. With
  // 8-byte pointers, offset 56 is slot 7, the first one after the seven methods of IDispatch.
  auto slot = reinterpret_cast<HRESULT (*)(IKvNative*, LONG, LONG, VARIANT*)>(
      table[static_cast<size_t>(slot_desc->oVft) / sizeof(void*)]);
  Value by_slot;
  EXPECT_EQ(slot(native, oid, count, by_slot.get()), S_OK);
  EXPECT_EQ(by_slot.vt(), VT_I4);
  EXPECT_EQ(by_slot.Int(), 42);
  // The call through the slot does not go through Do, so its check is repeated here.
  EXPECT_EQ(KvCurrentConnection(), 0);
  bound->ReleaseFuncDesc(ptr.lpfuncdesc);
  bound->Release();
  comp->Release();
  vtable->Release();
  holder->Release();
  library->Release();
  info->Release();
  native->Release();

  // Aborted, so the item with count 42 does not stay for the other tests.
  EXPECT_OK(Do(d, "AbortTransaction"));
  EXPECT_OK(Do(d, "DisconnectDatabase"));
}

TEST_F(AutomationTest, RelationshipsStreamsAndFailuresAnswerAsTheyShould) {
  IDispatch* object = ActivateInTransaction();
  ASSERT_NE(object, nullptr);
  Dispatcher d(object);
  const int32_t item = static_cast<int32_t>(schema_.item);
  const int32_t links = static_cast<int32_t>(schema_.links);
  const int32_t name = static_cast<int32_t>(schema_.attributes["name"]);
  const int32_t count = static_cast<int32_t>(schema_.attributes["count"]);
  std::vector<int32_t> oids;
  for (const Value& v : Do(d, "CreateObjects", item, 4).value.Elements()) oids.push_back(v.Int());
  ASSERT_EQ(oids.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Counts of 100 to 103 serve the index range further down. The name given twice serves the
    // ambiguous lookup, and the one given once the clear one.
    EXPECT_OK(Do(d, "SetValue", oids[i], count, KV_INTEGER, 100 + i));
    const char* names[] = {"twin", "twin", "solo", "other"};
    EXPECT_OK(Do(d, "SetValue", oids[i], name, KV_STRING, names[i]));
  }

  EXPECT_OK(Do(d, "AddSuccessor", oids[0], links, oids[1]));
  EXPECT_OK(Do(d, "AddSuccessor", oids[0], links, oids[2]));
  // Asks for the single successor: one gives its identifier, none gives 0, and two or more is a
  // failure, so that the caller does not get an arbitrary one.
  Answer two = Do(d, "GetSuccessor", oids[0], links);
  EXPECT_EQ(two.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(two.scode, E_FAIL);
  EXPECT_EQ(two.description, "too many successors");
  EXPECT_EQ(Do(d, "GetSuccessorNumber", oids[0], links).value.Int(), 2);
  EXPECT_EQ(Do(d, "GetSuccessors", oids[0], links).value.Elements().size(), 2u);
  Answer none = Do(d, "GetSuccessor", oids[1], links);
  EXPECT_OK(none);
  EXPECT_EQ(none.value.Int(), 0);
  EXPECT_EQ(Do(d, "GetSuccessor", 0x7FFFFF00, links).hr, DISP_E_EXCEPTION) << "a missing object is no answer of 0";
  EXPECT_OK(Do(d, "SetSuccessor", oids[1], links, oids[3])) << "replacing no successors";
  EXPECT_EQ(Do(d, "GetSuccessor", oids[1], links).value.Int(), oids[3]);
  // Replaces the whole list: the two successors added above are gone, and the number drops from 2
  // to 1.
  EXPECT_OK(Do(d, "SetSuccessors", oids[0], links, Value::Array({Value(oids[3])})));
  EXPECT_EQ(Do(d, "GetSuccessorNumber", oids[0], links).value.Int(), 1);

  Answer dictionary = Do(d, "GetEntryPointDictionary", "itemNames");
  EXPECT_OK(dictionary);
  // The same rule as for successors: no match answers 0, one match its identifier, and several
  // fail. The plural method returns them all.
  Answer ambiguous = Do(d, "GetObjectFromEntryPoint", "twin", dictionary.value.Int());
  EXPECT_EQ(ambiguous.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(ambiguous.description, "too many match");
  EXPECT_EQ(Do(d, "GetObjectFromEntryPoint", "solo", dictionary.value.Int()).value.Int(), oids[2]);
  EXPECT_EQ(Do(d, "GetObjectFromEntryPoint", "nobody", dictionary.value.Int()).value.Int(), 0);
  EXPECT_EQ(Do(d, "GetObjectsFromEntryPoint", "twin", dictionary.value.Int()).value.Elements().size(), 2u);

  // The range of an index stream is the one given.
  const int32_t index = Do(d, "GetIndex", "byCount").value.Int();
  ASSERT_NE(index, 0);
  // Both ends belong to the range, so 101 and 102 are found while 100 and 103 are not. The exact
  // result needs the other tests to leave no committed item with a count in this range.
  Answer range = Do(d, "OpenIndexObjectsStream", index, item, 1, 1, Value::Array({Value(101)}),
                    Value::Array({Value(102)}));
  ASSERT_EQ(range.hr, S_OK) << range.description;
  Answer in_range = Do(d, "NextObjects", range.value.Int(), 10);
  std::vector<int32_t> found;
  for (const Value& v : in_range.value.Elements()) found.push_back(v.Int());
  EXPECT_EQ(found, std::vector<int32_t>({oids[1], oids[2]}));
  Answer at_end = Do(d, "NextObjects", range.value.Int(), 10);
  EXPECT_OK(at_end);
  // The end of a stream is an empty array and not VT_EMPTY, so a client can loop over the answer
  // without a special case; the singular method answers 0 instead.
  EXPECT_EQ(at_end.value.vt(), VT_ARRAY | VT_VARIANT);
  EXPECT_TRUE(at_end.value.Elements().empty());
  EXPECT_EQ(Do(d, "NextObject", range.value.Int()).value.Int(), 0);
  Answer negative = Do(d, "NextObjects", range.value.Int(), -1);
  EXPECT_EQ(negative.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<KvStatus>(d.Get("status").value.Int()), STS_KORVANE_INVALNB);
  EXPECT_OK(Do(d, "CloseStream", range.value.Int()));

  // Arguments that are no list fail the call instead of passing nothing.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  VARIANT square;
  VariantInit(&square);
  square.vt = VT_ARRAY | VT_VARIANT;
  square.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
  Answer flat = Do(d, "SetValue", oids[0], static_cast<int32_t>(schema_.attributes["tags"]), KV_STRING_LIST,
                   Value::Adopt(square));
  EXPECT_EQ(flat.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(flat.scode, E_FAIL);
  EXPECT_EQ(flat.description, "multidimentional not supported");
  EXPECT_NE(KvLog().find("Custom error:multidimentional not supported\n"), std::string::npos);
  EXPECT_EQ(Do(d, "LoadObjects", "not a list").hr, DISP_E_EXCEPTION);
  VARIANT shorts;
  VariantInit(&shorts);
  shorts.vt = VT_ARRAY | VT_I2;
  // The array has one dimension, as a list should, so it is the 16-bit element type that is
  // refused here.
  shorts.parray = SafeArrayCreateVector(VT_I2, 0, 2);
  Answer narrow = Do(d, "LockObjects", Value::Adopt(shorts), KVREAD);
  EXPECT_EQ(narrow.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(narrow.description, "invalid array element type") << "16-bit numbers are no identifiers";
  // A correct list still works afterwards: the refused calls have done no harm to the transaction.
  EXPECT_OK(Do(d, "LockObjects", Value::Array({Value(oids[0]), Value(oids[1])}), KVREAD));

  EXPECT_OK(Do(d, "AbortTransaction"));
  EXPECT_OK(Do(d, "DisconnectDatabase"));
}

TEST_F(AutomationTest, TwoObjectsTakeTurnsOnOneThreadAndCredentialsAreNotShortened) {
  Dispatcher a(Activate());
  Dispatcher b(Activate());
  ASSERT_EQ(Do(a, "ConnectDatabase", "localhost", "demo").hr, S_OK);
  ASSERT_EQ(Do(b, "ConnectDatabase", "localhost", "demo").hr, S_OK);
  EXPECT_NE(a.Get("connection").value.Int(), b.Get("connection").value.Int());
  // From here the calls alternate between the objects, each in a different state. An answer taken
  // from the other one's connection would show as the wrong state or as a failing call.
  EXPECT_OK(Do(a, "StartTransaction"));
  EXPECT_EQ(Do(b, "GetConnectionState").value.Int(), CONNECTED);
  EXPECT_OK(Do(b, "StartVersionAccess"));
  EXPECT_EQ(Do(a, "GetConnectionState").value.Int(), TRANSACTION);
  EXPECT_EQ(Do(b, "GetClass", "Item").value.Int(), static_cast<int32_t>(schema_.item));
  EXPECT_EQ(Do(a, "GetClass", "Item").value.Int(), static_cast<int32_t>(schema_.item));
  EXPECT_GT(Do(a, "GetConfigurationInfo", 0).value.Int(), 0) << "asked of the object's own connection";
  EXPECT_OK(Do(a, "AbortTransaction"));
  EXPECT_OK(Do(b, "EndVersionAccess"));
  EXPECT_OK(Do(a, "DisconnectDatabase"));
  EXPECT_OK(Do(b, "DisconnectDatabase"));

  const std::string long_password(40, 'p');
  // The first object was disconnected above, so it can be used again for the connections that must
  // fail.
  Answer refused = Do(a, "ConnectDatabase", "localhost", "demo", "someone", long_password);
  EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << "a 40-character password is refused, not cut to 31";
  EXPECT_EQ(static_cast<KvStatus>(a.Get("status").value.Int()), STS_KORVANE_INVALPASSWDLEN);
  // The searched text stops after "Error:", so the reason that follows may change without breaking
  // the test.
  EXPECT_NE(KvLog().find("KvConnectDatabase(connection, _hostName, _databaseName, _name, _pwd):Error:"),
            std::string::npos);
  // Cut to 31 characters, a 32-character name would log in as another user.
  refused = Do(a, "ConnectDatabase", "localhost", "demo", std::string(32, 'u'), "pw");
  EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << "a 32-character user name is refused, not cut to 31";
  EXPECT_EQ(static_cast<KvStatus>(a.Get("status").value.Int()), STS_KORVANE_INVALUSERNAMELEN);
}

TEST_F(AutomationTest, LogSwitchesAndTheModuleStaysWhileObjectsLive) {
  IDispatch* object = Activate();
  ASSERT_NE(object, nullptr);
  // RTLD_NOLOAD gives a handle only if the module is already in the process, which proves that the
  // activation loaded it. The handle also keeps the code mapped, so the function found in it can
  // still be called after the object is gone.
  void* module = dlopen(ModuleRealPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr) << "activation loaded the module";
  auto can_unload = reinterpret_cast<DllCanUnloadNowFunc>(dlsym(module, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), S_FALSE);

  Dispatcher d(object);
  const std::string own_log = server_->home() + "/log/own.log";
  EXPECT_OK(Do(d, "SetLogFile", own_log));
  // An empty name ends the separate log, so the file is complete, closing lines included, when it
  // is read next.
  EXPECT_OK(Do(d, "SetLogFile", ""));
  const std::string text = ReadFile(own_log);
  EXPECT_EQ(text.find("-----------------------------------------------------------\nKorvaneCOM log starting at "),
            0u);
  EXPECT_NE(text.find("(this="), std::string::npos);
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating zero, so the text is built from the length it returns; the buffer
  // was offered one byte short of its size.
  ASSERT_GT(n, 0);
  EXPECT_NE(text.find("Invoker:" + std::string(self, static_cast<size_t>(n)) + "\n"), std::string::npos)
      << "the program path, without its arguments";
  const std::string ending = "Switching to logfile:(null)\n---------\n";
  // Checked first because the sizes are unsigned: with a shorter text the subtraction below would
  // wrap around and substr would throw.
  ASSERT_GE(text.size(), ending.size());
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
  Answer unwritable = Do(d, "SetLogFile", server_->home() + "/no/such/dir/x.log");
  EXPECT_EQ(unwritable.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(unwritable.description, "Log file can not be created");

  object->Release();
  // The object was released by hand, so the list is emptied to keep TearDown from releasing it a
  // second time.
  objects_.clear();
  // No object is left and no lock was taken on the class object, so the module now agrees to be
  // unloaded.
  EXPECT_EQ(can_unload(), S_OK);
  dlclose(module);  // only the reference taken here
}

}  // namespace
