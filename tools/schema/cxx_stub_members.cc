// The generated section of a C++ class: declarations with their comments in C.h, inline
// definitions in C.hpp and the static cache IDs and stub object in C.cpp, for the class,
// its attributes (with their entry-point dictionaries), relationships and indexes.
#include <initializer_list>

#include "cxx_stub_generator.h"
#include "cxx_stub_internal.h"
#include "cxx_types.h"
#include "sdl_context.h"
#include "stub_docs.h"

namespace {

// Turns one schema class into C++ text spread over three files: commented declarations go to the
// .h, inline bodies to the .hpp and static definitions to the .cpp. cxx_write_generated_section
// writes the class part, then attributes, relationships and indexes, and the last three stop the
// run at a name that gen_check_identifier rejects. Declare and Define are used in pairs, so a
// signature changed in one must be changed in the other. The generated code reaches schema objects
// through static cache IDs, whose order in the .cpp matters because the attribute and relationship
// loaders read the CID of the class.
constexpr StubDocLanguage kCxx = StubDocLanguage::kCxx;

// A definition in C.hpp: its head line, "{", the body lines and the closing text.
void Define(StubFile& hpp, const std::string& head, std::initializer_list<std::string> body,
            const char* closing = "}\n\n") {
  hpp.Put(head);
  hpp.Put("{\n");
  // The lines bring their own indentation and line break. An empty list gives "{" directly
  // followed by "}", which is how the generated constructor and destructor get their empty bodies.
  for (const std::string& line : body) hpp.Put(line);
  hpp.Put(closing);
}

// A declaration in C.h preceded by its comment.
void Declare(StubFile& h, const StubDoc& doc, const std::string& declaration) {
  gen_write_doc(h, doc);
  h.Put(declaration);
}

// The attribute, relationship and index writers call this after their check for an empty list, so
// a class without such members gets no heading for them.
void Banner(StubFile& h, const char* title) {
  h.Put("/*\n");
  h.Printf(" * %s\n", title);
  h.Put(" */\n\n");
}

// Reads a flag attribute of a schema element. A missing attribute, a missing value or missing
// data, and a type other than KV_BOOLEAN all count as false.
bool BooleanValue(const SchemaElement& element, const char* name) {
  const SchemaAttributeValue* value = element.AttributeValue(name);
  if (value == nullptr || value->value == nullptr || value->value->data() == nullptr) return false;
  // Must come before the cast below, which reads the data as an int32_t whatever the value really
  // holds.
  if (value->value->type() != KV_BOOLEAN) return false;
  return *static_cast<const int32_t*>(value->value->data()) == 1;
}

// ---- Class members ----------------------------------------------------------------------------

void WriteClassMembers(SchemaClass& cls, CxxClassFiles& f, const CxxRun& run) {
  const char* c = cls.name.c_str();
  const std::string meta = gen_meta_class(cls, "KvClass");
  // m points into meta, so the name has to live in a local string for the whole method; a
  // temporary would be gone after this statement.
  const char* m = meta.c_str();
  Banner(f.h, "Class variables and methods");

  // An access label is written before each group, as public methods and private cache IDs
  // alternate in the class body. A group added without its own label takes the access of the group
  // before it.
  f.h.Put("  public:\n");
  Declare(f.h, stub_doc::NewStub(), "    static KvObject *newStub(const KvDatabase &db, ::KvOid oid);\n\n");
  // newStub is a member of the generated class, so it may call the protected constructor written
  // further down, which unrelated code cannot.
  Define(f.hpp, gen_format("KV_INLINE /*static*/ KvObject *%s::newStub(const KvDatabase &db, ::KvOid oid)\n", c),
         {gen_format("    return new %s(db, oid);\n", c)});

  f.h.Put("  private:\n");
  f.h.Put("    static const KvStub stub;\n\n");
  // For class Person in stub namespace app this gives Person::stub("app", "Person",
  // Person::newStub). The namespace comes before the class name, and the stub object carries the
  // pointer to the function that creates a Person.
  f.cpp.Printf("\n/*static*/ const KvStub %s::stub(\"%s\", \"%s\", %s::newStub);\n", c, run.ns.c_str(), c, c);

  // All ancestors are listed, not just the direct parents. C++ accepts an indirect base in this
  // list only when it is virtual, and then the most derived class is the one that initialises it.
  // For a class with the ancestors Person and Role the text becomes "KvBoundObject(db), Person(db,
  // oid), Role(db, oid)", in the order AllAncestors returns them.
  std::string initialisers = "KvBoundObject(db)";
  ClassArray ancestors;
  cls.AllAncestors(&ancestors);
  for (const SchemaClass* ancestor : ancestors) initialisers += gen_format(", %s(db, oid)", ancestor->name.c_str());
  f.h.Put("  protected:\n");
  Declare(f.h, stub_doc::FactoryConstructor(kCxx), gen_format("    %s(const KvDatabase &db, ::KvOid oid);\n\n", c));
  Define(f.hpp, gen_format("KV_INLINE %s::%s(const KvDatabase &db, ::KvOid oid) : %s \n", c, c, initialisers.c_str()),
         {});
  Declare(f.h, stub_doc::Destructor(), gen_format("    virtual ~%s();\n\n", c));
  Define(f.hpp, gen_format("KV_INLINE %s::~%s()\n", c, c), {});

  f.h.Put("  private:\n");
  f.h.Printf("    /** Class <code>%s</code> cache ID */\n", c);
  f.h.Put("    static const unsigned int CID;\n\n");
  // The first cache ID in the .cpp. Variables of one source file are initialised in the order of
  // their definitions, and the attribute and relationship loaders take this CID as an argument. If
  // it were defined after them, they would be handed 0.
  f.cpp.Printf("/*static*/ const unsigned int %s::CID = KvDatabase::allocCID(new KvClass::Loader(\"%s\"));\n", c, c);

  f.h.Put("  public:\n");
  Declare(f.h, stub_doc::ClassGetter(cls.name), gen_format("    static %s &getClass(const KvDatabase &db);\n\n", m));
  // The generated cast is to a reference, so a schema object of another type makes the getter
  // throw std::bad_cast rather than return null. The dictionary, attribute, relationship and index
  // getters below have the same form.
  Define(f.hpp, gen_format("KV_INLINE /*static*/ %s &%s::getClass(const KvDatabase &db) \n", m, c),
         {gen_format("    return dynamic_cast<%s&>(db.getSchemaObject(CID));\n", m)});
  Declare(f.h, stub_doc::InstanceIterator(),
          gen_format("    static KvObjectIterator<%s> instanceIterator(const KvDatabase &db);\n\n", c));
  // The cast to KvClass& selects the binding's own instanceIterator. A metaclass that is itself a
  // generated class has a static instanceIterator(db), which would hide the inherited one and ask
  // for an argument. getInstanceNumber below needs the cast for the same reason.
  Define(f.hpp,
         gen_format("KV_INLINE /*static*/ KvObjectIterator<%s> %s::instanceIterator(const KvDatabase &db)\n", c, c),
         {"    return ((KvClass&)getClass(db)).instanceIterator().typeless();\n"});
  Declare(f.h, stub_doc::InstanceNumber(), "    static unsigned int getInstanceNumber(const KvDatabase &db);\n\n");
  Define(f.hpp, gen_format("KV_INLINE /*static*/ unsigned int %s::getInstanceNumber(const KvDatabase &db)\n", c),
         {"    return ((KvClass&)getClass(db)).getInstanceNumber();\n"});
}

// ---- Attribute members --------------------------------------------------------------------------

void WriteDictionaryMembers(const SchemaClass& cls, const SchemaAttribute& attribute, CxxClassFiles& f) {
  const char* c = cls.name.c_str();
  // Runs once for each entry point of the attribute; without one, nothing is written. The lower
  // name forms the cache ID and the iterator name, the upper name follows get and lookup.
  for (const SchemaElement* dictionary : gen_successors(attribute, "KvEntryPoint")) {
    const char* e = dictionary->name.c_str();
    const GenMemberNames names = gen_member_names(*dictionary, "KvEntryPointDictionary");
    const std::string &lower = names.lower, &upper = names.upper, &meta = names.meta;
    f.h.Printf("/* EntryPoint '%s' of attribute '%s' */\n\n", e, attribute.name.c_str());
    f.h.Put("  private:\n");
    f.h.Printf("    /** EntryPointDictionary <code>%s</code> cache ID */\n", e);
    f.h.Printf("    static const unsigned int %sDictionaryCID;\n\n", lower.c_str());
    // This loader gets the dictionary name alone, while the attribute loader also gets the CID of
    // the class. The suffix keeps the ID apart from that of an attribute: a lower name byName
    // gives byNameDictionaryCID, not byNameCID.
    f.cpp.Printf(
        "/*static*/ const unsigned int %s::%sDictionaryCID = KvDatabase::allocCID(new "
        "KvEntryPointDictionary::Loader(\"%s\"));\n",
        c, lower.c_str(), e);

    f.h.Put("  public:\n");
    Declare(f.h, stub_doc::DictionaryGetter(dictionary->name),
            gen_format("    static %s &get%sDictionary(const KvDatabase &db);\n\n", meta.c_str(), upper.c_str()));
    Define(f.hpp,
           gen_format("KV_INLINE /*static*/ %s &%s::get%sDictionary(const KvDatabase &db)\n", meta.c_str(), c,
                      upper.c_str()),
           {gen_format("    return dynamic_cast<%s&>(db.getSchemaObject(%sDictionaryCID));\n", meta.c_str(),
                       lower.c_str())});
    Declare(f.h, stub_doc::DictionaryLookup(cls.name, dictionary->name, kCxx),
            gen_format("    static %s *lookup%s(const KvDatabase &db, const std::string &value);\n\n", c,
                       upper.c_str()));
    // A pointer cast, so the generated lookup returns null both when the dictionary yields null
    // and when the object found is not of this class. The class itself is passed as the filter;
    // the caller has no say in it, unlike in the iterator below.
    Define(f.hpp,
           gen_format("KV_INLINE /*static*/ %s *%s::lookup%s(const KvDatabase &db, const std::string &value)\n", c, c,
                      upper.c_str()),
           {gen_format("    return dynamic_cast<%s*>(get%sDictionary(db).lookup(value, &getClass(db)));\n", c,
                       upper.c_str())});
    Declare(f.h, stub_doc::DictionaryIterator(cls.name, dictionary->name, true, kCxx),
            gen_format("    static KvObjectIterator<%s> %sIterator(const KvDatabase &db, const std::string &value, "
                       "const KvClass *filterClass=NULL, int numObjPerBuffer=KV_MAX_PREFETCHING);\n\n",
                       c, lower.c_str()));
    // The defaults of filterClass and numObjPerBuffer stand in the declaration alone, since C++
    // rejects a default argument that is repeated in the definition. The parameter types and their
    // order still have to match.
    Define(f.hpp,
           gen_format("KV_INLINE /*static*/ KvObjectIterator<%s> %s::%sIterator(const KvDatabase &db, const "
                      "std::string &value, const KvClass *filterClass, int numObjPerBuffer)\n",
                      c, c, lower.c_str()),
           {gen_format("    return get%sDictionary(db).iterator(value, filterClass, numObjPerBuffer).typeless();\n",
                       upper.c_str())});
  }
}

// Writes the accessors of the class's attributes and returns false at the first rejected name;
// what was written for earlier attributes stays in the files. A class without attributes counts as
// success. WriteRelationshipMembers and WriteIndexMembers follow the same pattern.
bool WriteAttributeMembers(const SchemaClass& cls, CxxClassFiles& f) {
  const std::vector<SchemaAttribute*> attributes = gen_class_attributes(cls);
  if (attributes.empty()) return true;
  const char* c = cls.name.c_str();
  Banner(f.h, "Attribute access methods");
  for (const SchemaAttribute* attribute : attributes) {
    const char* n = attribute->name.c_str();
    // Checked before anything is written for this attribute, so a rejected name never ends up in a
    // declaration.
    if (!gen_check_identifier(attribute->name)) return false;
    const GenMemberNames names = gen_member_names(*attribute, "KvAttribute");
    const std::string &lower = names.lower, &upper = names.upper, &meta = names.meta;
    const char* l = lower.c_str();
    const char* u = upper.c_str();
    // Without a type spec the three NoRecord texts are used together and element access is left
    // out. Value type, argument type and stem must fit one another: for a stem S the getter
    // returns the result of getS, and the setter hands its argument to setS.
    const SdlTypeSpec* type = gen_attribute_type(*attribute);
    const char* value_type = type != nullptr ? cxx_value_type_name(type->kind, type->collection) : kCxxNoRecordValue;
    const char* argument = type != nullptr ? cxx_argument_type_name(type->kind, type->collection) : kCxxNoRecordArgument;
    const char* stem = type != nullptr ? cxx_accessor_stem(type->kind, type->collection) : kCxxNoRecordStem;
    const bool elements = type != nullptr && cxx_has_element_access(type->kind, type->collection);

    f.h.Printf("/* Attribute '%s' */\n\n", n);
    f.h.Put("  private:\n");
    f.h.Printf("    /** Attribute <code>%s</code> cache ID */\n", n);
    f.h.Printf("    static const unsigned int %sCID;\n\n", l);
    // For attribute age of class Person, with age also as the lower name, this gives
    // Person::ageCID = KvDatabase::allocCID(new KvAttribute::Loader("age", Person::CID)). The
    // loader gets the schema name n, while the C++ variable is built from l, and the two need not
    // be equal.
    f.cpp.Printf(
        "/*static*/ const unsigned int %s::%sCID = KvDatabase::allocCID(new KvAttribute::Loader(\"%s\", %s::CID));\n",
        c, l, n, c);

    f.h.Put("  public:\n");
    Declare(f.h, stub_doc::AttributeGetter(attribute->name),
            gen_format("    static %s &get%sAttribute(const KvDatabase &db);\n\n", meta.c_str(), u));
    Define(f.hpp, gen_format("KV_INLINE /*static*/ %s &%s::get%sAttribute(const KvDatabase &db)\n", meta.c_str(), c, u),
           {gen_format("    return dynamic_cast<%s&>(db.getSchemaObject(%sCID));\n", meta.c_str(), l)});
    Declare(f.h, stub_doc::AttributeGet(n, upper), gen_format("    %s get%s() const;\n\n", value_type, u));
    // The body first fetches the attribute object through the getter written above and then reads
    // the value. With the upper name Age and a stem S it is "return
    // getS(getAgeAttribute(getKvDatabase()));".
    Define(f.hpp, gen_format("KV_INLINE %s %s::get%s() const\n", value_type, c, u),
           {gen_format("    return get%s(get%sAttribute(getKvDatabase()));\n", stem, u)});
    Declare(f.h, stub_doc::AttributeSet(n, upper), gen_format("    void set%s(%s val) const;\n\n", u, argument));
    Define(f.hpp, gen_format("KV_INLINE void %s::set%s(%s val) const\n", c, u, argument),
           {gen_format("    set%s(get%sAttribute(getKvDatabase()), val);\n", stem, u)});
    Declare(f.h, stub_doc::AttributeRemove(n, upper), gen_format("     void remove%s() const;\n\n", u));
    Define(f.hpp, gen_format("KV_INLINE void %s::remove%s() const\n", c, u),
           {gen_format("    removeValue(get%sAttribute(getKvDatabase()));\n", u)});
    // The null test is written only when KvNullable is present and true; an attribute without that
    // setting gets no such method.
    if (BooleanValue(*attribute, "KvNullable")) {
      Declare(f.h, stub_doc::AttributeIsNull(upper), gen_format("     bool is%sNull() const;\n\n", u));
      Define(f.hpp, gen_format("KV_INLINE bool %s::is%sNull() const\n", c, u),
             {gen_format("    return isNull(get%sAttribute(getKvDatabase()));\n", u)});
    }
    // Access to part of a collection: its size, and reading or writing a run of elements through a
    // buffer. The element type follows from the kind alone, while the type constant depends on the
    // collection as well. Both end up in the same generated call, so they must describe the same
    // element.
    if (elements) {
      const char* element = cxx_element_type_name(type->kind);
      const char* constant = cxx_type_constant_name(type->kind, type->collection);
      Declare(f.h, stub_doc::AttributeSize(n, upper), gen_format("    unsigned int get%sSize() const;\n\n", u));
      Define(f.hpp, gen_format("KV_INLINE unsigned int %s::get%sSize() const\n", c, u),
             {gen_format("    return getListSize(get%sAttribute(getKvDatabase()));\n", u)});
      Declare(f.h, stub_doc::AttributeGetElements(n, upper),
              gen_format("    unsigned int get%sElements(%s *value, unsigned int len, unsigned int "
                         "offset=KV_CURRENT_OFFSET) const;\n\n",
                         u, element));
      Define(f.hpp,
             gen_format("KV_INLINE unsigned int %s::get%sElements(%s *value, unsigned int len, unsigned int offset) "
                        "const\n",
                        c, u, element),
             {gen_format("    return getListElements(get%sAttribute(getKvDatabase()), %s, value, len, offset);\n", u,
                         constant)});
      // With the defaults, a call that passes a buffer and a len of 3 uses KV_CURRENT_OFFSET as
      // its offset and KV_FALSE for discardAfter.
      Declare(f.h, stub_doc::AttributeSetElements(n, upper),
              gen_format("    void set%sElements(%s *value, unsigned int len, unsigned int offset=KV_CURRENT_OFFSET, "
                         "bool discardAfter=KV_FALSE) const;\n\n",
                         u, element));
      Define(f.hpp,
             gen_format("KV_INLINE void %s::set%sElements(%s *value, unsigned int len, unsigned int offset, bool "
                        "discardAfter) const\n",
                        c, u, element),
             {gen_format("    setListElements(get%sAttribute(getKvDatabase()), %s, value, len, offset, discardAfter);\n",
                         u, constant)});
    }
    // Called inside the loop, so that the dictionaries of an attribute directly follow its own
    // members in all three files.
    WriteDictionaryMembers(cls, *attribute, f);
  }
  return true;
}

// ---- Relationship members ------------------------------------------------------------------------

bool WriteRelationshipMembers(const SchemaClass& cls, CxxClassFiles& f) {
  const std::vector<SchemaRelationship*> relationships = gen_class_relationships(cls);
  if (relationships.empty()) return true;
  const char* c = cls.name.c_str();
  Banner(f.h, "Relationship access methods");
  for (const SchemaRelationship* relationship : relationships) {
    const char* n = relationship->name.c_str();
    if (!gen_check_identifier(relationship->name)) return false;
    const GenMemberNames names = gen_member_names(*relationship, "KvRelationship");
    const std::string &lower = names.lower, &upper = names.upper, &meta = names.meta;
    const char* l = lower.c_str();
    const char* u = upper.c_str();
    // The successor class appears in the casts, parameters and array types below. The local string
    // must outlive p, which points into it.
    const std::string successor = gen_successor_name(*relationship, "KvObject");
    const char* p = successor.c_str();
    // Used in both cardinality branches and for clear: a read-only relationship keeps its getters,
    // size and iterator, but gets no member that changes its successors.
    const bool read_only = relationship->IsReadOnly();

    f.h.Printf("/* Relationship '%s' */\n\n", n);
    f.h.Put("  private:\n");
    f.h.Printf("    /** Relationship <code>%s</code> cache ID */\n", n);
    f.h.Printf("    static const unsigned int %sCID;\n\n", l);
    // As with attributes, the loader takes the CID of the class, so this definition too relies on
    // the class part having been written to the .cpp earlier.
    f.cpp.Printf(
        "/*static*/ const unsigned int %s::%sCID = KvDatabase::allocCID(new KvRelationship::Loader(\"%s\", "
        "%s::CID));\n",
        c, l, n, c);

    f.h.Put("  public:\n");
    Declare(f.h, stub_doc::RelationshipGetter(n),
            gen_format("    static %s &get%sRelationship(const KvDatabase &db);\n\n", meta.c_str(), u));
    Define(f.hpp,
           gen_format("KV_INLINE /*static*/ %s &%s::get%sRelationship(const KvDatabase &db)\n", meta.c_str(), c, u),
           {gen_format("    return dynamic_cast<%s&>(db.getSchemaObject(%sCID));\n", meta.c_str(), l)});

    // A maximum of exactly 1 gives members for a single object: get returns a pointer and set
    // takes one object. Any other result takes the branch with arrays, a size and an iterator.
    if (gen_max_cardinality(*relationship) == 1) {
      Declare(f.h, stub_doc::SuccessorGet(n, upper, read_only), gen_format("    %s *get%s() const;\n\n", p, u));
      // A null from getSuccessor passes through the pointer cast, and an object that is not of the
      // successor class becomes null as well.
      Define(f.hpp, gen_format("KV_INLINE %s *%s::get%s() const\n", p, c, u),
             {gen_format("    return dynamic_cast<%s*>(getSuccessor(get%sRelationship(getKvDatabase())));\n", p, u)});
      if (!read_only) {
        Declare(f.h, stub_doc::SuccessorSet(n, upper), gen_format("    void set%s(const %s &succ) const;\n\n", u, p));
        Define(f.hpp, gen_format("KV_INLINE void %s::set%s(const %s &succ) const\n", c, u, p),
               {gen_format("    setSuccessor(get%sRelationship(getKvDatabase()), succ);\n", u)});
      }
    } else {
      Declare(f.h, stub_doc::SuccessorsGet(n, upper, lower, read_only),
              gen_format("    KvObjectArray<%s> get%s() const;\n\n", p, u));
      // typeless() bridges the typed arrays and iterators of the generated class and the generic
      // ones of the binding. It is applied to results here and to the array arguments of the
      // members that change successors below.
      Define(f.hpp, gen_format("KV_INLINE KvObjectArray<%s> %s::get%s() const\n", p, c, u),
             {gen_format("    return getSuccessors(get%sRelationship(getKvDatabase())).typeless();\n", u)});
      Declare(f.h, stub_doc::SuccessorsSize(n), gen_format("    unsigned int get%sSize() const;\n\n", u));
      Define(f.hpp, gen_format("KV_INLINE unsigned int %s::get%sSize() const\n", c, u),
             {gen_format("    return getSuccessorSize(get%sRelationship(getKvDatabase()));\n", u)});
      Declare(f.h, stub_doc::SuccessorsIterator(n), gen_format("    KvObjectIterator<%s> %sIterator() const;\n\n", p, l));
      Define(f.hpp, gen_format("KV_INLINE KvObjectIterator<%s> %s::%sIterator() const\n", p, c, l),
             {gen_format("    return successorIterator(get%sRelationship(getKvDatabase())).typeless();\n", u)});
      if (!read_only) {
        Declare(f.h, stub_doc::SuccessorsSet(n),
                gen_format("    void set%s(const KvObjectArray<%s> &succs) const;\n\n", u, p));
        Define(f.hpp, gen_format("KV_INLINE void %s::set%s(const KvObjectArray<%s> &succs) const\n", c, u, p),
               {gen_format("    setSuccessors(get%sRelationship(getKvDatabase()), succs.typeless());\n", u)});
        Declare(f.h, stub_doc::SuccessorPrepend(n), gen_format("    void prepend%s(const %s &succ) const;\n\n", u, p));
        Define(f.hpp, gen_format("KV_INLINE void %s::prepend%s(const %s &succ) const\n", c, u, p),
               {gen_format("    prependSuccessor(get%sRelationship(getKvDatabase()), succ);\n", u)});
        Declare(f.h, stub_doc::SuccessorAppend(n), gen_format("    void append%s(const %s &succ) const;\n\n", u, p));
        // Closed with a single line break, so the two append definitions stand together without a
        // blank line. They are overloads, one taking an object and the other an array; the two
        // remove methods below are told apart in the same way.
        Define(f.hpp, gen_format("KV_INLINE void %s::append%s(const %s &succ) const\n", c, u, p),
               {gen_format("    appendSuccessor(get%sRelationship(getKvDatabase()), succ);\n", u)}, "}\n");
        Declare(f.h, stub_doc::SuccessorsAppend(n),
                gen_format("    void append%s(const KvObjectArray<%s> &succs) const;\n\n", u, p));
        Define(f.hpp, gen_format("KV_INLINE void %s::append%s(const KvObjectArray<%s> &succs) const\n", c, u, p),
               {gen_format("    addSuccessors(get%sRelationship(getKvDatabase()), succs.typeless());\n", u)});
        Declare(f.h, stub_doc::SuccessorsRemove(n),
                gen_format("    void remove%s(const KvObjectArray<%s> &succs) const;\n\n", u, p));
        Define(f.hpp, gen_format("KV_INLINE void %s::remove%s(const KvObjectArray<%s> &succs) const\n", c, u, p),
               {gen_format("   removeSuccessors(get%sRelationship(getKvDatabase()), succs.typeless());\n", u)});
        Declare(f.h, stub_doc::SuccessorRemove(n), gen_format("    void remove%s(const %s &succ) const;\n\n", u, p));
        Define(f.hpp, gen_format("KV_INLINE void %s::remove%s(const %s &succ) const\n", c, u, p),
               {gen_format("    removeSuccessor(get%sRelationship(getKvDatabase()), succ);\n", u)});
      }
    }
    // Stands after the cardinality branches, so clear is written for single and multiple
    // successors alike.
    if (!read_only) {
      Declare(f.h, stub_doc::SuccessorsClear(n), gen_format("    void clear%s() const;\n\n", u));
      Define(f.hpp, gen_format("KV_INLINE void %s::clear%s() const\n", c, u),
             {gen_format("    clearSuccessors(get%sRelationship(getKvDatabase()));\n", u)});
    }
    f.h.Put("\n");
  }
  return true;
}

// ---- Index members ------------------------------------------------------------------------------------

// The parameter type and key value of a criterion in C++.
std::string CxxCriterionType(const SdlTypeSpec* type) {
  // kSdlSingle is passed whatever collection the attribute has, because a criterion takes one
  // value: for a list attribute the parameter has the type of a single element, not of the list.
  return type != nullptr ? cxx_argument_type_name(type->kind, kSdlSingle) : kCxxNoRecordArgument;
}
// Wraps a parameter in the call that makes a key value of it: stem S and parameter age give
// "newS(age)". The stem must be chosen from the same kind and collection as the type in
// CxxCriterionType, or the generated call would not fit its parameter.
std::string CxxCriterionValue(const SdlTypeSpec* type, const std::string& parameter) {
  const char* stem = type != nullptr ? cxx_accessor_stem(type->kind, kSdlSingle) : kCxxNoRecordStem;
  return gen_format("new%s(%s)", stem, parameter.c_str());
}

bool WriteIndexMembers(const SchemaClass& cls, CxxClassFiles& f) {
  const std::vector<SchemaElement*> indexes = gen_class_indexes(cls);
  if (indexes.empty()) return true;
  const char* c = cls.name.c_str();
  Banner(f.h, "Index access methods");
  for (const SchemaElement* index : indexes) {
    const char* n = index->name.c_str();
    if (!gen_check_identifier(index->name)) return false;
    const GenMemberNames names = gen_member_names(*index, "KvIndex");
    const std::string &lower = names.lower, &upper = names.upper, &meta = names.meta;
    const char* l = lower.c_str();
    const char* u = upper.c_str();

    f.h.Printf("/* Index '%s' */\n\n", n);
    f.h.Put("  private:\n");
    f.h.Printf("    /** Index <code>%s</code> cache ID */\n", n);
    f.h.Printf("    static const unsigned int %sIndexCID;\n", l);
    // The suffix lets an index share its name with an attribute: age gives ageIndexCID beside
    // ageCID. The loader takes the index name alone, without the CID of the class.
    f.cpp.Printf("/*static*/ const unsigned int %s::%sIndexCID = KvDatabase::allocCID(new KvIndex::Loader(\"%s\"));\n",
                 c, l, n);

    f.h.Put("  public:\n");
    Declare(f.h, stub_doc::IndexGetter(n),
            gen_format("    static %s &get%sIndex(const KvDatabase &db);\n\n", meta.c_str(), u));
    Define(f.hpp, gen_format("KV_INLINE /*static*/ %s &%s::get%sIndex(const KvDatabase &db)\n", meta.c_str(), c, u),
           {gen_format("    return dynamic_cast<%s&>(db.getSchemaObject(%sIndexCID));\n", meta.c_str(), l)});

    // One call returns the parameter lists, value lists and comment texts for both lookup and
    // iterator, with the two callbacks supplying the C++ spelling of types and values. The pieces
    // belong together, since the value lists name the parameters that the parameter lists declare.
    const GenCriteriaTexts t = gen_criteria_texts(*index, CxxCriterionType, CxxCriterionValue);
    Declare(f.h, stub_doc::IndexLookup(cls.name, n, t.parameter_comments, kCxx),
            gen_format("    static %s *lookup%s(const KvDatabase &db, %s);\n\n", c, u, t.lookup_parameters.c_str()));
    // The generated array has KV_MAX_CRITERIA slots but lists just the values of the criteria. C++
    // value-initialises the rest, so two criteria fill two slots and leave the others as default
    // KvValue objects. More values than slots would not compile.
    Define(f.hpp,
           gen_format("KV_INLINE /*static*/ %s *%s::lookup%s(const KvDatabase &db, %s)\n", c, c, u,
                      t.lookup_parameters.c_str()),
           {gen_format("    KvValue vals[KV_MAX_CRITERIA] = {%s};\n", t.lookup_values.c_str()),
            gen_format("    return dynamic_cast<%s*>(get%sIndex(db).lookup(vals, &getClass(db)));\n", c, u)});
    Declare(f.h, stub_doc::IndexIterator(cls.name, n, t.from_comments, t.to_comments, true, kCxx),
            gen_format("    static KvObjectIterator<%s> %sIterator(const KvDatabase &db, %s, %s, const KvClass "
                       "*filterClass=NULL, ::KvDirection direction=KV_DIRECT, "
                       "int numObjPerBuffer=KV_MAX_PREFETCHING);\n\n",
                       c, l, t.start_parameters.c_str(), t.end_parameters.c_str()));
    // Two arrays, built like the one in lookup, carry the start and end bounds. filterClass is
    // handed on as the caller gave it, NULL by default, whereas lookup passes this class.
    Define(f.hpp,
           gen_format("KV_INLINE /*static*/ KvObjectIterator<%s> %s::%sIterator(const KvDatabase &db, %s, %s, const "
                      "KvClass *filterClass, ::KvDirection direction, int numObjPerBuffer)\n",
                      c, c, l, t.start_parameters.c_str(), t.end_parameters.c_str()),
           {gen_format("    KvValue startVals[KV_MAX_CRITERIA] = {%s};\n", t.start_values.c_str()),
            gen_format("    KvValue endVals[KV_MAX_CRITERIA] = {%s};\n", t.end_values.c_str()),
            gen_format("    return get%sIndex(db).iterator(startVals, endVals, filterClass, direction, "
                       "numObjPerBuffer).typeless();\n",
                       u)});
  }
  return true;
}

}  // namespace

