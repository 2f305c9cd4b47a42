// The schema model that the rule actions build from KVODL texts, and the semantic errors
// and warnings of the language.
#include <string>
#include <vector>

#include "schema_test_support.h"

namespace kvschema_test {
namespace {

// Parses KVODL texts and inspects the model they leave in the shared context: classes, properties,
// indexes, dictionaries and operations, each with named values attached. The static helpers read
// those values by name and accept a null element, so a failed lookup shows up as an empty list, a
// null pointer or -1 in a comparison. The elements belong to the context, so pointers taken from
// it must not be used after the next Reset(). The tests go from the sample library as a whole to
// single diagnostics, properties, names and literals.
class SchemaModelTest : public SchemaTest {
 protected:
  // The names of the elements of a successor value, in order.
  static std::vector<std::string> Names(const SchemaElement* element, const char* value_name) {
    std::vector<std::string> names;
    if (element == nullptr) return names;
    if (const SchemaRelationshipValue* value = element->RelationshipValue(value_name)) {
      for (const SchemaElement* member : value->elements) names.push_back(member->name);
    }
    return names;
  }
  // Gives null in three cases: no element, no value of that name, or a value without typed
  // content. The pointer is borrowed from the smart pointer inside the element, so callers must
  // not delete it.
  static const SdlTypedValue* Value(const SchemaElement* element, const char* value_name) {
    const SchemaAttributeValue* value = element != nullptr ? element->AttributeValue(value_name) : nullptr;
    return value != nullptr ? value->value.get() : nullptr;
  }
  // A missing value and an empty list look the same to the caller, which is enough here because
  // the lists expected by the tests are not empty.
  static std::vector<int32_t> Ints(const SchemaElement* element, const char* value_name) {
    const SdlTypedValue* value = Value(element, value_name);
    return value != nullptr ? value->Integers() : std::vector<int32_t>();
  }
  // Returns -1 when there is nothing to read, so a check for 0 proves that the flag is present and
  // off, not merely absent. Only the first integer of the data is read.
  static int32_t Flag(const SchemaElement* element, const char* value_name) {
    const SdlTypedValue* value = Value(element, value_name);
    return value != nullptr && value->data() != nullptr ? *static_cast<const int32_t*>(value->data()) : -1;
  }
};

TEST_F(SchemaModelTest, TheSampleLibrarySchemaBuildsItsModel) {
  // The parse is asserted, not just expected, because the checks below follow pointers into the
  // model.
  ASSERT_EQ(Parse(ReadFile(std::string(KVODL_EXAMPLES_DIR) + "/library.odl"), "library.odl"), 1) << Errors();
  EXPECT_EQ(ctx().error_count + ctx().warning_count, 0);
  std::vector<std::string> classes;
  for (const SchemaClass* cls : ctx().classes) classes.push_back(cls->name);
  EXPECT_EQ(classes, (std::vector<std::string>{"Party", "Organisation", "Person", "Document"}));
  EXPECT_EQ(ctx().indexes.Count(), 3u);
  EXPECT_EQ(ctx().dictionaries.Count(), 1u);
  EXPECT_EQ(ctx().methods.Count(), 2u);
  // The delimiters are kept as part of each include, so the angle-bracket and the quoted form stay
  // apart.
  EXPECT_EQ(ctx().includes, (std::vector<std::string>{"<string>", "\"library_types.h\""}));

  const SchemaClass* person = Class("Person");
  EXPECT_EQ(Names(person, "KvSuperclasses"), (std::vector<std::string>{"Party"}));
  EXPECT_EQ(Names(Class("Document"), "KvAttributes"), (std::vector<std::string>{"label", "title", "pages"}));
  // The shared attribute is one element with two users.
  const auto* label = static_cast<const SchemaProperty*>(Property("label", ""));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->users.Count(), 2u);
  EXPECT_EQ(Flag(label, "KvSharable"), 1);
  EXPECT_EQ(label->character_encoding, 5);
  EXPECT_STREQ(Value(label, "KvDefaultValue")->TextValue(), "untitled");

