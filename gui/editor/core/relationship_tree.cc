// The relationship tree's logic.
#include "kveditor/relationship_tree.h"

#include <algorithm>
#include <map>

#include "kveditor/editor_state.h"
#include "kveditor/editor_ui.h"
#include "kveditor/object_descriptions.h"
#include "text_format.h"

namespace kveditor {
namespace {

// Drawing suspended for the life of a scope.
class Frozen {
 public:
  // Freeze and Thaw must stay paired. Copying is ruled out because a copy would thaw the control a
  // second time.
  explicit Frozen(TreeControl& control) : control_(&control) { control_->Freeze(); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;
  ~Frozen() { control_->Thaw(); }

 private:
  TreeControl* control_;
};

// Object images alternate from one object level to the next, so nested objects can be told from
// their parents.
int NextImage(int image) { return image == kImageObject ? kImageObjectAlternate : kImageObject; }

}  // namespace

// The first failed append sets failed_, and from then on each call returns null without touching
// the control. Operations can therefore stop at leisure, as long as they end in FinishOperation.
TreeItem RelationshipTree::Add(TreeItem parent, const std::string& text, int image, TreeNodeKind kind,
                               KvOid value) {
  TreeItem item = failed_ ? nullptr : control_->Append(parent, text, image, kind, value);
  if (item == nullptr) failed_ = true;
  return item;
}

TreeItem RelationshipTree::AddObject(TreeItem parent, KvOid object, const std::string& text, int image,
                                     bool placeholder) {
  TreeItem node = Add(parent, text, image, TreeNodeKind::kObject, object);
  // The empty child makes the node expandable before its contents are read. If only this append
  // fails, the node is still returned, and the failure shows in failed_ alone.
  if (node != nullptr && placeholder) Add(node, std::string(), kImageObject, TreeNodeKind::kPlaceholder, 0);
  return node;
}

// Returns true when the operation failed and the tree was emptied or rebuilt. All tree items held
// from before are then invalid.
bool RelationshipTree::FinishOperation() {
  if (!failed_) return false;
  OutOfMemory();
  return true;
}

void RelationshipTree::OutOfMemory() {
  // Must be cleared before ShowDatabase runs again, because Add refuses everything while it is
  // set.
  failed_ = false;
  Empty();
  if (reset_once_) {
    ui_->ShowMessage("Unable to display the relationships", MessageIcon::kError);
    return;
  }
  // Set before the retry, so a second failure inside ShowDatabase ends in the branch above and
  // does not recurse again.
  reset_once_ = true;
  ui_->ShowMessage("Not enough memory to display the relationships\r\nTrying to reset the display",
                   MessageIcon::kError);
  // The argument is the member itself. That works because Empty leaves database_ alone and
  // assigning a string to itself changes nothing.
  ShowDatabase(database_);
}

void RelationshipTree::ShowDatabase(const std::string& name) {
  Empty();
  database_ = name;
  {
    // The inner block ends the freeze before FinishOperation, which may show a message and build
    // the tree anew.
    Frozen frozen(*control_);
    TreeItem hidden = control_->HiddenRoot();
    const char* formats[3] = {"<%s meta schema>", "<%s schema>", "<%s browsed object>"};
    for (int i = 0; i < 3 && !failed_; ++i) {
      // Position 0 holds the meta schema, 1 the schema and 2 the browsed objects; the other
      // methods rely on these indexes. For "sales" the second label is "<sales schema>".
      roots_[i] = Add(hidden, Printf(formats[i], name.c_str()), kImageRoot, TreeNodeKind::kRoot, 0);
    }
    if (!failed_) AddClasses();
    if (!failed_) {
      control_->Expand(roots_[1]);
      control_->Expand(roots_[2]);
    }
  }
  FinishOperation();
}

void RelationshipTree::AddClasses() {
  std::vector<KvOid> classes;
  state_->ListClassIds(&classes);
  std::vector<TreeItem> grown;
  for (KvOid object : classes) {
    TreeItem root = roots_[describer_->IsPredefined(object) ? 0 : 1];
    // Skipping classes already listed lets Refresh call this again to add just the new ones.
    if (IsUnderRoot(root, object)) continue;
    if (AddObject(root, object, describer_->DescribeObject(object), kImageObject, true) == nullptr) return;
    // Collects each root that gained a child, so that it is sorted once at the end and unchanged
    // roots are not sorted.
    if (std::find(grown.begin(), grown.end(), root) == grown.end()) grown.push_back(root);
  }
  for (TreeItem root : grown) control_->SortChildren(root);
}

void RelationshipTree::Empty() {
  control_->DeleteAll();
  // The items died with the tree, so the pointers are cleared; IsRootListed and Activated skip
  // null roots.
  for (TreeItem& root : roots_) root = nullptr;
}

void RelationshipTree::AddBrowsed(KvOid object) {
  if (empty()) return;
  // The predefined test comes first, so a predefined object goes under the meta schema even if it
  // also passes the second test.
  const int index = describer_->IsPredefined(object) ? 0 : state_->IsMetaSchemaObject(object) ? 1 : 2;
  TreeItem root = roots_[index];
  if (IsUnderRoot(root, object)) return;
  // Has to be read before the object is added. The browsed root is opened only for its first
  // child, so a root the user closed later stays closed.
  const bool first = control_->Children(root).empty();
  if (AddObject(root, object, describer_->DescribeObject(object), kImageObject, true) != nullptr) {
    control_->SortChildren(root);
    if (index == 2 && first) control_->Expand(root);
  }
  FinishOperation();
}

void RelationshipTree::ClearBrowsed() {
  // Only the children go; the root node stays for the next browsed object.
  if (!empty()) control_->DeleteChildren(roots_[2]);
}

bool RelationshipTree::IsUnderRoot(TreeItem root, KvOid object) const {
  // Looks at direct children only, not at the same object deeper in the tree.
  for (TreeItem child : control_->Children(root)) {
    if (control_->Kind(child) == TreeNodeKind::kObject && control_->Value(child) == object) return true;
  }
  return false;
}

bool RelationshipTree::IsRootListed(KvOid object) const {
  return std::any_of(std::begin(roots_), std::end(roots_),
                     [&](TreeItem root) { return root != nullptr && IsUnderRoot(root, object); });
}

bool RelationshipTree::IsOnPath(TreeItem node, KvOid object) const {
  // The walk starts at the node itself and ends above the topmost item, so the node counts as part
  // of its own path.
  for (TreeItem item = node; item != nullptr; item = control_->Parent(item)) {
    if (control_->Kind(item) == TreeNodeKind::kObject && control_->Value(item) == object) return true;
  }
  return false;
}

// Classes open only from their place under the root nodes, and a cycle is not followed
// into an object already on the path.
bool RelationshipTree::WantsPlaceholder(TreeItem relationship_node, KvOid object) const {
  // The last test also covers browsed objects: one listed under a root is opened there and not at
  // its deeper occurrences.
  return !state_->IsClassObject(object) && !IsOnPath(relationship_node, object) && !IsRootListed(object);
}

// Returns whether the control may go on with the expansion. It is false only after a failure, when
// the item no longer exists.
bool RelationshipTree::Expanding(TreeItem item) {
  if (item == nullptr || control_->IsRead(item)) return true;
  const TreeNodeKind kind = control_->Kind(item);
  if (kind == TreeNodeKind::kRoot || kind == TreeNodeKind::kPlaceholder) return true;
  {
    WaitCursor wait(*ui_);
    Frozen frozen(*control_);
    if (kind == TreeNodeKind::kObject) {
      std::vector<TreeItem> children = control_->Children(item);
      // An object without a placeholder has nothing to read, so it is left as it is.
      if (children.empty() || control_->Kind(children[0]) != TreeNodeKind::kPlaceholder) return true;
      ReadObject(item);
    } else {
      OpenRelationship(item);
    }
  }
  return !FinishOperation();
}

void RelationshipTree::ReadObject(TreeItem node) {
  // This removes the placeholder, which MergeObject would otherwise find among the children.
  control_->DeleteChildren(node);
  control_->MarkRead(node);
  MergeObject(node);
}

void RelationshipTree::OpenRelationship(TreeItem node) {
  // Placeholders are given to the successors only when their relationship is opened, which saves
  // the checks for closed ones. The read mark also tells MergeList to add them to successors that
  // appear later.
  control_->MarkRead(node);
  for (TreeItem child : control_->Children(node)) {
    if (control_->Kind(child) != TreeNodeKind::kObject || !control_->Children(child).empty()) continue;
    if (WantsPlaceholder(node, control_->Value(child)) &&
        Add(child, std::string(), kImageObject, TreeNodeKind::kPlaceholder, 0) == nullptr) {
      return;
    }
  }
}

// Brings a read object's relationship nodes and the objects under them in step with the
// database: nodes that still exist keep their place, new ones are added, vanished ones go.
void RelationshipTree::MergeObject(TreeItem node) {
  RelationshipList relationships, inverses;
  describer_->LoadRelationshipLists(control_->Value(node), &relationships, &inverses);
  const int image = NextImage(control_->Image(node));
  std::vector<TreeItem> kept;
  MergeList(node, relationships, TreeNodeKind::kRelationship, image, &kept);
  MergeList(node, inverses, TreeNodeKind::kInverse, image, &kept);
  // After a failure the kept list is incomplete, and the loop below would delete nodes that still
  // exist.
  if (failed_) return;
  for (TreeItem child : control_->Children(node)) {
    if (std::find(kept.begin(), kept.end(), child) == kept.end()) control_->Delete(child);
  }
  control_->SortChildren(node);
}

void RelationshipTree::MergeList(TreeItem node, const RelationshipList& list, TreeNodeKind kind, int image,
                                 std::vector<TreeItem>* kept) {
  for (int i = 0; i < list.count() && !failed_; ++i) {
    TreeItem relationship = nullptr;
    for (TreeItem child : control_->Children(node)) {
      // The kind is compared as well, so a relationship and an inverse of the same name keep
      // separate nodes.
      if (control_->Kind(child) == kind && control_->Text(child) == list.name(i)) relationship = child;
    }
    if (relationship == nullptr) {
      relationship =
          Add(node, list.name(i), kind == TreeNodeKind::kRelationship ? kImageRelationship : kImageInverse,
              kind, list.relationship(i));
      if (relationship == nullptr) return;
    }
    kept->push_back(relationship);
    // Successors by text: each existing node stands for one successor of that text.
    std::multimap<std::string, TreeItem> existing;
    for (TreeItem child : control_->Children(relationship)) existing.emplace(control_->Text(child), child);
    const bool opened = control_->IsRead(relationship);
    for (int j = 0; j < list.successor_count(i); ++j) {
      auto found = existing.find(list.description(i, j));
      if (found != existing.end()) {
        // Each match uses up one node. With two successors described as "A" and one such node, the
        // first takes it and the second gets a new one. What remains in the map has no successor
        // any more and is deleted after the loop.
        existing.erase(found);
        continue;
      }
      const KvOid successor = list.successor(i, j);
      if (AddObject(relationship, successor, list.description(i, j), image,
                    opened && WantsPlaceholder(relationship, successor)) == nullptr) {
        return;
      }
    }
    for (const auto& [text, child] : existing) control_->Delete(child);
    control_->SortChildren(relationship);
    // Together with MergeObject this recurses down the open part of the tree. It stops at closed
    // relationships and at objects that were never read.
    if (control_->IsExpanded(relationship)) RereadUnder(relationship);
  }
}

// The walk goes on into the read objects under an expanded node.
void RelationshipTree::RereadUnder(TreeItem node) {
  for (TreeItem child : control_->Children(node)) {
    if (failed_) return;
    if (control_->Kind(child) == TreeNodeKind::kObject && control_->IsRead(child)) MergeObject(child);
  }
}

void RelationshipTree::Refresh() {
  if (empty()) return;
  {
    Frozen frozen(*control_);
    // Objects that vanished leave with their subtrees; changed descriptions are renewed.
    std::vector<TreeItem> stack(std::begin(roots_), std::end(roots_));
    // Deletion waits until the walk is over. The children of a vanished object are not visited, so
    // no item in this list lies beneath another and none is deleted twice.
    std::vector<TreeItem> gone;
    while (!stack.empty()) {
      TreeItem item = stack.back();
      stack.pop_back();
      if (control_->Kind(item) == TreeNodeKind::kObject) {
        KvOid class_object = 0;
        if (!KV_STS_SUCCESS(ui_->FatalCheck(KvGetObjectClass(&class_object, control_->Value(item))))) {
          gone.push_back(item);
          continue;
        }
        std::string text = describer_->DescribeObject(control_->Value(item));
        if (text != control_->Text(item)) control_->SetText(item, text);
      }
      for (TreeItem child : control_->Children(item)) stack.push_back(child);
    }
    for (TreeItem item : gone) control_->Delete(item);
    // Runs after the deletions, so new classes are compared with what is really left under the
    // roots.
    AddClasses();
    for (TreeItem root : roots_) {
      if (!failed_ && control_->IsExpanded(root)) RereadUnder(root);
    }
  }
  FinishOperation();
}

KvOid RelationshipTree::Activated(TreeItem item) {
  // Relationship, root and placeholder nodes give 0, meaning no object was activated.
  if (item == nullptr || control_->Kind(item) != TreeNodeKind::kObject) return 0;
  const KvOid object = control_->Value(item);
  for (TreeItem root : roots_) {
    if (root == nullptr) continue;
    for (TreeItem child : control_->Children(root)) {
      // Activating an object deep in the tree moves the selection to its entry directly under a
      // root, if it has one.
      if (control_->Kind(child) == TreeNodeKind::kObject && control_->Value(child) == object)
        control_->Select(child);
    }
  }
  return object;
}

bool RelationshipTree::KeyReachesControl(bool arrow_key) const {
  if (empty() || arrow_key) return true;
  for (TreeItem item = control_->Selection(); item != nullptr; item = control_->Parent(item)) {
    // Keys other than arrows are held back while the selection is the browsed root or anything
    // below it. Elsewhere, and in an empty tree, they pass.
    if (item == roots_[2]) return false;
  }
  return true;
}

}  // namespace kveditor
