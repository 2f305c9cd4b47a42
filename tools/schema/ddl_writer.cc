// The SQL DDL writer: a database's schema as one SQL script (header, meta-schema
// extension, shared properties, CREATE TABLE per class, indexes, entry-point dictionaries,
// methods and a final COMMIT). Names and strings are written so that the SQL lexer reads
// them back unchanged: names in double quotes when they are not plain, strings in single
// quotes with the quote doubled, method sources as they are.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "schema_reader.h"
#include "schema_writers.h"
#include "sdl_context.h"

namespace {

// Words the SQL lexer takes as keywords somewhere; a name equal to one (in any case) is
// quoted.
const char* const kSqlKeywords[] = {
    "ADD", "AFTER", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AT", "ATTRIBUTE", "AUDIO", "BEFORE", "BEGIN",
    "BETWEEN", "BIGINT", "BLOB", "BOOLEAN", "BY", "BYTE", "BYTES", "CALL", "CARDINALITY", "CASE", "CAST", "CHAR",
    "CHARACTER", "CLASS", "CLOB", "COMMIT", "COMPARE", "COMPILE", "COMPILED", "CONDITION", "CONNECT", "CONNECTION",
    "CONSTRAINT", "CONTINUE", "CREATE", "CURRENT", "CURRENT_DATE", "CURRENT_TIMESTAMP", "DATE", "DECIMAL", "DECLARE",
    "DEFAULT", "DELETE", "DELETED", "DESC", "DICTIONARY", "DISCONNECT", "DISTINCT", "DIVISION_BY_ZERO", "DO",
    "DOUBLE", "DROP", "ELSE", "ELSEIF", "END", "ENTRY_POINT", "ESCAPE", "EVENT", "EXCEPT", "EXIT", "EXTRACT", "FALSE",
    "FLOAT", "FOR", "FOREIGN", "FROM", "GMT", "GROUP", "HANDLER", "HAVING", "IF", "IMAGE", "IN", "INDEX", "INHERIT",
    "INNER", "INOUT", "INSERT", "INSERTED", "INSTANCE", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "INVERSE",
    "IS", "ITERATE", "JOIN", "KEY", "KVEXCEPTION", "KV_PRINT_LOG", "LEAVE", "LIKE", "LIMIT", "LIST", "LOCAL", "LONG",
    "LOOKUP", "LOOP", "MAKE_ENTRY", "MEMORY_QUOTA", "MESSAGE_TEXT", "METHOD", "METHODS", "N", "NATURAL", "NOT",
    "NOTIFY", "NULL", "NULL_OBJECT", "NUMERIC", "NVARCHAR", "OF", "OFF", "OFFSET", "ON", "ONLY", "OR", "ORDER", "OUT",
    "PRECISION", "PRIMARY", "READ", "READONLY", "REAL", "REF", "REFERENCES", "RELATIONSHIP", "REMOVE", "REPEAT",
    "RESIGNAL", "RETURN", "RETURNING", "RETURNS", "ROLLBACK", "SELECT", "SELECTION", "SELF", "SENSITIVE", "SET",
    "SHORT", "SIGNAL", "SMALLINT", "STATIC", "STRING", "SUBSCRIBE", "TABLE", "TEXT", "THEN", "TIMESTAMP", "TINYINT",
    "TO", "TRANSACTION", "TRUE", "UNDER", "UNION", "UNIQUE", "UNKNOWN", "UNSUBSCRIBE", "UNTIL", "UPDATE", "UPDATED",
    "USER", "UTC", "UTF16", "UTF32", "UTF7", "UTF8", "VALUES", "VARCHAR", "VARYING", "VERSION", "VIDEO", "WAIT",
    "WHERE", "WHILE", "WORK", "WRITE", "X",
};

// Compares an upper-case copy with each word, so "Order" and "ORDER" both match "ORDER". The words
// in the table must therefore be in upper case themselves.
bool IsSqlKeyword(const std::string& name) {
  std::string upper = name;
  // toupper is undefined for negative values, and a char above 127 can be negative; the cast keeps
  // names with such bytes valid.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* word : kSqlKeywords) {
    if (upper == word) return true;
  }
  return false;
}

// A string literal of the SQL lexer: single quotes, an inner quote doubled, every other
// byte as it is.
void PrintSqlString(std::string* out, const char* text) {
  // A null pointer becomes the bare word NULL, while an empty text becomes '', so the two stay
  // distinct in the script.
  if (text == nullptr) {
    *out += "NULL";
    return;
  }
  *out += '\'';
  // Writes it's as 'it''s'. A zero byte ends the text, so the length is not passed separately.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\'') *out += '\'';
    *out += *p;
  }
  *out += '\'';
}

// Goes through the string printer so that a quote character is doubled too: it comes out as ''''.
// A zero character gives ''.
void PrintSqlChar(std::string* out, char c) {
  const char text[2] = {c, '\0'};
  PrintSqlString(out, text);
}

