// Statement contexts: the arena's chunk sizes and alignment, the tree of children freed
// once, the counters of the outermost context, and the questions asked of nodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

namespace {

// An allocator behind the arena that remembers every live block and its size, notices a
// block freed twice or never made, and can refuse to hand out more.
struct CountingAllocator {
  // The members are static because the arena takes plain function pointers, which carry no object.
  // They outlive each test, so SetUp resets them.
  static inline std::map<void*, size_t> live;
  static inline std::vector<size_t> sizes;  // of every block made, in order
  static inline int bad_frees = 0;
  static inline int refuse_after = -1;      // blocks still granted; -1 no limit

  static void* Calloc(size_t count, size_t size) {
    // With refuse_after at 1 the first call is granted and lowers it to 0, and the second is
    // refused. At -1 both tests are passed over.
    if (refuse_after == 0) return nullptr;
    if (refuse_after > 0) --refuse_after;
    void* block = calloc(count, size);
    live[block] = count * size;
    sizes.push_back(count * size);
    return block;
  }
  static void Free(void* block) {
    // Nothing is erased for a block that was already freed or was not made here, which is what the
    // count records.
    if (live.erase(block) == 0) ++bad_frees;
    free(block);
  }
};

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CountingAllocator::live.clear();
    CountingAllocator::sizes.clear();
    CountingAllocator::bad_frees = 0;
    CountingAllocator::refuse_after = -1;
    sqlSetArenaAllocator(&CountingAllocator::Calloc, &CountingAllocator::Free);
  }
  // Null restores the C library's pair, so tests outside this fixture do not go through the
  // counters.
  void TearDown() override { sqlSetArenaAllocator(nullptr, nullptr); }
};

TEST_F(ContextTest, ChunksAreTheSmallestMultipleOf8192ThatHoldTheRequestAndHeader) {
  SqlStatementContext* ctx = sqlContextNew();
  ASSERT_NE(ctx, nullptr);
  // The own block holds the record, then the arena.
  auto* first = static_cast<char*>(sqlContextAlloc(ctx, 1));
  EXPECT_EQ(first, reinterpret_cast<char*>(ctx) + sizeof(SqlStatementContext));
  auto* second = static_cast<char*>(sqlContextAlloc(ctx, 1));
  // The first piece ends one byte in, and the next start is aligned up from there to 8.
  EXPECT_EQ(second - first, 8);

  const struct {
    size_t request;
    size_t chunk;
  } cases[] = {{8176, 8192}, {8177, 16384}, {16384, 24576}};
  for (const auto& c : cases) {
    const size_t made = CountingAllocator::sizes.size();
    auto* piece = static_cast<char*>(sqlContextAlloc(ctx, c.request));
    // Exactly one block must have been made, or the size checked next would belong to another
    // request.
    ASSERT_EQ(CountingAllocator::sizes.size(), made + 1) << c.request;
    EXPECT_EQ(CountingAllocator::sizes.back(), c.chunk) << c.request;
    // The piece follows the chunk's 16-byte header and is zero-filled.
    EXPECT_EQ(CountingAllocator::live.count(piece - kSqlChunkHeaderSize), 1u) << c.request;
    EXPECT_EQ(piece[0], 0);
    EXPECT_EQ(piece[c.request - 1], 0);
    // Dirties the piece so that a later one overlapping it could show up in the zero checks at its
    // ends.
    memset(piece, 0x5A, c.request);
  }
  sqlContextFree(ctx);
  EXPECT_TRUE(CountingAllocator::live.empty());
  EXPECT_EQ(CountingAllocator::bad_frees, 0);
}

TEST_F(ContextTest, FreeingAContextFreesGrandchildrenAndChunksOnce) {
  SqlStatementContext* root = sqlContextNew();
  for (int i = 0; i < 3; ++i) {
    SqlChildLink* child = sqlContextNewChild(root);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->context->parent, root);
    // 10000 bytes exceed a whole block, so a chunk of 16384 is made, with room left for the
    // grandchild's link below.
    sqlContextAlloc(child->context, 10000);  // a chunk of the child's own
    SqlChildLink* grandchild = sqlContextNewChild(child->context);
    ASSERT_NE(grandchild, nullptr);
    sqlContextAlloc(grandchild->context, 20000);
    // Counters live in the outermost context, whichever context asks.
    EXPECT_EQ(sqlContextNewRegister(grandchild->context), i);
    EXPECT_EQ(sqlContextRoot(grandchild->context), root);
  }
  EXPECT_EQ(sqlContextRegisterCount(root), 3);
  int children = 0;
  for (SqlChildLink* link = root->children; link != nullptr; link = link->next) ++children;
  EXPECT_EQ(children, 3);
  // The sum 1 + 3 + 3 + 6 also shows that the links needed no chunks of their own.
  EXPECT_EQ(CountingAllocator::live.size(), 13u);  // root, 3 children, 3 grandchildren, 6 chunks
  sqlContextFree(root);
  EXPECT_TRUE(CountingAllocator::live.empty());
  EXPECT_EQ(CountingAllocator::bad_frees, 0);
}

