// The value-edit dialogs a form row's edit button opens, as models free of any window:
// Edit Attribute (a value typed as text with a choice of value type), Edit Relationship
// (add, remove and reorder successors), the Cardinality Editor and the Type Editor; and
// the editor that picks the dialog for a row, fills it, runs it through the window layer
// and stores what it gave.
//
// Threading: the user-interface thread only.
#ifndef KVEDITOR_VALUE_EDITS_H
#define KVEDITOR_VALUE_EDITS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvane.h"

namespace kveditor {

class DisplayedObject;
class EditorState;
class EditorUi;
class ValueHandler;
class ValueHandlers;

inline constexpr const char kDefaultValueChoice[] = "default value";

// The dialog a row's edit button opens.
enum class EditDialog { kRelationship, kTypeEditor, kRename, kCardinality, kSingleType, kGeneral };
EditDialog EditDialogFor(const ValueHandlers& values, const DisplayedObject& record, int entry);

// The Edit Attribute opening of a value text: "[UNSPECIFIED VALUE]" and "NULL" open with an
// empty text and a type chosen from the listed names (the last is "default value").
void AttributeEditOpening(const std::vector<std::string>& names, std::string* type_name, std::string* text);

// Whether the editor's transaction is still open (a failed store may have aborted it).
using TransactionOpen = std::function<bool()>;

// Edit Attribute.
class AttributeEdit {
 public:
  struct Choice {
    std::string name;
    const ValueHandler* handler;
  };
  enum class Outcome {
    kRefused,   // the text was rejected: warning sound, the dialog stays open
    kStayOpen,  // storing failed: the dialog stays open
    kOk,        // the dialog ends with OK
    kCancel,    // the transaction was aborted meanwhile: the dialog ends with Cancel
  };

  // attribute empty: the dialog does not store, its caller does.
  AttributeEdit(const ValueHandlers& values, std::vector<Choice> choices, const ValueHandler* entry_handler,
                KvOid object, std::string attribute, std::string type_name, std::string text);

  // Sorted by name, as the drop-down shows them.
  const std::vector<Choice>& choices() const { return choices_; }
  const std::string& type_name() const { return type_name_; }
  const std::string& text() const { return text_; }
  bool read_only() const { return type_name_ == kDefaultValueChoice; }
  bool delete_enabled() const { return delete_enabled_; }

  void SetText(std::string text) { text_ = std::move(text); }
  void ChooseType(const std::string& name);
  void Restore();
  void DeleteValue();
  Outcome Ok(const TransactionOpen& transaction_open);

 private:
  const ValueHandlers* values_;
  std::vector<Choice> choices_;
  const ValueHandler* entry_handler_;
  KvOid object_;
  std::string attribute_;
  std::string type_name_, text_;
  std::string opening_type_, opening_text_;
  bool delete_enabled_ = false;
};

// One row of the Edit Relationship lists.
struct EditItem {
  std::string text;
  KvOid object = 0;
  bool selected = false;
};

// Edit Relationship: every change goes to the database at once.
class RelationshipEdit {
 public:
  // successors in stored order; candidates in any order (the list sorts them).
  RelationshipEdit(EditorState& state, KvOid object, std::string relationship,
                   std::vector<EditItem> successors, std::vector<EditItem> candidates);

  const std::string& relationship() const { return relationship_; }
  const std::vector<EditItem>& possible() const { return possible_; }
  const std::vector<EditItem>& successors() const { return successors_; }
  void SelectPossible(size_t row, bool selected) { possible_.at(row).selected = selected; }
  void SelectSuccessor(size_t row, bool selected) { successors_.at(row).selected = selected; }

  // Each answers true when the dialog must close because the transaction was aborted
  // meanwhile (the message was shown).
  bool Add(const TransactionOpen& transaction_open);
  bool Remove(const TransactionOpen& transaction_open);
  bool MoveUp(const TransactionOpen& transaction_open);
  bool MoveDown(const TransactionOpen& transaction_open);

 private:
  bool AbortedMeanwhile(const TransactionOpen& transaction_open) const;
  void InsertPossible(EditItem item);
  // Removes the successor of row and adds it again after position (first place for 0).
  bool Reinsert(size_t row, KvOid position);

  EditorState* state_;
  KvOid object_;
  std::string relationship_;
  std::vector<EditItem> successors_;
  std::vector<EditItem> possible_;
};

// The Cardinality Editor.
struct CardinalityEdit {
  int32_t minimum = 0;
  std::string maximum;
  // Set by an accepted OK: the text to store, "{min, max}".
  std::string result;
  // False after a refusal (the message was shown).
  bool Ok(EditorUi& ui);
};

// The Type Editor.
class TypeEdit {
 public:
  explicit TypeEdit(const std::string& value_text);
  // Sorted, as the list shows them.
  const std::vector<EditItem>& names() const { return names_; }
  void Select(size_t row, bool selected) { names_.at(row).selected = selected; }
  // False after a refusal (the message was shown); otherwise chosen() is the name.
  bool Ok(EditorUi& ui);
  const std::string& chosen() const { return chosen_; }

 private:
  std::vector<EditItem> names_;
  std::string chosen_;
};

// The dialogs as the window layer shows them. Each runs modally over its model and answers
// whether it ended with OK.
class ValueEditDialogs {
 public:
  virtual ~ValueEditDialogs() = default;
  virtual bool EditAttribute(AttributeEdit& edit) = 0;
  virtual bool EditRelationship(RelationshipEdit& edit) = 0;
  virtual bool EditCardinality(CardinalityEdit& edit) = 0;
  virtual bool EditType(TypeEdit& edit) = 0;
};

class ValueEditor {
 public:
  ValueEditor(const ValueHandlers& values, EditorState& state, TransactionOpen transaction_open)
      : values_(&values), state_(&state), transaction_open_(std::move(transaction_open)) {}

  // Opens the dialog of entry of the shown record; browsed: the objects of the browse
  // history, which offer an ordinary object's candidate successors. True when the
  // document should now refresh everything.
  bool Edit(const DisplayedObject& record, int entry, const std::vector<KvOid>& browsed,
            ValueEditDialogs& dialogs) const;

 private:
  bool EditGeneral(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const;
  bool EditSingleType(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const;
  bool Rename(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const;
  bool EditRelationship(const DisplayedObject& record, int entry, const std::vector<KvOid>& browsed,
                        ValueEditDialogs& dialogs) const;
  bool EditCardinality(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const;
  bool EditType(const DisplayedObject& record, int entry, ValueEditDialogs& dialogs) const;

  const ValueHandlers* values_;
  EditorState* state_;
  TransactionOpen transaction_open_;
};

}  // namespace kveditor

#endif  // KVEDITOR_VALUE_EDITS_H
