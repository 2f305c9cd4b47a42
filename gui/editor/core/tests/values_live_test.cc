// Values by type against a development server: typed text checked, stored, committed and
// printed back for an attribute of every type, and the meta-schema attributes' own texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_test_support.h"
#include "value_forms.h"

namespace kveditor::testing {
namespace {

// The attribute of the class Everything that holds values of type code.
std::string AttributeFor(KvType code) {
  // The type's constant name loses its first three characters, the KV_ prefix, and is then
  // lowered: KV_INTEGER_LIST gives v_integer_list, the name the tests below use for that
  // attribute.
  std::string name = "v_" + std::string(KvTypeToString(code) + 3);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Every type the editor offers, by its code.
std::vector<KvType> EveryType() {
  std::vector<KvType> codes;
  // Each display name is turned back into the name of its constant: STRING LIST becomes
  // STRING_LIST, then KV_STRING_LIST, which KvStringToType maps to the code. The loop variable is
  // a copy, so its spaces can be replaced in place.
  for (std::string name : ValueHandlers::TypeDisplayNames(false, false)) {
    for (char& c : name) c = c == ' ' ? '_' : c;
    codes.push_back(KvStringToType(("KV_" + name).c_str()));
  }
  return codes;
}

// The server and its schema are shared by the whole suite, while each test gets an open
// transaction and a new Everything object. Tests type text through Store, read it back through
// Text, and use PrintWith when a handler other than the attribute's own should do the printing.
class ValuesTest : public EditorTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext* ctx, SchemaBuilder& build) {
      const KvOid everything = build.Class("Everything");
      for (KvType code : EveryType()) build.Attribute(everything, AttributeFor(code), code);
      build.Attribute(everything, "v_any", KV_ANY);
      // v_required is made not nullable by setting KvNullable to 0. That shortens its type choices
      // to two, and the test that commits fills it with 1 first.
      const KvOid required = build.Attribute(everything, "v_required", KV_INTEGER);
      int32_t no = 0;
      build.Check(KvCtxSetValue(ctx, required, "KvNullable", KV_BOOLEAN, &no, 0));
      const KvOid link = build.Relationship(everything, "others", everything, "othersOf");
      const KvOid index = build.Named("KvIndex", "byRequired");
      // The index has one criterion, so its order list holds one integer, passed with rank 1 and
      // size 1. The value 1 is later printed as ASCEND.
      int32_t ascending = 1;
      build.Check(KvCtxSetValue(ctx, index, "KvCriteriaOrder", KV_INTEGER_LIST, &ascending, 1, KvSize{1}));
      build.Link(index, "KvCriteria", required);
      build.Link(index, "KvClasses", everything);
      // Kept for the meta-schema test. The members are static because this setup runs once, before
      // a test object exists.
      relationship_ = link;
      index_ = index;
      return true;
    });
  }
  static void TearDownTestSuite() { StopServer(); }

  void SetUp() override {
    // The order matters: the base fixture first, then the connection, then the transaction in
    // which the new object is created.
    EditorTest::SetUp();
    ConnectEditor();
    ASSERT_TRUE(state_->OpenTransaction());
    ASSERT_TRUE(describer_->CreateObject(&object_, "Everything"));
  }

  std::string Text(KvOid object, const std::string& attribute) {
    std::string text;
    // A failed read is recorded without ending the test; the caller then compares whatever text
    // was left, empty if nothing was written.
    EXPECT_EQ(values_->AttributeValueText(object, attribute, &text), STS_KORVANE_SUCCESS) << KvError();
    return text;
  }
  // The value of an attribute printed through a given handler.
  std::string PrintWith(const ValueHandler& handler, KvOid object, const std::string& attribute) {
    KvOid class_oid = 0;
    KvOid attribute_oid = 0;
    EXPECT_EQ(KvGetObjectClass(&class_oid, object), STS_KORVANE_SUCCESS);
    EXPECT_EQ(Kv_GetClassAttribute(&attribute_oid, class_oid, attribute.c_str()), STS_KORVANE_SUCCESS);
    // The view is filled by hand from the raw value, its type, rank and default flag, so that the
    // given handler prints it and not the one the editor would pick. The lookup above is needed
    // because Kv_MGetValue takes the attribute's identifier, not its name.
    ValueView view;
    view.object = object;
    view.attribute = attribute_oid;
    void* value = nullptr;
    int is_default = 0;
    EXPECT_EQ(Kv_MGetValue(object, attribute_oid, &view.type, &value, &view.rank, &is_default),
              STS_KORVANE_SUCCESS);
    view.value = value;
    view.is_default = is_default != 0;
    const std::string text = values_->Print(handler, view);
    // The view only points to this memory, so it is released after Print has returned its string.
    KvMFree(value);
    return text;
  }
  bool Store(KvOid object, const std::string& attribute, const ValueHandler* handler, std::string text) {
    // The edit handler must be in place before the check, since it decides which words the literal
    // accepts. It is cleared again whether or not the text was stored, so that the words of one
    // call do not carry over to the next.
    literal_.SetEditHandler(handler);
    // A refused text stops at the check and does not reach the database. The check may rewrite its
    // copy, as with true, which becomes 1, and the rewritten text is the one stored.
    const bool stored =
        values_->CheckText(handler, &text) && values_->SetAttributeFromText(object, attribute, handler, text);
    literal_.SetEditHandler(nullptr);
    return stored;
  }

  static KvOid relationship_;
  static KvOid index_;
  KvOid object_ = 0;
};

