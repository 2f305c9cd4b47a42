// The object form's model: the controls that show one displayed object (header, a label and
// a value control per entry, an edit button per row while a transaction is open), their
// identifiers and places, and the pending-modification protocol of typed values. The
// window layer creates one widget per control and forwards the widgets' notifications.
#ifndef KVEDITOR_FORM_MODEL_H
#define KVEDITOR_FORM_MODEL_H

#include <memory>
#include <string>
#include <vector>

#include "korvane.h"

namespace kveditor {

class DisplayedObject;
class EditorUi;
class ValueHandler;
class ValueHandlers;

inline constexpr int kFirstEntryControlId = 21000;
inline constexpr int kLastEntryControlId = 21599;
inline constexpr int kHeaderControlId = 21601;
inline constexpr int kFirstLabelControlId = 21602;

struct FormControl {
  enum Kind { kHeader, kLabel, kSingleLine, kMultiLine, kList, kButton };
  Kind kind = kLabel;
  int id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;
  bool read_only = true;
  int entry = -1;                      // the record's entry; -1 for header and labels
  std::vector<std::string> items;      // list: successor descriptions, in shown order
  std::vector<KvOid> item_objects;     // list: their identifiers
};

class FormModel {
 public:
  FormModel(EditorUi& ui, const ValueHandlers& values) : ui_(&ui), values_(&values) {}

  // Rebuilds the controls for record (none: empty) at a client width.
  void Show(std::unique_ptr<DisplayedObject> record, int client_width, bool transaction_open, int ordering);
  // New widths for another client width; edit buttons move with their value controls.
  void Resize(int client_width);
  const DisplayedObject* record() const { return record_.get(); }
  const std::vector<FormControl>& controls() const { return controls_; }
  const FormControl* Find(int id) const;
  int extent_width() const { return extent_width_; }
  int extent_height() const { return extent_height_; }
  // The first value control or button; 0 when none.
  int focus_target() const { return focus_target_; }

  // The handler that parses typed text for entry; null when it is not typed in place.
  const ValueHandler* EditableHandler(int entry) const;

  // Pending modification protocol.
  int pending() const { return pending_; }
  void DropPending() { pending_ = 0; }
  // A value control's text changed by the user.
  void TextChanged(int id, bool transaction_open);
  // A control got the focus; true when the pending modification of another control should
  // now be applied.
  bool FocusReceived(int id);
  enum class ApplyResult { kNothing, kApplied, kRefused };
  // Applies the pending modification with the control's typed text (modified: the widget's
  // modified mark). On kApplied *shown is the value as stored; on kRefused the message was
  // shown and the modification stays pending.
  ApplyResult ApplyPending(const std::string& typed, bool modified, std::string* shown);

 private:
  EditorUi* ui_;
  const ValueHandlers* values_;
  std::unique_ptr<DisplayedObject> record_;
  std::vector<FormControl> controls_;
  int width_ = 0;
  int extent_width_ = 0;
  int extent_height_ = 0;
  int focus_target_ = 0;
  int pending_ = 0;
  int last_focused_ = 0;
};

}  // namespace kveditor

#endif  // KVEDITOR_FORM_MODEL_H
