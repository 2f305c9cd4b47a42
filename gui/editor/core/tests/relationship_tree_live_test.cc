// The relationship tree's logic over an in-memory tree control, against a development
// server: the three roots, lazy expansion with the cycle rule, browsed objects, the refresh
// (deleted objects, renamed classes, new classes, re-read relationships) and the reset
// after the control refused a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>

#include "editor_test_support.h"
#include "kveditor/relationship_tree.h"

namespace kveditor::testing {
namespace {

// A tree in memory; Append fails once `room` nodes were taken (negative: never).
class MemoryTree : public TreeControl {
 public:
  // What the control keeps for one node; a TreeItem handle is a pointer to it. The read and
  // expanded flags are independent, since MarkRead and Expand each set only their own.
  struct Node {
    std::string text;
    int image = 0;
    TreeNodeKind kind = TreeNodeKind::kRoot;
    KvOid value = 0;
    bool read = false;
    bool expanded = false;
    Node* parent = nullptr;
    std::vector<Node*> children;
  };

  // Made on first use and again after DeleteAll. It goes through Make directly, so it takes
  // nothing from room and exists even when Append refuses every node.
  TreeItem HiddenRoot() override {
    if (hidden_ == nullptr) hidden_ = Make(nullptr, "root", 0, TreeNodeKind::kRoot, 0);
    return hidden_;
  }
  TreeItem Append(TreeItem parent, const std::string& text, int image, TreeNodeKind kind,
                  KvOid value) override {
    // With room 2, two calls succeed and count it down to 0, and the third returns null. A
    // negative room is never counted down, so it sets no limit.
    if (room == 0) return nullptr;
    if (room > 0) --room;
    Node* node = Make(N(parent), text, image, kind, value);
    N(parent)->children.push_back(node);
    return node;
  }
  void SortChildren(TreeItem parent) override {
    auto& c = N(parent)->children;
    // Orders by text alone; nodes with equal texts keep the order in which they were appended.
    std::stable_sort(c.begin(), c.end(), [](Node* a, Node* b) { return a->text < b->text; });
  }
  // Only unlinks the node from its parent; nodes_ still owns it, so a pointer a test holds stays
  // readable. The item must still be linked under its parent, and the hidden root, which has none,
  // cannot be passed.
  void Delete(TreeItem item) override {
    Node* node = N(item);
    auto& siblings = node->parent->children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  }
  void DeleteChildren(TreeItem item) override { N(item)->children.clear(); }
  // Forgets the hidden root and with it the whole tree; the next HiddenRoot call starts an empty
  // one.
  void DeleteAll() override { hidden_ = nullptr; }
  std::vector<TreeItem> Children(TreeItem item) const override {
    return std::vector<TreeItem>(N(item)->children.begin(), N(item)->children.end());
  }
  TreeItem Parent(TreeItem item) const override { return N(item)->parent; }
  std::string Text(TreeItem item) const override { return N(item)->text; }
  void SetText(TreeItem item, const std::string& text) override { N(item)->text = text; }
  int Image(TreeItem item) const override { return N(item)->image; }
  TreeNodeKind Kind(TreeItem item) const override { return N(item)->kind; }
  KvOid Value(TreeItem item) const override { return N(item)->value; }
  bool IsRead(TreeItem item) const override { return N(item)->read; }
  void MarkRead(TreeItem item) override { N(item)->read = true; }
  bool IsExpanded(TreeItem item) const override { return N(item)->expanded; }
  // Sets the flag without telling RelationshipTree. The tests therefore call Expanding first, to
  // have the children read, and Expand afterwards.
  void Expand(TreeItem item) override { N(item)->expanded = true; }
  TreeItem Selection() const override { return selection; }
  void Select(TreeItem item) override { selection = item; }
  // Freeze and Thaw form a counter, so a test that finds 0 at its end knows the calls were
  // balanced.
  void Freeze() override { ++frozen; }
  void Thaw() override { --frozen; }