KvOid ValuesTest::relationship_ = 0;
KvOid ValuesTest::index_ = 0;

// One row of the table: the text typed for a type's attribute, whether the check lets it through,
// and the text expected back. Refused rows have no printed text, because the loop moves on before
// it would be compared.
struct ValueCase {
  KvType type;
  const char* typed;
  bool accepted;
  const char* printed;  // after storing, committing and reading the latest state
};

TEST_F(ValuesTest, TypedTextIsCheckedStoredAndPrintedBackForEveryType) {
  // Rows of one type share one attribute, and the committed value is compared with each stored row
  // at the end. A type may therefore have several refused rows but no more than one accepted row.
  // The printed text can differ from the typed one: 007 comes back as 7, and 1.5 in a numeric list
  // as 1.500.
  const std::vector<ValueCase> cases = {
      {KV_STRING, "hello", true, "hello"},
      {KV_TEXT, "some longer text", true, "some longer text"},
      {KV_CHAR, "A", true, "'A'"},
      {KV_BYTE, "'\\040'", true, "'\\040'"},
      {KV_BOOLEAN, "yes", false, nullptr},
      {KV_BOOLEAN, "true", true, "TRUE"},
      {KV_SHORT, "32768", false, nullptr},
      {KV_SHORT, "-32768", false, nullptr},
      {KV_SHORT, "-", false, nullptr},
      {KV_SHORT, "007", true, "7"},
      {KV_INTEGER, "2147483648", false, nullptr},
      {KV_INTEGER, "-2147483647", true, "-2147483647"},
      {KV_LONG, "9223372036854775808", false, nullptr},
      {KV_LONG, "-9223372036854775808", true, "-9223372036854775808"},
      {KV_DOUBLE, "1e", false, nullptr},
      {KV_DOUBLE, "1e400", false, nullptr},
      {KV_DOUBLE, "-1.5E-3", true, "-0.0015"},
      {KV_FLOAT, "1e39", false, nullptr},
      {KV_FLOAT, ".5", true, "0.5"},
      {KV_NUMERIC, "12.340", true, "12.340"},
      {KV_DATE, "2024-1-15", false, nullptr},
      {KV_DATE, "2024-01-15", true, "2024-01-15"},
      {KV_TIMESTAMP, "2024-01-15", false, nullptr},
      {KV_TIMESTAMP, "2024-01-15 12:30:05.000007", true, "2024-01-15 12:30:05.000007"},
      {KV_INTERVAL, "x", false, nullptr},
      {KV_INTERVAL, "1 02:03:04.000005", true, "+1 02:03:04.000005"},
      // Absent strings show as NULL, which the literal reads back as an absent string.
      {KV_STRING_LIST, "{\"a\", NULL, 0}", true, "{\"a\", NULL, NULL}"},
      {KV_SHORT_LIST, "{-32767, 2}", true, "{-32767, 2}"},
      {KV_INTEGER_LIST, "{}", true, "{}"},
      {KV_LONG_LIST, "{9223372036854775807}", true, "{9223372036854775807}"},
      {KV_NUMERIC_LIST, "{1.5, -2}", true, "{1.500, -2.000}"},
      {KV_NUMERIC_LIST, "{1.5e3}", false, nullptr},
      {KV_FLOAT_LIST, "{0.5, 1e3}", true, "{0.5, 1000}"},
      {KV_DOUBLE_LIST, "{1.5e3}", true, "{1500}"},
      {KV_DATE_LIST, "{2024-01-15, 2023-12-31}", true, "{2024-01-15, 2023-12-31}"},
      {KV_TIMESTAMP_LIST, "{2024-01-15 12:00:00}", true, "{2024-01-15 12:00:00.000000}"},
      {KV_INTERVAL_LIST, "{-1 00:00:01}", true, "{-1 00:00:01.000000}"},
      {KV_BOOLEAN_LIST, "{TRUE, 0}", true, "{TRUE, FALSE}"},
      {KV_BOOLEAN_LIST, "{{TRUE}}", false, nullptr},
      {KV_BYTES, "{1, 255}", true, "{001, 255}"},
      {KV_STRING_ARRAY, "{{\"a\", \"b\"}, {\"c\", \"d\"}}", true, "{{\"a\", \"b\"}, {\"c\", \"d\"}}"},
      {KV_SHORT_ARRAY, "{{1, 2}, {3, 4}}", true, "{{1, 2}, {3, 4}}"},
      {KV_INTEGER_ARRAY, "{{1, 2, 3}, {4, 5, 6}}", true, "{{1, 2, 3}, {4, 5, 6}}"},
      {KV_FLOAT_ARRAY, "{{0.25}}", true, "{{0.25}}"},
      {KV_DOUBLE_ARRAY, "{{1}, {2}}", true, "{{1}, {2}}"},
      {KV_BYTE_ARRAY, "{{1, 2}}", true, "{{001, 002}}"},
  };
  // Points into cases, which is constant and outlives this vector.
  std::vector<const ValueCase*> stored;
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(AttributeFor(c.type) + " <- " + c.typed);
    const ValueHandler* handler = values_->HandlerForType(c.type);
    ASSERT_NE(handler, nullptr);
    std::string text = c.typed;
    literal_.SetEditHandler(handler);
    // Check and store are called separately here, not through Store, so that a refusal by the
    // check can be told apart from a failed store.
    const bool accepted = values_->CheckText(handler, &text);
    EXPECT_EQ(accepted, c.accepted);
    if (!accepted) continue;
    EXPECT_TRUE(values_->SetAttributeFromText(object_, AttributeFor(c.type), handler, text)) << KvError();
    // This first read still happens inside the transaction; the loop after the commit repeats it.
    EXPECT_EQ(Text(object_, AttributeFor(c.type)), c.printed);
    stored.push_back(&c);
  }
  // Refused rows leave no report behind either: a failed check just returns false.
  EXPECT_TRUE(ui_.reports.empty());
  // v_required does not take NULL, so it gets a value before the commit.
  ASSERT_TRUE(Store(object_, "v_required", values_->HandlerForType(KV_INTEGER), "1"));
  ASSERT_TRUE(state_->CloseTransaction(true)) << KvError();
  // Read back from the committed state.
  for (const ValueCase* c : stored) {
    SCOPED_TRACE(AttributeFor(c->type));
    EXPECT_EQ(Text(object_, AttributeFor(c->type)), c->printed);
  }
}

