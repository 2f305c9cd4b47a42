// The relationship tree's control on wxTreeCtrl.
#include "tree_control.h"

#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/settings.h>

namespace kveditor_app {
namespace {

using kveditor::TreeItem;
using kveditor::TreeNodeKind;

// What a node stands for.
class NodeData : public wxTreeItemData {
 public:
  // The tree widget owns this data and deletes it together with its item.
  NodeData(TreeNodeKind kind, KvOid value) : kind(kind), value(value) {}
  TreeNodeKind kind;
  KvOid value;
  bool read = false;
};

// Gives null for an invalid item and for one without data, such as the root that HiddenRoot()
// adds. The cast holds because Append() attaches nothing but NodeData.
NodeData* DataOf(const wxTreeCtrl* tree, TreeItem item) {
  wxTreeItemId id(item);
  return id.IsOk() ? static_cast<NodeData*>(tree->GetItemData(id)) : nullptr;
}

// One 16 by 16 picture on white, white drawn transparent.
wxBitmap Picture(int image) {
  wxBitmap bitmap(16, 16);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetPen(*wxBLACK_PEN);
  switch (image) {
    case kveditor::kImageObject:
    case kveditor::kImageObjectAlternate:
      dc.SetBrush(wxBrush(image == kveditor::kImageObject ? wxColour(40, 90, 200) : wxColour(40, 160, 80)));
      dc.DrawRectangle(3, 3, 10, 10);
      break;
    case kveditor::kImageRelationship:
    case kveditor::kImageInverse: {
      const bool forward = image == kveditor::kImageRelationship;
      dc.SetBrush(wxBrush(forward ? wxColour(200, 120, 30) : wxColour(150, 60, 160)));
      // The two triangles mirror each other about x = 8: forward has its tip at (12, 8), inverse
      // at (4, 8).
      wxPoint arrow[3] = {forward ? wxPoint(4, 3) : wxPoint(12, 3), forward ? wxPoint(12, 8) : wxPoint(4, 8),
                          forward ? wxPoint(4, 13) : wxPoint(12, 13)};
      dc.DrawPolygon(3, arrow);
      break;
    }
    default:
      dc.SetBrush(wxBrush(wxColour(220, 190, 60)));
      dc.DrawRoundedRectangle(1, 4, 14, 10, 2);
      break;
  }
  // The bitmap must leave the DC before the mask is built from its pixels.
  dc.SelectObject(wxNullBitmap);
  bitmap.SetMask(new wxMask(bitmap, *wxWHITE));
  return bitmap;
}

}  // namespace

WxTreeControl::WxTreeControl(wxTreeCtrl* tree) : tree_(tree) {
  auto* images = new wxImageList(16, 16, true, 5);
  // A picture's position in the list is its image number, which Append() passes on unchanged, so
  // the order of adding matters.
  for (int image = 0; image < 5; ++image) images->Add(Picture(image));
  // Assigning, unlike SetImageList(), hands the list to the widget, which then deletes it.
  tree_->AssignImageList(images);
}

// Creates the root on first use, and again after DeleteAll(). It carries no NodeData, so Kind()
// answers kRoot and Value() 0 for it.
TreeItem WxTreeControl::HiddenRoot() {
  wxTreeItemId root = tree_->GetRootItem();
  if (!root.IsOk()) root = tree_->AddRoot("root");
  return root.GetID();
}

TreeItem WxTreeControl::Append(TreeItem parent, const std::string& text, int image, TreeNodeKind kind,
                               KvOid value) {
  // With -1 as the selected image, a selected item keeps its normal picture.
  return tree_->AppendItem(Id(parent), wxString::FromUTF8(text), image, -1, new NodeData(kind, value))
      .GetID();
}

// Collects direct children only. The result is a copy, so a caller can delete items while walking
// it.
std::vector<TreeItem> WxTreeControl::Children(TreeItem item) const {
  std::vector<TreeItem> children;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = tree_->GetFirstChild(Id(item), cookie); c.IsOk();
       c = tree_->GetNextChild(Id(item), cookie)) {
    children.push_back(c.GetID());
  }
  return children;
}

TreeItem WxTreeControl::Parent(TreeItem item) const { return tree_->GetItemParent(Id(item)).GetID(); }

std::string WxTreeControl::Text(TreeItem item) const {
  return std::string(tree_->GetItemText(Id(item)).utf8_str());
}

void WxTreeControl::SetText(TreeItem item, const std::string& text) {
  tree_->SetItemText(Id(item), wxString::FromUTF8(text));
}

TreeNodeKind WxTreeControl::Kind(TreeItem item) const {
  NodeData* data = DataOf(tree_, item);
  return data != nullptr ? data->kind : TreeNodeKind::kRoot;
}

// An item without data also gives 0, so check Kind() where the difference matters.
KvOid WxTreeControl::Value(TreeItem item) const {
  NodeData* data = DataOf(tree_, item);
  return data != nullptr ? data->value : 0;
}

bool WxTreeControl::IsRead(TreeItem item) const {
  NodeData* data = DataOf(tree_, item);
  return data != nullptr && data->read;
}

// Does nothing for an item without data, so IsRead() stays false for the root.
void WxTreeControl::MarkRead(TreeItem item) {
  if (NodeData* data = DataOf(tree_, item)) data->read = true;
}

}  // namespace kveditor_app
