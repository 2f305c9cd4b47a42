// Shared helpers of the client-interface tests: a fresh context per test, settings kept
// in a temporary file, and checks of a status with its message text.
#ifndef KORVANE_API_TESTS_API_TEST_SUPPORT_H
#define KORVANE_API_TESTS_API_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "korvane.h"
#include "kvobjects/context.h"

namespace kvtest {

// Points the settings store at an empty file of the test's own.
inline void UseTemporaryRegistry() {
  static std::string path;
  if (!path.empty()) return;
  char dir[] = "/tmp/kvapi_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  path = std::string(dir) + "/registry";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  setenv("KORVANE_REGISTRY", path.c_str(), 1);
}

// The status must be `code` and the thread's message must contain `text`.
inline ::testing::AssertionResult FailsWith(KvStatus status, KvStatus code, const std::string& text) {
  if (status != code) {
    return ::testing::AssertionFailure()
           << "status 0x" << std::hex << status << ", wanted 0x" << code << " (message: " << KvError() << ")";
  }
  const std::string message = KvError();
  if (message.find(text) == std::string::npos) {
    return ::testing::AssertionFailure() << "message \"" << message << "\" lacks \"" << text << "\"";
  }
  return ::testing::AssertionSuccess();
}

inline std::string InvalOpText(const char* function, const char* state) {
  return std::string("Function \"") + function + "\" is not allowed in this context (" + state + ")";
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTemporaryRegistry();
    ASSERT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    if (ctx_ != nullptr) {
      ctx_->SetState(INITED);
      EXPECT_EQ(KvCtxFreeContext(ctx_), STS_KORVANE_SUCCESS) << KvError();
    }
  }

  KvContext* ctx_ = nullptr;
};

}  // namespace kvtest

#endif  // KORVANE_API_TESTS_API_TEST_SUPPORT_H