TEST_F(ValuesTest, ValuesAtTheirDefaultAreEditedWithTheDefaultValueHandler) {
  std::string text;
  const ValueHandler* handler = nullptr;
  KvOid attribute = 0;
  KvOid class_oid = 0;
  ASSERT_EQ(KvGetObjectClass(&class_oid, object_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(Kv_GetClassAttribute(&attribute, class_oid, "v_integer"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(values_->ValueText(object_, "v_integer", attribute, &text, &handler, true), STS_KORVANE_SUCCESS);
  EXPECT_EQ(text, "[UNSPECIFIED VALUE]");
  EXPECT_TRUE(values_->IsDefaultValueHandler(handler));
  // The default-value handler shows the attribute's type as its name, so the name alone cannot
  // tell a default from a stored value. ValueEditor::EditGeneral therefore asks
  // IsDefaultValueHandler before it uses the name.
  EXPECT_EQ(ValueHandlers::HandlerDisplayName(handler), "INTEGER");

  ASSERT_TRUE(Store(object_, "v_integer", values_->HandlerForType(KV_INTEGER), "42"));
  ASSERT_EQ(values_->ValueText(object_, "v_integer", attribute, &text, &handler, true), STS_KORVANE_SUCCESS);
  EXPECT_EQ(text, "42");
  EXPECT_EQ(handler, values_->HandlerForType(KV_INTEGER));
  // Stored as NULL, the value is no longer the default.
  ASSERT_TRUE(Store(object_, "v_integer", values_->HandlerForType(KV_NULL), ""));
  EXPECT_EQ(Text(object_, "v_integer"), "NULL");
  // The default-value handler gives the attribute its default back.
  ASSERT_TRUE(Store(object_, "v_integer", &values_->default_value_handler(), ""));
  EXPECT_EQ(Text(object_, "v_integer"), "[UNSPECIFIED VALUE]");
}

TEST_F(ValuesTest, TypeChoicesFollowTheAttributesTypeAndNullability) {
  std::vector<std::string> names;
  std::vector<const ValueHandler*> handlers;
  // An attribute of type ANY offers 35 types at indices 0 to 34, then NULL at 35 and the default
  // value at 36. AttributeEditOpening relies on the default value being last, as it leaves out the
  // last name when it looks for STRING.
  ASSERT_EQ(values_->AttributeTypeChoices(object_, "v_any", &names, &handlers), 37);
  EXPECT_EQ(names.front(), "STRING");
  EXPECT_EQ(names[17], "STRING LIST");
  EXPECT_EQ(names[35], "NULL");
  EXPECT_EQ(names[36], "default value");
  EXPECT_EQ(handlers[17], values_->HandlerForType(KV_STRING_LIST));
  EXPECT_EQ(handlers[35], values_->HandlerForType(KV_NULL));
  EXPECT_TRUE(values_->IsDefaultValueHandler(handlers[36]));
  // Any type can be stored in it through its handler.
  ASSERT_TRUE(Store(object_, "v_any", handlers[17], "{\"x\"}"));
  EXPECT_EQ(Text(object_, "v_any"), "{\"x\"}");

  // Without NULL just the type and the default value remain; the nullable v_date_list below has
  // three choices.
  ASSERT_EQ(values_->AttributeTypeChoices(object_, "v_required", &names, &handlers), 2);
  EXPECT_EQ(names, (std::vector<std::string>{"INTEGER", "default value"}));
  ASSERT_EQ(values_->AttributeTypeChoices(object_, "v_date_list", &names, &handlers), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"DATE LIST", "NULL", "default value"}));
  EXPECT_EQ(values_->AttributeTypeChoices(object_, "no_such_attribute", &names, &handlers), 0);

  const std::vector<std::string> all = ValueHandlers::TypeDisplayNames(true, true);
  // Also 37 names, but a different list: ANY stands at index 35, where the choices above had NULL.
  ASSERT_EQ(all.size(), 37u);
  EXPECT_EQ(all[34], "BYTE ARRAY");
  EXPECT_EQ(all[35], "ANY");
  // ANY is a type name without a handler, so looking it up gives the same null as an unknown name.
  EXPECT_EQ(values_->HandlerForTypeName("ANY"), nullptr);
  EXPECT_EQ(values_->HandlerForTypeName("no type"), nullptr);
}

TEST_F(ValuesTest, MetaSchemaAttributesHaveTheirOwnTexts) {
  // Schema objects change in a transaction of their own.
  ASSERT_TRUE(state_->CloseTransaction(false));
  ASSERT_TRUE(state_->OpenTransaction());
  // A type's basic type by its name.
  KvOid class_oid = 0;
  KvOid attribute = 0;
  KvOid type = 0;
  // KvBasicType belongs to the type object and not to the attribute, so the lookup goes from the
  // class to the attribute and on to the attribute's type.
  ASSERT_EQ(KvGetClass(&class_oid, "Everything"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(Kv_GetClassAttribute(&attribute, class_oid, "v_string_list"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(Kv_GetAttributeType(&type, attribute), STS_KORVANE_SUCCESS);
  std::string text;
  const ValueHandler* handler = nullptr;
  ASSERT_EQ(values_->AttributeValueText(type, "KvBasicType", &text), STS_KORVANE_SUCCESS);
  EXPECT_EQ(text, "STRING LIST");
  KvOid type_attribute = 0;
  ASSERT_EQ(KvGetAttribute(&type_attribute, "KvBasicType"), STS_KORVANE_SUCCESS);
  // The attribute name in lower case must lead to the type-name handler as well.
  ASSERT_EQ(values_->ValueText(type, "kvbasictype", type_attribute, &text, &handler, true),
            STS_KORVANE_SUCCESS);
  EXPECT_TRUE(values_->IsTypeNameHandler(handler));

  // A new type takes a type name, stored as its code.
  KvOid fresh = 0;
  ASSERT_TRUE(describer_->CreateObject(&fresh, "KvType"));
  for (const auto& [typed, code] :
       std::vector<std::pair<std::string, int32_t>>{{"INTEGER LIST", KV_INTEGER_LIST}, {"ANY", KV_ANY}}) {
    ASSERT_TRUE(Store(fresh, "KvBasicType", &values_->type_name_handler(), typed));
    // Read straight from the database, past the handlers, to see the integer code behind the name.
    // size goes in as the capacity of the buffer.
    int32_t stored = 0;
    KvSize size = sizeof stored;
    ASSERT_EQ(KvGetValue(fresh, "KvBasicType", nullptr, &stored, nullptr, &size, nullptr),
              STS_KORVANE_SUCCESS);
    EXPECT_EQ(stored, code);
    EXPECT_EQ(Text(fresh, "KvBasicType"), typed);
  }

  // A relationship's cardinality: two integers.
  EXPECT_EQ(Text(relationship_, "KvCardinality"), "{0, -1}");
  // The suite shares this relationship, but the change is made in a transaction that is closed
  // below without a commit.
  ASSERT_TRUE(Store(relationship_, "KvCardinality", &values_->cardinality_handler(), "{1, 5}"));
  EXPECT_EQ(Text(relationship_, "KvCardinality"), "{1, 5}");
  EXPECT_EQ(ValueHandlers::HandlerDisplayName(&values_->cardinality_handler()), "INTEGER LIST");

  // An index's criteria orders; a new index takes them.
  EXPECT_EQ(Text(index_, "KvCriteriaOrder"), "{ASCEND}");
  KvOid fresh_index = 0;
  ASSERT_TRUE(describer_->CreateObject(&fresh_index, "KvIndex"));
  // The plain integer-list handler does not accept the word DESCEND, although the attribute holds
  // integers; the criteria-order handler in the next step does.
  EXPECT_FALSE(Store(fresh_index, "KvCriteriaOrder", values_->HandlerForType(KV_INTEGER_LIST), "{DESCEND}"));
  ASSERT_TRUE(Store(fresh_index, "KvCriteriaOrder", &values_->criteria_order_handler(), "{ASCEND, DESCEND}"))
      << KvError();
  EXPECT_EQ(Text(fresh_index, "KvCriteriaOrder"), "{ASCEND, DESCEND}");
  ASSERT_TRUE(state_->CloseTransaction(false));

  // The size list's -1.
  ASSERT_TRUE(state_->OpenTransaction());
  // The object from SetUp was created in the transaction closed at the start of this test, so a
  // new one takes its place.
  ASSERT_TRUE(describer_->CreateObject(&object_, "Everything"));
  ASSERT_TRUE(Store(object_, "v_integer_list", &values_->size_list_handler(), "{SIZEOF TYPE, 4}"));
  EXPECT_EQ(Text(object_, "v_integer_list"), "{-1, 4}");
  // The attribute's own handler prints the number, so the size-list handler is called directly to
  // show that -1 comes back as words.
  EXPECT_EQ(PrintWith(values_->size_list_handler(), object_, "v_integer_list"), "{SIZEOF TYPE, 4}");
}

TEST_F(ValuesTest, LongListsAreCutInTheFormOnly) {
  std::string typed = "{";
  // The numbers 0 to 299 have 790 digits, their 299 separators take 598 characters and the braces
  // 2, so the text is 1390 characters long, well past the form's cut.
  for (int i = 0; i < 300; ++i) typed += (i ? ", " : "") + std::to_string(i);
  typed += "}";
  ASSERT_TRUE(Store(object_, "v_integer_list", values_->HandlerForType(KV_INTEGER_LIST), typed));
  EXPECT_EQ(Text(object_, "v_integer_list"), typed);

  const std::unique_ptr<DisplayedObject> shown = describer_->LoadDisplayedObject(object_);
  ASSERT_NE(shown, nullptr);
  // Stays -1 when no row has the name, and the assertion after the loop then ends the test before
  // the row is used.
  int entry = -1;
  for (int i = 0; i < shown->entry_count(); ++i) {
    if (shown->entry_name(i) == "v_integer_list") entry = i;
  }
  ASSERT_GE(entry, 0);
  const std::string& cut = shown->entry_value_text(entry);
  // The cut text has 513 to 529 characters, the last five being the mark. What stands before the
  // mark must be the unchanged start of the typed text.
  ASSERT_GT(cut.size(), 512u);
  EXPECT_LT(cut.size(), 530u);
  EXPECT_EQ(cut.substr(cut.size() - 5), "../..");
  EXPECT_EQ(cut.compare(0, cut.size() - 5, typed, 0, cut.size() - 5), 0);
}

TEST_F(ValuesTest, MediaValuesShowTheirKindAndATextSetStoresNothing) {
  const ValueHandler* audio = values_->HandlerForType(KV_AUDIO);
  EXPECT_EQ(Text(object_, "v_audio"), "[UNSPECIFIED VALUE]");
  // Media values are not typed: a set succeeds and leaves the attribute as it was.
  EXPECT_TRUE(Store(object_, "v_audio", audio, "anything"));
  EXPECT_EQ(Text(object_, "v_audio"), "[UNSPECIFIED VALUE]");
  unsigned char sound[4] = {1, 2, 3, 4};
  // Stored through the database call, because a set through the audio handler stores nothing. The
  // four bytes are passed as one dimension of size 4.
  ASSERT_EQ(KvSetValue(object_, "v_audio", KV_AUDIO, sound, 1, KvSize{4}), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Text(object_, "v_audio"), "<Media Data: Audio>");
  EXPECT_TRUE(Store(object_, "v_audio", audio, "anything"));
  EXPECT_EQ(ui_.reports.size(), 0u);
  // The buffer is larger than the sound, so the size read back shows whether the value is still
  // four bytes long.
  unsigned char kept[8] = {};
  KvSize size = sizeof kept;
  ASSERT_EQ(KvGetValue(object_, "v_audio", nullptr, kept, nullptr, &size, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(std::vector<unsigned char>(kept, kept + size), std::vector<unsigned char>(sound, sound + 4));
  EXPECT_EQ(ValueHandlers::HandlerDisplayName(values_->HandlerForType(KV_VIDEO)), "VIDEO");
}

// Text is stored whole or not at all: a filling pass that fails leaves the old value.
TEST_F(ValuesTest, ASetWhoseFillingFailsStoresNothing) {
  ASSERT_TRUE(Store(object_, "v_numeric_list", values_->HandlerForType(KV_NUMERIC_LIST), "{1.5}"));
  const ValueHandler* handler = values_->HandlerForType(KV_NUMERIC_LIST);
  // The check accepts this list; the failure comes when its second number is to be stored. The
  // valid 7 in front shows that no part of the new list replaces the old value.
  std::string text = "{7, 123456789012345678901234.5}";
  ASSERT_TRUE(values_->CheckText(handler, &text));
  EXPECT_FALSE(values_->SetAttributeFromText(object_, "v_numeric_list", handler, text));
  // A failed store is reported once, while a refused check reports nothing.
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_FALSE(KV_STS_SUCCESS(ui_.reports[0].status));
  EXPECT_EQ(ui_.reports[0].prefix, "");
  EXPECT_EQ(Text(object_, "v_numeric_list"), "{1.500}");
}

TEST(CharacterTextTest, LettersAndDigitsPlainEverythingElseInOctal) {
  EXPECT_EQ(CharacterText('A'), "'A'");
  EXPECT_EQ(CharacterText('7'), "'7'");
  EXPECT_EQ(CharacterText(' '), "'\\040'");
  EXPECT_EQ(CharacterText(0xE9), "'\\351'");
  // The opening quote is skipped, then the backslash makes the next quote the character itself.
  // Text without quotes is read too: \101 is 65, the letter A.
  EXPECT_EQ(ParseCharacter("'\\''"), '\'');
  EXPECT_EQ(ParseCharacter("\\\\"), '\\');
  EXPECT_EQ(ParseCharacter("\\101"), 'A');
  // A backslash with nothing behind it gives 0.
  EXPECT_EQ(ParseCharacter("\\"), 0);
}

}  // namespace
}  // namespace kveditor::testing
