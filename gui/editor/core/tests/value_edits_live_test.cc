// The value-edit dialogs' models and the editor that runs them, against a development
// server: the opening rules of Edit Attribute, its refusal and store, successor edits in
// the relationship's stored order, the Cardinality and Type Editors' checks, and renaming
// to a class name that is taken.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <functional>

#include "editor_test_support.h"
#include "kveditor/value_edits.h"

namespace kveditor::testing {
namespace {

// The window layer's part, played by the test: each dialog runs a scripted action.
class ScriptedDialogs : public ValueEditDialogs {
 public:
  // A function left empty marks a dialog the test does not expect; Run then records a failure.
  std::function<bool(AttributeEdit&)> attribute;
  std::function<bool(RelationshipEdit&)> relationship;
  std::function<bool(CardinalityEdit&)> cardinality;
  std::function<bool(TypeEdit&)> type;
  std::vector<EditDialog> opened;

  bool EditAttribute(AttributeEdit& edit) override { return Run(attribute, edit); }
  bool EditRelationship(RelationshipEdit& edit) override { return Run(relationship, edit); }
  bool EditCardinality(CardinalityEdit& edit) override { return Run(cardinality, edit); }
  bool EditType(TypeEdit& edit) override { return Run(type, edit); }

 private:
  template <typename Edit>
  static bool Run(const std::function<bool(Edit&)>& action, Edit& edit) {
    EXPECT_TRUE(action != nullptr) << "a dialog opened that the test did not expect";
    // The expectation above does not stop the test, so the action is checked again: calling an
    // empty std::function would throw. The dialog then counts as not accepted.
    return action != nullptr && action(edit);
  }
};

TEST(AttributeEditOpeningTest, AbsentAndNullValues) {
  struct Case {
    std::vector<std::string> names;
    std::string text;
    std::string type;
    std::string want_type;
    std::string want_text;
  };
  // The text for an absent value is emptied in every case that has it. The type moves to "default
  // value" when there are three names, but not when the first is STRING, and with only two names
  // it stays. The text "NULL" selects the type of that name, and an ordinary value such as "12"
  // leaves both as they are.
  const Case cases[] = {
      {{"INTEGER", "default value"}, "[UNSPECIFIED VALUE]", "INTEGER", "INTEGER", ""},
      {{"INTEGER", "NULL", "default value"}, "[UNSPECIFIED VALUE]", "INTEGER", "default value", ""},
      {{"STRING", "NULL", "default value"}, "[UNSPECIFIED VALUE]", "STRING", "STRING", ""},
      {{"INTEGER", "NULL", "STRING"}, "[UNSPECIFIED VALUE]", "X", "default value", ""},  // STRING last
      {{"INTEGER", "NULL", "default value"}, "NULL", "INTEGER", "NULL", ""},
      {{"INTEGER", "default value"}, "12", "INTEGER", "INTEGER", "12"},
  };
  for (const Case& c : cases) {
    // Copies, because the call reads and rewrites both strings through its pointers.
    std::string type = c.type, text = c.text;
    AttributeEditOpening(c.names, &type, &text);
    EXPECT_EQ(type, c.want_type) << c.text << " over " << c.names.size() << " names";
    EXPECT_EQ(text, c.want_text);
  }
}

TEST(CardinalityEditTest, Checks) {
  struct Case {
    int32_t minimum;
    std::string maximum;
    std::string stored;  // empty: refused with message
    std::string message;
  };
  // A maximum of -1 is accepted below the minimum, an empty one is stored as 0, and blanks around
  // the number are ignored. Any other maximum below the minimum is refused, as are a negative
  // minimum and trailing letters.
  const Case cases[] = {
      {3, "-1", "{3, -1}", ""},
      {0, "", "{0, 0}", ""},
      {2, "  7 ", "{2, 7}", ""},
      {3, "2", "", "Maximum value should be greater or equal to Minimum value\r\nor equal to -1"},
      {-1, "4", "", "Minimum value should be greater or equal to 0"},
      {1, "4x", "", "Format not recognized:\r\nMaximum value should be an integer"},
  };
  for (const Case& c : cases) {
    RecordingUi ui;
    CardinalityEdit edit{c.minimum, c.maximum, std::string()};
    EXPECT_EQ(edit.Ok(ui), !c.stored.empty()) << c.minimum << " " << c.maximum;
    EXPECT_EQ(edit.result, c.stored);
    // A refusal shows exactly one message and leaves the result empty; an accepted edit shows
    // none.
    ASSERT_EQ(ui.messages.size(), c.message.empty() ? 0u : 1u);
    if (!c.message.empty()) {
      EXPECT_EQ(ui.messages[0].text, c.message);
    }
  }
}

TEST(TypeEditTest, PreselectionAndOneChoice) {
  TypeEdit edit("STRING LIST");
  std::vector<std::string> selected;
  // The whole name has to match: "STRING" is also in the list but must not be preselected for
  // "STRING LIST".
  for (const EditItem& item : edit.names()) {
    if (item.selected) selected.push_back(item.text);
  }
  EXPECT_EQ(selected, std::vector<std::string>{"STRING LIST"});
  RecordingUi ui;
  // The preselected name alone is a valid choice, so Ok works without any click.
  ASSERT_TRUE(edit.Ok(ui));
  EXPECT_EQ(edit.chosen(), "STRING LIST");

  for (size_t i = 0; i < edit.names().size(); ++i) {
    // Select adds to the selection and does not replace it, so "STRING LIST" remains chosen and Ok
    // has two names to refuse.
    if (edit.names()[i].text == "STRING") edit.Select(i, true);  // two names now
  }
  EXPECT_FALSE(edit.Ok(ui));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Select one type\r\nor click Cancel to abort");
}

// Runs each test inside its own transaction over one item and four parts shared by the suite. The
// flag transaction_open_ is what the dialogs are told about the transaction, and a test may change
// it in the middle of an edit.
class ValueEditsTest : public EditorTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder& build) {
      const KvOid item = build.Class("Item");
      const KvOid part = build.Class("Part");
      build.Class("Spare");
      build.Attribute(item, "n", KV_INTEGER);
      build.Attribute(part, "label", KV_STRING);
      // The relationship starts without successors, as CreateObjects sets only the labels.
      build.Relationship(item, "parts", part, "partOf");
      return true;
    });
    item_ = CreateObjects("Item", 1)[0];
    parts_ = CreateObjects("Part", 4, [](KvContext* ctx, KvOid object, int i) {
      std::string label = "p" + std::to_string(i);
      EXPECT_EQ(KvCtxSetValue(ctx, object, "label", KV_STRING, label.data(), 0), STS_KORVANE_SUCCESS);
    });
  }
  static void TearDownTestSuite() { StopServer(); }

  void SetUp() override {
    EditorTest::SetUp();
    ConnectEditor();
    // If opening fails, the assertion leaves SetUp before the flag is set, and TearDown does not
    // try to close anything.
    ASSERT_TRUE(state_->OpenTransaction());
    transaction_open_ = true;
  }
  void TearDown() override {
    // Goes by the flag alone, so a test that clears it while the transaction is still open has to
    // set it again.
    if (transaction_open_) state_->CloseTransaction(false);
    EditorTest::TearDown();
  }

  ValueEditor Editor() {
    // The lambda reads the flag at each call, so the editor sees a change made while a dialog is
    // running.
    return ValueEditor(*values_, *state_, [this] { return transaction_open_; });
  }
  int EntryOf(const DisplayedObject& record, const std::string& name) {
    for (int i = 0; i < record.entry_count(); ++i) {
      if (record.entry_name(i) == name) return i;
    }
    // A function that returns a value cannot use a fatal assertion, so a missing name records a
    // failure and the caller goes on with entry 0.
    ADD_FAILURE() << "no entry " << name;
    return 0;
  }
  std::vector<KvOid> StoredParts() {
    // Loads the record anew, so the result is the stored order and not the one held by a dialog's
    // model.
    std::unique_ptr<DisplayedObject> record = describer_->LoadDisplayedObject(item_);
    std::vector<KvOid> ids;
    const int entry = EntryOf(*record, "parts");
    for (int j = 0; j < record->successor_count(entry); ++j) ids.push_back(record->successor(entry, j));
    return ids;
  }
  KvOid ClassOid(const char* name) {
    // Stays 0 if the class is not found, which also fails the expectation.
    KvOid object = 0;
    EXPECT_EQ(KvGetClass(&object, name), STS_KORVANE_SUCCESS);
    return object;
  }

  static KvOid item_;
  static std::vector<KvOid> parts_;
  bool transaction_open_ = false;
};
KvOid ValueEditsTest::item_ = 0;
std::vector<KvOid> ValueEditsTest::parts_;

