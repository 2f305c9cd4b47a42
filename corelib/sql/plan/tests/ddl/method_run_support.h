// Stored methods run through KvCtxSQLExecDirect: the integer a CALL hands back, and
// objects made through the client interface for instance calls.
#ifndef KVSQL_PLAN_TESTS_METHOD_RUN_SUPPORT_H
#define KVSQL_PLAN_TESTS_METHOD_RUN_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ddl_test_support.h"

#ifdef KVS_PROGRAM_PATH

namespace kvtest {

class MethodRunTest : public DdlTest {
 protected:
  // What one CALL gave: its status, its error text, and the integer it returned.
  struct Outcome {
    KvStatus status = STS_KORVANE_SUCCESS;
    std::string error;
    int32_t value = 0;
  };

  static Outcome CallOn(KvContext* ctx, KvStmt statement, const std::string& text) {
    Outcome out;
    out.status = KvCtxSQLExecDirect(ctx, statement, text.c_str());
    if (out.status != STS_KORVANE_SUCCESS) {
      out.error = KvError();
      return out;
    }
    KvType type = 0;
    KvSize size = sizeof out.value;
    out.status = KvCtxSQLGetParamValue(ctx, statement, 0, &type, &out.value, &size);
    if (out.status != STS_KORVANE_SUCCESS) out.error = KvError();
    return out;
  }
  Outcome Call(const std::string& text) { return CallOn(ctx_, statement_, text); }

  // One CALL and what it gives: its status and, when that is SUCCESS, its integer.
  struct CallCase {
    const char* call;
    KvStatus status;
    int32_t expected;
  };
  void ExpectCalls(const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
      const Outcome out = Call(c.call);
      EXPECT_EQ(out.status, c.status) << c.call << ": " << out.error;
      if (c.status == STS_KORVANE_SUCCESS) EXPECT_EQ(out.value, c.expected) << c.call;
    }
  }

  // The CALL succeeds and returns `expected`.
  ::testing::AssertionResult Returns(const std::string& text, int32_t expected) {
    const Outcome out = Call(text);
    if (out.status != STS_KORVANE_SUCCESS) {
      return ::testing::AssertionFailure() << text << ": 0x" << std::hex << out.status << " " << out.error;
    }
    if (out.value != expected) return ::testing::AssertionFailure() << text << " returned " << out.value;
    return ::testing::AssertionSuccess();
  }

  // The rows of the last statement, each as its columns' texts joined by '|' (NULL for
  // a NULL value).
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    int32_t columns = 0;
    EXPECT_EQ(KvCtxSQLNumResultCols(ctx_, statement_, &columns), STS_KORVANE_SUCCESS) << KvError();
    KvStream stream = 0;
    EXPECT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement_), STS_KORVANE_SUCCESS) << KvError();
    KvStatus st = STS_KORVANE_SUCCESS;
    while ((st = KvCtxSQLNext(ctx_, stream)) == STS_KORVANE_SUCCESS) {
      std::string row;
      for (int32_t c = 1; c <= columns; ++c) {
        KvType type = 0;
        void* value = nullptr;
        KvSize size = 0;
        EXPECT_EQ(KvCtxSQLMGetRowValue(ctx_, stream, c, &type, &value, &size), STS_KORVANE_SUCCESS) << KvError();
        if (c > 1) row += "|";
        row += Text(type, value);
        if (value != nullptr) KvMFree(value);
      }
      rows.push_back(row);
    }
    EXPECT_EQ(st, STS_KORVANE_ENDOFSTREAM) << KvError();
    KvCtxCloseStream(ctx_, stream);
    return rows;
  }

  static std::string Text(KvType type, const void* value) {
    if (value == nullptr || type == KV_NULL) return "NULL";
    switch (type) {
      case KV_STRING:
        return static_cast<const char*>(value);
      case KV_SHORT:
        return std::to_string(*static_cast<const int16_t*>(value));
      case KV_INTEGER:
        return std::to_string(*static_cast<const int32_t*>(value));
      case KV_LONG:
        return std::to_string(*static_cast<const int64_t*>(value));
      default:
        return "type " + std::to_string(type);
    }
  }

  // A committed instance of `class_name` with its age set.
  KvOid NewObject(const char* class_name, int32_t age) {
    KvOid made = 0;
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxCreateObject(ctx_, &made, class_name), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, made, "age", KV_INTEGER, &age, 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    return made;
  }

  // The ages of the objects in the selection the last CALL handed back as its parameter
  // 0, in the selection's order.
  std::vector<int32_t> ReturnedSelectionAges() {
    std::vector<int32_t> ages;
    KvType type = 0;
    KvStmt selection = 0;
    KvSize size = sizeof selection;
    EXPECT_EQ(KvCtxSQLGetParamValue(ctx_, statement_, 0, &type, &selection, &size), STS_KORVANE_SUCCESS)
        << KvError();
    KvStream stream = 0;
    if (KvCtxSelectionOpenStream(ctx_, &stream, selection) != STS_KORVANE_SUCCESS) {
      ADD_FAILURE() << "no stream over the returned selection: " << KvError();
      return ages;
    }
    for (KvOid object = 0; KvCtxNextObject(ctx_, stream, &object) == STS_KORVANE_SUCCESS;) {
      int32_t age = 0;
      KvSize age_size = sizeof age;
      EXPECT_EQ(KvCtxGetValue(ctx_, object, "age", nullptr, &age, nullptr, &age_size, nullptr), STS_KORVANE_SUCCESS)
          << KvError();
      ages.push_back(age);
    }
    KvCtxCloseStream(ctx_, stream);
    return ages;
  }

  // LOOKUP(class, 'id') for an object.
  static std::string Lookup(const char* class_name, KvOid object) {
    char id[32];
    snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(object));
    return std::string("LOOKUP(") + class_name + ", '" + id + "')";
  }
};

}  // namespace kvtest

#endif  // KVS_PROGRAM_PATH

#endif  // KVSQL_PLAN_TESTS_METHOD_RUN_SUPPORT_H
