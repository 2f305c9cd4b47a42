// User fields through the interface: values per object kept on the client, the field
// handles, the free callback, and the argument failures.
#include <vector>

#include "api_test_support.h"

namespace userfields_test {

// The free callback receives only the value, with no place for a fixture pointer, so this global
// leads it to the vector of the running test. It is null outside the span from SetUp to TearDown.
std::vector<int32_t>* g_freed = nullptr;

// With no fixture listening, the value is dropped instead of being written through a null pointer.
void RecordFreed(int32_t value) {
  if (g_freed != nullptr) g_freed->push_back(value);
}

class UserFieldsTest : public kvtest::ContextTest {
 protected:
  void SetUp() override {
    kvtest::ContextTest::SetUp();
    freed_.clear();
    g_freed = &freed_;
  }
  void TearDown() override {
    // The base teardown goes first, while g_freed still points at a live vector, so a callback
    // raised during it can still be recorded. The pointer is cleared before freed_ is destroyed.
    kvtest::ContextTest::TearDown();
    g_freed = nullptr;
  }
  std::vector<int32_t> freed_;
};

TEST_F(UserFieldsTest, ValuesPerObjectWithDefaultZero) {
  KvField field = -1;
  ASSERT_EQ(KvCtxInitUserField(ctx_, &field, nullptr), STS_KORVANE_SUCCESS);
  // Handles count up from 1 in a new context. The wrapper stores 0 before it asks the context, so
  // a 1 here was assigned by the context.
  EXPECT_EQ(field, 1);
  // Starting at -1 shows that the read really writes 0: an object without a value is a success,
  // not an error.
  int32_t value = -1;
  EXPECT_EQ(KvCtxGetUserFieldValue(ctx_, field, 0x100, &value), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(KvCtxSetUserFieldValue(ctx_, field, 0x100, 42), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSetUserFieldValue(ctx_, field, 0x200, -7), STS_KORVANE_SUCCESS);
  // A second set on the same object replaces 42, while the -7 of 0x200 must stay as it was.
  ASSERT_EQ(KvCtxSetUserFieldValue(ctx_, field, 0x100, 43), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxGetUserFieldValue(ctx_, field, 0x100, &value), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value, 43);
  EXPECT_EQ(KvCtxGetUserFieldValue(ctx_, field, 0x200, &value), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value, -7);

  ASSERT_EQ(KvCtxRemoveUserFieldValue(ctx_, field, 0x100), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxGetUserFieldValue(ctx_, field, 0x100, &value), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value, 0);
  // Clearing empties the field but keeps its handle valid, so the read below succeeds. 0x200 still
  // held -7 until this call, because the removal touched only 0x100.
  ASSERT_EQ(KvCtxClearUserField(ctx_, field), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxGetUserFieldValue(ctx_, field, 0x200, &value), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value, 0);
}

// Fields are independent, and the table keeps growing past its first five slots.
TEST_F(UserFieldsTest, ManyFieldsStayApart) {
  std::vector<KvField> fields(12);
  for (size_t i = 0; i < fields.size(); ++i) {
    ASSERT_EQ(KvCtxInitUserField(ctx_, &fields[i], nullptr), STS_KORVANE_SUCCESS);
    EXPECT_EQ(fields[i], static_cast<KvField>(i + 1));
    // All twelve fields use the same object, so only the handle tells the values apart: handle 1
    // holds 100 and handle 12 holds 111.
    ASSERT_EQ(KvCtxSetUserFieldValue(ctx_, fields[i], 0x300, static_cast<int32_t>(100 + i)), STS_KORVANE_SUCCESS);
  }
  // Reading starts only after the last field exists, so values stored before the table grew are
  // checked as well.
  for (size_t i = 0; i < fields.size(); ++i) {
    int32_t value = 0;
    ASSERT_EQ(KvCtxGetUserFieldValue(ctx_, fields[i], 0x300, &value), STS_KORVANE_SUCCESS);
    EXPECT_EQ(value, static_cast<int32_t>(100 + i));
  }
}

// Every value that leaves a field reaches its free function: removed, cleared, or still
// held when the context is freed.
TEST_F(UserFieldsTest, FreeFunctionReceivesEveryValueThatLeaves) {
  KvField field = 0;
  ASSERT_EQ(KvCtxInitUserField(ctx_, &field, &RecordFreed), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSetUserFieldValue(ctx_, field, 1, 11), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSetUserFieldValue(ctx_, field, 2, 22), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSetUserFieldValue(ctx_, field, 3, 33), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxRemoveUserFieldValue(ctx_, field, 2), STS_KORVANE_SUCCESS);
  // The callback has already run when the remove call returns.
  EXPECT_EQ(freed_, std::vector<int32_t>{22});
  ASSERT_EQ(KvCtxRemoveUserFieldValue(ctx_, field, 2), STS_KORVANE_SUCCESS);  // nothing left to hand over
  EXPECT_EQ(freed_.size(), 1u);
  ASSERT_EQ(KvCtxClearUserField(ctx_, field), STS_KORVANE_SUCCESS);
  ASSERT_EQ(freed_.size(), 3u);
  // Clearing may hand over 11 and 33 in either order, so only their sum is checked.
  EXPECT_EQ(freed_[1] + freed_[2], 44);

  // The cleared field keeps its callback: this new value is the only one left for the freeing of
  // the context to hand over.
  ASSERT_EQ(KvCtxSetUserFieldValue(ctx_, field, 4, 44), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxFreeContext(ctx_), STS_KORVANE_SUCCESS);
  // The test has freed the context itself, so the fixture must not be left with a dangling
  // pointer.
  ctx_ = nullptr;
  ASSERT_EQ(freed_.size(), 4u);
  EXPECT_EQ(freed_[3], 44);
}

TEST_F(UserFieldsTest, ArgumentFailures) {
  KvField field = 0;
  ASSERT_EQ(KvCtxInitUserField(ctx_, &field, nullptr), STS_KORVANE_SUCCESS);
  int32_t value = 5;
  const std::string kInvalField = "Not a valid KvField value";
  // The only field has handle 1, so the bad handles are 0, -1 and 2, the last being just past the
  // end of the table.
  for (KvField bad : {0, -1, field + 1}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(kvtest::FailsWith(KvCtxSetUserFieldValue(ctx_, bad, 1, 1), STS_KORVANE_INVALFIELD, kInvalField));
    EXPECT_TRUE(kvtest::FailsWith(KvCtxGetUserFieldValue(ctx_, bad, 1, &value), STS_KORVANE_INVALFIELD, kInvalField));
    EXPECT_TRUE(kvtest::FailsWith(KvCtxRemoveUserFieldValue(ctx_, bad, 1), STS_KORVANE_INVALFIELD, kInvalField));
    EXPECT_TRUE(kvtest::FailsWith(KvCtxClearUserField(ctx_, bad), STS_KORVANE_INVALFIELD, kInvalField));
  }
  // The field is judged before the output.
  EXPECT_EQ(KvCtxGetUserFieldValue(ctx_, 0, 1, nullptr), STS_KORVANE_INVALFIELD);
  // With a valid field the null output is what fails; the call above has both wrong and reports
  // the field.
  EXPECT_EQ(KvCtxGetUserFieldValue(ctx_, field, 1, nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxInitUserField(ctx_, nullptr, nullptr), STS_KORVANE_NULLPOINTER);

  // The wrappers test the context before calling a method on it, and here also before storing 0
  // through the field pointer.
  EXPECT_EQ(KvCtxInitUserField(nullptr, &field, nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxSetUserFieldValue(nullptr, 1, 1, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxGetUserFieldValue(nullptr, 1, 1, &value), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxRemoveUserFieldValue(nullptr, 1, 1), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxClearUserField(nullptr, 1), STS_KORVANE_NULLPOINTER);
}

}  // namespace userfields_test
