// The value-edit dialogs over their models: Edit Attribute (130), Edit Relationship (132),
// the Cardinality Editor (133) and the Type Editor (134).
#ifndef KV_EDITOR_VALUE_DIALOGS_H
#define KV_EDITOR_VALUE_DIALOGS_H

#include <wx/window.h>

#include "kveditor/editor_ui.h"
#include "kveditor/value_edits.h"

namespace kveditor_app {

class ValueDialogs : public kveditor::ValueEditDialogs {
 public:
  ValueDialogs(wxWindow* parent, kveditor::EditorUi& ui, kveditor::TransactionOpen transaction_open)
      : parent_(parent), ui_(&ui), transaction_open_(std::move(transaction_open)) {}

  bool EditAttribute(kveditor::AttributeEdit& edit) override;
  bool EditRelationship(kveditor::RelationshipEdit& edit) override;
  bool EditCardinality(kveditor::CardinalityEdit& edit) override;
  bool EditType(kveditor::TypeEdit& edit) override;

 private:
  wxWindow* parent_;
  kveditor::EditorUi* ui_;
  kveditor::TransactionOpen transaction_open_;
};

}  // namespace kveditor_app

#endif  // KV_EDITOR_VALUE_DIALOGS_H
