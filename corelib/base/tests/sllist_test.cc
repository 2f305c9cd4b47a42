// Tests of the circular singly linked lists.
#include "kvbase/sllist.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace sllist_test {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Zero means equal. Lengths are compared first, so "bet" cannot match "Beta", and the bounded
// comparison does not depend on the texts being terminated.
int CompareIgnoringCase(const char* text, int16_t length, const char* key, int16_t key_length) {
  if (length != key_length) return 1;
  return strncasecmp(text, key, size_t(length));
}

// The elements in order, read from a copy so the list itself stays intact.
std::vector<std::string> Texts(const CharPtrSLList& list) {
  // Reading works by removing from the front until RemoveFrontTo returns 0, which empties the list
  // it runs on.
  CharPtrSLList copy(list);
  std::vector<std::string> out;
  const char* text;
  int16_t length;
  while (copy.RemoveFrontTo(&text, &length)) out.emplace_back(text, size_t(length));
  return out;
}

std::vector<uint32_t> ListValues(const U32SLList& list) {
  U32SLList copy(list);
  std::vector<uint32_t> out;
  uint32_t v;
  while (copy.RemoveFrontTo(&v)) out.push_back(v);
  return out;
}

using TextList = std::vector<std::string>;

TEST(SLListTest, PrependAppendAndInsertAfter) {
  CharPtrSLList list(CompareIgnoringCase);
  list.Append("A", 1);
  list.Append("B", 1);
  // The Pix is kept while other nodes are added around it, and is used below as an insertion
  // point.
  Pix c = list.Append("C", 1);
  EXPECT_EQ(Texts(list), (TextList{"A", "B", "C"}));
  list.Prepend("D", 1);
  EXPECT_EQ(Texts(list), (TextList{"D", "A", "B", "C"}));
  EXPECT_EQ(list.Length(), 4);

  list.InsAfter(c, "E", 1);  // after the last: the new last
  list.Append("F", 1);
  list.InsAfter(nullptr, "G", 1);  // null: at the front
  EXPECT_EQ(Texts(list), (TextList{"G", "D", "A", "B", "C", "E", "F"}));

  CharPtrSLList empty(CompareIgnoringCase);
  empty.InsAfter(nullptr, "only", 4);
  EXPECT_EQ(Texts(empty), (TextList{"only"}));
  // A null node is refused with a null result, and the length stays at 1.
  EXPECT_EQ(empty.PrependNode(nullptr), nullptr);
  EXPECT_EQ(empty.AppendNode(nullptr), nullptr);
  EXPECT_EQ(empty.Length(), 1);
}

// Find checks the last node, then searches from the front. In x, y, x it returns the third node;
// in x, x, y the last does not match, so it returns the first.
TEST(SLListTest, FindLooksAtTheLastNodeFirst) {
  int x = 0, y = 0;
  GenPtrSLList last_matches;
  Pix first_x = last_matches.Append(&x);
  last_matches.Append(&y);
  Pix last_x = last_matches.Append(&x);
  EXPECT_EQ(last_matches.Find(&x), last_x);

  GenPtrSLList front_matches;
  first_x = front_matches.Append(&x);
  front_matches.Append(&x);
  front_matches.Append(&y);
  EXPECT_EQ(front_matches.Find(&x), first_x);
  EXPECT_EQ(front_matches.Find(nullptr), nullptr);

  CharPtrSLList texts(CompareIgnoringCase);
  texts.Append("alpha", 5);
  Pix beta = texts.Append("Beta", 4);
  EXPECT_EQ(texts.Find("BETA", 4), beta);
  EXPECT_EQ(texts.Find("bet", 3), nullptr);
}

TEST(SLListTest, FindWithPrevAndDelNode) {
  U32SLList list;
  Pix a = list.Append(1);
  Pix b = list.Append(2);
  Pix c = list.Append(3);
  // Starts as a non-null pointer that is no node, so a call that fails to set it would show up.
  Pix prev = &list;  // must be overwritten
  EXPECT_EQ(list.FindWithPrev(3, &prev), c);
  EXPECT_EQ(prev, b);
  // Nodes link only forwards, so the caller has to supply the predecessor, whose link must be
  // redirected around the deleted node.
  list.DelNode(c, prev);
  EXPECT_EQ(ListValues(list), (std::vector<uint32_t>{1, 2}));
  list.Append(4);  // lands after B, so B had become the last
  EXPECT_EQ(ListValues(list), (std::vector<uint32_t>{1, 2, 4}));

  EXPECT_EQ(list.FindWithPrev(1, &prev), a);  // the first's predecessor is the last
  list.DelNode(a, prev);
  EXPECT_EQ(ListValues(list), (std::vector<uint32_t>{2, 4}));

  // A failed search also resets prev to null, so the predecessor from the previous search cannot
  // be used by mistake.
  EXPECT_EQ(list.FindWithPrev(9, &prev), nullptr);
  EXPECT_EQ(prev, nullptr);
  // A null node is ignored and the length stays at 2.
  list.DelNode(nullptr, nullptr);
  EXPECT_EQ(list.Length(), 2);

  U32SLList single;
  Pix only = single.Append(7);
  EXPECT_EQ(single.FindWithPrev(7, &prev), only);
  // The only node is both first and last, so deleting it has to leave a properly empty list.
  single.DelNode(only, prev);
  EXPECT_EQ(single.Length(), 0);
}

