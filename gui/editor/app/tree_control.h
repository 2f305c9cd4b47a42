// The relationship tree's control on the toolkit's tree widget, with the tree's five
// images: two object images for alternating levels, a relationship, an inverse
// relationship and a root marker.
#ifndef KV_EDITOR_TREE_CONTROL_H
#define KV_EDITOR_TREE_CONTROL_H

#include <wx/treectrl.h>

#include "kveditor/relationship_tree.h"

namespace kveditor_app {

// Carries out the tree operations of kveditor::TreeControl on a wxTreeCtrl that it borrows. Items
// travel as the widget's raw handles, which Id() wraps again for each call. Kind, value and read
// flag live in data attached to the items, so deleting an item drops them too.
class WxTreeControl : public kveditor::TreeControl {
 public:
  // Gives the widget its image list.
  explicit WxTreeControl(wxTreeCtrl* tree);

  kveditor::TreeItem HiddenRoot() override;
  kveditor::TreeItem Append(kveditor::TreeItem parent, const std::string& text, int image,
                            kveditor::TreeNodeKind kind, KvOid value) override;
  void SortChildren(kveditor::TreeItem parent) override { tree_->SortChildren(Id(parent)); }
  // Takes the whole subtree along; handles to any of those items are invalid afterwards.
  void Delete(kveditor::TreeItem item) override { tree_->Delete(Id(item)); }
  // The item itself stays, and so does its read flag.
  void DeleteChildren(kveditor::TreeItem item) override { tree_->DeleteChildren(Id(item)); }
  void DeleteAll() override { tree_->DeleteAllItems(); }
  std::vector<kveditor::TreeItem> Children(kveditor::TreeItem item) const override;
  kveditor::TreeItem Parent(kveditor::TreeItem item) const override;
  std::string Text(kveditor::TreeItem item) const override;
  void SetText(kveditor::TreeItem item, const std::string& text) override;
  int Image(kveditor::TreeItem item) const override { return tree_->GetItemImage(Id(item)); }
  kveditor::TreeNodeKind Kind(kveditor::TreeItem item) const override;
  KvOid Value(kveditor::TreeItem item) const override;
  bool IsRead(kveditor::TreeItem item) const override;
  void MarkRead(kveditor::TreeItem item) override;
  bool IsExpanded(kveditor::TreeItem item) const override { return tree_->IsExpanded(Id(item)); }
  void Expand(kveditor::TreeItem item) override { tree_->Expand(Id(item)); }
  // Gives a null handle when nothing is selected.
  kveditor::TreeItem Selection() const override { return tree_->GetSelection().GetID(); }
  void Select(kveditor::TreeItem item) override { tree_->SelectItem(Id(item)); }
  // Each Freeze() needs its own Thaw(), as the widget counts them and repaints only after the
  // last.
  void Freeze() override { tree_->Freeze(); }
  void Thaw() override { tree_->Thaw(); }

 private:
  static wxTreeItemId Id(kveditor::TreeItem item) { return wxTreeItemId(item); }
  // Not owned: the widget has to outlive this object.
  wxTreeCtrl* tree_;
};

}  // namespace kveditor_app

#endif  // KV_EDITOR_TREE_CONTROL_H