  // The child of parent with text; null when none.
  Node* Child(TreeItem parent, const std::string& text) const {
    for (Node* c : N(parent)->children) {
      if (c->text == text) return c;
    }
    return nullptr;
  }
  // Looks only at direct children of object kind, so a node of another kind with the same value is
  // not taken. Null when there is none.
  Node* ChildFor(TreeItem parent, KvOid object) const {
    for (Node* c : N(parent)->children) {
      if (c->kind == TreeNodeKind::kObject && c->value == object) return c;
    }
    return nullptr;
  }
  // True for a node that can be expanded but whose children have not been read: its single child
  // is the placeholder.
  static bool HasPlaceholder(const Node* node) {
    return node->children.size() == 1 && node->children[0]->kind == TreeNodeKind::kPlaceholder;
  }

  int room = -1;
  TreeItem selection = nullptr;
  int frozen = 0;

 private:
  static Node* N(TreeItem item) { return static_cast<Node*>(item); }
  // The address handed out stays good because a std::list does not move its elements when it
  // grows. Linking the node into its parent's children is left to Append.
  Node* Make(Node* parent, const std::string& text, int image, TreeNodeKind kind, KvOid value) {
    nodes_.push_back(Node{text, image, kind, value, false, false, parent, {}});
    return &nodes_.back();
  }
  std::list<Node> nodes_;  // every node ever made, so that handles stay valid
  Node* hidden_ = nullptr;
};

// Runs RelationshipTree over a MemoryTree, with the database already shown when a test begins.
// Tests change data through other clients, move state_ to the latest version and then look at the
// nodes in control_.
class RelationshipTreeTest : public EditorTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder& build) {
      const KvOid person = build.Class("Person");
      build.Attribute(person, "name", KV_STRING);
      // The relationship leads from Person to Person, so one object can show both directions: when
      // B is added to A's friends, A appears in B's friendOf.
      build.Relationship(person, "friends", person, "friendOf");
      build.Class("Spare");
      return true;
    });
  }
  static void TearDownTestSuite() { StopServer(); }

  void SetUp() override {
    // The base fixture has to run first, because the tree is built from state_ and describer_,
    // which are dereferenced below.
    EditorTest::SetUp();
    ConnectEditor();
    tree_ = std::make_unique<RelationshipTree>(ui_, *state_, *describer_, control_);
    tree_->ShowDatabase("demo");
  }

  // Two people, each the other's friend, committed by another client.
  std::vector<KvOid> FriendsInACycle() {
    std::vector<KvOid> people = CreateObjects("Person", 2);
    OtherClient client;
    EXPECT_EQ(KvCtxStartTransaction(client.ctx(), 0), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxAddSuccessor(client.ctx(), people[0], "friends", people[1], KVAPPEND),
              STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxAddSuccessor(client.ctx(), people[1], "friends", people[0], KVAPPEND),
              STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxCommitTransaction(client.ctx(), nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    // The links were committed on another connection; the editor has to move on to that version
    // before the tree reads them.
    state_->MoveToLatestVersion();
    return people;
  }

  // Declared before tree_, so it is destroyed after the tree that works on it.
  MemoryTree control_;
  std::unique_ptr<RelationshipTree> tree_;
};

TEST_F(RelationshipTreeTest, RootsClassesAndBrowsedObjects) {
  ASSERT_FALSE(tree_->empty());
  EXPECT_EQ(control_.Text(tree_->root(0)), "<demo meta schema>");
  EXPECT_EQ(control_.Text(tree_->root(1)), "<demo schema>");
  EXPECT_EQ(control_.Text(tree_->root(2)), "<demo browsed object>");
  EXPECT_FALSE(control_.IsExpanded(tree_->root(0)));
  EXPECT_TRUE(control_.IsExpanded(tree_->root(1)));
  KvOid person = 0;
  ASSERT_EQ(KvGetClass(&person, "Person"), STS_KORVANE_SUCCESS);
  MemoryTree::Node* node = control_.ChildFor(tree_->root(1), person);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(MemoryTree::HasPlaceholder(node));
  KvOid class_class = 0;
  ASSERT_EQ(KvGetClass(&class_class, "KvClass"), STS_KORVANE_SUCCESS);
  EXPECT_NE(control_.ChildFor(tree_->root(0), class_class), nullptr);

  const KvOid someone = CreateObjects("Person", 1)[0];
  state_->MoveToLatestVersion();
  tree_->AddBrowsed(someone);
  tree_->AddBrowsed(someone);  // once only
  EXPECT_EQ(control_.Children(tree_->root(2)).size(), 1u);
  control_.Select(control_.ChildFor(tree_->root(2), someone));
  // With a browsed object selected, the answer turns on the argument alone: false keeps the key
  // from the control, true lets it through.
  EXPECT_FALSE(tree_->KeyReachesControl(false));
  EXPECT_TRUE(tree_->KeyReachesControl(true));
  tree_->ClearBrowsed();
  EXPECT_TRUE(control_.Children(tree_->root(2)).empty());
  EXPECT_EQ(control_.frozen, 0);
}

TEST_F(RelationshipTreeTest, ExpandingStopsAtCycles) {
  const std::vector<KvOid> people = FriendsInACycle();
  tree_->AddBrowsed(people[0]);
  MemoryTree::Node* first = control_.ChildFor(tree_->root(2), people[0]);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(tree_->Expanding(first));
  control_.Expand(first);
  MemoryTree::Node* friends = control_.Child(first, "friends");
  MemoryTree::Node* friend_of = control_.Child(first, "friendOf");
  // Both nodes are there because each person is the other's friend: people[1] is a successor in
  // friends and also the one that makes friendOf non-empty.
  ASSERT_TRUE(friends && friend_of);
  EXPECT_EQ(friends->image, kImageRelationship);
  EXPECT_EQ(friend_of->image, kImageInverse);
  ASSERT_EQ(friends->children.size(), 1u);
  MemoryTree::Node* second = friends->children[0];
  EXPECT_EQ(second->value, people[1]);
  EXPECT_EQ(second->image, kImageObjectAlternate);
  EXPECT_TRUE(second->children.empty());  // no placeholder before the relationship opens

  tree_->Expanding(friends);
  control_.Expand(friends);
  // Opening the relationship prepares its objects one level ahead: second now has a placeholder,
  // though its own relationships are still unread.
  ASSERT_TRUE(MemoryTree::HasPlaceholder(second));
  tree_->Expanding(second);
  control_.Expand(second);
  MemoryTree::Node* back = control_.Child(second, "friends");
  ASSERT_NE(back, nullptr);
  tree_->Expanding(back);
  ASSERT_EQ(back->children.size(), 1u);
  // The path is now people[0], friends, people[1], friends, people[0]. The repeated object is
  // still listed, but it gets no placeholder, which ends the descent.
  EXPECT_EQ(back->children[0]->value, people[0]);
  EXPECT_EQ(back->children[0]->image, kImageObject);
  EXPECT_TRUE(back->children[0]->children.empty());  // on the path (and browsed): no expand button

  // A double click browses the object and selects its node under a root.
  EXPECT_EQ(tree_->Activated(back->children[0]), people[0]);
  // The selection goes to the existing node under the browsed root, not to the deeper one that was
  // activated.
  EXPECT_EQ(control_.Selection(), first);
  // A relationship node stands for no single object, so activating it yields 0.
  EXPECT_EQ(tree_->Activated(back), 0u);
}

TEST_F(RelationshipTreeTest, RefreshFollowsTheDatabase) {
  const std::vector<KvOid> people = FriendsInACycle();
  tree_->AddBrowsed(people[0]);
  MemoryTree::Node* first = control_.ChildFor(tree_->root(2), people[0]);
  tree_->Expanding(first);
  control_.Expand(first);
  MemoryTree::Node* friends = control_.Child(first, "friends");
  ASSERT_NE(friends, nullptr);
  // The relationship must be open before the changes below, so that Refresh has already read
  // children to compare with the database.
  tree_->Expanding(friends);
  control_.Expand(friends);

  // Another client: a third friend of the first person, a new class, a renamed class.
  KvOid spare = 0;
  ASSERT_EQ(KvGetClass(&spare, "Spare"), STS_KORVANE_SUCCESS);
  MemoryTree::Node* spare_node = control_.ChildFor(tree_->root(1), spare);
  ASSERT_NE(spare_node, nullptr);
  // rfind with position 0 tests for a prefix; the node's text goes on after the class name and a
  // blank.
  EXPECT_EQ(spare_node->text.rfind("Spare ", 0), 0u) << spare_node->text;
  const KvOid third = CreateObjects("Person", 1)[0];
  {
    OtherClient client;
    // The schema changes get a connection of their own, with its option set before the transaction
    // starts; the data changes further down use connections without it.
    ASSERT_EQ(KvCtxSetConnectionOption(client.ctx(), 2, 2), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxStartTransaction(client.ctx(), 0), STS_KORVANE_SUCCESS);
    SchemaBuilder build(client.ctx());
    build.Class("Newcomer");
    char renamed[] = "Renamed";
    ASSERT_EQ(KvCtxSetValue(client.ctx(), spare, "KvName", KV_STRING, renamed, 0), STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_TRUE(build.ok());
    ASSERT_EQ(KvCtxCommitTransaction(client.ctx(), nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  }
  {
    OtherClient client;
    ASSERT_EQ(KvCtxStartTransaction(client.ctx(), 0), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxAddSuccessor(client.ctx(), people[0], "friends", third, KVAPPEND), STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_EQ(KvCtxCommitTransaction(client.ctx(), nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  }
  state_->MoveToLatestVersion();
  tree_->Refresh();
  // people[1] and the new third make two. The node held since before the refresh shows them, so
  // Refresh updates an open relationship in place and does not replace its node.
  ASSERT_EQ(friends->children.size(), 2u);
  MemoryTree::Node* added = control_.ChildFor(friends, third);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(MemoryTree::HasPlaceholder(added));  // the relationship was opened
  KvOid newcomer = 0;
  ASSERT_EQ(KvGetClass(&newcomer, "Newcomer"), STS_KORVANE_SUCCESS);
  EXPECT_NE(control_.ChildFor(tree_->root(1), newcomer), nullptr);
  // The same node carries the new name: a renamed class keeps its place in the tree and only its
  // text changes.
  EXPECT_EQ(spare_node->text.rfind("Renamed ", 0), 0u) << spare_node->text;

  // The second person deleted: gone from every branch with its subtree.
  {
    OtherClient client;
    ASSERT_EQ(KvCtxStartTransaction(client.ctx(), 0), STS_KORVANE_SUCCESS);
    // Removing people[1] touches both directions at once: friends keeps only third, and friendOf
    // loses its sole member.
    ASSERT_EQ(KvCtxRemoveObject(client.ctx(), people[1]), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxCommitTransaction(client.ctx(), nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  }
  state_->MoveToLatestVersion();
  tree_->Refresh();
  // Has to come before the check of ui_.fatal below, because reading the class of the deleted
  // person may have been recorded there; other fatal statuses stay and still fail the test.
  ui_.ForgetVanishedObjectReads();
  EXPECT_EQ(control_.ChildFor(friends, people[1]), nullptr);
  // A relationship without successors gets no node at all, so the emptied friendOf disappears.
  EXPECT_EQ(control_.Child(first, "friendOf"), nullptr);  // nobody calls the first a friend now
  EXPECT_EQ(control_.frozen, 0);
  EXPECT_TRUE(ui_.fatal.empty());
}

TEST_F(RelationshipTreeTest, RefusedNodeResetsOnceThenGivesUp) {
  const KvOid someone = CreateObjects("Person", 1)[0];
  state_->MoveToLatestVersion();
  // Set only after SetUp has built the tree, so the roots exist and the next node appended is the
  // first to be refused.
  control_.room = 0;  // the control takes no more nodes
  tree_->AddBrowsed(someone);
  // The refused node gives the first message and starts a reset. The rebuild meets room 0 as well,
  // which gives the second message and leaves the tree empty.
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[0].text,
            "Not enough memory to display the relationships\r\nTrying to reset the display");
  EXPECT_EQ(ui_.messages[1].text, "Unable to display the relationships");  // the rebuild failed too
  EXPECT_TRUE(tree_->empty());

  control_.room = -1;
  tree_->ShowDatabase("demo");
  ASSERT_FALSE(tree_->empty());
  // Refuses nodes again, this time with a freshly built tree, so that the failure comes from
  // Expanding.
  control_.room = 0;
  KvOid person = 0;
  ASSERT_EQ(KvGetClass(&person, "Person"), STS_KORVANE_SUCCESS);
  EXPECT_FALSE(tree_->Expanding(control_.ChildFor(tree_->root(1), person)));
  // Two messages from before plus one. Showing the database again does not renew the single reset,
  // so this failure goes straight to the final message with no new attempt.
  EXPECT_EQ(ui_.messages.size(), 3u);  // only once reset: now it stays empty
  EXPECT_EQ(ui_.messages.back().text, "Unable to display the relationships");
  EXPECT_TRUE(tree_->empty());
}

}  // namespace
}  // namespace kveditor::testing