  const SchemaElement* budget = Property("budget", "Organisation");
  // The basic type is a list even for a plain attribute, here with one entry. Precision and scale
  // are kept on the element itself.
  EXPECT_EQ(Ints(budget, "KvBasicType"), (std::vector<int32_t>{KV_NUMERIC}));
  EXPECT_EQ(budget->precision, 12);
  EXPECT_EQ(budget->scale, 2);
  char printed[64];
  KvNumericPrint(printed, sizeof printed, static_cast<const KvNumeric*>(Value(budget, "KvDefaultValue")->data()));
  // The two decimals printed agree with the scale of 2.
  EXPECT_STREQ(printed, "1000.50");
  const SchemaElement* nicknames = Property("nicknames", "Person");
  const SdlTypedValue* nick = Value(nicknames, "KvDefaultValue");
  ASSERT_EQ(nick->type(), KV_STRING_LIST);
  // A NULL inside a list still counts as an element: the count is 2, the first pointer leads to
  // "Bob" and the second is null. Code that walks such a list must go by the count and not stop at
  // a null pointer.
  ASSERT_EQ(nick->ElementCount(), 2u);
  EXPECT_STREQ(static_cast<char* const*>(nick->data())[0], "Bob");
  EXPECT_EQ(static_cast<char* const*>(nick->data())[1], nullptr);
  EXPECT_EQ(nicknames->max_elements, 5);
  // A default for an array attribute has the array type, which is distinct from the list type of
  // the same element.
  EXPECT_EQ(Value(Property("rgb", "Person"), "KvDefaultValue")->type(), KV_INTEGER_ARRAY);
  // NULL is recorded as one of the basic types, in the place where it was written, and also
  // switches KvNullable on.
  EXPECT_EQ(Ints(Property("rank", "Person"), "KvBasicType"), (std::vector<int32_t>{KV_NULL, KV_INTEGER}));
  EXPECT_EQ(Flag(Property("rank", "Person"), "KvNullable"), 1);
  EXPECT_EQ(Flag(Property("email", "Party"), "KvNullable"), 1);
  EXPECT_EQ(Ints(Property("digest", "Person"), "KvBasicType"), (std::vector<int32_t>{KV_BYTES}));

