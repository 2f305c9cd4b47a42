// The object form's model.
#include "kveditor/form_model.h"

#include <algorithm>
#include <numeric>

#include "kveditor/editor_texts.h"
#include "kveditor/editor_ui.h"
#include "kveditor/object_descriptions.h"
#include "kveditor/value_handlers.h"
#include "text_format.h"

namespace kveditor {
namespace {

constexpr int kMargin = 6;
constexpr int kTextHeight = 16;
constexpr int kSingleHeight = 20;
// Shared by relationship lists and multi-line texts.
constexpr int kBoxHeight = 68;
constexpr int kButtonSize = 20;

FormControl MakeControl(FormControl::Kind kind, int id, int x, int y, int width, int height, std::string text) {
  FormControl c;
  c.kind = kind;
  c.id = id;
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.text = std::move(text);
  return c;
}

}  // namespace

// Null means that the entry can't be edited as text. Show uses this to set read_only and
// ApplyPending to decide whether to store, so the two agree.
const ValueHandler* FormModel::EditableHandler(int entry) const {
  if (record_ == nullptr || entry < 0 || entry >= record_->entry_count() || record_->is_relationship(entry)) {
    return nullptr;
  }
  const ValueHandler* handler = record_->entry_handler(entry);
  if (handler == nullptr) return nullptr;
  if (values_->IsDefaultValueHandler(handler)) {
    std::vector<std::string> names;
    std::vector<const ValueHandler*> handlers;
    int count = values_->AttributeTypeChoices(record_->object(), record_->entry_name(entry), &names, &handlers);
    // A default handler names no type to convert the text to. Only when exactly two choices come
    // back is the first one taken; with any other count the entry stays read-only.
    return count == 2 ? handlers[0] : nullptr;
  }
  if (values_->IsTypeNameHandler(handler) || values_->IsCardinalityHandler(handler)) return nullptr;
  return handler;
}

// Takes over the record and rebuilds all controls from it. The old controls, the pending change
// and the focus are cleared before the null test, so a null record leaves an empty form. An
// unapplied change is lost here, so it has to be applied before the call.
void FormModel::Show(std::unique_ptr<DisplayedObject> record, int client_width, bool transaction_open,
                     int ordering) {
  record_ = std::move(record);
  controls_.clear();
  pending_ = 0;
  last_focused_ = 0;
  focus_target_ = 0;
  extent_width_ = extent_height_ = 0;
  if (record_ == nullptr) return;
  width_ = FormColumnWidth(client_width);
  int next_id = kFirstEntryControlId;
  int made = 0;  // value controls and buttons made so far
  // Values and buttons draw from one sequence. With a transaction open each entry takes two
  // identifiers, so values get the first, third and fifth; without one they are consecutive.
  // Labels use the same count as an offset but don't advance it.
  auto take_id = [&] {
    ++made;
    return next_id++;
  };
  controls_.push_back(MakeControl(FormControl::kHeader, kHeaderControlId, kMargin, kMargin, width_, kTextHeight,
                                  Printf("%s oid: %ld (0x%lx)", record_->label().c_str(),
                                         static_cast<long>(record_->object()),
                                         static_cast<unsigned long>(record_->object()))));
  // With these constants the first label is at 28 and its value at 47. A single line ends at 67,
  // so the next label starts at 73.
  int y = kMargin + kTextHeight + kMargin;
  for (int entry = 0; entry < record_->entry_count(); ++entry) {
    controls_.push_back(MakeControl(FormControl::kLabel, kFirstLabelControlId + made, kMargin, y, width_,
                                    kTextHeight, record_->entry_name(entry)));
    y += kTextHeight + 3;
    FormControl value;
    value.x = kMargin;
    value.y = y;
    value.width = width_;
    value.entry = entry;
    if (record_->is_relationship(entry)) {
      value.kind = FormControl::kList;
      value.height = kBoxHeight;
      // Indexes are sorted rather than texts, so that items and item_objects stay in step: row n
      // of the list always belongs to object n. The stable sort keeps the stored order among equal
      // descriptions.
      std::vector<int> order(static_cast<size_t>(record_->successor_count(entry)));
      std::iota(order.begin(), order.end(), 0);
      if (ordering == 0) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
          return record_->entry_value_text(entry, a) < record_->entry_value_text(entry, b);
        });
      }
      for (int j : order) {
        value.items.push_back(record_->entry_value_text(entry, j));
        value.item_objects.push_back(record_->successor(entry, j));
      }
    } else {
      value.text = record_->entry_value_text(entry);
      value.kind = IsMultiLineValue(value.text) ? FormControl::kMultiLine : FormControl::kSingleLine;
      value.height = value.kind == FormControl::kMultiLine ? kBoxHeight : kSingleHeight;
      value.read_only = !(transaction_open && EditableHandler(entry) != nullptr);
    }
    value.id = take_id();
    // The first value control gets the focus; 0 means that none was made.
    if (focus_target_ == 0) focus_target_ = value.id;
    int bottom = y + value.height;
    controls_.push_back(value);
    if (transaction_open) {
      // The value ends at width_ + 6, so the button stands one margin to its right.
      FormControl button = MakeControl(FormControl::kButton, take_id(), width_ + 12, y, kButtonSize, kButtonSize, "...");
      button.entry = entry;
      controls_.push_back(button);
      bottom = std::max(bottom, y + kButtonSize);
    }
    y = bottom + kMargin;
  }
  // With buttons this comes to width_ + 38, the amount FormColumnWidth takes off, so from a client
  // width of 298 up the form fits without scrolling sideways.
  for (const FormControl& c : controls_) extent_width_ = std::max(extent_width_, c.x + c.width + kMargin);
  extent_height_ = y;
}

