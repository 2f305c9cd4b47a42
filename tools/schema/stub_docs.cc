// Documentation comments of generated members (C++ and Java).
#include "stub_docs.h"

namespace {

// Builds the comment blocks placed above generated members and writes them out. Each stub_doc
// function returns a StubDoc with the names already filled in, and gen_write_doc later emits it,
// so building a text touches no output. Lines carry their own indentation, asterisk and line end,
// because nothing adds these when they are written. Descriptor getters share one helper, links to
// sibling members go through another, and the language argument matters only to the functions that
// take it. No state is kept between calls, so they can run in any order.
constexpr const char kAdvanced1[] = "     * This method supports advanced KORVANE programming techniques such as\n";
constexpr const char kAdvanced2[] = "     * dynamically modifying the schema.\n";
constexpr const char kParamDb[] = "     * @param db a database\n";
// Separates the description from the @see links; it still needs the asterisk so that the left edge
// of the block stays unbroken.
constexpr const char kBlank[] = "     *\n";

// Both results are string literals, so the pointer stays valid and can go straight into a %s
// argument.
const char* NullWord(StubDocLanguage language) {
  return language == StubDocLanguage::kJava ? "<code>null</code>" : "null";
}

// The target is a bare member name without class or parameters: "setAge" gives the line "     *
// @see #setAge".
std::string See(const std::string& target) { return gen_format("     * @see #%s\n", target.c_str()); }

// The getter of a schema descriptor: first line, the advanced-programming lines, db, result.
StubDoc DescriptorGetter(std::string first, const char* param_db, const char* result) {
  // The two advanced-programming lines always come second and third, so a caller supplies a
  // complete first line and complete @param and @return lines, each ending in a newline.
  return StubDoc{"    /**\n", {std::move(first), kAdvanced1, kAdvanced2, param_db, result}};
}

}  // namespace

// The closing line is added here and is not part of any StubDoc; a text that brought its own would
// end the comment twice.
void gen_write_doc(StubFile& out, const StubDoc& doc) {
  out.Put(doc.opener);
  // Text goes out verbatim, so one entry may hold several lines, as the parameter comments of the
  // index members can.
  for (const std::string& line : doc.lines) out.Put(line);
  out.Put("     */\n");
}