TEST_F(ValueEditsTest, EditAttributeRefusesStoresAndDeletes) {
  const TransactionOpen open = [this] { return transaction_open_; };
  std::unique_ptr<DisplayedObject> record = describer_->LoadDisplayedObject(item_);
  ASSERT_NE(record, nullptr);
  // Used again for the record loaded after the first edit, so it relies on the entries keeping
  // their order.
  const int n = EntryOf(*record, "n");
  ScriptedDialogs dialogs;
  dialogs.attribute = [&](AttributeEdit& edit) {
    // An absent nullable integer (INTEGER, NULL, default value): its default, empty.
    EXPECT_EQ(edit.type_name(), "default value");
    EXPECT_EQ(edit.text(), "");
    EXPECT_TRUE(edit.read_only());
    EXPECT_TRUE(edit.delete_enabled());
    // Choosing a real type unlocks the text, which is read-only under "default value".
    edit.ChooseType("INTEGER");
    EXPECT_FALSE(edit.read_only());
    edit.SetText("twelve");
    edit.DeleteValue();
    EXPECT_TRUE(edit.read_only());
    EXPECT_EQ(edit.text(), "");
    // Undoes the deletion and the typed text together and returns to the state at opening.
    edit.Restore();
    EXPECT_EQ(edit.type_name(), "default value");
    edit.ChooseType("INTEGER");
    edit.SetText("twelve");
    // A refused value leaves the model usable: the same edit accepts "12" right after.
    EXPECT_EQ(edit.Ok(open), AttributeEdit::Outcome::kRefused);
    edit.SetText("12");
    return edit.Ok(open) == AttributeEdit::Outcome::kOk;
  };
  EXPECT_TRUE(Editor().Edit(*record, n, {}, dialogs));
  std::string stored;
  ASSERT_EQ(values_->AttributeValueText(item_, "n", &stored), STS_KORVANE_SUCCESS);
  EXPECT_EQ(stored, "12");

  // Loaded again because the record from before the store does not have to show the new value; the
  // dialog must now open with INTEGER and "12".
  record = describer_->LoadDisplayedObject(item_);
  dialogs.attribute = [&](AttributeEdit& edit) {
    EXPECT_EQ(edit.type_name(), "INTEGER");
    EXPECT_EQ(edit.text(), "12");
    // Deleting stores the absence of a value, which reads back as the unspecified text and not as
    // an empty string or 0.
    edit.DeleteValue();
    return edit.Ok(open) == AttributeEdit::Outcome::kOk;
  };
  EXPECT_TRUE(Editor().Edit(*record, n, {}, dialogs));
  ASSERT_EQ(values_->AttributeValueText(item_, "n", &stored), STS_KORVANE_SUCCESS);
  EXPECT_EQ(stored, "[UNSPECIFIED VALUE]");
  // Turns each reported error into a test failure with its status. The refusal of "twelve" must
  // not appear here either.
  for (const auto& report : ui_.reports) ADD_FAILURE() << std::hex << report.status << " " << KvError();
}