TEST(SLListTest, DelAfterAndNewNodeAfter) {
  U32SLList list;
  Pix one = list.Append(1);
  list.Append(2);
  list.Append(3);
  list.DelAfter(nullptr);  // the first node
  EXPECT_EQ(ListValues(list), (std::vector<uint32_t>{2, 3}));
  Pix two = list.Find(2);
  list.DelAfter(two);  // frees the last: 2 becomes the last
  list.Append(5);
  EXPECT_EQ(ListValues(list), (std::vector<uint32_t>{2, 5}));
  EXPECT_EQ(list.Owns(one), 0);

  // Between 2 and 5, through 2's link slot.
  auto* node_two = static_cast<U32SLNode*>(two);
  // The first argument is the node that will follow the new one, the second the link slot that
  // will point to it. Here 2 -> 5 becomes 2 -> 4 -> 5.
  Pix four = list.NewNodeAfter(node_two->next, &node_two->next, 4);
  EXPECT_EQ(ListValues(list), (std::vector<uint32_t>{2, 4, 5}));
  EXPECT_EQ(list.Owns(four), 1);
  EXPECT_EQ(list.Owns(nullptr), 0);
}

TEST(SLListTest, MisuseIsReportedAndHandled) {
  U32SLList empty;
  U32SLList abc;
  for (uint32_t v : {1u, 2u, 3u}) abc.Append(v);
  Pix last = abc.Find(3);
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // Preset to a value other than 0, so the check after the loop proves that RemoveFront on an
  // empty list really returned 0.
  uint32_t removed = 99;
  // The calls run in the loop, in table order, and act on the same two lists. DelAfter(last)
  // therefore shortens abc from 1, 2, 3 to 2, 3 before NewNodeAfter is tried on it.
  const Case cases[] = {
      {[&] { removed = empty.RemoveFront(); }, "SLList: RemoveFront of empty list\n"},
      {[&] { empty.DelFront(); }, "SLList: DelFront of empty list\n"},
      {[&] { empty.DelAfter(nullptr); }, "SLList: cannot DelAfter last\n"},
      {[&] { abc.DelAfter(last); }, "SLList: cannot DelAfter last\n"},
      {[&] { EXPECT_EQ(abc.NewNodeAfter(nullptr, nullptr, 9), nullptr); }, "SLList: null Pix\n"},
  };
  for (const Case& c : cases) {
    // Capturing for each case ties every message to its own call and catches extra output.
    CaptureStderr();
    c.call();
    EXPECT_EQ(GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(empty.Length(), 0);
  // DelAfter of the last still removes the first node; the failed
  // NewNodeAfter added nothing.
  EXPECT_EQ(ListValues(abc), (std::vector<uint32_t>{2, 3}));

  GenPtrSLList no_ptrs;
  CharPtrSLList no_texts(CompareIgnoringCase);
  CaptureStderr();
  EXPECT_EQ(no_ptrs.RemoveFront(), nullptr);
  EXPECT_EQ(no_texts.RemoveFront(), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "SLList: RemoveFront of empty list\nSLList: RemoveFront of empty list\n");
  void* item = &no_ptrs;
  EXPECT_EQ(no_ptrs.RemoveFrontTo(&item), 0);
}

TEST(SLListTest, JoinAssignAndRemoveFront) {
  CharPtrSLList a(CompareIgnoringCase), bc(CompareIgnoringCase);
  a.Append("A", 1);
  bc.Append("B", 1);
  bc.Append("C", 1);
  // Join moves the elements over: the source is left empty but usable, as the joins and appends
  // below rely on.
  a.Join(bc);
  EXPECT_EQ(Texts(a), (TextList{"A", "B", "C"}));
  EXPECT_EQ(bc.Length(), 0);
  bc.Join(a);  // into an empty list
  EXPECT_EQ(Texts(bc), (TextList{"A", "B", "C"}));
  EXPECT_EQ(a.Length(), 0);
  bc.Join(a);  // an empty list adds nothing
  EXPECT_EQ(bc.Length(), 3);
  bc.Append("D", 1);  // the joined list's last node is the list's last
  EXPECT_EQ(Texts(bc), (TextList{"A", "B", "C", "D"}));

  a.Append("old", 3);
  a.Assign(bc);
  EXPECT_EQ(Texts(a), (TextList{"A", "B", "C", "D"}));
  // Self-assignment must keep the contents; clearing the target before copying would lose all four
  // elements.
  a.Assign(a);
  EXPECT_EQ(a.Length(), 4);
  EXPECT_STREQ(a.RemoveFront(), "A");
  const char* text = nullptr;
  int16_t length = 0;
  EXPECT_EQ(a.RemoveFrontTo(&text, &length), 1);
  EXPECT_EQ(std::string(text, size_t(length)), "B");
  // A and B are already gone, so this drops C and leaves D for Clear to remove.
  a.DelFront();
  a.Clear();
  EXPECT_EQ(a.Length(), 0);
  EXPECT_EQ(bc.Length(), 4);  // copies are independent
}

}  // namespace sllist_test