TEST_F(ContextTest, ARefusedBlockIsNoContextAndARefusedChunkThrows) {
  CountingAllocator::refuse_after = 0;
  EXPECT_EQ(sqlContextNew(), nullptr);
  // One block is granted, which the context itself uses up; every later request to the allocator
  // is refused.
  CountingAllocator::refuse_after = 1;
  SqlStatementContext* ctx = sqlContextNew();
  ASSERT_NE(ctx, nullptr);
  // 9000 bytes do not fit in the context's own block, so a chunk is asked for and refused.
  EXPECT_THROW(sqlContextAlloc(ctx, 9000), std::bad_alloc);
  // This one fails in the size check, before the allocator is asked.
  EXPECT_THROW(sqlContextAlloc(ctx, SIZE_MAX - 8), std::bad_alloc);
  // The link still fits in the context's own arena and only the child's block is refused, so the
  // answer is null and not an exception.
  EXPECT_EQ(sqlContextNewChild(ctx), nullptr);
  // The failed requests left the arena pointers and lists as they were, so the context can still
  // be freed normally.
  sqlContextFree(ctx);
  EXPECT_TRUE(CountingAllocator::live.empty());
}

TEST_F(ContextTest, TheLastBlockStatementIsTakenBack) {
  SqlStatementContext* ctx = sqlContextNew();
  EXPECT_EQ(sqlContextTakeLastBlockStatement(ctx), nullptr);
  SqlStatementContext* a = sqlContextNewChild(ctx)->context;
  SqlStatementContext* b = sqlContextNewChild(ctx)->context;
  sqlContextAppendBlockStatement(ctx, a);
  sqlContextAppendBlockStatement(ctx, b);
  // Statements come back last first, and the list is empty after both. The contexts remain
  // children of ctx and are freed with it.
  EXPECT_EQ(sqlContextTakeLastBlockStatement(ctx), b);
  EXPECT_EQ(sqlContextTakeLastBlockStatement(ctx), a);
  EXPECT_EQ(sqlContextTakeLastBlockStatement(ctx), nullptr);
  sqlContextSetName(ctx, "MixedName");
  EXPECT_STREQ(sqlContextName(ctx), "MIXEDNAME");
  // The spelling as written must survive the upper-casing of the other copy.
  EXPECT_STREQ(sqlContextNameAsWritten(ctx), "MixedName");
  sqlContextFree(ctx);
}

TEST(SqlNodes, TypesAndOperandChecks) {
  SqlStatementContext* ctx = sqlContextNew();
  SqlNode* list = sqlNewNode(ctx);
  EXPECT_EQ(list->kind, kSqlNodeDeferredPath);
  list->kind = kSqlNodeObjectList;
  list->objects.variant = kSqlSelectionItems;
  EXPECT_EQ(sqlNodeType(list), kSqlOidList);  // whatever its elements

  SqlNode* reference = sqlNewColumnNode(ctx, sqlArenaString(ctx, "R"), nullptr, KV_OID, 0, 0x300, nullptr);
  reference->column.reference_type = kSqlClassReference;
  EXPECT_EQ(sqlNodeType(reference), kSqlClassReference);
  SqlNode* class_named = sqlNewColumnNode(ctx, sqlArenaString(ctx, "C"), nullptr, kSqlClassReference, 0, 0, nullptr);
  EXPECT_TRUE(sqlNodeIsClassReference(class_named));
  // Its type is that of a class reference, but it is declared as KV_OID and only refers to a
  // class, so the check tells it apart from class_named.
  EXPECT_FALSE(sqlNodeIsClassReference(reference));

  SqlNode* one = sqlNewStringConstant(ctx, "a", 1, kSqlEncoding8Bit);
  SqlNode* two = sqlNewStringConstant(ctx, "ab", 2, kSqlEncoding8Bit);
  // Two bytes again, but in UTF-16 they make one character, so this counts as a character where
  // "ab" does not.
  SqlNode* wide = sqlNewStringConstant(ctx, "a\0", 2, kSqlEncodingUtf16);
  EXPECT_TRUE(sqlNodeIsCharacter(one));
  EXPECT_FALSE(sqlNodeIsCharacter(two));
  EXPECT_TRUE(sqlNodeIsCharacter(wide));
  SqlNode* sum = sqlNewBinaryOperator(ctx, sqlNewLongConstant(ctx, 1), kSqlAdd, sqlNewDoubleConstant(ctx, 2.5));
  sum->op.result_type = KV_DOUBLE;

  // A one-character string passes as KV_CHAR and a longer one only as a string. The double sum is
  // accepted for an integer but not for a string, and a class reference the other way round.
  const struct {
    SqlNode* node;
    int32_t target;
    bool accepted;
  } cases[] = {
      {one, KV_CHAR, true},           {two, KV_CHAR, false},     {two, KV_STRING, true},
      {sum, KV_INTEGER, true},        {sum, KV_STRING, false},   {class_named, KV_STRING, true},
      {class_named, KV_INTEGER, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlCheckOperandType(ctx, c.node, c.target, 0), c.accepted) << sqlNodeType(c.node) << " " << c.target;
  }
  sqlContextFree(ctx);
}

}  // namespace