// Writes the bytes 0A and FF as X '0AFF'. An empty value is written as plain '' and `data` is not
// touched, so it may be null when the count is 0.
void PrintHexBytes(std::string* out, const void* data, uint32_t count) {
  if (count == 0) {
    *out += "''";
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Two digits and the terminating zero need three bytes; a byte value cannot give more than two
  // hex digits.
  char hex[4];
  *out += "X '";
  for (uint32_t i = 0; i < count; ++i) {
    // The precision in the format keeps the leading zero, so the value 10 is written as 0A and
    // each byte takes two digits.
    std::snprintf(hex, sizeof hex, "%2.2X", static_cast<unsigned>(bytes[i]));
    *out += hex;
  }
  *out += "'";
}

// A real always with its exponent: the SQL lexer reads a number with a point and no
// exponent as a NUMERIC, which holds 16 decimals at most; with one it reads a double.
bool PrintSqlReal(std::string* out, double value, bool as_float) {
  std::string text;
  // The 'e' asks for the exponent form. On failure nothing has been appended to `out`, and the
  // caller gets false.
  if (!sdl_shortest_real(value, as_float, 'e', &text)) return false;
  *out += text;
  return true;
}

// Each text comes in three variants: in the string rows the second is for UTF-8 and the third for
// UTF-16. The macro repeats one text where the encoding makes no difference.
#define DDL_SAME(text) {text, text, text}
// Array types have rows although Declarable refuses array attributes: ExtensionValues formats
// values through this table without that check, so the rows are still needed. The date, timestamp
// and interval lists repeat their keyword as an element text, as in "DATE ", beside the opening
// text that names the list type.
const SdlValueForm kDdlForms[] = {
    {KV_ANY, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("NULL")},
    {KV_NULL, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("NULL")},
    {KV_AUDIO, false, DDL_SAME("AUDIO("), {}, {}, DDL_SAME(")"), DDL_SAME("AUDIO()")},
    {KV_IMAGE, false, DDL_SAME("IMAGE("), {}, {}, DDL_SAME(")"), DDL_SAME("IMAGE()")},
    {KV_VIDEO, false, DDL_SAME("VIDEO("), {}, {}, DDL_SAME(")"), DDL_SAME("VIDEO()")},
    {KV_TEXT, false, {"", "_UTF8 ", "_UTF16 "}, {}, {}, DDL_SAME(""),
     {"NULL_PTR_STRING", "_UTF8 NULL_PTR_STRING", "_UTF16 NULL_PTR_STRING"}},
    {KV_CHAR, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_BOOLEAN, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_BOOLEAN_LIST, true, DDL_SAME("LIST(BOOLEAN)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("LIST(BOOLEAN)() ")},
    {KV_STRING, false, {"", "_UTF8 ", "N "}, {}, {}, DDL_SAME(""), DDL_SAME("NULL_PTR_STRING")},
    {KV_STRING_LIST, true,
     {"LIST(STRING)( ", "LIST(STRING CHARACTER SET UTF8)( ", "LIST(STRING CHARACTER SET UTF16)( "},
     {"", "_UTF8 ", "N "}, DDL_SAME(""), DDL_SAME(" )"),
     {"LIST(STRING)()", "LIST(STRING CHARACTER SET UTF8)()", "LIST(STRING CHARACTER SET UTF16)()"}},
    {KV_STRING_ARRAY, true, DDL_SAME("ARRAY(STRING)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("ARRAY(STRING)() ")},
    {KV_DOUBLE, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_DOUBLE_LIST, true, DDL_SAME("LIST(DOUBLE)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("LIST(DOUBLE)() ")},
    {KV_DOUBLE_ARRAY, true, DDL_SAME("ARRAY(DOUBLE)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("ARRAY(DOUBLE)() ")},
    {KV_FLOAT, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_FLOAT_LIST, true, DDL_SAME("LIST(FLOAT)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("LIST(FLOAT)() ")},
    {KV_FLOAT_ARRAY, true, DDL_SAME("ARRAY(FLOAT)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("ARRAY(FLOAT)() ")},
    {KV_DATE, false, DDL_SAME("DATE "), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_DATE_LIST, true, DDL_SAME("LIST(DATE)( "), DDL_SAME("DATE "), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("LIST(DATE)() ")},
    {KV_TIMESTAMP, false, DDL_SAME("TIMESTAMP "), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_TIMESTAMP_LIST, true, DDL_SAME("LIST(TIMESTAMP)( "), DDL_SAME("TIMESTAMP "), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("LIST(TIMESTAMP)() ")},
    {KV_INTERVAL, false, DDL_SAME("INTERVAL "), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_INTERVAL_LIST, true, DDL_SAME("LIST(INTERVAL)( "), DDL_SAME("INTERVAL "), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("LIST(INTERVAL)() ")},
    {KV_BYTE, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_BYTES, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("''")},
    {KV_BYTE_ARRAY, true, DDL_SAME("ARRAY(BYTE)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("ARRAY(BYTE)() ")},
    {KV_SHORT, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_SHORT_LIST, true, DDL_SAME("LIST(SHORT)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("LIST(SHORT)() ")},
    {KV_SHORT_ARRAY, true, DDL_SAME("ARRAY(SHORT)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("ARRAY(SHORT)() ")},
    {KV_INTEGER, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_INTEGER_LIST, true, DDL_SAME("LIST(INTEGER)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("LIST(INTEGER)() ")},
    {KV_INTEGER_ARRAY, true, DDL_SAME("ARRAY(INTEGER)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("ARRAY(INTEGER)() ")},
    {KV_LONG, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("")},
    {KV_LONG_LIST, true, DDL_SAME("LIST(LONG)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(" )"),
     DDL_SAME("LIST(LONG)() ")},
    {KV_NUMERIC, false, DDL_SAME(""), {}, {}, DDL_SAME(""), DDL_SAME("NULL")},
    {KV_NUMERIC_LIST, true, DDL_SAME("LIST(NUMERIC)( "), DDL_SAME(""), DDL_SAME(""), DDL_SAME(")"),
     DDL_SAME("LIST(NUMERIC)()")},
};
#undef DDL_SAME

// The name between double quotes, an inner double quote doubled.
std::string QuotedIdentifier(const std::string& name) {
  // A name a"b becomes "a""b". ddl_identifier uses this when quoting is needed, and the MAKE_ENTRY
  // clause uses it unconditionally.
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Joins the form table and the four SQL printers for sdl_format_attribute_value. The row count is
// computed from the table, so a new form needs no second edit here.
const SdlValueDialect kDdlDialect = {kDdlForms, sizeof kDdlForms / sizeof kDdlForms[0], PrintSqlString, PrintSqlChar,
                                     PrintHexBytes, PrintSqlReal};

std::string ddl_identifier(const std::string& name) {
  // A name stays bare only if it passes all three tests. ODL reserved words are quoted too, even
  // where the SQL keyword table does not hold them.
  if (sdl_is_identifier_shaped(name) && !sdl_is_odl_reserved_word(name) && !IsSqlKeyword(name)) return name;
  return QuotedIdentifier(name);
}

namespace {

// Messages for default values of attributes, in pairs: with the class name, then without it. The
// conversions are part of the contract: attribute before class, and in the type messages the
// number first.
const SdlValueWarnings kDefaultWarnings = {
    "Unsupported number of dimensions for the default value in attribute '%s' in class '%s'. Skipped.",
    "Unsupported number of dimensions for the default value in attribute '%s'. Skipped.",
    "Unsupported type of value (%d) for attribute '%s' in class '%s'. Skipped.",
    "Unsupported type of value (%d) for attribute '%s'. Skipped."};
// Same order and conversions as kDefaultWarnings, passed for values of extension properties
// instead.
const SdlValueWarnings kExtensionWarnings = {
    "Unsupported number of dimensions of an array for attribute '%s' in class '%s'. Skipped.",
    "Unsupported number of dimensions of an array for attribute '%s'. Skipped.",
    "Unsupported type of value (%d) for attribute '%s' in class '%s'. Skipped.",
    "Unsupported type of value (%d) for attribute '%s'. Skipped."};

// The writer of one SQL DDL script. Member forms are built as texts and written by the
// statement that holds them.
class DdlWriter {
 public:
  // Keeps references only, so the reader and the output must outlive the writer. The marks set
  // while writing live in the reader.
  DdlWriter(SdlSchemaReader& reader, SdlOutput& out) : r_(reader), out_(out) {}

  // Runs the sections in a fixed order and stops at the first that fails. Text already put to the
  // output stays there, so on false the caller holds an incomplete script.
  bool WriteScript(const std::string& host, const std::string& database) {
    WriteHeader(host, database);
    // The order matters twice. Definitions come before the statements that name them: shared
    // properties before classes, classes before their indexes and dictionaries. And each section
    // marks what it wrote, so that WriteIndexes leaves out the unique constraints written inside
    // classes and WriteRemainingMethods the methods written after their class.
    if (!WriteMetaExtension() || !WriteSharedProperties() || !WriteClasses() || !WriteIndexes() ||
        !WriteDictionaries() || !WriteRemainingMethods()) {
      return false;
    }
    // WriteMethod raises this counter both for methods written with their class and for the
    // remaining ones, so the test has to come after all sections.
    if (Counts().methods > 0) {
      // A method may call one written after it, and an index written after a method
      // leaves the method to be compiled again: the methods are compiled before the commit.
      out_.Put("\n\n");
      out_.Put("--\n");
      out_.Put("-- Compile the Methods\n");
      out_.Put("--\n");
      out_.Put("COMPILE ALL;\n");
    }
    out_.Put("\n\n");
    out_.Put("--\n");
    out_.Put("-- Commit the Application Schema Updates\n");
    out_.Put("--\n");
    // When sdl_run_ddl_script runs the script, it recognises this statement by its type and
    // records in the context that a part was committed.
    out_.Put("COMMIT;\n");
    out_.Put("\n\n");
    return true;
  }

 private:
  // A reference into the shared context, so increments made here are seen by whoever reads the
  // job's counters later.
  SdlJobCounts& Counts() { return sdl_context().counts; }

  void WriteHeader(const std::string& host, const std::string& database) {
    out_.Put("--\n");
    out_.Put("-- Application Schema Description\n");
    out_.Printf("-- Generated with Korvane Schema Definition Language %d.%d.%d \n", 7, 0, 9);
    out_.Put("--\n");
    // The format ends without a newline while the next line starts a new "--" comment: the date
    // text has to bring its own line end.
    out_.Printf("-- Generation date: %s", sdl_generation_date().c_str());
    out_.Printf("-- Generated from database '%s@%s'\n", database.c_str(), host.c_str());
    out_.Put("--\n");
    out_.Put("\n\n");
  }

  // Called just before an item is written, so a section without items leaves no title. The
  // caller's flag limits the title to one per section.
  void Banner(const char* title, bool* written) {
    if (*written) return;
    out_.Put("\n\n--\n-- ");
    out_.Put(title);
    out_.Put("\n--\n");
    *written = true;
  }

  // Gives the name ready for the script, already quoted where needed. Use r_.Name instead where
  // the raw name is wanted, as in messages. On failure `text` is left unchanged.
  bool Name(KvOid object, std::string* text) {
    std::string name;
    if (!r_.Name(object, &name)) return false;
    *text = ddl_identifier(name);
    return true;
  }

  // Used to keep entry-point dictionaries out of the index statements and constraints; they are
  // written by WriteDictionaries with a syntax of their own.
  bool IsDictionary(KvOid object) {
    bool dictionary = false;
    r_.InstanceOf(object, "KvEntryPointDictionary", &dictionary);
    return dictionary;
  }

  // The single class of `relationship` (room for one), unless that is KvObject; 0 otherwise.
  bool SingleClass(KvOid object, const char* relationship, KvOid* cls) {
    *cls = 0;
    // On input the count is the room in the array, on output the number found.
    KvSize count = 1;
    KvOid first = 0;
    const KvStatus status = KvGetSuccessors(&count, &first, object, relationship);
    // More than one class is an answer, not an error: there is no single class, so the result
    // stays 0 and the call succeeds.
    if (status == STS_KORVANE_ARRAYTOOSMALL) return true;
    if (!sdl_check_status_quiet(status)) return false;
    // KvObject is treated as no class, so a property that belongs to it counts as having no owner.
    if (count == 1 && first != r_.ObjectClass()) *cls = first;
    return true;
  }

  // Finds the class a property is written in. An owner of 0 with a true result means that there is
  // no single one, and WriteShared then treats the property as shared.
  bool Owner(KvOid property, KvOid* owner) {
    bool attribute = false;
    if (!r_.InstanceOf(property, "KvAttribute", &attribute)) return false;
    if (attribute) return SingleClass(property, "KvAttributeOf", owner);
    if (!SingleClass(property, "KvRelationshipOf", owner)) return false;
    size_t classes = 0;
    // An owner of 0 can mean several classes, KvObject or none. Only a relationship with no class
    // goes on to the lookup through its inverse.
    if (*owner != 0 || !r_.SuccessorCount(property, "KvRelationshipOf", &classes) || classes != 0) return true;
    KvOid inverse = 0;
    // A relationship listed by no class starts at the class its inverse points to: if the inverse
    // has the single successor C, C is the owner.
    if (!r_.First(property, "KvInverseRelationship", &inverse)) return false;
    return inverse == 0 || SingleClass(inverse, "KvSuccessors", owner);
  }

  // Each part is quoted by itself, so a class named Order gives "Order" in quotes, then the point,
  // then the property. Without an owner the bare property name is the result.
  bool QualifiedName(KvOid property, std::string* text) {
    KvOid owner = 0;
    std::string name;
    if (!Owner(property, &owner) || !Name(property, &name)) return false;
    text->clear();
    if (owner != 0) {
      if (!Name(owner, text)) return false;
      *text += ".";
    }
    *text += name;
    return true;
  }

  // Adds the clause only when the object has a user-defined class; with 0 the text stays as it was
  // and the call still succeeds.
  bool InstanceOf(KvOid object, std::string* text) {
    KvOid cls = 0;
    if (!r_.UserClassOf(object, &cls)) return false;
    if (cls == 0) return true;
    std::string name;
    if (!Name(cls, &name)) return false;
    *text += "\n    KV_INSTANCE_OF " + name;
    return true;
  }

  // --- meta-schema extension

  bool WriteMetaExtension() {
    // The position in this list is also the index into `metas` and `extended`, and both loops
    // count to 4; a new name means changing all of these.
    static const char* const kMetaClasses[] = {"KvClass", "KvAttribute", "KvRelationship", "KvIndex"};
    KvOid metas[4] = {};
    bool extended[4] = {};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
      std::vector<KvOid> attributes;
      std::vector<KvOid> relationships;
      size_t subclasses = 0;
      if (!sdl_check_status_quiet(KvGetClass(&metas[i], kMetaClasses[i])) ||
          !r_.NonPredefined(metas[i], "KvAttributes", &attributes) ||
          !r_.NonPredefined(metas[i], "KvRelationships", &relationships) ||
          !r_.SuccessorCount(metas[i], "KvSubclasses", &subclasses)) {
        return false;
      }
      // Only members that are not predefined count as an extension. A metaclass with nothing but
      // subclasses gets the section title, but this flag does not make WriteMetaClass open a table
      // for it.
      extended[i] = !attributes.empty() || !relationships.empty();
      any = any || extended[i] || subclasses > 0;
    }
    if (any) out_.Put("--\n-- Meta-Schema Extension\n--\n");
    // A second loop is needed because the title must come before the first table, and whether to
    // write it is known only after all four metaclasses were read.
    for (int i = 0; i < 4; ++i) {
      if (!WriteMetaClass(metas[i], extended[i])) return false;
    }
    return true;
  }

  // Writes up to one table for the metaclass, then its subclasses. `header` tells whether the
  // table was opened, which either the extension or a relationship found further down can do.
  bool WriteMetaClass(KvOid meta, bool extended) {
    bool header = false;
    if (extended) {
      if (!WriteTableHeader(meta)) return false;
      header = true;
      std::vector<KvOid> members;
      if (!r_.NonPredefined(meta, "KvAttributes", &members)) return false;
      for (KvOid a : members) {
        std::string form;
        if (!AttributeForm(a, &form)) return false;
        out_.Put("  " + form + "\n");
      }
      if (!r_.NonPredefined(meta, "KvRelationships", &members)) return false;
      for (KvOid rel : members) {
        std::string form;
        if (!RelationshipForm(rel, false, true, &form)) return false;
        out_.Put("  " + form + "\n");
      }
      std::string values;
      if (!ExtensionValues(meta, 0, &values)) return false;
      out_.Put(values);
    }
    // Relationships that end at this metaclass are read so that their inverses, which start here,
    // can be declared even when the metaclass does not list them itself.
    std::vector<KvOid> pointing;
    std::vector<KvOid> own;
    if (!r_.Successors(meta, "KvSuccessorOf", &pointing) || !r_.Successors(meta, "KvRelationships", &own)) return false;
    for (KvOid rel : pointing) {
      size_t targets = 0;
      KvOid inverse = 0;
      if (!r_.SuccessorCount(rel, "KvSuccessors", &targets)) return false;
      // Two outcomes share this test: a relationship with several targets or none is passed over,
      // and a failed read of the inverse ends the export.
      if (targets != 1 || !r_.First(rel, "KvInverseRelationship", &inverse)) {
        if (targets != 1) continue;
        return false;
      }
      bool predefined = true;
      if (inverse == 0 || !r_.Predefined(inverse, &predefined)) {
        if (inverse == 0) continue;
        return false;
      }
      // Left out are predefined inverses, those already written, and those the metaclass lists as
      // its own, which the loop over its relationships takes care of.
      if (predefined || r_.IsMarked(inverse) || std::find(own.begin(), own.end(), inverse) != own.end()) continue;
      // Opens the table late, so a metaclass without an extension gets one only when such an
      // inverse really exists.
      if (!header && !WriteTableHeader(meta)) return false;
      header = true;
      std::string form;
      if (!RelationshipForm(inverse, true, true, &form)) return false;
      out_.Put("  readonly relationship " + form + "\n");
    }
    if (header) out_.Put("\n);\n");
    // Must come before the subclasses: WriteClass first writes each superclass, and would write
    // this metaclass again as an ordinary class if it were not marked.
    if (!r_.Mark(meta)) return false;
    std::vector<KvOid> subclasses;
    if (!r_.Successors(meta, "KvSubclasses", &subclasses)) return false;
    for (KvOid cls : subclasses) {
      if (!WriteClass(cls)) return false;
    }
    return true;
  }

  // --- shared properties

  bool WriteSharedProperties() {
    // Both metaclasses go through the same code; the last argument selects the form function in
    // WriteShared.
    return WriteShared("KvAttribute", "KvAttributeOf", "Shared Attributes", false) &&
           WriteShared("KvRelationship", "KvRelationshipOf", "Shared Relationships", true);
  }

  bool WriteShared(const char* meta, const char* of, const char* title, bool relationships) {
    std::vector<KvOid> shared;
    // Sets `skip` for a property with a single owner, because the class that owns it holds its
    // full definition.
    auto owned = [this](KvOid p, bool* skip) {
      KvOid owner = 0;
      if (!Owner(p, &owner)) return false;
      *skip = owner != 0;
      return true;
    };
    if (!sdl_shared_properties(r_, meta, of, owned, &shared)) return false;
    bool banner = false;
    for (KvOid p : shared) {
      std::string form;
      // The two forms differ in a side effect: RelationshipForm marks the relationship as written,
      // AttributeForm marks nothing.
      if (!(relationships ? RelationshipForm(p, false, false, &form) : AttributeForm(p, &form))) return false;
      Banner(title, &banner);
      out_.Put(" " + form + "\n");
      ++Counts().shared_properties;
    }
    return true;
  }

  // --- classes

  bool WriteClasses() {
    // Predefined classes are filtered here, not in WriteClass. One call may write several tables,
    // superclasses first, or none if the class was already written as a superclass or under a
    // metaclass.
    std::vector<KvOid> classes;
    if (!r_.Instances("KvClass", &classes)) return false;
    for (KvOid c : classes) {
      bool predefined = true;
      if (!r_.Predefined(c, &predefined)) return false;
      if (predefined) continue;
      Banner("Class Definitions", &classes_banner_);
      if (!WriteClass(c)) return false;
    }
    return true;
  }

  // Writes the statement up to its opening parenthesis; the caller closes it. KvObject as the only
  // superclass is left out, since it adds nothing to say.
  bool WriteTableHeader(KvOid c) {
    std::string name;
    std::vector<KvOid> supers;
    // Takes the raw name, because its length is needed for the indents below; the quoted form is
    // built only for the output.
    if (!r_.Name(c, &name) || !r_.Successors(c, "KvSuperclasses", &supers)) return false;
    out_.Put("\nCREATE TABLE " + ddl_identifier(name));
    if (supers.empty() || (supers.size() == 1 && supers[0] == r_.ObjectClass())) {
      out_.Put(" (\n");
      return true;
    }
    out_.Put(" UNDER ");
    for (size_t i = 0; i < supers.size(); ++i) {
      std::string super;
      if (!Name(supers[i], &super)) return false;
      if (i > 0) {
        out_.Put(",\n");
        // "CREATE TABLE " has 13 characters, so with a class name of five letters the next
        // superclass is indented by 18.
        out_.Blanks(name.size() + 13);
      }
      out_.Put(super);
    }
    // With several superclasses the parenthesis goes to a line of its own; with one it follows on
    // the same line.
    if (supers.size() > 1) {
      out_.Put("\n");
      out_.Blanks(name.size() + 11);
    }
    out_.Put(" (\n");
    return true;
  }

  // Writes a class once, after its superclasses, and then its methods. It can be reached from
  // WriteClasses, from a metaclass and from a subclass; the mark test makes repeated calls
  // harmless.
  bool WriteClass(KvOid c) {
    if (r_.IsMarked(c)) return true;
    std::vector<KvOid> supers;
    if (!r_.Successors(c, "KvSuperclasses", &supers)) return false;
    // UNDER names the superclasses, so their tables must come earlier in the script. For C under B
    // under A the recursion writes A, B, C. KvObject is left out because no table is written for
    // it.
    for (KvOid s : supers) {
      if (s != r_.ObjectClass() && !WriteClass(s)) return false;
    }
    if (!WriteTableHeader(c)) return false;
    KvOid meta = 0;
    if (!r_.UserClassOf(c, &meta)) return false;
    if (meta != 0) {
      std::string meta_name;
      if (!Name(meta, &meta_name)) return false;
      out_.Put("  KV_INSTANCE_OF " + meta_name + ";\n");
    }
    std::vector<std::string> members;
    // Members are collected first because commas belong only between them, and their number is
    // known only when all four kinds were read.
    if (!ClassMembers(c, &members)) return false;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out_.Put(",\n");
      out_.Put(members[i]);
    }
    std::string values;
    if (!ExtensionValues(c, 0, &values)) return false;
    // The last member has no line end of its own, so one is needed before the class's property
    // lines. Without members the values already start on a fresh line.
    if (!values.empty() && !members.empty()) out_.Put("\n");
    out_.Put(values);
    out_.Put("\n);\n");
    // Set only once the table is complete. The methods that follow carry marks of their own.
    if (!r_.Mark(c)) return false;
    std::vector<KvOid> methods;
    if (!r_.Successors(c, "KvMethods", &methods)) return false;
    if (!methods.empty()) {
      std::string name;
      if (!Name(c, &name)) return false;
      out_.Put("\n\n--\n-- Methods on " + name + " \n--\n");
      // Methods written here are marked, so WriteRemainingMethods will not write them a second
      // time.
      for (KvOid m : methods) {
        if (!WriteMethod(m)) return false;
      }
    }
    ++Counts().classes;
    return true;
  }

  // Fills the list in the order attributes, relationships, inverses that start here, unique
  // constraints. Relationships and constraints are marked on the way, so the later steps and
  // sections skip them.
  bool ClassMembers(KvOid c, std::vector<std::string>* members) {
    std::vector<KvOid> list;
    if (!r_.Successors(c, "KvAttributes", &list)) return false;
    for (KvOid a : list) {
      size_t classes = 0;
      std::string form;
      if (!r_.SuccessorCount(a, "KvAttributeOf", &classes)) return false;
      // With exactly one class the definition stands in the table. Otherwise the table only refers
      // to the property by name, since a property of several classes is defined under the shared
      // ones.
      if (classes == 1) {
        if (!AttributeForm(a, &form)) return false;
        members->push_back("  " + form);
      } else {
        if (!Name(a, &form)) return false;
        members->push_back("  kv_attribute " + form + ";\n");
      }
    }
    if (!r_.Successors(c, "KvRelationships", &list)) return false;
    for (KvOid rel : list) {
      size_t classes = 0;
      std::string form;
      if (!r_.SuccessorCount(rel, "KvRelationshipOf", &classes)) return false;
      // The same rule as for attributes; the call with `in_class` true also sets the deeper indent
      // of the INVERSE line.
      if (classes == 1) {
        if (!RelationshipForm(rel, false, true, &form)) return false;
        members->push_back("  " + form);
      } else {
        if (!Name(rel, &form)) return false;
        members->push_back("  kv_relationship " + form + "\n");
      }
    }
    // These relationships end at this class. What may be missing from the table is their inverse,
    // which starts here.
    if (!r_.Successors(c, "KvSuccessorOf", &list)) return false;
    for (KvOid rel : list) {
      KvOid inverse = 0;
      int32_t automatic = 0;
      if (!r_.First(rel, "KvInverseRelationship", &inverse)) return false;
      // Relationships written above were marked by RelationshipForm, so an inverse that the class
      // lists itself is not declared twice.
      if (inverse == 0 || r_.IsMarked(inverse)) continue;
      if (!r_.Int(inverse, "KvAutomatic", &automatic)) return false;
      // Automatic inverses are not declared; RelationshipForm likewise leaves them out of the
      // INVERSE clause.
      if (automatic != 0) continue;
      std::string form;
      if (!RelationshipForm(inverse, true, true, &form)) return false;
      members->push_back("  " + form);
    }
    if (!r_.Successors(c, "KvIndexes", &list)) return false;
    for (KvOid x : list) {
      int32_t unique = 0;
      bool own = false;
      if (IsDictionary(x)) continue;
      if (!r_.Int(x, "KvUniqueKey", &unique, &own)) return false;
      // Only an index with a uniqueness value of its own other than 0 becomes a constraint. The
      // rest stay unmarked and are written by WriteIndexes.
      if (!own || unique == 0) continue;
      std::string name;
      std::string criteria;
      if (!Name(x, &name) || !Criteria(x, ", ", " DESC", "", &criteria)) return false;
      members->push_back("  CONSTRAINT " + name + " UNIQUE (" + criteria + ")");
      // Without the mark WriteIndexes would create the same index again, as would another class
      // that lists it.
      if (!r_.Mark(x)) return false;
      ++Counts().indexes;
    }
    return true;
  }

  // The criteria of an index: names separated by `separator`, each followed by `descending`
  // when its order is not 1, else by `ascending`.
  bool Criteria(KvOid x, const char* separator, const char* descending, const char* ascending, std::string* text) {
    SdlReadValue order;
    std::vector<KvOid> criteria;
    if (!r_.Value(x, "KvCriteriaOrder", &order) || !r_.Successors(x, "KvCriteria", &criteria)) return false;
    // Writes four criteria at most. With ", " and " DESC", criteria a and b whose orders are 1 and
    // 2 give: a, b DESC.
    for (size_t k = 0; k < criteria.size() && k < 4; ++k) {
      std::string name;
      if (!Name(criteria[k], &name)) return false;
      if (k > 0) *text += separator;
      // Without a stored order, or with only the default one, each criterion counts as 1 and gets
      // the ascending text.
      const int32_t direction = order.data != nullptr && !order.is_default ? order.Int(k) : 1;
      *text += name + (direction == 1 ? ascending : descending);
    }
    return true;
  }

  // Builds the clauses in the order name, type, default, NOT NULL, instance-of, property values.
  // Nothing is put to the output, so an attribute that fails leaves no half-written line of its
  // own.
  bool AttributeForm(KvOid a, std::string* form) {
    std::string name;
    if (!Name(a, &name)) return false;
    *form = name + " ";
    KvOid type = 0;
    KvOid owner = 0;
    if (!r_.First(a, "KvAttributeType", &type) || !Owner(a, &owner)) return false;
    // Declarable must run first: TypeText has no case for array codes and would add no type at
    // all. An attribute without a type record is written without a type.
    if (type != 0 && (!Declarable(a, owner, type) || !TypeText(type, form))) return false;
    std::string value;
    bool written = false;
    if (!sdl_format_attribute_value(r_, kDdlDialect, {a, 0, owner, true}, kDefaultWarnings, &value, &written)) {
      return false;
    }
    // `written` stays false when the formatter produced no value; the clause is then left out,
    // which is different from DEFAULT NULL.
    if (written) *form += " DEFAULT " + value;
    int32_t nullable = 1;
    bool own = false;
    if (!r_.Int(a, "KvNullable", &nullable, &own)) return false;
    // The clause needs a value of the attribute's own that equals 0; in all other cases it is
    // omitted.
    if (own && nullable == 0) *form += " NOT NULL";
    if (!InstanceOf(a, form)) return false;
    return ExtensionValues(a, 1, form);
  }

  // SQL declares no arrays: a script that held one would fail whole when it runs, and a
  // list in its place would load another type. The export stops, naming the attribute.
  bool Declarable(KvOid a, KvOid owner, KvOid t) {
    // The code is read from the type record `t`; `a` and `owner` serve only the message.
    int32_t code = 0;
    if (!r_.Int(t, "KvBasicType", &code)) return false;
    if (!sdl_is_array_code(code)) return true;
    std::string name;
    std::string class_name;
    // The class name is read only when there is an owner. Raw names are used, because the message
    // is for a person and not for the SQL lexer.
    if (!r_.Name(a, &name) || (owner != 0 && !r_.Name(owner, &class_name))) return false;
    // The name can be null; the message then gets an empty text, since a null pointer for %s is
    // undefined.
    const char* type_name = KvTypeToString(code);
    if (owner != 0) {
      sdl_set_message("Attribute '%s' in class '%s' is an array (%s), which SQL DDL cannot declare: export the schema "
                      "as KVODL",
                      name.c_str(), class_name.c_str(), type_name != nullptr ? type_name : "");
    } else {
      sdl_set_message("Attribute '%s' is an array (%s), which SQL DDL cannot declare: export the schema as KVODL",
                      name.c_str(), type_name != nullptr ? type_name : "");
    }
    return false;
  }

  // Appends to `out`, which already holds the attribute's name. The pieces prepared first are
  // empty when the type sets no limit, so the cases can add them without further tests.
  bool TypeText(KvOid t, std::string* out) {
    int32_t code = 0;
    int32_t encoding = 0;
    SdlTypeDetails details;
    if (!r_.Int(t, "KvBasicType", &code) || !r_.Int(t, "KvCharacterEncoding", &encoding) ||
        !sdl_read_type_details(r_, t, &details)) {
      return false;
    }
    // Sample pieces: a size of 20 gives "(20)", a limit of 8 elements gives ", 8", and precision
    // 10 with scale 2 gives "(10,2)".
    const std::string size = details.max_size > 0 ? "(" + std::to_string(details.max_size) + ")" : "";
    const std::string elements = details.max_elements > 0 ? ", " + std::to_string(details.max_elements) : "";
    const std::string precision =
        details.has_precision ? "(" + std::to_string(details.precision) + "," + std::to_string(details.scale) + ")" : "";
    const std::string charset = encoding == 5 ? " CHARACTER SET UTF8" : encoding == 9 ? " CHARACTER SET UTF16" : "";
    // Without a size the type is STRING. With size 20, encoding 9 gives NVARCHAR(20), which needs
    // no character set, encoding 5 gives VARCHAR(20) CHARACTER SET UTF8, and others plain
    // VARCHAR(20).
    auto string_type = [&]() -> std::string {
      if (details.max_size <= 0) return "STRING" + charset;
      return (encoding == 9 ? "NVARCHAR" : "VARCHAR") + size + (encoding == 5 ? charset : "");
    };
    // Gives LIST(INTEGER, 8) for a limit of 8 and LIST(INTEGER) without one. String and numeric
    // lists are built in their own cases, because size or precision must stand inside, before the
    // limit.
    auto list_of = [&](const char* word) { return std::string("LIST(") + word + elements + ")"; };
    switch (code) {
      case KV_ANY: *out += "ANY"; break;
      case KV_NULL: *out += "NULL"; break;
      case KV_AUDIO: *out += "AUDIO" + size; break;
      case KV_IMAGE: *out += "IMAGE" + size; break;
      case KV_VIDEO: *out += "VIDEO" + size; break;
      case KV_BYTES: *out += "BYTES" + size; break;
      case KV_TEXT: *out += "TEXT" + size + charset; break;
      case KV_CHAR: *out += "CHAR"; break;
      case KV_BOOLEAN: *out += "BOOLEAN"; break;
      case KV_STRING: *out += string_type(); break;
      case KV_STRING_LIST: *out += "LIST(" + string_type() + elements + ")"; break;
      case KV_DOUBLE: *out += "DOUBLE"; break;
      case KV_FLOAT: *out += "FLOAT"; break;
      case KV_DATE: *out += "DATE"; break;
      case KV_TIMESTAMP: *out += "TIMESTAMP"; break;
      case KV_INTERVAL: *out += "INTERVAL"; break;
      case KV_BYTE: *out += "BYTE"; break;
      case KV_SHORT: *out += "SHORT"; break;
      case KV_INTEGER: *out += "INTEGER"; break;
      case KV_LONG: *out += "LONG"; break;
      case KV_BOOLEAN_LIST: *out += list_of("BOOLEAN"); break;
      case KV_DOUBLE_LIST: *out += list_of("DOUBLE"); break;
      case KV_FLOAT_LIST: *out += list_of("FLOAT"); break;
      case KV_DATE_LIST: *out += list_of("DATE"); break;
      case KV_TIMESTAMP_LIST: *out += list_of("TIMESTAMP"); break;
      case KV_INTERVAL_LIST: *out += list_of("INTERVAL"); break;
      case KV_SHORT_LIST: *out += list_of("SHORT"); break;
      case KV_INTEGER_LIST: *out += list_of("INTEGER"); break;
      case KV_LONG_LIST: *out += list_of("LONG"); break;
      case KV_NUMERIC: *out += "NUMERIC" + precision; break;
      case KV_NUMERIC_LIST: *out += "LIST(NUMERIC" + precision + elements + ")"; break;
      default: break;
    }
    return true;
  }

  // Builds the whole declaration and marks the relationship. `readonly` is set for inverses found
  // from the other side; `in_class` affects only the indent of the INVERSE line.
  bool RelationshipForm(KvOid rel, bool readonly, bool in_class, std::string* form) {
    // Name replaces the content of `form`, so whatever the caller had in it is lost; everything
    // after this appends.
    if (!Name(rel, form)) return false;
    if (readonly) *form += " READONLY";
    *form += " REFERENCES";
    int32_t ordered = 0;
    bool order_own = false;
    SdlReadValue cardinality;
    if (!r_.Int(rel, "KvPreserveOrder", &ordered, &order_own) || !r_.Value(rel, "KvCardinality", &cardinality)) {
      return false;
    }
    // Without data the bounds are 0 and -1. As -1 is not 1, such a relationship is treated as one
    // with many successors.
    const long minimum = cardinality.data != nullptr ? cardinality.Int(0) : 0;
    const long maximum = cardinality.data != nullptr ? cardinality.Int(1) : -1;
    // LIST or SET makes sense only for more than one successor, and is written only if the
    // relationship has an order setting of its own.
    if (maximum != 1 && order_own) *form += ordered != 0 ? " LIST" : " SET";
    *form += " (";
    std::vector<KvOid> targets;
    if (!r_.Successors(rel, "KvSuccessors", &targets)) return false;
    // No target gives (ANY), one gives (A), several give ( A, B ).
    if (targets.empty()) {
      *form += "ANY";
    } else if (targets.size() == 1) {
      std::string name;
      if (!Name(targets[0], &name)) return false;
      *form += name;
    } else {
      *form += " ";
      for (size_t i = 0; i < targets.size(); ++i) {
        std::string name;
        if (!Name(targets[i], &name)) return false;
        *form += (i > 0 ? ", " : "") + name;
      }
      *form += " ";
    }
    *form += ") ";
    // A default cardinality is not spelled out, although its bounds were used above to decide on
    // LIST or SET.
    if (!cardinality.is_default) {
      // Large enough for two 64-bit numbers of 20 characters each: with 21 characters of fixed
      // text and the final zero that makes 62.
      char text[64];
      std::snprintf(text, sizeof text, "\n    CARDINALITY (%ld, %ld)", minimum, maximum);
      *form += text;
    }
    KvOid inverse = 0;
    if (!r_.First(rel, "KvInverseRelationship", &inverse)) return false;
    if (inverse != 0) {
      int32_t automatic = 0;
      if (!r_.Int(inverse, "KvAutomatic", &automatic)) return false;
      // Only an inverse that is not automatic is named, matching ClassMembers, which does not
      // declare automatic ones.
      if (automatic == 0) {
        std::string qualified;
        // The inverse may belong to another class, so it is written with its owner, which Owner
        // finds even for an inverse no class lists.
        if (!QualifiedName(inverse, &qualified)) return false;
        *form += std::string(in_class ? "\n  " : "\n ") + "  INVERSE " + qualified;
      }
    }
    if (!InstanceOf(rel, form) || !ExtensionValues(rel, 1, form)) return false;
    // This mark is what keeps ClassMembers and WriteMetaClass from declaring the relationship
    // again from its other end.
    return r_.Mark(rel);
  }

  // --- extension values (the KVODL writer's forms with the DDL printers)

  bool ExtensionValues(KvOid o, int indent, std::string* text) {
    // A class needs other punctuation than an attribute or relationship: its values are separate
    // lines ending in ";", while those of a property continue its declaration, each starting with
    // a line break.
    bool is_class = false;
    std::vector<KvOid> properties;
    if (!r_.InstanceOf(o, "KvClass", &is_class) || !r_.ExtensionProperties(o, false, &properties)) return false;
    for (KvOid p : properties) {
      std::string value;
      bool written = false;
      // A class is passed as its own owner, so messages can name it; for other objects the owner
      // is 0.
      if (!sdl_format_attribute_value(r_, kDdlDialect, {o, p, is_class ? o : 0, false}, kExtensionWarnings, &value,
                                      &written)) {
        return false;
      }
      // A property without a printable value is left out completely, name included.
      if (!written) continue;
      std::string name;
      if (!Name(p, &name)) return false;
      *text += LeadIn(indent, is_class) + name + " DEFAULT " + value + (is_class ? ";\n" : "");
    }
    // Reads again with the flag set, now for relationships; they follow the attribute values in
    // the text.
    if (!r_.ExtensionProperties(o, true, &properties)) return false;
    for (KvOid p : properties) {
      if (!ExtensionRelationship(o, p, indent, is_class, text)) return false;
    }
    return true;
  }

  // For a class with indent 0 this is "  kv_property "; for an attribute or relationship with
  // indent 1 it is a line break and "    kv_property ".
  static std::string LeadIn(int indent, bool is_class) {
    return std::string(is_class ? "" : "\n") + (indent == 1 ? "  " : "") + "  kv_property ";
  }

  bool ExtensionRelationship(KvOid o, KvOid p, int indent, bool is_class, std::string* text) {
    std::string name;
    if (!Name(p, &name)) return false;
    // The two callbacks let the common formatter write names by this writer's quoting rules, alone
    // or with the owning class.
    SdlNaming naming = {[this](KvOid object, std::string* out) { return Name(object, out); },
                        [this](KvOid property, std::string* out) { return QualifiedName(property, out); }};
    return sdl_format_extension_relationship(r_, naming, {o, p, indent, is_class}, LeadIn(indent, is_class) + name,
                                             text);
  }

  // --- indexes, dictionaries, methods

  bool WriteIndexes() {
    std::vector<KvOid> indexes;
    if (!r_.Instances("KvIndex", &indexes)) return false;
    bool banner = false;
    for (KvOid x : indexes) {
      bool predefined = true;
      if (!r_.Predefined(x, &predefined)) return false;
      // Marked indexes already stand in a table as unique constraints, and dictionaries are left
      // to WriteDictionaries.
      if (predefined || r_.IsMarked(x) || IsDictionary(x)) continue;
      int32_t unique = 0;
      bool own = false;
      std::string name;
      std::vector<KvOid> classes;
      std::string criteria;
      // Here the ascending order is spelled out and each criterion gets its own line, unlike in
      // the constraint form, where ascending adds nothing.
      if (!r_.Int(x, "KvUniqueKey", &unique, &own) || !Name(x, &name) || !r_.Successors(x, "KvClasses", &classes) ||
          !Criteria(x, ",\n   ", " DESC", " ASC", &criteria)) {
        return false;
      }
      Banner("Indexes Definition", &banner);
      std::string text = "CREATE";
      if (own && unique != 0) text += " UNIQUE";
      text += " INDEX " + name + " ON ";
      // An index can cover several classes, which are listed after ON with commas between them.
      for (size_t i = 0; i < classes.size(); ++i) {
        std::string cls;
        if (!Name(classes[i], &cls)) return false;
        text += (i > 0 ? ", " : "") + cls;
      }
      // Gives, for example, CREATE UNIQUE INDEX i ON c, then on the next lines (a ASC, and b
      // DESC);
      out_.Put(text + "\n  (" + criteria + ");\n");
      if (!r_.Mark(x)) return false;
      ++Counts().indexes;
    }
    return true;
  }

  bool WriteDictionaries() {
    std::vector<KvOid> dictionaries;
    if (!r_.Instances("KvEntryPointDictionary", &dictionaries)) return false;
    bool banner = false;
    for (KvOid d : dictionaries) {
      bool predefined = true;
      if (!r_.Predefined(d, &predefined)) return false;
      if (predefined) continue;
      KvOid attribute = 0;
      KvOid cls = 0;
      std::string name;
      if (!Name(d, &name) || !r_.First(d, "KvEntryPointOf", &attribute)) return false;
      // `cls` stays 0 both when the dictionary has no attribute and when the attribute has no
      // class. If it has several, the first is taken.
      if (attribute != 0 && !r_.First(attribute, "KvAttributeOf", &cls)) return false;
      // The ON clause cannot be written without a class, so the export stops with a message
      // instead of skipping the dictionary.
      if (cls == 0) {
        sdl_set_message("The attribute of entry-point dictionary %s belongs to no class", name.c_str());
        return false;
      }
      int32_t unique = 0;
      int32_t sensitive = 0;
      bool unique_own = false;
      bool sensitive_own = false;
      SdlReadValue function;
      std::string class_name;
      std::string attribute_name;
      // Flags and function are read before the title, so a failed read leaves no title without a
      // statement.
      if (!r_.Int(d, "KvUniqueKey", &unique, &unique_own) || !r_.Int(d, "KvCaseSensitive", &sensitive, &sensitive_own) ||
          !r_.Value(d, "KvMakeEntryFunction", &function) || !Name(cls, &class_name) ||
          !Name(attribute, &attribute_name)) {
        return false;
      }
      Banner("Entry-Point Dictionaries Definition", &banner);
      std::string text = "CREATE";
      if (unique_own && unique != 0) text += " UNIQUE";
      text += " ENTRY_POINT DICTIONARY " + name + " ON " + class_name + "(" + attribute_name + ")";
      if (sensitive_own && sensitive != 0) text += "\n  CASE SENSITIVE";
      // The clause needs a function that was really set: a default or missing text is not written.
      // The name is quoted even when it is plain, unlike names that go through ddl_identifier.
      if (!function.is_default && function.Text() != nullptr) {
        text += "\n  MAKE_ENTRY " + QuotedIdentifier(function.Text());
      }
      out_.Put(text + ";\n");
      ++Counts().entry_point_dictionaries;
    }
    return true;
  }

  bool WriteMethod(KvOid m) {
    // Lets both callers pass any method; one already written counts as success and is not counted
    // again.
    if (r_.IsMarked(m)) return true;
    SdlReadValue source;
    if (!r_.Value(m, "KvSource", &source)) return false;
    // A method without source puts an empty text, because the pointer may be null here.
    out_.Put(source.Text() != nullptr ? source.Text() : "");
    // The ";" has to end a line, for that is where the script runner cuts statements.
    out_.Put(";\n\n");
    if (!r_.Mark(m)) return false;
    ++Counts().methods;
    return true;
  }

  // Takes the methods that no written class listed. They come after all classes, so their sources
  // can refer to any table in the script.
  bool WriteRemainingMethods() {
    std::vector<KvOid> methods;
    if (!r_.Instances("KvMethod", &methods)) return false;
    bool banner = false;
    for (KvOid m : methods) {
      bool predefined = true;
      if (!r_.Predefined(m, &predefined)) return false;
      if (predefined || r_.IsMarked(m)) continue;
      Banner("Methods Definition", &banner);
      if (!WriteMethod(m)) return false;
    }
    return true;
  }

  // Holds the marks as well as the schema, so a second script from the same reader would skip what
  // the first one marked.
  SdlSchemaReader& r_;
  SdlOutput& out_;
  bool classes_banner_ = false;
};

}  // namespace

bool ddl_write_file(const char* path, const std::string& host, const std::string& database) {
  // The callback receives a reader and an output from sdl_write_schema_file, and a temporary
  // writer is used for that one script. A false from WriteScript goes back through the callback's
  // result.
  return sdl_write_schema_file(path, [&](SdlSchemaReader& reader, SdlOutput& out) {
    return DdlWriter(reader, out).WriteScript(host, database);
  });
}

// Takes host and database from the shared context when the callback runs; they appear only in the
// script's header. The result is whatever sdl_export_schema makes of the callback's success or
// failure.
int sdl_export_ddl(const char* path) {
  const SdlContext& ctx = sdl_context();
  return sdl_export_schema([&] { return ddl_write_file(path, ctx.host, ctx.database); });
}
