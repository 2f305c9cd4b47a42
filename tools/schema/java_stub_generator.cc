// The Java stub generator: new class files, the generated section, and the update of an
// existing file through its backup and the merge.
#include "java_stub_generator.h"

#include <cstdlib>
#include <cstring>

#include "java_patcher.h"
#include "kvbase/filetools.h"
#include "sdl_context.h"
#include "stub_docs.h"

namespace {

constexpr StubDocLanguage kJava = StubDocLanguage::kJava;
// The merge finds the section in an existing file by this text and kEndMarker, so changing either
// would make java_merge_class_file reject files that carry the former text.
constexpr const char kBeginMarker[] = "// BEGIN kv_odl generated code";
constexpr const char kEndMarker[] = "// END of kv_odl generated code";
// Names the END marker in its middle. That does not end a section in the merge, because
// IsMarkerLine compares from the first character that is not a blank or tab.
constexpr const char kDoNotModify[] = "// DO NOT MODIFY UNTIL THE 'END of kv_odl generated code' MARK BELOW";
constexpr const char kReflectPackage[] = "com.korvane.reflect.";
// Line pieces of the merge, terminator included.
constexpr int kLineBuffer = 512;

// ---- Type tables ------------------------------------------------------------------------------------

struct JavaTypeForms {
  // Completes the names of the accessors the generated code calls: stem Integers gives
  // getIntegers, setIntegers, getIntegersElements and setIntegersElements.
  const char* stem;
  const char* type;
  // Whether the attribute also gets a size method and the two element methods, which read or write
  // part of the value at an offset.
  bool elements;
};

// Indexed by SdlTypeSpec::kind, so the place of a row in kJavaTypes is its meaning, and a row
// inserted or moved shifts the types of the kinds after it. Index 2 serves kind 2, with int for a
// single value and int[] for a collection.
struct JavaTypeRow {
  JavaTypeForms scalar, collection;
};

// clang-format off
constexpr JavaTypeRow kJavaTypes[] = {
    {{"Float", "float", false}, {"Floats", "float[]", true}},
    {{"Double", "double", false}, {"Doubles", "double[]", true}},
    {{"Integer", "int", false}, {"Integers", "int[]", true}},
    {{"Short", "short", false}, {"Shorts", "short[]", true}},
    {{"Char", "char", false}, {"Chars", "char[]", false}},
    {{"String", "String", false}, {"Strings", "String[]", false}},
    {{"Boolean", "boolean", false}, {"Booleans", "boolean[]", false}},
    {{"Byte", "byte", false}, {"Bytes", "byte[]", true}},
    {{"Value", "void", false}, {"Value", "Object", false}},
    {{"Timestamp", "java.util.GregorianCalendar", false}, {"Timestamps", "java.util.GregorianCalendar[]", false}},
    {{"Timestamp", "java.util.GregorianCalendar", false}, {"Timestamps", "java.util.GregorianCalendar[]", false}},
    {{"Date", "java.util.GregorianCalendar", false}, {"Dates", "java.util.GregorianCalendar[]", false}},
    {{"Interval", "long", false}, {"Intervals", "long[]", false}},
    {{"Numeric", "java.math.BigDecimal", false}, {"Numerics", "java.math.BigDecimal[]", false}},
    {{"Long", "long", false}, {"Longs", "long[]", false}},
    {{"Text", "String", false}, {"Texts", "String[]", false}},
    {{"Audio", "byte[]", true}, {"Audios", "byte[]", false}},
    {{"Image", "byte[]", true}, {"Images", "byte[]", false}},
    {{"Video", "byte[]", true}, {"Videos", "byte[]", false}},
    {{"Value", "Object", false}, {"Object", "Object", false}},
};
// Kind 20, any other kind, and an attribute without a type record.
constexpr JavaTypeForms kJavaOtherType = {"Value", "Object", false};

// Index criteria: the parameter type and how a parameter becomes a key value.
enum class JavaKey { kPlain, kWrapper, kCalendar };
// type is the Java type of the parameter in the method head, and key says how that parameter
// becomes a key value. wrapper names the class to construct and is null unless key is kWrapper.
struct JavaCriterionRow {
  const char* type;
  JavaKey key;
  const char* wrapper;
};
// Indexed by kind like kJavaTypes, but shorter: its 15 rows cover kinds 0 to 14, and kinds from 15
// on take kJavaOtherCriterion.
constexpr JavaCriterionRow kJavaCriteria[] = {
    {"float", JavaKey::kWrapper, "Float"},     {"double", JavaKey::kWrapper, "Double"},
    {"int", JavaKey::kWrapper, "Integer"},     {"short", JavaKey::kWrapper, "Short"},
    {"char", JavaKey::kWrapper, "Character"},  {"String", JavaKey::kPlain, nullptr},
    {"boolean", JavaKey::kWrapper, "Boolean"}, {"byte", JavaKey::kWrapper, "Byte"},
    {"Object", JavaKey::kPlain, nullptr},      {"java.util.GregorianCalendar", JavaKey::kCalendar, nullptr},
    {"java.util.GregorianCalendar", JavaKey::kCalendar, nullptr},
    {"java.util.GregorianCalendar", JavaKey::kCalendar, nullptr},
    {"long", JavaKey::kWrapper, "Long"},       {"Object", JavaKey::kPlain, nullptr},
    {"long", JavaKey::kWrapper, "Long"},
};
constexpr JavaCriterionRow kJavaOtherCriterion = {"Object", JavaKey::kPlain, nullptr};
// clang-format on

const JavaTypeForms& JavaType(const SdlTypeSpec* type) {
  // The kind is used as an index, so both ends are checked first. The table has 20 rows: kind 19
  // is the last one found, while kind 20, a negative kind and a null type get Value and Object.
  if (type == nullptr || type->kind < 0 || type->kind >= static_cast<int32_t>(std::size(kJavaTypes))) {
    return kJavaOtherType;
  }
  const JavaTypeRow& row = kJavaTypes[type->kind];
  // Arrays, lists and other collections are not told apart here: a list of kind 0 gives float[]
  // just as an array does.
  return type->collection == kSdlSingle ? row.scalar : row.collection;
}

// The collection plays no part in a criterion: a type of kind 2 gives int and its wrapper whether
// it is single or not.
const JavaCriterionRow& JavaCriterion(const SdlTypeSpec* type) {
  if (type == nullptr || type->kind < 0 || type->kind >= static_cast<int32_t>(std::size(kJavaCriteria))) {
    return kJavaOtherCriterion;
  }
  return kJavaCriteria[type->kind];
}

// Passed together with JavaCriterionValue to gen_criteria_texts. Both read the same row, so the
// declared parameter type and the conversion of the parameter agree.
std::string JavaCriterionType(const SdlTypeSpec* type) { return JavaCriterion(type).type; }

std::string JavaCriterionValue(const SdlTypeSpec* type, const std::string& parameter) {
  const JavaCriterionRow& row = JavaCriterion(type);
  // For a parameter named from, kind 2 gives new Integer(from), kind 11 gives
  // calendarToShortList(from), and kind 5 gives from itself.
  switch (row.key) {
    case JavaKey::kWrapper:
      return gen_format("new %s(%s)", row.wrapper, parameter.c_str());
    case JavaKey::kCalendar:
      return "calendarToShortList(" + parameter + ")";
    case JavaKey::kPlain:
      break;
  }
  return parameter;
}

// ---- Names of a class ----------------------------------------------------------------------------

// B: what the class extends.
std::string SuperclassOf(const SchemaClass& cls) {
  const std::vector<SchemaClass*> supers = cls.Superclasses();
  if (supers.empty()) return "com.korvane.reflect.KvObject";
  // Java allows one superclass, so the first is taken and GenerateClass warns when there are more.
  // A name beginning with Kv is qualified: KvObject becomes com.korvane.reflect.KvObject, while
  // Person stays as it is.
  const std::string& name = supers[0]->name;
  return name.compare(0, 2, "Kv") == 0 ? kReflectPackage + name : name;
}

// G: the class getter.
std::string ClassGetterOf(const SchemaClass& cls) {
  // The name serves both to declare the getter and to call it from other generated members, so it
  // must come out the same each time. A meta class PersonClass gives getPersonClass; an empty one
  // or KvClass gives getClass.
  if (cls.meta_class_name.empty() || cls.meta_class_name == "KvClass") return "getClass";
  return "get" + cls.meta_class_name;
}

// ---- Generated section -------------------------------------------------------------------------------

// A method: its comment, head, body lines and closing text.
void Method(StubFile& out, const StubDoc& doc, const std::string& head, std::initializer_list<std::string> body,
            const char* closing = "    }\n\n") {
  // The head and the body lines go out as given, so each must bring its own indentation and line
  // end. The default closing adds an empty line after the method.
  gen_write_doc(out, doc);
  out.Put(head);
  for (const std::string& line : body) out.Put(line);
  out.Put(closing);
}

void Banner(StubFile& out, const char* title) {
  out.Put("/*\n");
  out.Printf(" * %s\n", title);
  out.Put(" */\n\n");
}

void WriteClassMembers(StubFile& out, const SchemaClass& cls, const std::string& getter) {
  const char* c = cls.name.c_str();
  const char* g = getter.c_str();
  const std::string meta = gen_meta_class(cls, "com.korvane.reflect.KvClass");
  Banner(out, "Class variables and methods");
  out.Printf("    /** Class <code>%s</code> cache ID */\n", c);
  // This field has to come before the attribute and relationship members, whose loaders take CID
  // as an argument: Java runs static initializers in the order of the text and rejects such a
  // forward reference.
  out.Printf(
      "    private static int CID = com.korvane.KvDatabase.allocCID(new com.korvane.reflect.KvClass.Loader(\"%s\"));\n\n",
      c);
  Method(out, stub_doc::ClassGetter(cls.name),
         gen_format("    public static %s %s(com.korvane.KvDatabase db) {\n", meta.c_str(), g),
         {gen_format("        return (%s)db.getCachedObject(CID);\n", meta.c_str())});
  // The two constructors differ in what they hand up: this one the database and kvOid, the next a
  // class object. The sample constructor in WriteClassFile takes the database alone, so the three
  // signatures do not collide.
  Method(out, stub_doc::FactoryConstructor(kJava),
         gen_format("    public %s(com.korvane.KvDatabase db, int kvOid)  {\n", c), {"        super(db, kvOid);\n"});
  Method(out, stub_doc::CascadedConstructor(),
         gen_format("    protected %s(com.korvane.reflect.KvClass clazz)  {\n", c), {"        super(clazz);\n"});
  Method(out, stub_doc::InstanceIterator(),
         "    public static com.korvane.KvObjectIterator instanceIterator(com.korvane.KvDatabase db) {\n",
         {gen_format("        return %s(db).instanceIterator();\n", g)});
  Method(out, stub_doc::InstanceNumber(), "    public static long getInstanceNumber(com.korvane.KvDatabase db) {\n",
         {gen_format("        return %s(db).getInstanceNumber();\n", g)});
}

void WriteDictionaryMembers(StubFile& out, const SchemaClass& cls, const SchemaAttribute& attribute,
                            const std::string& getter) {
  const char* c = cls.name.c_str();
  const char* g = getter.c_str();
  // An attribute without KvEntryPoint successors writes nothing here. One with several gets a full
  // group of members for each, kept apart by the name of the dictionary and not of the attribute.
  for (const SchemaElement* dictionary : gen_successors(attribute, "KvEntryPoint")) {
    const char* e = dictionary->name.c_str();
    const GenMemberNames names = gen_member_names(*dictionary, "com.korvane.reflect.KvEntryPointDictionary");
    // lower begins the names of the field and the iterators, and upper follows get or lookup. With
    // lower name and upper Name the group holds nameDictionaryCID, getNameDictionary, lookupName
    // and nameIterator.
    const std::string &lower = names.lower, &upper = names.upper, &meta = names.meta;
    const char* l = lower.c_str();
    const char* u = upper.c_str();
    out.Printf("/* EntryPoint '%s' of attribute '%s' */\n\n", e, attribute.name.c_str());
    out.Printf("    /** EntryPointDictionary <code>%s</code> cache ID */\n", e);
    out.Printf(
        "    private static int %sDictionaryCID = com.korvane.KvDatabase.allocCID(new "
        "com.korvane.reflect.KvEntryPointDictionary.Loader(\"%s\"));\n\n",
        l, e);
    Method(out, stub_doc::DictionaryGetter(dictionary->name),
           gen_format("    public static %s get%sDictionary(com.korvane.KvDatabase db) {\n", meta.c_str(), u),
           {gen_format("        return (%s)db.getCachedObject(%sDictionaryCID);\n", meta.c_str(), l)});
    Method(out, stub_doc::DictionaryLookup(cls.name, dictionary->name, kJava),
           gen_format("    public static %s lookup%s(com.korvane.KvDatabase db, String value) {\n", c, u),
           {gen_format("        return (%s)get%sDictionary(db).lookup(value, %s(db));\n", c, u, g)});
    // Two overloads share this name. The first supplies the class itself where the second takes
    // filterClass from its caller, along with the number of objects per buffer.
    Method(out, stub_doc::DictionaryIterator(cls.name, dictionary->name, false, kJava),
           gen_format("    public static com.korvane.KvObjectIterator %sIterator(com.korvane.KvDatabase db, String value) "
                      "{\n",
                      l),
           {gen_format("        return get%sDictionary(db).iterator(value, %s(db));\n", u, g)});
    Method(out, stub_doc::DictionaryIterator(cls.name, dictionary->name, true, kJava),
           gen_format("    public static com.korvane.KvObjectIterator %sIterator(com.korvane.KvDatabase db, String value, "
                      "com.korvane.reflect.KvClass filterClass, int numObjPerBuffer) {\n",
                      l),
           {gen_format("        return get%sDictionary(db).iterator(value, filterClass, numObjPerBuffer);\n", u)});
  }
}

bool WriteAttributeMembers(StubFile& out, const SchemaClass& cls, const std::string& getter) {
  const std::vector<SchemaAttribute*> attributes = gen_class_attributes(cls);
  // Without attributes there is neither banner nor member, and that counts as success.
  if (attributes.empty()) return true;
  Banner(out, "Attribute access methods");
  for (const SchemaAttribute* attribute : attributes) {
    const char* n = attribute->name.c_str();
    // Checked before anything of this attribute is written, because the name goes into generated
    // Java code. Members of earlier attributes may already be in the file, so false means that the
    // output is unfinished and must be given up.
    if (!gen_check_identifier(attribute->name)) return false;
    const GenMemberNames names = gen_member_names(*attribute, "com.korvane.reflect.KvAttribute");
    const std::string &lower = names.lower, &upper = names.upper, &meta = names.meta;
    const char* l = lower.c_str();
    const char* u = upper.c_str();
    // One row decides both halves of a method. For a single value of kind 2 and upper Age the
    // getter is public final int getAge(), and its body calls
    // getInteger(getAgeAttribute(getKvDatabase())).
    const JavaTypeForms& type = JavaType(gen_attribute_type(*attribute));

    out.Printf("/* Attribute '%s' */\n\n", n);
    out.Printf("    /** Attribute <code>%s</code> cache ID */\n", n);
    out.Printf(
        "    private static int %sCID = com.korvane.KvDatabase.allocCID(new "
        "com.korvane.reflect.KvAttribute.Loader(\"%s\",CID));\n\n",
        l, n);
    Method(out, stub_doc::AttributeGetter(attribute->name),
           gen_format("    public static %s get%sAttribute(com.korvane.KvDatabase db) {\n", meta.c_str(), u),
           {gen_format("        return (%s)db.getCachedObject(%sCID);\n", meta.c_str(), l)});
    out.Put("\n");
    Method(out, stub_doc::AttributeGet(n, upper), gen_format("    public final %s get%s() {\n", type.type, u),
           {gen_format("        return get%s(get%sAttribute(getKvDatabase()));\n", type.stem, u)});
    Method(out, stub_doc::AttributeSet(n, upper), gen_format("    public final void set%s(%s val) {\n", u, type.type),
           {gen_format("        set%s(get%sAttribute(getKvDatabase()), val);\n", type.stem, u)});
    Method(out, stub_doc::AttributeRemove(n, upper), gen_format("    public final void remove%s() {\n", u),
           {gen_format("        removeValue(get%sAttribute(getKvDatabase()));\n", u)});
    // True for collections of float, double, int, short and byte, and for single audio, image and
    // video values. An array of kind 2 has the element methods, an array of kind 5 does not, and
    // kind 16 has them only as a single value.
    if (type.elements) {
      Method(out, stub_doc::AttributeSize(n, upper), gen_format("    public final long get%sSize() {\n", u),
             {gen_format("        return getListSize(get%sAttribute(getKvDatabase()));\n", u)});
      // The generated method takes offset before len but hands them on as len, then offset. The
      // set method below does the same, so a change of order has to be made with the called
      // methods in view.
      Method(out, stub_doc::AttributeGetElements(n, upper),
             gen_format("    public final int get%sElements(%s value, long offset, int len) {\n", u, type.type),
             {gen_format("        return get%sElements(get%sAttribute(getKvDatabase()), value, len, offset);\n",
                         type.stem, u)});
      Method(out, stub_doc::AttributeSetElements(n, upper),
             gen_format("    public final void set%sElements(%s value, long offset, int len, boolean discardAfter) {\n",
                        u, type.type),
             {gen_format("        set%sElements(get%sAttribute(getKvDatabase()), value, len, offset, discardAfter);\n",
                         type.stem, u)});
    }
    // Outside the elements test, so the entry points of an attribute are written whatever its
    // type.
    WriteDictionaryMembers(out, cls, *attribute, getter);
  }
  return true;
}

bool WriteRelationshipMembers(StubFile& out, const SchemaClass& cls) {
  const std::vector<SchemaRelationship*> relationships = gen_class_relationships(cls);
  if (relationships.empty()) return true;
  Banner(out, "Relationship access methods");
  for (const SchemaRelationship* relationship : relationships) {
    const char* n = relationship->name.c_str();
    if (!gen_check_identifier(relationship->name)) return false;
    const GenMemberNames names = gen_member_names(*relationship, "com.korvane.reflect.KvRelationship");
    const std::string &lower = names.lower, &upper = names.upper, &meta = names.meta;
    const char* l = lower.c_str();
    const char* u = upper.c_str();
    const std::string successor = gen_successor_name(*relationship, "com.korvane.reflect.KvObject");
    // Used in method heads, in casts and in p.class, so it has to be a plain class name; the array
    // forms add the brackets themselves.
    const char* p = successor.c_str();
    const bool read_only = relationship->IsReadOnly();

    out.Printf("/* Relationship '%s' */\n\n", n);
    out.Printf("    /** Relationship <code>%s</code> cache ID */\n", n);
    out.Printf(
        "    private static int %sCID = com.korvane.KvDatabase.allocCID(new "
        "com.korvane.reflect.KvRelationship.Loader(\"%s\",CID));\n\n",
        l, n);
    Method(out, stub_doc::RelationshipGetter(n),
           gen_format("    public static %s get%sRelationship(com.korvane.KvDatabase db) {\n", meta.c_str(), u),
           {gen_format("        return (%s)db.getCachedObject(%sCID);\n", meta.c_str(), l)});
    // Only a maximum of exactly 1 gives the single form, where get returns one object. Any other
    // value gives the array form, where get returns an array and a size method and an iterator
    // join it.
    if (gen_max_cardinality(*relationship) == 1) {
      Method(out, stub_doc::SuccessorGet(n, upper, read_only), gen_format("    public final %s get%s() {\n", p, u),
             {gen_format("        return (%s)getSuccessor(get%sRelationship(getKvDatabase()));\n", p, u)});
      // A read-only relationship keeps its getters but gets no setter, and the clear method
      // further down is left out too.
      if (!read_only) {
        Method(out, stub_doc::SuccessorSet(n, upper), gen_format("    public final void set%s(%s succ) {\n", u, p),
               {gen_format("        setSuccessor(get%sRelationship(getKvDatabase()), succ);\n", u)});
      }
    } else {
      // The element class goes along as an argument because Java's cast to the array type succeeds
      // only when the run-time element type of the array fits. A plain Object array would fail
      // with a ClassCastException.
      Method(out, stub_doc::SuccessorsGet(n, upper, lower, read_only),
             gen_format("    public final %s[] get%s() {\n", p, u),
             {gen_format("        return (%s[])getSuccessors(get%sRelationship(getKvDatabase()), %s.class);\n", p, u,
                         p)});
      Method(out, stub_doc::SuccessorsSize(n), gen_format("    public final int get%sSize() {\n", u),
             {gen_format("        return getSuccessorSize(get%sRelationship(getKvDatabase()));\n", u)});
      Method(out, stub_doc::SuccessorsIterator(n),
             gen_format("    public final com.korvane.KvObjectIterator %sIterator() {\n", l),
             {gen_format("        return successorIterator(get%sRelationship(getKvDatabase()));\n", u)});
      // append and remove are each written for an array and for one object. Java tells the
      // overloads apart by the parameter type, so their names can be the same.
      if (!read_only) {
        Method(out, stub_doc::SuccessorsSet(n), gen_format("    public final void set%s(%s[] succs) {\n", u, p),
               {gen_format("        setSuccessors(get%sRelationship(getKvDatabase()), succs);\n", u)});
        Method(out, stub_doc::SuccessorPrepend(n), gen_format("    public final void prepend%s(%s succ) {\n", u, p),
               {gen_format("        prependSuccessor(get%sRelationship(getKvDatabase()), succ);\n", u)});
        // Closed without the usual empty line, so the array form of append follows directly.
        Method(out, stub_doc::SuccessorAppend(n), gen_format("    public final void append%s(%s succ) {\n", u, p),
               {gen_format("        appendSuccessor(get%sRelationship(getKvDatabase()), succ);\n", u)}, "    }\n");
        Method(out, stub_doc::SuccessorsAppend(n), gen_format("    public final void append%s(%s[] succs) {\n", u, p),
               {gen_format("        addSuccessors(get%sRelationship(getKvDatabase()), succs);\n", u)});
        Method(out, stub_doc::SuccessorsRemove(n), gen_format("    public void remove%s(%s[] succs) {\n", u, p),
               {gen_format("        removeSuccessors(get%sRelationship(getKvDatabase()), succs);\n", u)});
        Method(out, stub_doc::SuccessorRemove(n), gen_format("    public void remove%s(%s succ) {\n", u, p),
               {gen_format("        removeSuccessor(get%sRelationship(getKvDatabase()), succ);\n", u)});
      }
    }
    // Stands outside the cardinality branches, so the single form gets a clear method as well.
    if (!read_only) {
      Method(out, stub_doc::SuccessorsClear(n), gen_format("    public final void clear%s() {\n", u),
             {gen_format("        clearSuccessors(get%sRelationship(getKvDatabase()));\n", u)});
    }
    out.Put("\n");
  }
  return true;
}

bool WriteIndexMembers(StubFile& out, const SchemaClass& cls, const std::string& getter) {
  const std::vector<SchemaElement*> indexes = gen_class_indexes(cls);
  if (indexes.empty()) return true;
  const char* c = cls.name.c_str();
  const char* g = getter.c_str();
  Banner(out, "Index access methods");
  for (const SchemaElement* index : indexes) {
    const char* n = index->name.c_str();
    if (!gen_check_identifier(index->name)) return false;
    const GenMemberNames names = gen_member_names(*index, "com.korvane.reflect.KvIndex");
    const std::string &lower = names.lower, &upper = names.upper, &meta = names.meta;
    const char* l = lower.c_str();
    const char* u = upper.c_str();
    out.Printf("/* Index '%s' */\n\n", n);
    out.Printf("    /** Index <code>%s</code> cache ID */\n", n);
    // The word Index before CID keeps this field apart from that of an attribute with the same
    // name: lower name gives nameIndexCID here and nameCID there. The loader takes the index name
    // alone, without the CID of the class.
    out.Printf(
        "    private static int %sIndexCID = com.korvane.KvDatabase.allocCID(new "
        "com.korvane.reflect.KvIndex.Loader(\"%s\"));\n\n",
        l, n);
    Method(out, stub_doc::IndexGetter(n),
           gen_format("    public static %s get%sIndex(com.korvane.KvDatabase db) {\n", meta.c_str(), u),
           {gen_format("        return (%s)db.getCachedObject(%sIndexCID);\n", meta.c_str(), l)});
    // Builds parameter lists, key values and comment texts together, with the two callbacks
    // supplying the Java side. The lists are pasted after the db parameter and a comma, so an
    // empty one would leave a head that Java does not accept.
    const GenCriteriaTexts t = gen_criteria_texts(*index, JavaCriterionType, JavaCriterionValue);
    Method(out, stub_doc::IndexLookup(cls.name, n, t.parameter_comments, kJava),
           gen_format("    public static %s lookup%s(com.korvane.KvDatabase db, %s) {\n", c, u,
                      t.lookup_parameters.c_str()),
           {gen_format("        return (%s)get%sIndex(db).lookup(new Object[] {%s}, %s(db));\n", c, u,
                       t.lookup_values.c_str(), g)});
    // The short iterator fixes what the next overload leaves to its caller: the class itself as
    // the filter, the direction DIRECT and MAX_PREFETCHING as the buffer size. Both take a start
    // key and an end key.
    Method(out, stub_doc::IndexIterator(cls.name, n, t.from_comments, t.to_comments, false, kJava),
           gen_format("    public static com.korvane.KvObjectIterator %sIterator(com.korvane.KvDatabase db, %s, %s) {\n",
                      l, t.start_parameters.c_str(), t.end_parameters.c_str()),
           {gen_format("        return get%sIndex(db).iterator(new Object[] {%s}, new Object[] {%s}, %s(db), "
                       "com.korvane.reflect.KvIndex.DIRECT, com.korvane.KvDatabase.MAX_PREFETCHING);\n",
                       u, t.start_values.c_str(), t.end_values.c_str(), g)});
    Method(out, stub_doc::IndexIterator(cls.name, n, t.from_comments, t.to_comments, true, kJava),
           gen_format("    public static com.korvane.KvObjectIterator %sIterator(com.korvane.KvDatabase db, %s, %s, "
                      "com.korvane.reflect.KvClass filterClass, int direction, int numObjPerBuffer) {\n",
                      l, t.start_parameters.c_str(), t.end_parameters.c_str()),
           {gen_format("        return get%sIndex(db).iterator(new Object[] {%s}, new Object[] {%s}, filterClass, "
                       "direction, numObjPerBuffer);\n",
                       u, t.start_values.c_str(), t.end_values.c_str())});
  }
  return true;
}

// The generated section after the BEGIN marker line, its END marker line included.
int WriteGeneratedSection(StubFile& out, const SchemaClass& cls, const std::string& date) {
  // The BEGIN marker is left to the caller, since a new file prints it while the merge copies the
  // old line with its indentation. Sharing the rest gives new and merged files the same section
  // for the same class.
  const std::string getter = ClassGetterOf(cls);
  out.Printf("    %s\n", kDoNotModify);
  out.Put("    /*\n");
  out.Printf("     * Generated by kv_odl V%d.%d.%d\n", kStubVersionMajor, kStubVersionMinor, kStubVersionPatch);
  // The format adds no line end, so the date text must bring one; otherwise the closing of the
  // comment would land on the date line.
  out.Printf("     * Date: %s", date.c_str());
  out.Put("     */\n\n");
  WriteClassMembers(out, cls, getter);
  // The writers check names as they go, so a failure leaves the section cut short and without its
  // END marker. The 0 tells the caller not to keep the output.
  if (!WriteAttributeMembers(out, cls, getter)) return 0;
  if (!WriteRelationshipMembers(out, cls)) return 0;
  if (!WriteIndexMembers(out, cls, getter)) return 0;
  out.Printf("    %s\n", kEndMarker);
  return 1;
}

// ---- New file -------------------------------------------------------------------------------------

// 1 written; 0 failed; -1 the file could not be opened (the run goes on with the next class).
int WriteClassFile(const SchemaClass& cls, const std::string& superclass, const std::string& package,
                   const std::string& date) {
  // Java expects a public class in a file of the same name. The name has no directory, so the file
  // is made in the current one.
  const std::string name = cls.name + ".java";
  const char* c = cls.name.c_str();
  StubFile out;
  if (!out.Open(name, "w")) {
    std::fprintf(stderr, "error: unable to open %s in write mode\n", name.c_str());
    // Nothing has been written for this class yet, so generate can go on with the next one and
    // report the failure at the end.
    return -1;
  }
  out.Put("/*\n");
  out.Printf(" * %s\n", c);
  out.Put(" *\n");
  out.Printf(" * Created with release %d.%d.%d of kv_odl (c)\n", kStubVersionMajor, kStubVersionMinor,
             kStubVersionPatch);
  out.Printf(" * Creation date: %s", date.c_str());
  out.Put(" */\n\n");
  out.Put("// Note: the package and extends declarations are generated by kv_odl, do not modify them\n\n");
  // An empty package writes no statement and leaves the class in Java's unnamed package. A later
  // merge rewrites this statement and the name after extends, so a change made there by hand is
  // lost.
  if (!package.empty()) out.Printf("package %s;\n", package.c_str());
  out.Put("\n");

  out.Put("/**\n");
  out.Printf(" * <code>%s</code> is a schema class generated by <code>kv_odl</code>.\n", c);
  out.Put(" * Any user-written classes will be found at the end of the file, after\n");
  out.Put(" * the 'END of kv_odl generated code' comment.\n");
  out.Put(" * Attribute types, default values, and relationship minimum and maximum\n");
  out.Put(" * cardinality are stored in the database itself, not in this source code.\n");
  out.Put(" * For more information, see <i>Getting Started with KORVANE</i>.\n");
  out.Put(" */\n");
  out.Printf("public class %s extends %s {\n", c, superclass.c_str());
  out.Put("\n");

  out.Printf("    %s\n", kBeginMarker);
  if (!WriteGeneratedSection(out, cls, date)) {
    // The section is unfinished here, so the file is discarded and not closed as a result.
    out.Discard();
    return 0;
  }

  out.Put("\n");
  // From here on the text belongs to the user. The merge copies what lies after the END marker
  // unchanged, so it does not renew this sample code or bring it back once deleted.
  out.Put("    /*\n");
  out.Put("     * You may add your own code here...\n");
  out.Put("     */\n");
  out.Put("\n");
  out.Put("    /**\n");
  out.Put("     * Default constructor provided as an example.\n");
  out.Put("     * You may delete this constructor or modify it to suit your needs.  If you\n");
  out.Put("     * modify it, please revise this comment accordingly.\n");
  out.Put("     * @param db a database\n");
  out.Put("     */\n");
  out.Printf("    public %s(com.korvane.KvDatabase db) {\n", c);
  // Calls the constructor that takes a class object, which WriteClassMembers generates as
  // protected for a superclass from the schema. Without a meta class the line reads
  // super(getClass(db)); in the generated file.
  out.Printf("        super(%s(db));\n", ClassGetterOf(cls).c_str());
  out.Put("    }\n");
  out.Put("\n");
  out.Put("    /**\n");
  out.Put("     * Example of <code>toString</code> method.\n");
  out.Put("     * You may delete this method or modify it to suit your needs.  If you\n");
  out.Put("     * modify it, please revise this comment accordingly.\n");
  out.Put("     * @return a string\n");
  out.Put("     */\n");
  out.Put("    public java.lang.String toString() {\n");
  out.Printf("        return super.toString() + \"[%s]\";\n", c);
  out.Put("    }\n");
  out.Put("}\n");
  // Buffered output can fail as late as the closing, so success is reported only after it.
  if (!out.Close()) {
    gen_report_system_error(name);
    return 0;
  }
  return 1;
}

// ---- Update -------------------------------------------------------------------------------------------

int UpdateClassFile(SchemaClass& cls, const std::string& superclass, const std::string& package) {
  const std::string name = cls.name + ".java";
  const std::string backup = name + ".old";
  // The merge runs as a callback that receives the new file and the old one. It is given the
  // backup's name for its messages, because the old text is under that name after the rename.
  return gen_update_through_backup(name, backup, GenBackup::kRename, "error", [&](StubFile& out, FILE* old) {
    return java_merge_class_file(cls, superclass, package, out, old, backup);
  });
}

// 1, 0, or -1 for a class whose file could not be opened for writing.
int GenerateClass(SchemaClass& cls, const std::string& package, const std::string& date) {
  // Tested before the name becomes part of a file name. The 0 ends the whole run in generate,
  // unlike the -1 of a file that does not open.
  if (!gen_check_identifier(cls.name)) return 0;
  const std::vector<SchemaClass*> supers = cls.Superclasses();
  if (supers.size() > 1) {
    std::fprintf(stderr,
                 "WARNING: Class \"%s\" has more than one superclasses, will use only first superclass '%s' "
                 "polymorphism will not work as expected !\n",
                 cls.name.c_str(), supers[0]->name.c_str());
  }
  const std::string superclass = SuperclassOf(cls);
  const std::string name = cls.name + ".java";
  ft_fileinfo info{};
  // A file whose size cannot be read counts as having content, so it goes through the merge and is
  // not overwritten. An existing file of size 0 has nothing to keep and is written as new.
  const bool has_content =
      gen_file_exists(name) && (ft_getfileinfo(name.c_str(), &info) != STS_SS_NORMAL || info.size != 0);
  const int result =
      has_content ? UpdateClassFile(cls, superclass, package) : WriteClassFile(cls, superclass, package, date);
  // Set after a failure too, so the mark says that the class was handled, not that its file is
  // good.
  cls.written = 1;
  return result;
}

// ---- Merge --------------------------------------------------------------------------------------------

bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Whether the line's text after leading blanks and tabs begins with `marker`.
bool IsMarkerLine(const char* line, const char* marker) {
  while (*line == ' ' || *line == '\t') ++line;
  // Compares only as many characters as the marker has, so the line end and any text after the
  // marker do not matter.
  return std::strncmp(line, marker, std::strlen(marker)) == 0;
}

// The head of the old file up to the superclass: package statement and superclass
// rewritten. False after writing why.
bool MergeHead(JavaPatcher& patcher, FILE* out, const std::string& superclass, const std::string& package,
               const char* old_name) {
  std::string token;
  auto no_extends = [old_name]() {
    std::fprintf(stderr, "error: file %s: Invalid java input file, no extends declaration\n", old_name);
    return false;
  };
  // Copies the comments and blank lines at the top of the old file. The first token itself is held
  // back until it is known whether it is package.
  if (!patcher.NextToken(true, &token)) return no_extends();
  if (token == "package") {
    // keep concerns the blanks and comments within the old statement, not the statement itself.
    // With c given, they are dropped and package a.b; becomes package c;. With none given, the
    // keyword, the name and the semicolon are left out and only the blanks and comments are
    // copied.
    const bool keep = package.empty();
    if (!keep) std::fputs("package ", out);
    std::string name;
    // A dotted name is a single token, since the tokenizer takes dots into words. A word may begin
    // with a digit there, so the first character is checked here; it is looked at only after a
    // token was read, when name is not empty.
    if (!patcher.NextToken(keep, &name) || !IsIdentifierStart(name[0])) {
      std::fprintf(stderr, "error: file %s: line %d: Expecting identifier after 'package' keyword\n", old_name,
                   patcher.line());
      return false;
    }
    std::string semicolon;
    if (!patcher.NextToken(keep, &semicolon) || semicolon != ";") {
      std::fprintf(stderr, "error: file %s: line %d: Expecting ';'\n", old_name, patcher.line());
      return false;
    }
    if (!keep) std::fprintf(out, "%s;", package.c_str());
    if (!patcher.NextToken(true, &token)) return no_extends();
  } else if (!package.empty()) {
    // The token in hand is not yet written, so the new statement lands after the leading comments
    // and before the first import or declaration.
    std::fprintf(out, "package %s;\n\n", package.c_str());
  }
  // Passes the text through token by token, with NextToken copying the blanks and comments in
  // between. A brace met first means that the class has no extends clause, so there is no place
  // for the superclass.
  while (token != "extends") {
    if (token == "{") {
      std::fprintf(stderr, "error: file %s: line %d: Invalid java input file, unexpected '{'\n", old_name,
                   patcher.line());
      return false;
    }
    std::fputs(token.c_str(), out);
    if (!patcher.NextToken(true, &token)) return no_extends();
  }
  std::fputs(token.c_str(), out);
  std::string old_superclass;
  // The old superclass is read but not written. A qualified name is one token and is replaced as a
  // whole, while blanks and comments before it are kept.
  if (!patcher.NextToken(true, &old_superclass)) return no_extends();
  std::fputs(superclass.c_str(), out);
  // Reading the superclass took one character beyond it. The caller goes on with fgets on the same
  // file and would not see that character, so it is written now: in extends Old { it is the blank
  // before the brace.
  patcher.FlushPending();
  return true;
}

}  // namespace

