// The object form's model against a development server: control kinds, identifiers and
// places, and the pending-modification protocol with a refused and an accepted value.
#include <gtest/gtest.h>

#include "editor_test_support.h"
#include "kveditor/form_model.h"

namespace kveditor::testing {
namespace {

// Shows one stored Item in a FormModel and checks first how its controls are laid out, then how an
// edited value travels from the form to the database. The suite starts the server and commits the
// object once, and both tests load that same item_ through describer_. Each test connects the
// editor itself and opens a transaction before it expects values to be editable. ValueOf finds the
// value control of an attribute in the list the form currently holds.
class FormTest : public EditorTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder& build) {
      const KvOid item = build.Class("Item");
      build.Attribute(item, "n", KV_INTEGER);
      build.Attribute(item, "s80", KV_STRING);
      build.Attribute(item, "s81", KV_STRING);
      return true;
    });
    item_ = CreateObjects("Item", 1, [](KvContext* ctx, KvOid object, int) {
      // The lengths sit on both sides of the form's limit: 80 characters still give a single-line
      // control, 81 give a multi-line one.
      std::string s80(80, 'a'), s81(81, 'b');
      int32_t n = 7;
      EXPECT_EQ(KvCtxSetValue(ctx, object, "n", KV_INTEGER, &n, 0), STS_KORVANE_SUCCESS);
      EXPECT_EQ(KvCtxSetValue(ctx, object, "s80", KV_STRING, s80.data(), 0), STS_KORVANE_SUCCESS);
      EXPECT_EQ(KvCtxSetValue(ctx, object, "s81", KV_STRING, s81.data(), 0), STS_KORVANE_SUCCESS);
    })[0];
  }
  static void TearDownTestSuite() { StopServer(); }

  const FormControl* ValueOf(const FormModel& form, const std::string& name) {
    for (const FormControl& c : form.controls()) {
      // A button belongs to an entry too, so it has to be ruled out by kind. The pointer refers
      // into the form's own control list, so look it up again after Show or Resize.
      if (c.entry >= 0 && c.kind != FormControl::kButton && form.record()->entry_name(c.entry) == name) return &c;
    }
    return nullptr;
  }
  static KvOid item_;
};
KvOid FormTest::item_ = 0;

TEST_F(FormTest, ControlsIdsAndPlaces) {
  ConnectEditor();
  FormModel form(ui_, *values_);
  // Width 200 with no transaction open is the restricted case: the minimum width applies, values
  // are read-only and no entry gets a button.
  form.Show(describer_->LoadDisplayedObject(item_), 200, false, 1);
  ASSERT_NE(form.record(), nullptr);
  const FormControl& header = form.controls()[0];
  EXPECT_EQ(header.id, kHeaderControlId);
  EXPECT_EQ(header.width, 260);  // narrow window: the minimum width
  EXPECT_NE(header.text.find("oid: " + std::to_string(item_) + " (0x" + Hex(item_) + ")"), std::string::npos);
  const FormControl* s80 = ValueOf(form, "s80");
  const FormControl* s81 = ValueOf(form, "s81");
  ASSERT_TRUE(s80 && s81);
  EXPECT_EQ(s80->text.size(), 80u) << s80->text;
  EXPECT_EQ(s80->kind, FormControl::kSingleLine);
  EXPECT_EQ(s80->height, 20);
  EXPECT_EQ(s81->kind, FormControl::kMultiLine);
  EXPECT_EQ(s81->height, 68);
  EXPECT_TRUE(s80->read_only);  // no transaction
  for (const FormControl& c : form.controls()) EXPECT_NE(c.kind, FormControl::kButton);
  EXPECT_EQ(form.controls()[1].y, 28);  // the first label, 6 below the header

  form.Resize(600);
  // Value controls take the window width less 38: 600 gives 562 here, and 800 gives 762 below,
  // with buttons 12 further right at 574 and 774.
  EXPECT_EQ(ValueOf(form, "s80")->width, 562);

  ASSERT_TRUE(state_->OpenTransaction());
  form.Show(describer_->LoadDisplayedObject(item_), 600, true, 1);
  int buttons = 0, next_id = kFirstEntryControlId;
  for (const FormControl& c : form.controls()) {
    // The header and the labels are skipped before next_id advances, so they must not use up
    // numbers of the entry sequence.
    if (c.kind == FormControl::kHeader || c.kind == FormControl::kLabel) continue;
    EXPECT_EQ(c.id, next_id++);  // value control, then its button
    if (c.kind == FormControl::kButton) {
      ++buttons;
      EXPECT_EQ(c.x, 562 + 12);
    }
  }
  EXPECT_EQ(buttons, form.record()->entry_count());
  EXPECT_FALSE(ValueOf(form, "n")->read_only);
  form.Resize(800);
  for (const FormControl& c : form.controls()) {
    if (c.kind == FormControl::kButton) EXPECT_EQ(c.x, 762 + 12);
  }
  state_->CloseTransaction(false);
}

TEST_F(FormTest, PendingModificationRefusedThenApplied) {
  ConnectEditor();
  ASSERT_TRUE(state_->OpenTransaction());
  FormModel form(ui_, *values_);
  form.Show(describer_->LoadDisplayedObject(item_), 600, true, 1);
  const int n = ValueOf(form, "n")->id;
  const int s80 = ValueOf(form, "s80")->id;
  EXPECT_FALSE(form.FocusReceived(n));
  form.TextChanged(n, true);
  EXPECT_EQ(form.pending(), n);
  // The true result only asks the caller to apply; the field stays pending until ApplyPending is
  // called.
  EXPECT_TRUE(form.FocusReceived(s80));  // leaving the modified field applies it

  std::string shown;
  EXPECT_EQ(form.ApplyPending("twelve", true, &shown), FormModel::ApplyResult::kRefused);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "Invalid input for the attribute n");
  // A refused value leaves the field pending, which is what lets the second ApplyPending work
  // without another TextChanged.
  EXPECT_EQ(form.pending(), n);

  EXPECT_EQ(form.ApplyPending("42", true, &shown), FormModel::ApplyResult::kApplied);
  EXPECT_EQ(shown, "42");
  EXPECT_EQ(form.pending(), 0);
  int32_t stored = 0;
  KvSize size = sizeof stored;
  // Reads the value back while the transaction is still open, so it checks that applying stores at
  // once and does not wait for the close.
  EXPECT_EQ(KvGetValue(item_, "n", nullptr, &stored, nullptr, &size, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(stored, 42);
  state_->CloseTransaction(false);

  form.TextChanged(n, false);  // outside a transaction a change is never pending
  EXPECT_EQ(form.pending(), 0);
}

}  // namespace
}  // namespace kveditor::testing