  // Relationships: cardinalities, inverses (one declared before its inverse's class), the
  // named container and its parameters in reverse order.
  const auto* employer = static_cast<const SchemaRelationship*>(Property("employer", "Person"));
  // The pair is the minimum and the maximum: at most one employer, and possibly none.
  EXPECT_EQ(Ints(employer, "KvCardinality"), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(employer->collection, kSdlSingle);
  // The link is checked from both ends and by pointer, so both sides must lead to the very
  // elements held by the property list, not to copies.
  EXPECT_EQ(employer->Inverse(), Property("staff", "Organisation"));
  EXPECT_EQ(static_cast<const SchemaRelationship*>(Property("staff", "Organisation"))->Inverse(), employer);
  EXPECT_TRUE(employer->defined);
  const auto* borrowers = static_cast<const SchemaRelationship*>(Property("borrowers", "Document"));
  EXPECT_TRUE(borrowers->IsReadOnly());
  EXPECT_EQ(Flag(Property("borrowed", "Person"), "KvPreserveOrder"), 1);
  // The successor classes are expected in this order, since Names() keeps the order of the stored
  // list.
  EXPECT_EQ(Names(Property("owners", "Document"), "KvSuccessors"),
            (std::vector<std::string>{"Person", "Organisation"}));
  const auto* catalogue = static_cast<const SchemaRelationship*>(Property("catalogue", "Organisation"));
  EXPECT_EQ(catalogue->collection, kSdlNamedCollection);
  EXPECT_EQ(catalogue->collection_class, "KV_HASH_TABLE");
  EXPECT_EQ(catalogue->container_parameters, (std::vector<std::string>{"INTEGER", "STRING"}));

  // Indexes and the dictionary.
  const SchemaElement* by_age = ctx().indexes.FindByName("PersonByAge");
  EXPECT_EQ(Names(by_age, "KvCriteria"), (std::vector<std::string>{"age", "name"}));
  // The order list runs parallel to the criteria above: age has 1 and name has 0.
  EXPECT_EQ(Ints(by_age, "KvCriteriaOrder"), (std::vector<int32_t>{1, 0}));
  // Expecting 0 here also shows that the flag was stored, as a missing one would read as -1.
  EXPECT_EQ(Flag(by_age, "KvUniqueKey"), 0);
  EXPECT_EQ(Names(ctx().indexes.FindByName("ByLabel"), "KvClasses"),
            (std::vector<std::string>{"Organisation", "Document"}));
  const SchemaElement* dictionary = ctx().dictionaries.FindByName("PartyByName");
  // The link between dictionary and attribute is recorded on both: the dictionary names the
  // attribute, and the attribute names the dictionary.
  EXPECT_EQ(Names(dictionary, "KvEntryPointOf"), (std::vector<std::string>{"name"}));
  EXPECT_EQ(Flag(dictionary, "KvCaseSensitive"), 1);
  EXPECT_EQ(Names(Property("name", "Party"), "KvEntryPoint"), (std::vector<std::string>{"PartyByName"}));
  ASSERT_EQ(person->operations.Count(), 1u);
  const SchemaOperation* loans = person->operations.At(0);
  EXPECT_EQ(loans->name, "countLoans");
  // The counts are asserted before At(0) is used, so a missing operation or argument ends the test
  // instead of being followed.
  ASSERT_EQ(loans->arguments.Count(), 1u);
  EXPECT_EQ(loans->arguments.At(0)->type->kind, kSdlDate);
}

TEST_F(SchemaModelTest, SemanticErrorsAndWarnings) {
  struct Case {
    const char* text;
    const char* diagnostic;  // expected in the error file
  };
  // Each text is small enough to show one rule. In the first, B is persistent but defined after A,
  // and is still undefined when A names it, so a superclass has to come first. Five criteria go
  // over the limit of four. In the inverse case, s already belongs to r of class A when B asks for
  // t as its inverse as well. The cardinality [0, 5] on a plain relationship is refused like an
  // explicit Array.
  const Case cases[] = {
      {"interface A : B : persistent {};\ninterface B : persistent {};\n",
       "Persistent class \"A\" inherits from class \"B\" which is transient or undefined"},
      {"interface A : Zed : persistent {};\n", "class 'Zed' is not defined"},
      {"interface A : persistent { attribute Long x; };\ninterface B : A : persistent { attribute Long x; };\n",
       "Attribute x in class B is redefining the attribute inherited from class A"},
      {"interface A : persistent { attribute Long x; relationship A x; };\n",
       "both relationsship and attribute with name \"x\" are defined in class \"A\""},
      {"interface A : persistent {};\ninterface B : A, A : persistent {};\n",
       "class A is specified twice in value of KvSuperclasses in class B"},
      {"interface A : persistent {};\ninterface A : persistent {};\n", "class \"A\" is defined twice"},
      {"interface A : persistent { attribute Long a, b; };\n", "parse error near ,"},
      {"interface A : persistent { attribute Long a; attribute Long b; attribute Long c; attribute Long d;\n"
       "  attribute Long e; kv_index I criteria {a KV_ASCEND}, {b KV_ASCEND}, {c KV_ASCEND}, {d KV_ASCEND},"
       " {e KV_ASCEND}; };\n",
       "More than 4 criteria defined for index I"},
      {"interface A : persistent { attribute Long a kv_instance_of KvX kv_instance_of KvY; };\n",
       "'kv_instance_of' specified twice for attribute a"},
      {"interface A : persistent { relationship B r inverse B::s; };\n"
       "interface C : persistent { relationship A s inverse A::r; };\n"
       "interface B : persistent { relationship A s inverse A::t; };\n",
       "the inverse of relationship s, t, can only have one inverse"},
      {"interface A : persistent { relationship Array<A> r; };\n",
       "Array is not supported by relationships of persistent classes (while defining relationship on line 1)"},
      {"interface A : persistent { relationship A r [0, 5]; };\n",
       "Array is not supported by relationships of persistent classes"},
      {"interface A : persistent { relationship Set<Q> r; };\n",
       "Class \"Q\", which is transient or undefined, is successor of the relationship \"r\""},
      {"interface A : persistent { kv_entry_point_dictionary D entry_point_of nope; };\n",
       "the attribute nope is not defined"},
      {"kv_index I kv_classes {Nope} criteria {x KV_ASCEND};\n", "class Nope not defined while defining index I"},
      {"interface A : persistent { Long f() raises (E); };\n", "raise clause specified while defining operation f of class A"},
      {"interface A : persistent { typedef Long T; };\n", "Type defined inside body of persistent class A"},
      {"interface A : persistent { relationship Set<A> r {order_by x}; };\n",
       "Order by clause specified in definition of persistent relationship r"},
      {"interface A : persistent { attribute Long x = 1; attribute Long y kv_property KvDefaultValue = 2 "
       "kv_property KvDefaultValue = 3; };\n",
       "Attribute KvDefaultValue in attribute y is specified twice"},
      {"interface T { attribute Long x; };\ninterface P : T : persistent {};\n",
       "Persistent class \"P\" inherits from class \"T\" which is transient or undefined"},
  };
  for (const Case& c : cases) {
    ctx().Reset();
    // Diagnostics are appended to the file, so without this removal a message from an earlier case
    // could satisfy the search for a later one.
    std::filesystem::remove(Path("errors"));
    // The outcome is left unused on purpose: the case is decided by the diagnostic alone.
    Parse(c.text);
    EXPECT_NE(Errors().find(c.diagnostic), std::string::npos) << c.text << "\n--\n" << Errors();
  }
}

TEST_F(SchemaModelTest, ClassesAttributesAndRelationshipsAsTheFileDescribesThem) {
  // Class names are compared without regard to case, so ITEM collides with Item and the parse
  // fails.
  ASSERT_EQ(Parse("interface Item : persistent {\n"
                  "  attribute {Integer, NULL, Integer} n;\n"
                  "  attribute List<String, 10> tags;\n"
                  "  attribute Short s = Short(7);\n"
                  "  relationship List<Item> next [0, 5];\n"
                  "  relationship Set<Item> parent [1];\n"
                  "  relationship Item plain;\n"
                  "};\n"
                  "interface ITEM : persistent {};\n"),
            0);  // ITEM is Item: defined twice
  // The second definition adds no class: the first one remains, and the list still has one entry.
  EXPECT_EQ(ctx().classes.Count(), 1u);
  ctx().Reset();
  ASSERT_EQ(Parse("interface Item : persistent {\n"
                  "  attribute {Integer, NULL, Integer} n;\n"
                  "  attribute List<String, 10> tags;\n"
                  "  relationship List<Item> next [0, 5];\n"
                  "  relationship Set<Item> parent [1];\n"
                  "  relationship Item plain;\n"
                  "};\n"),
            1)
      << Errors();
  // The text names Integer, NULL and Integer again. The repeated type is dropped and the order of
  // first appearance is kept, which leaves two entries.
  EXPECT_EQ(Ints(Property("n", "Item"), "KvBasicType"), (std::vector<int32_t>{KV_INTEGER, KV_NULL}));
  EXPECT_EQ(Flag(Property("n", "Item"), "KvNullable"), 1);
  const SchemaElement* tags = Property("tags", "Item");
  EXPECT_EQ(Ints(tags, "KvBasicType"), (std::vector<int32_t>{KV_STRING_LIST}));
  // In List<String, 10> the single number limits the elements, not the length of a string. The
  // size is marked as given too, with the value 0.
  EXPECT_EQ(tags->max_elements_given, 1);
  EXPECT_EQ(tags->max_elements, 10);
  EXPECT_EQ(tags->max_size_given, 1);
  EXPECT_EQ(tags->max_size, 0);
  // The bounds in brackets are taken over as minimum and maximum. They are accepted here, where
  // the type is List, while the same bounds on a plain relationship are an error.
  EXPECT_EQ(Ints(Property("next", "Item"), "KvCardinality"), (std::vector<int32_t>{0, 5}));
  EXPECT_EQ(Flag(Property("next", "Item"), "KvPreserveOrder"), 1);
  const auto* parent = static_cast<const SchemaRelationship*>(Property("parent", "Item"));
  // An upper bound of one turns the Set into a single successor, and [1] is short for a minimum
  // and a maximum of 1.
  EXPECT_EQ(parent->collection, kSdlSingle);
  EXPECT_EQ(Flag(parent, "KvPreserveOrder"), 1);
  EXPECT_EQ(Ints(parent, "KvCardinality"), (std::vector<int32_t>{1, 1}));
  // Without bounds a plain relationship is mandatory and single, hence 1 and 1.
  EXPECT_EQ(Ints(Property("plain", "Item"), "KvCardinality"), (std::vector<int32_t>{1, 1}));
}

TEST_F(SchemaModelTest, NameLengthsCaseAndReset) {
  // One character over the limit; the name of 256 characters in the next statement is the longest
  // that is accepted.
  const std::string long_name(257, 'a');
  ASSERT_EQ(Parse("interface " + std::string(256, 'a') + " : persistent {};\n"), 1) << Errors();
  ctx().Reset();
  EXPECT_EQ(Parse("interface " + long_name + " : persistent {};\n"), 0);
  EXPECT_NE(Errors().find("name of attribute \"" + long_name + "\" too long (257 chars, 256 allowed)"),
            std::string::npos);
  ctx().Reset();
  // A predefined name needs no definition; Kv names are the meta-schema's.
  EXPECT_EQ(Parse("KV_CLASS_SEPARATOR = \"_\";\ninterface A : KvThing : persistent {};\n"), 1) << Errors();
  ctx().Reset();
  // After Reset() the lists are empty and the error count is zero, which is what lets one test
  // parse several unrelated texts.
  EXPECT_TRUE(ctx().classes.Empty());
  EXPECT_TRUE(ctx().properties.Empty());
  EXPECT_EQ(ctx().class_separator, "_");
  EXPECT_EQ(ctx().error_count, 0);
}

TEST_F(SchemaModelTest, LiteralValuesBecomeTypedValues) {
  // The outcome is 0 because of the time literal of k alone. The rest of the model is still built,
  // and the checks below read it after the failed parse.
  ASSERT_EQ(Parse("interface V : persistent {\n"
                  "  attribute Any a kv_property KvDefaultValue = NULL;\n"
                  "  attribute String b = String(NULL);\n"
                  "  attribute List<String> c = {\"x\", NULL};\n"
                  "  attribute List<Integer> d = {1, 2, 3};\n"
                  "  attribute Array<Integer> e = Array<Integer> {1, 2, 3};\n"
                  "  attribute List<Long> f = List<Long> {};\n"
                  "  attribute Octet g = Octet(300);\n"
                  "  attribute Text h = Text(\"t\");\n"
                  "  attribute Char i = Char('\\x41');\n"
                  "  attribute List<Boolean> j = List<Boolean> {TRUE, KV_FALSE, FALSE};\n"
                  "  attribute Timestamp k = Timestamp(\"not a time\");\n"
                  "  attribute List<Numeric> l = List<Numeric> {1.25N, Numeric(10)};\n"
                  "  attribute Image m = Image();\n"
                  "};\n"),
            0);
  EXPECT_NE(Errors().find("Error: Invalid time format"), std::string::npos) << Errors();
  // Looks the default up by attribute name on each call. The result may be null, as it is for k.
  auto value = [&](const char* name) { return Value(Property(name, "V"), "KvDefaultValue"); };
  EXPECT_EQ(value("a")->type(), KV_NULL);
  EXPECT_EQ(value("b")->type(), KV_STRING);
  // String(NULL) keeps its type and has no data, whereas the bare NULL of attribute a has the type
  // KV_NULL.
  EXPECT_EQ(value("b")->data(), nullptr);
  EXPECT_EQ(value("c")->ElementCount(), 2u);
  EXPECT_EQ(static_cast<char* const*>(value("c")->data())[1], nullptr);
  // A bare brace list takes its type from its elements: integers give an integer list, although no
  // type is written in front.
  EXPECT_EQ(value("d")->type(), KV_INTEGER_LIST);
  EXPECT_EQ(value("d")->Integers(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(value("e")->type(), KV_INTEGER_ARRAY);
  EXPECT_EQ(value("e")->rank(), 1u);
  // An array also carries its shape: one dimension of length 3.
  EXPECT_EQ(value("e")->dims()[0], 3u);
  EXPECT_EQ(value("f")->type(), KV_LONG_LIST);
  // An empty list keeps its element type but has null data, so readers must check the pointer
  // before they use it.
  EXPECT_EQ(value("f")->data(), nullptr);
  // An octet keeps the low eight bits: 300 - 256 = 44.
  EXPECT_EQ(*static_cast<const uint8_t*>(value("g")->data()), 44);
  EXPECT_EQ(value("h")->type(), KV_TEXT);
  // The escape is hexadecimal: 0x41 is 65, the letter A.
  EXPECT_EQ(*static_cast<const char*>(value("i")->data()), 'A');
  // Booleans are stored as 32-bit integers, three in a row here. KV_FALSE and FALSE both give 0.
  EXPECT_EQ(std::vector<int32_t>(static_cast<const int32_t*>(value("j")->data()),
                                 static_cast<const int32_t*>(value("j")->data()) + 3),
            (std::vector<int32_t>{1, 0, 0}));
  // A literal that cannot be converted leaves no value at all. This differs from b, f and m, which
  // have a typed value with null data.
  EXPECT_EQ(value("k"), nullptr);
  // The suffix form 1.25N and the constructor form Numeric(10) can stand in one list.
  EXPECT_EQ(value("l")->type(), KV_NUMERIC_LIST);
  EXPECT_EQ(value("m")->type(), KV_IMAGE);
  EXPECT_EQ(value("m")->data(), nullptr);
}

}  // namespace
}  // namespace kvschema_test