int java_merge_class_file(SchemaClass& cls, const std::string& superclass, const std::string& package,
                          StubFile& new_file, FILE* old_file, const std::string& old_name) {
  // The patcher and the loop below read the same open file, so the head must be finished before
  // the loop starts, and no token may be asked for afterwards.
  JavaPatcher patcher(old_file, new_file.file());
  const std::string date = gen_date_text(gen_clock());
  const char* old = old_name.c_str();
  if (!MergeHead(patcher, new_file.file(), superclass, package, old)) return 0;

  // fgets delivers a line of more than 511 characters in several pieces. Outside the section each
  // piece is copied as it comes, so a long line stays whole.
  char line[kLineBuffer];
  bool seen_begin = false;
  bool in_section = false;
  while (std::fgets(line, sizeof line, old_file) != nullptr) {
    if (IsMarkerLine(line, kBeginMarker)) {
      // Tested inside a section as well, so a second BEGIN that comes before any END is reported
      // as a repeated marker.
      if (seen_begin) {
        std::fprintf(stderr, "error: file %s: The marker for the generation of accessors by kv_odl is specified twice\n",
                     old);
        return 0;
      }
      seen_begin = true;
      in_section = true;
      // The old marker line is kept, and the fresh section with its own END marker follows at
      // once. in_section then makes the loop drop the old lines up to and including the old END
      // line.
      new_file.Put(line);
      if (!WriteGeneratedSection(new_file, cls, date)) return 0;
      continue;
    }
    // An END marker met while no section is open is copied like any other line.
    if (!in_section) {
      new_file.Put(line);
    } else if (IsMarkerLine(line, kEndMarker)) {
      in_section = false;
    }
  }
  // Without an END line the loop has dropped all that followed BEGIN, the user's own code
  // included, so the result must not be accepted.
  if (in_section) {
    std::fprintf(stderr, "error: file %s: The marker for the end of the generation of the accessors was not found\n",
                 old);
    return 0;
  }
  // Without a BEGIN line the rest of the file was merely copied and holds no fresh section, which
  // counts as a failure too.
  if (!seen_begin) {
    std::fprintf(stderr, "error: file %s: The marker for the generation of accessors by kv_odl was not found\n", old);
    return 0;
  }
  return 1;
}