void cxx_write_generated_by(StubFile& out, const CxxRun& run) {
  out.Put("/*\n");
  out.Printf(" * Generated by kv_odl V%d.%d.%d\n", kStubVersionMajor, kStubVersionMinor, kStubVersionPatch);
  // No line break is added after the date, so the closing comment mark starts on its own line only
  // if run.date ends with one.
  out.Printf(" * Date: %s", run.date.c_str());
  out.Put(" */\n\n");
}

int cxx_write_generated_section(SchemaClass& cls, CxxClassFiles& files, const CxxRun& run) {
  // The do-not-modify line goes into the .h alone, while the generated-by block goes into all
  // three files. The BEGIN and END marker lines are not written here, so the caller has to place
  // them around this section.
  files.h.Printf("%s\n", kStubDoNotModify);
  cxx_write_generated_by(files.h, run);
  cxx_write_generated_by(files.hpp, run);
  cxx_write_generated_by(files.cpp, run);
  // Must stay ahead of the other writers, because it defines the class CID that later definitions
  // in the .cpp read during initialisation. It checks no name and so has no result to test.
  WriteClassMembers(cls, files, run);
  if (!WriteAttributeMembers(cls, files)) return 0;
  if (!WriteRelationshipMembers(cls, files)) return 0;
  if (!WriteIndexMembers(cls, files)) return 0;
  return 1;
}
