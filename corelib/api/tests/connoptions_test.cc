// Connection options: ranges, errors, read-back and the transfer size they decide.
#include <string>

#include "api_test_support.h"

namespace connoptions_test {

using kvtest::FailsWith;
using kvtest::InvalOpText;

class ConnOptionsTest : public kvtest::ContextTest {
 protected:
  // The start value -12345 is one that no test expects, so a call that reports success without
  // writing its output still fails the comparison. A failed call is recorded without ending the
  // test.
  int32_t Get(int option) {
    int32_t value = -12345;
    EXPECT_EQ(KvCtxGetConnectionOption(ctx_, option, &value), STS_KORVANE_SUCCESS) << KvError();
    return value;
  }
};

TEST_F(ConnOptionsTest, DefaultsReadBack) {
  EXPECT_EQ(Get(0), 0);
  EXPECT_EQ(Get(1), -1);
  EXPECT_EQ(Get(2), 0);
  EXPECT_EQ(Get(3), 0);
  EXPECT_EQ(Get(5), 65536);
  EXPECT_EQ(Get(6), 65536);
  EXPECT_EQ(Get(7), 1);
  EXPECT_EQ(Get(99), -1);
  EXPECT_EQ(Get(100), -1);
  // The default 65536 bytes less a reserve of 472 gives 65064.
  EXPECT_EQ(ctx_->transfer_size_, 65064u);
  // Follows from the transfer size: 65064 / 4 = 16266, less 119 is 16147. The 32 KB case in
  // BufferSizesDecideTheTransferSize fits the same sum.
  EXPECT_EQ(KvCtxGetConfigurationInfo(ctx_, 0), 16147u);
}

TEST_F(ConnOptionsTest, RangesAndTheirErrors) {
  // `text` is the expected error text. For options 5 and 6 it quotes the refused value, for 9 and
  // 98 the option number, though all four share one status code.
  struct Case {
    int option;
    int32_t value;
    KvStatus code;
    std::string text;
  } cases[] = {
      {0, 4, STS_KORVANE_INVALPRIO, "4 should be between 0 and 3"},
      {0, -1, STS_KORVANE_INVALPRIO, "-1 should be between 0 and 3"},
      {1, -2, STS_KORVANE_INVALWAITTIME, "-2"},
      {2, 3, STS_KORVANE_INVALDATAACCESSMODE, ""},
      {3, 2, STS_KORVANE_INVALDATAACCESSMODE, ""},
      {5, 31, STS_KORVANE_INVALCONNECTOPTION, "31 is not a valid connection option"},
      {6, 1025, STS_KORVANE_INVALCONNECTOPTION, "1025 is not a valid connection option"},
      {8, 1, STS_KORVANE_INVALOP, InvalOpText("KvSetConnectionOption", "INITED")},
      {9, 0, STS_KORVANE_INVALCONNECTOPTION, "9 is not a valid connection option"},
      {98, 0, STS_KORVANE_INVALCONNECTOPTION, "98 is not a valid connection option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option) + " = " + std::to_string(c.value));
    EXPECT_TRUE(FailsWith(KvCtxSetConnectionOption(ctx_, c.option, c.value), c.code, c.text));
  }
  // Refused values leave the stored ones.
  EXPECT_EQ(Get(0), 0);
  // Options 0, 1 and 6 were each given a bad value above, so their defaults must still be there.
  EXPECT_EQ(Get(1), -1);
  EXPECT_EQ(Get(6), 65536);

  int32_t out = 0;
  EXPECT_TRUE(FailsWith(KvCtxGetConnectionOption(ctx_, 9, &out), STS_KORVANE_INVALCONNECTOPTION, "9 is not"));
  EXPECT_TRUE(
      FailsWith(KvCtxGetConnectionOption(ctx_, 98, &out), STS_KORVANE_INVALCONNECTOPTION, "98 is not"));
  // Options 4 and 8 exist but cannot be read in INITED, so the error is about the state, unlike
  // the unknown numbers 9 and 98.
  EXPECT_TRUE(FailsWith(KvCtxGetConnectionOption(ctx_, 4, &out), STS_KORVANE_INVALOP,
                        InvalOpText("KvGetConnectionOption", "INITED")));
  EXPECT_TRUE(FailsWith(KvCtxGetConnectionOption(ctx_, 8, &out), STS_KORVANE_INVALOP,
                        InvalOpText("KvGetConnectionOption", "INITED")));
  EXPECT_EQ(KvCtxSetConnectionOption(nullptr, 1, 5), STS_KORVANE_NULLPOINTER);
}

TEST_F(ConnOptionsTest, AcceptedValuesReadBack) {
  struct Case {
    int option;
    int32_t value;
    // What Get returns afterwards, which can differ from `value`: options 5 and 6 are set in KB
    // and read in bytes, so 32 gives 32768 and 1024 gives 1048576.
    int32_t read;
  } cases[] = {{0, 3, 3},  {1, 5, 5},      {1, -1, -1},        {3, 1, 1},    {2, 1, 1},
               {2, 99, 0}, {5, 32, 32768}, {6, 1024, 1048576}, {99, 42, 42}, {100, -7, -7}};
  // All cases run on one context, so their order counts. Option 2 is set to 1 before 99, so
  // reading 0 shows that 99 changed the value and did not just leave the default.
  for (const Case& c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option) + " = " + std::to_string(c.value));
    ASSERT_EQ(KvCtxSetConnectionOption(ctx_, c.option, c.value), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(Get(c.option), c.read);
  }
}

TEST_F(ConnOptionsTest, OptionsFixedOutsideTheirStates) {
  ctx_->SetState(CONNECTED);
  // The value 1 is in range for option 0, so only the state can be the reason for the refusal.
  EXPECT_TRUE(FailsWith(KvCtxSetConnectionOption(ctx_, 0, 1), STS_KORVANE_INVALOP,
                        InvalOpText("KvSetConnectionOption", "CONNECTED")));
  EXPECT_TRUE(FailsWith(KvCtxSetConnectionOption(ctx_, 4, 1), STS_KORVANE_INVALOP,
                        InvalOpText("KvSetConnectionOption", "CONNECTED")));
  // Options that may change at any time.
  EXPECT_EQ(KvCtxSetConnectionOption(ctx_, 1, 10), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxSetConnectionOption(ctx_, 5, 64), STS_KORVANE_SUCCESS);
  // Option 8 reports the chosen size once the connection has left INITED.
  EXPECT_EQ(Get(8), 20);
  ctx_->SetState(TRANSACTION);
  // 0 is what option 2 already holds by default; even a set that changes nothing is refused within
  // a transaction.
  EXPECT_TRUE(FailsWith(KvCtxSetConnectionOption(ctx_, 2, 0), STS_KORVANE_INVALOP,
                        InvalOpText("KvSetConnectionOption", "TRANSACTION")));
}

TEST_F(ConnOptionsTest, BufferSizesDecideTheTransferSize) {
  // Choice 0: size B less the reserve.
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 5, 32), STS_KORVANE_SUCCESS);
  // 32 * 1024 = 32768, less the 472 reserve.
  EXPECT_EQ(ctx_->transfer_size_, 32296u);
  EXPECT_EQ(KvCtxGetConfigurationInfo(ctx_, 0), 7955u);
  // Size A does not count while the choice is 0.
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 6, 128), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_->transfer_size_, 32296u);
  // Choice 1 takes size A in full; a later size A set takes it less the reserve.
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 4, 1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_->transfer_size_, 131072u);
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 6, 64), STS_KORVANE_SUCCESS);
  // 64 * 1024 - 472 = 65064, although the choice is still 1.
  EXPECT_EQ(ctx_->transfer_size_, 65064u);
  // A refused size still recomputes from the stored sizes.
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 4, 1), STS_KORVANE_SUCCESS);
  // Setting the choice again, even to the same value, brings back the full 65536. Without this
  // step the size would already be 65064 and the refused call below would show no effect.
  EXPECT_EQ(ctx_->transfer_size_, 65536u);
  EXPECT_EQ(KvCtxSetConnectionOption(ctx_, 6, 2000), STS_KORVANE_INVALCONNECTOPTION);
  EXPECT_EQ(ctx_->transfer_size_, 65064u);
  ctx_->SetState(CONNECTED);
  // 21 goes with choice 1; OptionsFixedOutsideTheirStates reads 20, where option 4 was never
  // changed.
  EXPECT_EQ(Get(8), 21);
}

