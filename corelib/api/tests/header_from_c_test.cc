// Runs the calls of a C translation unit built against the public header.
#include <gtest/gtest.h>

#include "api_test_support.h"

extern "C" int KorvaneHeaderFromC(void);
extern "C" int KorvaneTypeCodesFromC(void);

TEST(HeaderFromCTest, CallsAnswerAsFromCxx) {
  kvtest::UseTemporaryRegistry();
  EXPECT_EQ(KorvaneHeaderFromC(), 0);
}

// The type codes of the header convert to their names and back, and serve as constants.
TEST(HeaderFromCTest, TypeCodesAndTheirNames) { EXPECT_EQ(KorvaneTypeCodesFromC(), 0); }