TEST_F(ValueEditsTest, AbortedTransactionClosesEditAttribute) {
  std::unique_ptr<DisplayedObject> record = describer_->LoadDisplayedObject(item_);
  ScriptedDialogs dialogs;
  AttributeEdit::Outcome outcome{};
  dialogs.attribute = [&](AttributeEdit& edit) {
    edit.SetText("5");
    transaction_open_ = false;  // as when the store's failure aborted the transaction
    // Kept outside the lambda, because the return value alone could not tell a cancelled edit from
    // a refused one.
    outcome = edit.Ok([this] { return transaction_open_; });
    return outcome == AttributeEdit::Outcome::kOk;
  };
  EXPECT_FALSE(Editor().Edit(*record, EntryOf(*record, "n"), {}, dialogs));
  EXPECT_EQ(outcome, AttributeEdit::Outcome::kCancel);
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back().text,
            "The previous error has aborted the transaction\r\nthe Edit Attribute window will be closed");
  // Only the flag was cleared; the transaction itself is still open, and TearDown closes it only
  // if the flag is set.
  transaction_open_ = true;
}

TEST_F(ValueEditsTest, SuccessorEditsKeepTheStoredOrder) {
  const TransactionOpen open = [this] { return transaction_open_; };
  std::unique_ptr<DisplayedObject> record = describer_->LoadDisplayedObject(item_);
  ScriptedDialogs dialogs;
  dialogs.relationship = [&](RelationshipEdit& edit) {
    // An ordinary object's candidates are the browsed objects of a successor class.
    EXPECT_EQ(edit.possible().size(), 3u);
    EXPECT_TRUE(edit.successors().empty());
    // Marks all candidates, so one Add moves the three of them together.
    for (size_t i = 0; i < edit.possible().size(); ++i) edit.SelectPossible(i, true);
    // Returns false even though the rows have moved, as the next two lines show, so false is no
    // sign of failure here. The same goes for the move and remove calls below.
    EXPECT_FALSE(edit.Add(open));
    EXPECT_TRUE(edit.possible().empty());
    EXPECT_EQ(edit.successors().size(), 3u);
    return true;
  };
  // Browsed: three parts and the item itself, which is no Part.
  EXPECT_TRUE(
      Editor().Edit(*record, EntryOf(*record, "parts"), {parts_[2], parts_[0], parts_[1], item_}, dialogs));
  // Added at the front, in the list's order (sorted by description).
  std::vector<KvOid> listed = {parts_[0], parts_[1], parts_[2]};
  // Rebuilds the expected order with a comparison that ignores case. The browsed objects were
  // passed as 2, 0, 1, so an order taken from them would be noticed.
  std::stable_sort(listed.begin(), listed.end(), [this](KvOid a, KvOid b) {
    return strcasecmp(describer_->DescribeObject(a).c_str(), describer_->DescribeObject(b).c_str()) < 0;
  });
  EXPECT_EQ(StoredParts(), listed);

  record = describer_->LoadDisplayedObject(item_);
  dialogs.relationship = [&](RelationshipEdit& edit) {
    EXPECT_EQ(edit.successors().size(), 3u);
    edit.SelectSuccessor(0, true);
    EXPECT_FALSE(edit.MoveUp(open));  // the first row stays
    EXPECT_EQ(edit.successors()[0].object, listed[0]);
    // From the order 0, 1, 2 of listed, the first move gives 1, 0, 2 and the second 1, 2, 0; the
    // third finds the row at the end and changes nothing.
    EXPECT_FALSE(edit.MoveDown(open));
    EXPECT_EQ(edit.successors()[1].object, listed[0]);
    // The selection travels with the row, so the next move needs no new click.
    EXPECT_TRUE(edit.successors()[1].selected);
    EXPECT_FALSE(edit.MoveDown(open));
    EXPECT_FALSE(edit.MoveDown(open));  // the last row stays
    EXPECT_EQ(edit.successors()[2].object, listed[0]);
    // Cleared first, or Remove would take this row along with row 0.
    edit.SelectSuccessor(2, false);
    edit.SelectSuccessor(0, true);  // listed[1]
    EXPECT_FALSE(edit.Remove(open));
    EXPECT_EQ(edit.successors().size(), 2u);
    // No browsed objects were passed this time, so the only candidate is the part just removed,
    // and it arrives selected.
    EXPECT_EQ(edit.possible().size(), 1u);
    EXPECT_TRUE(edit.possible()[0].selected);
    return true;
  };
  EXPECT_TRUE(Editor().Edit(*record, EntryOf(*record, "parts"), {}, dialogs));
  // After the moves 1, 2, 0 were stored, and without listed[1] the other two keep their order.
  EXPECT_EQ(StoredParts(), (std::vector<KvOid>{listed[2], listed[0]}));
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(ValueEditsTest, CardinalityAndTypeOfSchemaObjects) {
  KvOid relationship = 0;
  // A relationship is an object of the schema itself, so it is loaded and edited through the same
  // record and editor as the item.
  ASSERT_EQ(Kv_GetClassRelationship(&relationship, ClassOid("Item"), "parts"), STS_KORVANE_SUCCESS);
  std::unique_ptr<DisplayedObject> record = describer_->LoadDisplayedObject(relationship);
  ASSERT_NE(record, nullptr);
  const int cardinality = EntryOf(*record, "KvCardinality");
  EXPECT_EQ(EditDialogFor(*values_, *record, cardinality), EditDialog::kCardinality);
  ScriptedDialogs dialogs;
  dialogs.cardinality = [&](CardinalityEdit& edit) {
    // Sets the model's fields directly, as typing would, and lets Ok check them and build the text
    // "{1, -1}".
    edit.minimum = 1;
    edit.maximum = "-1";
    return edit.Ok(ui_);
  };
  EXPECT_TRUE(Editor().Edit(*record, cardinality, {}, dialogs));
  std::string stored;
  ASSERT_EQ(values_->AttributeValueText(relationship, "KvCardinality", &stored), STS_KORVANE_SUCCESS);
  EXPECT_EQ(stored, "{1, -1}");

  KvOid attribute = 0, type = 0;
  ASSERT_EQ(Kv_GetClassAttribute(&attribute, ClassOid("Item"), "n"), STS_KORVANE_SUCCESS);
  // The edit goes to the type object behind the attribute "n", not to the attribute.
  ASSERT_EQ(Kv_GetAttributeType(&type, attribute), STS_KORVANE_SUCCESS);
  record = describer_->LoadDisplayedObject(type);
  ASSERT_NE(record, nullptr);
  dialogs.type = [&](TypeEdit& edit) {
    // Goes over every name to clear the preselected one as well; with two names selected Ok would
    // refuse.
    for (size_t i = 0; i < edit.names().size(); ++i) edit.Select(i, edit.names()[i].text == "LONG");
    return edit.Ok(ui_);
  };
  EXPECT_TRUE(Editor().Edit(*record, EntryOf(*record, "KvBasicType"), {}, dialogs));
  ASSERT_EQ(values_->AttributeValueText(type, "KvBasicType", &stored), STS_KORVANE_SUCCESS);
  EXPECT_EQ(stored, "LONG");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(ValueEditsTest, RenameToATakenClassNameIsRefused) {
  std::unique_ptr<DisplayedObject> record = describer_->LoadDisplayedObject(ClassOid("Spare"));
  ASSERT_NE(record, nullptr);
  const int name = EntryOf(*record, "KvName");
  // Renaming has a dialog kind of its own but is run through EditAttribute, so the attribute
  // action is the one to script.
  EXPECT_EQ(EditDialogFor(*values_, *record, name), EditDialog::kRename);
  ScriptedDialogs dialogs;
  // "Item" belongs to another class and "Spares" is free.
  std::vector<std::string> typed = {"Item", "Spares"};
  dialogs.attribute = [&](AttributeEdit& edit) {
    EXPECT_EQ(edit.type_name(), "STRING");
    edit.SetText(typed.front());
    // Each opening uses up one name. The list is empty at the end only if the dialog came up a
    // second time after the refusal, and two names allow no third opening.
    typed.erase(typed.begin());
    return edit.Ok([this] { return transaction_open_; }) == AttributeEdit::Outcome::kOk;
  };
  EXPECT_TRUE(Editor().Edit(*record, name, {}, dialogs));
  EXPECT_TRUE(typed.empty());
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "This name is already used.");
  std::string stored;
  // The class is read through its object identifier, which the new name does not change.
  ASSERT_EQ(values_->AttributeValueText(record->object(), "KvName", &stored), STS_KORVANE_SUCCESS);
  EXPECT_EQ(stored, "Spares");
}

}  // namespace
}  // namespace kveditor::testing
