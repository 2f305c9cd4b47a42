// The relationship tree's logic over an abstract tree control: the three root nodes
// (meta schema, schema, browsed objects), object nodes read lazily when first expanded,
// with their relationships and inverse relationships and the objects found through them,
// the refresh that keeps the tree in step with the database, and the reset after the
// control failed to take a node. The window layer implements TreeControl with its tree
// widget; tests implement it in memory.
//
// Threading: the user-interface thread only.
#ifndef KVEDITOR_RELATIONSHIP_TREE_H
#define KVEDITOR_RELATIONSHIP_TREE_H

#include <string>
#include <vector>

#include "korvane.h"

namespace kveditor {

class EditorState;
class EditorUi;
class ObjectDescriber;
class RelationshipList;

enum class TreeNodeKind { kRoot, kObject, kRelationship, kInverse, kPlaceholder };
// A node of the control; null for none.
using TreeItem = void*;

// Images of the tree's image list.
enum TreeImage : int {
  kImageObject = 0,
  kImageObjectAlternate = 1,
  kImageRelationship = 2,
  kImageInverse = 3,
  kImageRoot = 4,
};

class TreeControl {
 public:
  virtual ~TreeControl() = default;
  // The hidden node the three root nodes hang from (made when absent).
  virtual TreeItem HiddenRoot() = 0;
  // A last child; null when the control could not take it.
  virtual TreeItem Append(TreeItem parent, const std::string& text, int image, TreeNodeKind kind,
                          KvOid value) = 0;
  virtual void SortChildren(TreeItem parent) = 0;
  virtual void Delete(TreeItem item) = 0;
  virtual void DeleteChildren(TreeItem item) = 0;
  virtual void DeleteAll() = 0;
  virtual std::vector<TreeItem> Children(TreeItem item) const = 0;
  virtual TreeItem Parent(TreeItem item) const = 0;
  virtual std::string Text(TreeItem item) const = 0;
  virtual void SetText(TreeItem item, const std::string& text) = 0;
  virtual int Image(TreeItem item) const = 0;
  virtual TreeNodeKind Kind(TreeItem item) const = 0;
  virtual KvOid Value(TreeItem item) const = 0;
  // Whether the node's children were read (objects) or opened (relationships).
  virtual bool IsRead(TreeItem item) const = 0;
  virtual void MarkRead(TreeItem item) = 0;
  virtual bool IsExpanded(TreeItem item) const = 0;
  virtual void Expand(TreeItem item) = 0;
  virtual TreeItem Selection() const = 0;
  virtual void Select(TreeItem item) = 0;
  virtual void Freeze() = 0;
  virtual void Thaw() = 0;
};

class RelationshipTree {
 public:
  RelationshipTree(EditorUi& ui, EditorState& state, const ObjectDescriber& describer, TreeControl& control)
      : ui_(&ui), state_(&state), describer_(&describer), control_(&control) {}

  bool empty() const { return roots_[0] == nullptr; }
  TreeItem root(int i) const { return roots_[i]; }

  void ShowDatabase(const std::string& name);
  void Empty();
  void AddBrowsed(KvOid object);
  void ClearBrowsed();
  void Refresh();
  // Before a node opens; its children are read the first time. False when the control
  // failed to take a node and the tree was reset (the node is gone).
  bool Expanding(TreeItem item);
  // A double click: the object to browse (0 for none, when the control handles the click
  // itself); the object's node under a root node becomes the selection.
  KvOid Activated(TreeItem item);
  // Whether a key reaches the control: in the browsed-objects branch only the arrows do.
  bool KeyReachesControl(bool arrow_key) const;

 private:
  // Objects the control could not take: the out-of-memory reset runs once the current
  // operation ends.
  TreeItem Add(TreeItem parent, const std::string& text, int image, TreeNodeKind kind, KvOid value);
  TreeItem AddObject(TreeItem parent, KvOid object, const std::string& text, int image, bool placeholder);
  void AddClasses();
  bool IsUnderRoot(TreeItem root, KvOid object) const;
  bool IsRootListed(KvOid object) const;
  bool IsOnPath(TreeItem node, KvOid object) const;
  bool WantsPlaceholder(TreeItem relationship_node, KvOid object) const;
  void ReadObject(TreeItem node);
  void OpenRelationship(TreeItem node);
  void MergeObject(TreeItem node);
  void MergeList(TreeItem node, const RelationshipList& list, TreeNodeKind kind, int image,
                 std::vector<TreeItem>* kept);
  void RereadUnder(TreeItem node);
  // Runs the out-of-memory reset when a node was refused; true when it ran.
  bool FinishOperation();
  void OutOfMemory();

  EditorUi* ui_;
  EditorState* state_;
  const ObjectDescriber* describer_;
  TreeControl* control_;
  std::string database_;
  TreeItem roots_[3] = {nullptr, nullptr, nullptr};
  bool failed_ = false;
  bool reset_once_ = false;
};

}  // namespace kveditor

#endif  // KVEDITOR_RELATIONSHIP_TREE_H