TEST_F(ConnOptionsTest, SqlSelfAccessLastsOneTransaction) {
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 7, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Get(7), 0);
  ctx_->SetState(TRANSACTION);
  // The result is not checked, since only the reset of option 7 to 1 matters here.
  KvCtxAbortTransaction(ctx_);
  EXPECT_EQ(Get(7), 1);
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 7, 5), STS_KORVANE_SUCCESS);
  // A nonzero value is stored as 1, so 5 does not read back as 5.
  EXPECT_EQ(Get(7), 1);
}

TEST_F(ConnOptionsTest, NumberFormsUseTheSameDispatcher) {
  KvConnection number = 0;
  ASSERT_EQ(KvCtxGetContextOffset(ctx_, &number), STS_KORVANE_SUCCESS);
  // 77 differs from the default of -1, so reading it back by number proves that the set reached
  // this connection.
  ASSERT_EQ(KvSetConnectionOption(number, 1, 77), STS_KORVANE_SUCCESS);
  int32_t value = 0;
  ASSERT_EQ(KvGetConnectionOption(number, 1, &value), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value, 77);
  EXPECT_TRUE(FailsWith(KvSetConnectionOption(number, 9, 0), STS_KORVANE_INVALCONNECTOPTION, "9 is not"));
  EXPECT_TRUE(
      FailsWith(KvSetConnectionOption(0, 1, 0), STS_KORVANE_INVALCONNECTION, "0 is not a valid connection"));
}

}  // namespace connoptions_test
