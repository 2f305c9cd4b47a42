// Runs the calls of a C translation unit built against the public header.
#include <gtest/gtest.h>

#include "api_test_support.h"

extern "C" int KorvaneHeaderFromC(void);

TEST(HeaderFromCTest, CallsAnswerAsFromCxx) {
  kvtest::UseTemporaryRegistry();
  EXPECT_EQ(KorvaneHeaderFromC(), 0);
}