namespace stub_doc {

// ---- Class members ----------------------------------------------------------------------------

StubDoc NewStub() {
  // Takes no language because the same text, including the parameter name kvOid, serves both
  // outputs.
  return {"    /**\n",
          {"     * This function calls the factory constructor.\n",
           "     * It is public for technical reasons but is not intended to be called\n",
           "     * directly by user methods.\n", kParamDb,
           "     * @param kvOid an existing object ID in the database\n"}};
}

// Here the languages differ in more than one word: Java names KvObjectFactory, adds the note about
// being public and calls the parameter kvOid, while C++ calls it oid. A change to one branch does
// not reach the other.
StubDoc FactoryConstructor(StubDocLanguage language) {
  if (language == StubDocLanguage::kJava) {
    return {"    /**\n",
            {"     * Factory constructor. This constructor is called by <code>KvObjectFactory</code>.\n",
             "     * It is public for technical reasons but is not intended to be called\n",
             "     * directly by user methods.\n", kParamDb,
             "     * @param kvOid an existing object ID in the database\n"}};
  }
  return {"    /**\n",
          {"     * Factory constructor. This constructor is called indirectly by the object factory.\n", kParamDb,
           "     * @param oid an existing object ID in the database\n"}};
}

// The only parameter described is the class descriptor; there is no database line, unlike in the
// factory constructor.
StubDoc CascadedConstructor() {
  return {"    /**\n",
          {"     * Cascaded constructor, used by subclasses to create a new object in the database.\n",
           "     * It is protected for technical reasons but is not intended to be called\n",
           "     * directly by user methods.\n",
           "     * @param clazz a class descriptor (the class to instantiate)\n"}};
}

StubDoc Destructor() { return {"    /**\n", {"     * Destructor, never call this destructor.\n"}}; }

// The class name is put between code tags by the format, so it must be passed plain: "Person"
// gives "Gets the <code>Person</code> class descriptor."
StubDoc ClassGetter(const std::string& cls) {
  return DescriptorGetter(gen_format("     * Gets the <code>%s</code> class descriptor.\n", cls.c_str()), kParamDb,
                          "     * @return a class descriptor\n");
}

// Names no class in its text, which is why it needs no argument; the same holds for
// InstanceNumber.
StubDoc InstanceIterator() {
  return {"    /**\n",
          {"     * Opens an iterator on all instances of this class (and its subclasses).\n", kParamDb,
           "     * @return a object iterator\n"}};
}

StubDoc InstanceNumber() {
  return {"    /**\n",
          {"     * Counts the number of instances of this class (and its subclasses).\n", kParamDb,
           "     * @return total number of instances\n"}};
}

// ---- Attribute members --------------------------------------------------------------------------

StubDoc AttributeGetter(const std::string& n) {
  return DescriptorGetter(gen_format("     * Gets the <code>%s</code> attribute descriptor.\n", n.c_str()),
                          "     * @param db the database containing the attribute\n",
                          "     * @return the attribute descriptor object\n");
}

// Links to the two sibling members by joining a verb and the upper-first name: for n "age" and
// upper "Age" they are #setAge and #removeAge. The generated members must use the same spelling
// for the links to resolve.
StubDoc AttributeGet(const std::string& n, const std::string& upper) {
  return {"    /**\n",
          {gen_format("     * Gets the <code>%s</code> attribute value.\n", n.c_str()), "     * @return the value\n",
           kBlank, See("set" + upper), See("remove" + upper)}};
}

// Mirrors AttributeGet, with links to the getter and the remover, so the three texts of one
// attribute refer to each other.
StubDoc AttributeSet(const std::string& n, const std::string& upper) {
  return {"    /**\n",
          {gen_format("     * Sets the <code>%s</code> attribute value.\n", n.c_str()),
           "     * @param val the new value\n", kBlank, See("get" + upper), See("remove" + upper)}};
}

// The text covers both outcomes of a removal, falling back to a default or needing a new value
// before commit, so it does not depend on whether this attribute has a default.
StubDoc AttributeRemove(const std::string& n, const std::string& upper) {
  return {"    /**\n",
          {gen_format("     * Removes the current <code>%s</code> attribute value. \n", n.c_str()),
           "     * Falls back to the default value is there is one.  If the attribute\n",
           "     * has no default value, it must be set to a new value before commit.\n", kBlank, See("get" + upper),
           See("set" + upper)}};
}

// Needs only the upper-first form, since the attribute name appears nowhere but in the links.
StubDoc AttributeIsNull(const std::string& upper) {
  return {"    /**\n",
          {"     * Check if value is NULL (!= <code>isDefaultValue</code>).\n", kBlank, See("get" + upper),
           See("set" + upper)}};
}

// The suffix goes after the name: upper "Tags" links to #setTagsElements and #getTagsElements, not
// to the whole-value accessors.
StubDoc AttributeSize(const std::string& n, const std::string& upper) {
  return {"    /**\n",
          {gen_format("     * Gets the <code>%s</code> attribute list size.\n", n.c_str()),
           "     * @return the number of elements in the list\n", kBlank, See("set" + upper + "Elements"),
           See("get" + upper + "Elements")}};
}

// The value, len and offset lines follow the same order as in AttributeSetElements; the links lead
// to the writer of elements and to the size.
StubDoc AttributeGetElements(const std::string& n, const std::string& upper) {
  return {"    /**\n",
          {gen_format("     * Reads <code>%s</code> attribute value elements into a portion of an array.\n", n.c_str()),
           "     * @param value the array that receives the elements\n",
           "     * @param len the number of elements to read\n",
           "     * @param offset the position of the first element to read\n",
           "     * @return the number of elements read\n", kBlank, See("set" + upper + "Elements"),
           See("get" + upper + "Size")}};
}

// Has one parameter more than the reader, discardAfter, and no @return line.
StubDoc AttributeSetElements(const std::string& n, const std::string& upper) {
  return {"    /**\n",
          {gen_format("     * Writes a portion of an array of elements to the <code>%s</code> attribute value.\n",
                      n.c_str()),
           "     * @param value the array that holds the elements\n",
           "     * @param len the number of elements to write\n",
           "     * @param offset the position of the first element to write\n",
           "     * @param discardAfter whether the elements after those written are removed\n", kBlank,
           See("get" + upper + "Elements"), See("get" + upper + "Size")}};
}

// ---- Entry-point dictionary members -----------------------------------------------------------------

StubDoc DictionaryGetter(const std::string& e) {
  return DescriptorGetter(gen_format("     * Gets the <code>%s</code> entry-point dictionary descriptor.\n", e.c_str()),
                          kParamDb, "     * @return an entry-point dictionary descriptor object\n");
}

// The class name fills two places and the dictionary name one, so the argument order differs
// between the two formats. The null word follows the language: "or null if none was found" in C++,
// "or <code>null</code> if none was found" in Java.
StubDoc DictionaryLookup(const std::string& cls, const std::string& e, StubDocLanguage language) {
  return {"    /**\n",
          {gen_format("     * Finds one <code>%s</code> object in entry-point dictionary <code>%s</code>.\n",
                      cls.c_str(), e.c_str()),
           kParamDb, "     * @param value the key to look for\n",
           gen_format("     * @return the matching <code>%s</code> object or %s if none was found\n", cls.c_str(),
                      NullWord(language)),
           "     * @throws KvException if more than one match found\n"}};
}

StubDoc DictionaryIterator(const std::string& cls, const std::string& e, bool full, StubDocLanguage language) {
  // The format names the dictionary before the class, the reverse of DictionaryLookup, so the
  // arguments are swapped to match.
  StubDoc doc{"    /**\n",
              {gen_format("     * Opens an iterator on entry-point dictionary <code>%s</code> for class <code>%s</code>.\n",
                          e.c_str(), cls.c_str()),
               kParamDb, "     * @param value the key to look for\n"}};
  // The extra parameters are appended before the @return line, which is why that line is pushed
  // separately at the end for both forms.
  if (full) {
    doc.lines.push_back(gen_format(
        "     * @param filterClass a subclass; use %s not to restrict iterator to a subclass\n", NullWord(language)));
    doc.lines.push_back("     * @param numObjPerBuffer maximum number of objects to be retrieved in each request to server\n");
  }
  doc.lines.push_back("     * @return an object iterator\n");
  return doc;
}

// ---- Relationship members ------------------------------------------------------------------------

StubDoc RelationshipGetter(const std::string& n) {
  return DescriptorGetter(gen_format("     * Gets the <code>%s</code> relationship descriptor.\n", n.c_str()), kParamDb,
                          "     * @return a relationship descriptor object\n");
}

// A read-only relationship gets no links and no blank line before them, because the setter and
// clear members they would name belong to the writable form.
StubDoc SuccessorGet(const std::string& n, const std::string& upper, bool read_only) {
  StubDoc doc{"    /**\n",
              {gen_format("     * Gets the <code>%s</code> sucessor object.\n", n.c_str()), "     * @return an object \n"}};
  if (!read_only) {
    doc.lines.push_back(kBlank);
    doc.lines.push_back(See("set" + upper));
    doc.lines.push_back(See("clear" + upper));
  }
  return doc;
}

// The links follow the @param line directly, with no blank line in between.
StubDoc SuccessorSet(const std::string& n, const std::string& upper) {
  return {"    /**\n",
          {gen_format("     * Sets the <code>%s</code> successor object. It is not necessary to clear the\n", n.c_str()),
           "     * relationship before setting a new successor.\n", "     * @param succ the new successor object\n",
           See("get" + upper), See("clear" + upper)}};
}

// Needs both spellings of the name, because the iterator's name starts with it: upper "Children"
// and lower "children" give #getChildrenSize and #childrenIterator.
StubDoc SuccessorsGet(const std::string& n, const std::string& upper, const std::string& lower, bool read_only) {
  StubDoc doc{"    /**\n",
              {gen_format("     * Gets the <code>%s</code> relationship's successors.\n", n.c_str()),
               "     * @return an array of objects\n", kBlank, See("get" + upper + "Size"), See(lower + "Iterator")}};
  // The blank line is already in place, since the size and iterator links appear even for a
  // read-only relationship; only the links to modifying members depend on the flag.
  if (!read_only) {
    doc.lines.push_back(See("set" + upper));
    doc.lines.push_back(See("remove" + upper));
  }
  return doc;
}

StubDoc SuccessorsSize(const std::string& n) {
  return {"    /**\n",
          {gen_format("     * Counts the <code>%s</code> relationship's successors.\n", n.c_str()),
           "     * @return the number of successors\n"}};
}

StubDoc SuccessorsIterator(const std::string& n) {
  return {"    /**\n",
          {gen_format("     * Opens an iterator on the <code>%s</code> relationship's successors.\n", n.c_str()),
           "     * @return an object iterator\n"}};
}

// Describes a replacement of the whole set of successors, where the append and prepend texts
// describe additions to it.
StubDoc SuccessorsSet(const std::string& n) {
  return {"    /**\n",
          {gen_format("     * Replaces the <code>%s</code> successors with the given objects.\n", n.c_str()),
           "     * @param succs the new successor objects\n"}};
}

StubDoc SuccessorPrepend(const std::string& n) {
  return {"    /**\n",
          {gen_format("     * Adds an object to the beginning of the <code>%s</code> successors list.\n", n.c_str()),
           "     * @param succ the object to add\n"}};
}

StubDoc SuccessorAppend(const std::string& n) {
  return {"    /**\n",
          {gen_format("     * Adds an object to the end of the <code>%s</code> successors list.\n", n.c_str()),
           "     * @param succ the object to add\n"}};
}

// The description sits on the opening line itself, so the opener is formatted here and lines holds
// only the parameter. Code that handles a StubDoc therefore can't assume a fixed opener.
StubDoc SuccessorsAppend(const std::string& n) {
  return {gen_format("    /** Adds multiple objects to the end of the existing <code>%s</code> successors list.\n",
                     n.c_str()),
          {"     * @param succs the objects to add\n"}};
}

// Takes the plural parameter succs; SuccessorRemove has the singular succ, and each must agree
// with the parameter of the member it is written for.
StubDoc SuccessorsRemove(const std::string& n) {
  return {"    /**\n",
          {gen_format("     * Removes objects from the <code>%s</code> successors.\n", n.c_str()),
           "     * @param succs the objects to remove\n"}};
}

StubDoc SuccessorRemove(const std::string& n) {
  return {"    /**\n",
          {gen_format("     * Removes an object from the <code>%s</code> successors.\n", n.c_str()),
           "     * @param succ the object to remove\n"}};
}

// The cardinality note is conditional in its wording, so one text serves relationships with and
// without a minimum of 1.
StubDoc SuccessorsClear(const std::string& n) {
  return {"    /**\n",
          {gen_format("     * Removes all <code>%s</code> successors.  When the minimum cardinality\n", n.c_str()),
           "     * is 1, a new successor must be set before commit.\n"}};
}

// ---- Index members ------------------------------------------------------------------------------------

StubDoc IndexGetter(const std::string& n) {
  return DescriptorGetter(gen_format("     * Gets the <code>%s</code> index descriptor.\n", n.c_str()), kParamDb,
                          "     * @return an index descriptor object\n");
}

// The caller's parameter comments are inserted as one entry between the database and @return
// lines. They must already be complete lines, or the @return text would run on from the last of
// them.
StubDoc IndexLookup(const std::string& cls, const std::string& n, const std::string& parameter_comments,
                    StubDocLanguage language) {
  return {"    /**\n",
          {gen_format("     * Finds one <code>%s</code> object in index <code>%s</code>.\n", cls.c_str(), n.c_str()),
           kParamDb, parameter_comments,
           gen_format("     * @return the matching <code>%s</code> object or %s if none was found\n", cls.c_str(),
                      NullWord(language))}};
}

// All "from" lines are written before all "to" lines, so for two attributes the order is from,
// from, to, to. Each of the two strings must end with a newline, as for IndexLookup.
StubDoc IndexIterator(const std::string& cls, const std::string& n, const std::string& from_comments,
                      const std::string& to_comments, bool full, StubDocLanguage language) {
  StubDoc doc{"    /**\n",
              {gen_format("     * Opens an iterator on index <code>%s</code> for class <code>%s</code>.\n", n.c_str(),
                          cls.c_str()),
               "     * Each indexed attribute has a pair of \"from\" and \"to\" parameters which\n",
               "     * define the search range for that attribute.  With strings, you may use\n",
               "     * <code>null</code> to start \"from\" at the beginning or extend \"to\" to the end.\n", kParamDb,
               from_comments, to_comments}};
  // Adds a direction line that the dictionary iterator lacks, between the class filter and the
  // buffer size; the @return line again comes last in both forms.
  if (full) {
    doc.lines.push_back(gen_format(
        "     * @param filterClass a subclass; use %s not to restrict iterator to a subclass\n", NullWord(language)));
    doc.lines.push_back("     * @param direction KvIndex.DIRECT or KvIndex.REVERSE\n");
    doc.lines.push_back("     * @param numObjPerBuffer maximum number of objects to be retrieved in each request to server\n");
  }
  doc.lines.push_back("     * @return an object iterator\n");
  return doc;
}

}  // namespace stub_doc
