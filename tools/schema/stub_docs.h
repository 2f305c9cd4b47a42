// Documentation comments of the members that the C++ and Java stub generators write: one
// text per member, shared by both languages. A Java text differs from the C++ one only in
// the word for a null reference, which Java comments write as code.
#ifndef KVSCHEMA_STUB_DOCS_H
#define KVSCHEMA_STUB_DOCS_H

#include <string>
#include <vector>

#include "stub_generator.h"

// One comment: its opening line and its text lines, each with its line end.
struct StubDoc {
  std::string opener = "    /**\n";
  std::vector<std::string> lines;
};

// Writes the opening line, the text lines and "     */\n".
void gen_write_doc(StubFile& out, const StubDoc& doc);

// The language a comment is written for.
enum class StubDocLanguage { kCxx, kJava };

namespace stub_doc {

// Class members (C: the class name).
StubDoc NewStub();
StubDoc FactoryConstructor(StubDocLanguage language);
StubDoc CascadedConstructor();
StubDoc Destructor();
StubDoc ClassGetter(const std::string& cls);
StubDoc InstanceIterator();
StubDoc InstanceNumber();

// Attribute members (n: the attribute name, upper: its upper-first form).
StubDoc AttributeGetter(const std::string& n);
StubDoc AttributeGet(const std::string& n, const std::string& upper);
StubDoc AttributeSet(const std::string& n, const std::string& upper);
StubDoc AttributeRemove(const std::string& n, const std::string& upper);
StubDoc AttributeIsNull(const std::string& upper);
StubDoc AttributeSize(const std::string& n, const std::string& upper);
StubDoc AttributeGetElements(const std::string& n, const std::string& upper);
StubDoc AttributeSetElements(const std::string& n, const std::string& upper);

// Entry-point dictionary members (e: the dictionary name). `full`: the iterator form that
// takes a class filter and a buffer size.
StubDoc DictionaryGetter(const std::string& e);
StubDoc DictionaryLookup(const std::string& cls, const std::string& e, StubDocLanguage language);
StubDoc DictionaryIterator(const std::string& cls, const std::string& e, bool full, StubDocLanguage language);

// Relationship members (n: the relationship name, upper and lower: its upper-first and
// lower-first forms).
StubDoc RelationshipGetter(const std::string& n);
StubDoc SuccessorGet(const std::string& n, const std::string& upper, bool read_only);
StubDoc SuccessorSet(const std::string& n, const std::string& upper);
StubDoc SuccessorsGet(const std::string& n, const std::string& upper, const std::string& lower, bool read_only);
StubDoc SuccessorsSize(const std::string& n);
StubDoc SuccessorsIterator(const std::string& n);
StubDoc SuccessorsSet(const std::string& n);
StubDoc SuccessorPrepend(const std::string& n);
StubDoc SuccessorAppend(const std::string& n);
StubDoc SuccessorsAppend(const std::string& n);
StubDoc SuccessorsRemove(const std::string& n);
StubDoc SuccessorRemove(const std::string& n);
StubDoc SuccessorsClear(const std::string& n);

// Index members (n: the index name). The parameter comments are the lines the criteria
// give ("     * @param age search parameter\n" ...); `full` as for dictionaries.
StubDoc IndexGetter(const std::string& n);
StubDoc IndexLookup(const std::string& cls, const std::string& n, const std::string& parameter_comments,
                    StubDocLanguage language);
StubDoc IndexIterator(const std::string& cls, const std::string& n, const std::string& from_comments,
                      const std::string& to_comments, bool full, StubDocLanguage language);

}  // namespace stub_doc

#endif  // KVSCHEMA_STUB_DOCS_H