int JavaStubGenerator::generate() {
  // The loop below passes over classes whose written mark is set, so marks left by an earlier run
  // have to go first.
  gen_clear_generated_marks(ctx_);
  const std::string& package = ctx_.stub_namespace;
  // Only the presence of KVODL_QUIET is tested, so even an empty value silences the warning.
  if (!package.empty() && std::getenv("KVODL_QUIET") == nullptr) {
    std::fprintf(stderr,
                 "WARNING: Since you used the -p option to specify a package, you must\n"
                 "         specify the package (or a list of packages, separated by commas,\n"
                 "         colons, or semicolons) with KORVANE_STUBPATH. You may do this either\n"
                 "         in the source code:\n"
                 "           System.setProperty(\"KORVANE_STUBPATH\",\"%s\");\n"
                 "         or at runtime:\n"
                 "           java -DKORVANE_STUBPATH=%s com.MyCompany.MyProject.MyProgram ... \n\n",
                 package.c_str(), package.c_str());
  }
  // Taken once, so the new files of one run carry the same date. A merged file takes its own date
  // in java_merge_class_file.
  const std::string date = gen_date_text(gen_clock());
  bool skipped = false;
  for (size_t i = 0; i < ctx_.classes.Count(); ++i) {
    SchemaClass* cls = ctx_.classes.At(i);
    if (!cls->defined || cls->written) continue;
    const int result = GenerateClass(*cls, package, date);
    // 0 ends the run at once and leaves the remaining classes without files. -1 only sets skipped,
    // so the other classes are still generated, although the run as a whole returns 0.
    if (result == 0) return 0;
    if (result < 0) skipped = true;
  }
  return skipped ? 0 : 1;
}
