// The value-edit dialogs' models and the editor that runs them for a form row.
#include "kveditor/value_edits.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "kveditor/editor_state.h"
#include "kveditor/editor_texts.h"
#include "kveditor/editor_ui.h"
#include "kveditor/literal_state.h"
#include "kveditor/object_descriptions.h"
#include "kveditor/value_handlers.h"
#include "text_format.h"

namespace kveditor {
namespace {

// Names that differ only in case count as equal, so the stable sorts and the insertion below keep
// such names in the order they arrived.
bool LessNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

// While a list dialog is open, its handler decides which words the value literals accept.
class EditHandlerScope {
 public:
  EditHandlerScope(LiteralState& literal, const ValueHandler* handler) : literal_(&literal) {
    literal_->SetEditHandler(handler);
  }
  EditHandlerScope(const EditHandlerScope&) = delete;
  EditHandlerScope& operator=(const EditHandlerScope&) = delete;
  // Clears the handler and does not put back an earlier one, so two scopes on the same literal
  // must not overlap. Copying is ruled out above for the same reason: the copy's end would clear
  // the handler while the first scope still needs it.
  ~EditHandlerScope() { literal_->SetEditHandler(nullptr); }

 private:
  // Not owned; the literal state must outlive the scope.
  LiteralState* literal_;
};

// The value text a dialog opens with: the fixed texts of absent values open empty.
std::string EditableText(const std::string& text) { return IsFixedText(text) ? std::string() : text; }

}  // namespace

// Relationships are sorted out first, before the entry's handler is looked at. After that the
// special handlers are tried, and a row with none of them, such as a plain integer list, gets the
// general dialog.
EditDialog EditDialogFor(const ValueHandlers& values, const DisplayedObject& record, int entry) {
  if (record.is_relationship(entry)) return EditDialog::kRelationship;
  const ValueHandler* handler = record.entry_handler(entry);
  if (values.IsTypeNameHandler(handler)) return EditDialog::kTypeEditor;
  if (values.IsNameHandler(handler)) return EditDialog::kRename;
  if (values.IsCardinalityHandler(handler)) return EditDialog::kCardinality;
  if (values.IsCriteriaOrderHandler(handler) || values.IsSizeListHandler(handler))
    return EditDialog::kSingleType;
  return EditDialog::kGeneral;
}

// Both strings are read and changed in place, and a text that is neither of the two fixed ones
// leaves them as they are. For an unspecified value the names decide: INTEGER and default value
// open as INTEGER, a list containing STRING opens as STRING, and DATE LIST, NULL and default value
// open as the default value. The last name is left out of the search because it is the default
// choice.
void AttributeEditOpening(const std::vector<std::string>& names, std::string* type_name, std::string* text) {
  if (*text == kUnspecifiedValueText) {
    text->clear();
    if (names.size() == 2) {
      *type_name = names[0];
    } else if (!names.empty() && std::find(names.begin(), names.end() - 1, "STRING") != names.end() - 1) {
      *type_name = "STRING";
    } else {
      *type_name = kDefaultValueChoice;
    }
  } else if (*text == kNullText) {
    // NULL is shown through the type choice, so the text field opens empty and does not contain
    // the word.
    text->clear();
    *type_name = kNullText;
  }
}

// ---- Edit Attribute ---------------------------------------------------------------------

AttributeEdit::AttributeEdit(const ValueHandlers& values, std::vector<Choice> choices,
                             const ValueHandler* entry_handler, KvOid object, std::string attribute,
                             std::string type_name, std::string text)
    : values_(&values),
      choices_(std::move(choices)),
      entry_handler_(entry_handler),
      object_(object),
      attribute_(std::move(attribute)),
      type_name_(std::move(type_name)),
      text_(std::move(text)),
      opening_type_(type_name_),
      opening_text_(text_) {
  // Sorted without regard to case, so DATE LIST, NULL and default value become DATE LIST, default
  // value, NULL. Handlers travel inside their choices, and Ok finds them by name, not by position.
  std::stable_sort(choices_.begin(), choices_.end(),
                   [](const Choice& a, const Choice& b) { return LessNoCase(a.name, b.name); });
  // Deleting is offered when one of the choices is the default-value handler, wherever sorting has
  // put it.
  for (const Choice& choice : choices_)
    delete_enabled_ = delete_enabled_ || values.IsDefaultValueHandler(choice.handler);
}

void AttributeEdit::ChooseType(const std::string& name) {
  // Choosing the default value also clears the text, exactly as deleting does. Another type keeps
  // the typed text, which Ok then checks against the new type's handler.
  if (name == kDefaultValueChoice) return DeleteValue();
  type_name_ = name;
}

void AttributeEdit::Restore() {
  // The opening pair was copied from type_name_ and text_ in the constructor's initializer list.
  // Members are initialized in the order of their declaration, so those two must stay declared
  // ahead of the opening ones.
  type_name_ = opening_type_;
  text_ = opening_text_;
}

void AttributeEdit::DeleteValue() {
  type_name_ = kDefaultValueChoice;
  text_.clear();
}

AttributeEdit::Outcome AttributeEdit::Ok(const TransactionOpen& transaction_open) {
  // The entry's own handler remains in use when the type name matches none of the choices.
  const ValueHandler* handler = entry_handler_;
  for (const Choice& choice : choices_) {
    if (choice.name == type_name_) handler = choice.handler;
  }
  // The check works on a copy, so refused text stays in the dialog as it was typed. Accepted text
  // is taken over in the form the check gave it, for example 1 for a typed true.
  std::string text = text_;
  if (!values_->CheckText(handler, &text)) return Outcome::kRefused;
  text_ = text;
  // Without an attribute name the dialog only checks: Rename opens it this way and stores the name
  // itself.
  if (attribute_.empty()) return Outcome::kOk;
  const bool stored = values_->SetAttributeFromText(object_, attribute_, handler, text_);
  // Asked after the store whatever its result was. With the transaction gone a further try makes
  // no sense, so the dialog is cancelled; a store that failed in a transaction that is still open
  // leaves it open for a correction.
  if (!transaction_open()) {
    values_->ui().ShowMessage(
        "The previous error has aborted the transaction\r\nthe Edit Attribute window will be closed",
        MessageIcon::kExclamation);
    return Outcome::kCancel;
  }
  return stored ? Outcome::kOk : Outcome::kStayOpen;
}

// ---- Edit Relationship ------------------------------------------------------------------

RelationshipEdit::RelationshipEdit(EditorState& state, KvOid object, std::string relationship,
                                   std::vector<EditItem> successors, std::vector<EditItem> candidates)
    : state_(&state),
      object_(object),
      relationship_(std::move(relationship)),
      successors_(std::move(successors)) {
  for (EditItem& candidate : candidates) {
    // A candidate whose text already stands among the successors is left out of the possible ones.
    const bool shown = std::any_of(successors_.begin(), successors_.end(),
                                   [&](const EditItem& s) { return s.text == candidate.text; });
    if (!shown) InsertPossible(std::move(candidate));
  }
}

void RelationshipEdit::InsertPossible(EditItem item) {
  // Expects possible_ to be sorted already and keeps it so; an item equal to others goes in behind
  // them. The constructor and Remove both insert through here, and Add takes items out without
  // changing the order of the rest.
  auto at = std::upper_bound(possible_.begin(), possible_.end(), item,
                             [](const EditItem& a, const EditItem& b) { return LessNoCase(a.text, b.text); });
  possible_.insert(at, std::move(item));
}

// Run at the end of each operation on the lists. True means that the message has been shown and
// the dialog has to close.
bool RelationshipEdit::AbortedMeanwhile(const TransactionOpen& transaction_open) const {
  if (transaction_open()) return false;
  state_->ui().ShowMessage(
      "The previous error has aborted the transaction\r\nthe Edit Relationship window will be closed",
      MessageIcon::kExclamation);
  return true;
}

bool RelationshipEdit::Add(const TransactionOpen& transaction_open) {
  std::vector<EditItem> taken;
  std::vector<EditItem> kept;
  // Splits the possible items into picked and remaining ones, both in their old order.
  for (EditItem& item : possible_) (item.selected ? taken : kept).push_back(std::move(item));
  possible_ = std::move(kept);
  // The old successors lose their selection and the added ones get it, so a Remove or a move that
  // follows acts on the items just added.
  for (EditItem& item : successors_) item.selected = false;
  KvOid previous = 0;
  for (EditItem& item : taken) {
    const bool added = previous == 0
                           ? state_->AddSuccessorFirst(object_, relationship_, item.object)
                           : state_->InsertSuccessorAfter(object_, relationship_, item.object, previous);
    if (!added) break;
    previous = item.object;
    item.selected = true;
    successors_.push_back(std::move(item));
  }
  return AbortedMeanwhile(transaction_open);
}

bool RelationshipEdit::Remove(const TransactionOpen& transaction_open) {
  std::vector<EditItem> taken;
  std::vector<EditItem> kept;
  for (EditItem& item : successors_) (item.selected ? taken : kept).push_back(std::move(item));
  successors_ = std::move(kept);
  for (EditItem& item : taken) {
    if (!state_->RemoveSuccessor(object_, relationship_, item.object)) break;
    // A removed item returns to the possible ones at its sorted place and still selected, so Add
    // can take it straight back.
    item.selected = true;
    InsertPossible(std::move(item));
  }
  return AbortedMeanwhile(transaction_open);
}

// A move is a removal followed by an insertion behind position, where 0 stands for the front. The
// rows are not touched here; the callers swap them after success, so position must be taken from
// the rows as they stand before the swap.
bool RelationshipEdit::Reinsert(size_t row, KvOid position) {
  const KvOid moved = successors_[row].object;
  if (!state_->RemoveSuccessor(object_, relationship_, moved)) return false;
  return position == 0 ? state_->AddSuccessorFirst(object_, relationship_, moved)
                       : state_->InsertSuccessorAfter(object_, relationship_, moved, position);
}

bool RelationshipEdit::MoveUp(const TransactionOpen& transaction_open) {
  // To go up one row, an item is put behind the one two rows above, or at the front from row 1.
  // With C and D selected in A B C D, C goes behind A, giving A C B D, then D goes behind C,
  // giving A C D B. Going from the top down matters: the other way round, the loop would meet the
  // same item again after each swap and carry it to the top.
  for (size_t row = 1; row < successors_.size(); ++row) {
    if (!successors_[row].selected) continue;
    if (!Reinsert(row, row >= 2 ? successors_[row - 2].object : 0)) break;
    std::swap(successors_[row - 1], successors_[row]);
  }
  return AbortedMeanwhile(transaction_open);
}

bool RelationshipEdit::MoveDown(const TransactionOpen& transaction_open) {
  // Runs from the bottom up for the mirrored reason. With A and B selected in A B C D, B goes
  // behind C, then A goes behind C as well, giving C A B D. The test compares before it counts
  // down, so lists of no or one row end the loop at once.
  for (size_t row = successors_.size(); row-- > 1;) {
    const size_t above = row - 1;
    if (!successors_[above].selected) continue;
    if (!Reinsert(above, successors_[row].object)) break;
    std::swap(successors_[above], successors_[row]);
  }
  return AbortedMeanwhile(transaction_open);
}

// ---- Cardinality and Type Editors -------------------------------------------------------

bool CardinalityEdit::Ok(EditorUi& ui) {
  // The maximum is typed text, which CheckCardinality turns into value. The result is written only
  // when nothing was refused: minimum 1 and maximum 5 give {1, 5}, the literal EditCardinality
  // stores.
  int32_t value = 0;
  std::optional<std::string> refused = CheckCardinality(minimum, maximum, &value);
  if (refused) {
    ui.ShowMessage(*refused, MessageIcon::kExclamation);
    return false;
  }
  result = Printf("{%d, %d}", minimum, value);
  return true;
}

TypeEdit::TypeEdit(const std::string& value_text) {
  for (std::string& name : ValueHandlers::TypeDisplayNames(true, false)) {
    // Must be asked before the name is moved into the item on the next line.
    const bool selected = TypeNameSelected(name, value_text);
    names_.push_back(EditItem{std::move(name), 0, selected});
  }
  std::stable_sort(names_.begin(), names_.end(),
                   [](const EditItem& a, const EditItem& b) { return LessNoCase(a.text, b.text); });
}

// Exactly one type must be selected; none and several are refused with the same message, and
// chosen_ keeps its earlier value.
bool TypeEdit::Ok(EditorUi& ui) {
  const EditItem* chosen = nullptr;
  int selected = 0;
  for (const EditItem& item : names_) {
    if (!item.selected) continue;
    ++selected;
    chosen = &item;
  }
  if (selected != 1) {
    ui.ShowMessage("Select one type\r\nor click Cancel to abort", MessageIcon::kExclamation);
    return false;
  }
  chosen_ = chosen->text;
  return true;
}

// ---- The editor -------------------------------------------------------------------------

bool ValueEditor::Edit(const DisplayedObject& record, int entry, const std::vector<KvOid>& browsed,
                       ValueEditDialogs& dialogs) const {
  // A row outside the record is turned away before the record is asked about it.
  if (entry < 0 || entry >= record.entry_count()) return false;
  switch (EditDialogFor(*values_, record, entry)) {
    case EditDialog::kRelationship:
      return EditRelationship(record, entry, browsed, dialogs);
    case EditDialog::kTypeEditor:
      return EditType(record, entry, dialogs);
    case EditDialog::kRename:
      return Rename(record, entry, dialogs);
    case EditDialog::kCardinality:
      return EditCardinality(record, entry, dialogs);
    case EditDialog::kSingleType:
      return EditSingleType(record, entry, dialogs);
    case EditDialog::kGeneral:
      return EditGeneral(record, entry, dialogs);
  }
  return false;
}

bool ValueEditor::EditGeneral(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const {
  std::vector<std::string> names;
  std::vector<const ValueHandler*> handlers;
  // Fills names and handlers in parallel, so index i of both describes one choice.
  values_->AttributeTypeChoices(record.object(), record.entry_name(entry), &names, &handlers);
  std::vector<AttributeEdit::Choice> choices;
  for (size_t i = 0; i < names.size(); ++i) choices.push_back(AttributeEdit::Choice{names[i], handlers[i]});
  const ValueHandler* handler = record.entry_handler(entry);
  // The default-value handler shows the type's name, INTEGER for an integer attribute, so its own
  // choice name has to be put in here. AttributeEditOpening may still change it, for instance back
  // to INTEGER when there are just two choices.
  std::string type_name = values_->IsDefaultValueHandler(handler)
                              ? kDefaultValueChoice
                              : ValueHandlers::HandlerDisplayName(handler);
  std::string text = record.entry_value_text(entry);
  AttributeEditOpening(names, &type_name, &text);
  AttributeEdit edit(*values_, std::move(choices), handler, record.object(), record.entry_name(entry),
                     std::move(type_name), std::move(text));
  // The attribute name was handed over, so the model's Ok does the storing and nothing is left to
  // store here.
  return dialogs.EditAttribute(edit);
}

bool ValueEditor::EditSingleType(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const {
  const ValueHandler* handler = record.entry_handler(entry);
  // Must live until the dialog has returned, because the check in its Ok parses the text and needs
  // this handler to accept words such as ASCEND.
  EditHandlerScope scope(values_->literal(), handler);
  AttributeEdit edit(*values_, {AttributeEdit::Choice{"INTEGER", handler}}, handler, record.object(),
                     record.entry_name(entry), "INTEGER", EditableText(record.entry_value_text(entry)));
  return dialogs.EditAttribute(edit);
}

bool ValueEditor::Rename(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const {
  const ValueHandler* handler = record.entry_handler(entry);
  AttributeEdit edit(*values_, {AttributeEdit::Choice{"STRING", handler}}, handler, record.object(),
                     std::string(), "STRING", record.entry_value_text(entry));
  // The same model is used in each round, so a name that is already taken remains in the field for
  // correction. Cancelling leaves without a store.
  for (;;) {
    if (!dialogs.EditAttribute(edit)) return false;
    if (!state_->ClassExists(edit.text())) break;
    values_->ui().ShowMessage("This name is already used.", MessageIcon::kExclamation);
  }
  return values_->SetAttributeFromText(record.object(), record.entry_name(entry), handler, edit.text());
}

bool ValueEditor::EditRelationship(const DisplayedObject& record, int entry,
                                   const std::vector<KvOid>& browsed, ValueEditDialogs& dialogs) const {
  std::vector<EditItem> successors;
  for (int j = 0; j < record.successor_count(entry); ++j) {
    successors.push_back(EditItem{record.entry_value_text(entry, j), record.successor(entry, j), false});
  }
  std::vector<std::string> names;
  // The browsed objects are copied because the call takes the list by pointer and may change it.
  std::vector<KvOid> ids = browsed;
  std::vector<EditItem> candidates;
  // If the listing fails, the dialog still opens with the successors and no candidates. The loop
  // stops at the shorter of the two lists.
  if (state_->ListSuccessorCandidates(record.object(), record.entry_name(entry), &names, &ids)) {
    for (size_t i = 0; i < ids.size() && i < names.size(); ++i)
      candidates.push_back(EditItem{names[i], ids[i], false});
  }
  RelationshipEdit edit(*state_, record.object(), record.entry_name(entry), std::move(successors),
                        std::move(candidates));
  // Every change reached the database when it was made: however the dialog ends, the
  // display follows.
  dialogs.EditRelationship(edit);
  return true;
}

bool ValueEditor::EditCardinality(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const {
  int minimum = 0, maximum = 0;
  // The text {0, -1} gives minimum 0 and maximum -1. Unless both numbers are read, both become 0,
  // so a half-read text does not leave one number behind.
  if (std::sscanf(record.entry_value_text(entry).c_str(), "{%d, %d}", &minimum, &maximum) != 2)
    minimum = maximum = 0;
  CardinalityEdit edit{minimum, Printf("%d", maximum), std::string()};
  if (!dialogs.EditCardinality(edit)) return false;
  return values_->SetAttributeFromText(record.object(), record.entry_name(entry), record.entry_handler(entry),
                                       edit.result);
}

bool ValueEditor::EditType(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const {
  TypeEdit edit(record.entry_value_text(entry));
  if (!dialogs.EditType(edit)) return false;
  // The chosen type goes over as its name; the entry's type-name handler turns it into the code,
  // as INTEGER LIST into KV_INTEGER_LIST.
  return values_->SetAttributeFromText(record.object(), record.entry_name(entry), record.entry_handler(entry),
                                       edit.chosen());
}

}  // namespace kveditor
