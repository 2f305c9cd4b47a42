// A development server of the test's own, a connection of the test to build classes
// through the meta-schema and read objects back, and a folder for the files the jobs read
// and write. The jobs connect by themselves; every helper makes the test's connection
// current again first. Tests skip when the server program is not built.
#ifndef KVCSV_TESTS_CSV_LIVE_FIXTURE_H
#define KVCSV_TESTS_CSV_LIVE_FIXTURE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "csv_test_files.h"
#include "korvane.h"
#include "kvcsv/dts.h"
#include "live_connection.h"
#include "live_server.h"
#include "schema_builder.h"

#ifdef KVS_PROGRAM_PATH

namespace kvcsvtest {

struct AttributeSpec {
  const char* name;
  KvType type;
};

class CsvLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_NO_FATAL_FAILURE(kvtest::ConnectToLiveServer(server_, &connection_));
  }

  void TearDown() override { kvtest::CloseLiveConnection(connection_); }

  void Mine() { ASSERT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS) << KvError(); }
  // A job connects only on a thread without a current connection.
  static void Release() { KvNoCurrentConnection(); }

  static void Ok(KvStatus status, const std::string& step) {
    ASSERT_EQ(status, STS_KORVANE_SUCCESS) << step << ": " << KvError();
  }

  // An attribute of `owner` (numerics are NUMERIC(12,2)).
  static KvOid Attribute(kvtest::SchemaBuilder& schema, KvOid owner, const AttributeSpec& spec) {
    const KvOid type = spec.type == KV_NUMERIC ? schema.Type(KV_NUMERIC, 0, 12, 2) : schema.Type(spec.type);
    return schema.Attribute(owner, spec.name, type);
  }

  // Runs `build` (given a schema builder) in a schema-change transaction of the test's
  // connection.
  template <typename Build>
  void ChangeSchema(Build build) {
    Mine();
    KvContext* ctx = nullptr;
    Ok(KvCtxGetContextFromOffset(&ctx, connection_), "context");
    Ok(KvSetConnectionOption(connection_, 2, 2), "schema mode");
    Ok(KvStartTransaction(0), "schema transaction");
    kvtest::SchemaBuilder schema(ctx);
    build(schema);
    ASSERT_TRUE(schema.ok());
    Ok(KvCommitTransaction(nullptr, nullptr), "schema commit");
    Ok(KvSetConnectionOption(connection_, 2, 0), "data mode");
  }

  // Runs SQL statements, one a call, in one transaction of the test's connection (in
  // schema-change access when `schema`).
  void Sql(const std::vector<std::string>& statements, bool schema = false) {
    Mine();
    if (schema) Ok(KvSetConnectionOption(connection_, 2, 2), "schema mode");
    Ok(KvStartTransaction(0), "transaction");
    KvStmt statement = 0;
    Ok(KvSQLAllocStmt(&statement), "statement");
    for (const std::string& text : statements) Ok(KvSQLExecDirect(statement, text.c_str()), text);
    KvSQLFreeStmt(statement);
    Ok(KvCommitTransaction(nullptr, nullptr), "commit");
    if (schema) Ok(KvSetConnectionOption(connection_, 2, 0), "data mode");
  }

  KvOid MakeClass(const char* name, const std::vector<AttributeSpec>& attributes) {
    KvOid made = 0;
    ChangeSchema([&](kvtest::SchemaBuilder& schema) {
      made = schema.Class(name);
      for (const AttributeSpec& spec : attributes) Attribute(schema, made, spec);
    });
    return made;
  }

  // The objects of a class by identifier (the order a batch creates them in).
  std::vector<KvOid> Objects(const char* class_name) {
    Mine();
    std::vector<KvOid> out;
    EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    KvStream stream = 0;
    EXPECT_EQ(KvOpenInstancesStream(&stream, class_name, 0), STS_KORVANE_SUCCESS) << KvError();
    for (KvOid next = 0; KvNextObject(stream, &next) == STS_KORVANE_SUCCESS;) out.push_back(next);
    KvCloseStream(stream);
    KvEndVersionAccess();
    std::sort(out.begin(), out.end());
    return out;
  }

  // The successors of `object` through `relationship`, by identifier (in their stored
  // order when not `sorted`).
  std::vector<KvOid> Successors(KvOid object, const char* relationship, bool sorted = true) {
    Mine();
    EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    KvSize count = 0;
    KvOid* oids = nullptr;
    EXPECT_EQ(KvMGetSuccessors(&count, &oids, object, relationship), STS_KORVANE_SUCCESS) << KvError();
    std::vector<KvOid> out(oids, oids + count);
    KvMFree(oids);
    KvEndVersionAccess();
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  }

  // A value: its type and bytes (empty for null).
  std::pair<KvType, std::string> Value(KvOid object, const char* attribute) {
    Mine();
    EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    KvType type = 0;
    char buffer[4096];
    KvSize size = sizeof buffer;
    EXPECT_EQ(KvGetValue(object, attribute, &type, buffer, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
        << attribute << ": " << KvError();
    const std::string bytes = type == KV_NULL ? std::string() : std::string(buffer, std::min<size_t>(size, sizeof buffer));
    KvEndVersionAccess();
    return {type, bytes};
  }

  template <typename T>
  T Scalar(KvOid object, const char* attribute) {
    const std::string bytes = Value(object, attribute).second;
    T out{};
    EXPECT_GE(bytes.size(), sizeof out) << attribute;
    if (bytes.size() >= sizeof out) memcpy(&out, bytes.data(), sizeof out);
    return out;
  }

  std::string Text(KvOid object, const char* attribute) {
    const auto [type, bytes] = Value(object, attribute);
    if (type == KV_NULL) return "(null)";
    return std::string(bytes.c_str());  // up to the terminator
  }

  // A result text of the library, freed.
  static std::string Take(char* text) {
    std::string copy = text != nullptr ? text : "(null)";
    free(text);
    return copy;
  }

  std::string Import(const std::string& csv, const char* class_name, const char* options = nullptr) {
    Release();
    return Take(DTSImportCSVFile("localhost", server_.database().c_str(), nullptr, nullptr, csv.c_str(), options,
                                 class_name));
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvConnection connection_ = 0;
  TempFolder folder_;
};

}  // namespace kvcsvtest

#endif  // KVS_PROGRAM_PATH
#endif  // KVCSV_TESTS_CSV_LIVE_FIXTURE_H