// Changes widths and button positions only. Identifiers, texts, heights and the pending change
// survive, which calling Show again would not allow.
void FormModel::Resize(int client_width) {
  if (record_ == nullptr) return;
  const int width = FormColumnWidth(client_width);
  const int change = width - width_;
  width_ = width;
  extent_width_ = 0;
  for (FormControl& c : controls_) {
    // Buttons keep their size and move with the right edge of the column.
    if (c.kind == FormControl::kButton) c.x += change;
    else c.width = width;
    extent_width_ = std::max(extent_width_, c.x + c.width + kMargin);
  }
}

const FormControl* FormModel::Find(int id) const {
  for (const FormControl& c : controls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

void FormModel::TextChanged(int id, bool transaction_open) {
  // Only controls numbered as entries count, and only inside a transaction. One change is
  // remembered at a time, so a later one in another control replaces it.
  if (transaction_open && id >= kFirstEntryControlId && id <= kLastEntryControlId) pending_ = id;
}

// True asks the caller to deal with the pending change, because the focus went to another control.
// With 5 pending, focus on 5 answers false, then 7 answers true, and 7 again answers false, so one
// move asks once.
bool FormModel::FocusReceived(int id) {
  if (id == last_focused_) return false;
  last_focused_ = id;
  return pending_ != 0 && pending_ != id;
}

// kNothing and kRefused leave pending_ set, so the user can correct the text; only kApplied clears
// it. *shown is written just when an editable entry was processed.
FormModel::ApplyResult FormModel::ApplyPending(const std::string& typed, bool modified, std::string* shown) {
  const FormControl* control = pending_ != 0 ? Find(pending_) : nullptr;
  if (control == nullptr || !modified) return ApplyResult::kNothing;
  const int entry = control->entry;
  const ValueHandler* handler = EditableHandler(entry);
  if (handler != nullptr) {
    // CheckText works on a copy through a pointer and may change it, so the copy is what gets
    // stored.
    std::string text = typed;
    if (!values_->CheckText(handler, &text)) {
      ui_->ShowMessage(Printf("Invalid input for the attribute %s", record_->entry_name(entry).c_str()),
                       MessageIcon::kError);
      return ApplyResult::kRefused;
    }
    const bool set = values_->SetAttributeFromText(record_->object(), record_->entry_name(entry), handler, text);
    std::string stored;
    // Read back whether or not the store succeeded: the form then shows what the database holds,
    // not what was typed.
    values_->AttributeValueText(record_->object(), record_->entry_name(entry), &stored);
    *shown = stored;
    for (FormControl& c : controls_) {
      if (c.id == pending_) c.text = stored;
    }
    // The record follows, so that what opens from it next (an edit dialog) sees the value.
    record_->SetAttributeValue(entry, set ? handler : record_->entry_handler(entry), stored);
  }
  pending_ = 0;
  return ApplyResult::kApplied;
}

}  // namespace kveditor
