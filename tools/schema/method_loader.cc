// The method step of a schema load.
#include "method_loader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics.h"
#include "loader_internal.h"
#include "sdl_context.h"

namespace {

// Replaces the stored SQL methods of the classes a schema file defines. sdl_load_methods checks
// the method texts first, then removes the old methods, then runs the new texts on one statement
// handle, with a compile pass at the end if a method came back unresolved. Statement calls go
// through the engine pointer, so a replacement set with sdl_set_sql_engine must be in place before
// a load or compile starts.
const char kCompileAll[] = "COMPILE ALL;";

const SdlSqlEngine kStatementInterface = {KvSQLAllocStmt, KvSQLFreeStmt, KvSQLExecDirect};
const SdlSqlEngine* engine = &kStatementInterface;

// Skips blanks, "--" line comments and "/* */" block comments.
size_t SkipBlanksAndComments(const std::string& text, size_t i) {
  // Blanks and comments can alternate, so the scan repeats until a pass finds neither. The index
  // stays within the text size, which keeps the compare calls valid at the end of the text.
  for (;;) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (text.compare(i, 2, "--") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) return text.size();
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) return text.size();
      i += 2;
    } else {
      return i;
    }
  }
}

// Reads the word at i (letters, digits, "_") upper-cased; i moves past it.
std::string Word(const std::string& text, size_t* i) {
  std::string word;
  while (*i < text.size() && (std::isalnum(static_cast<unsigned char>(text[*i])) || text[*i] == '_')) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[(*i)++])));
  }
  return word;
}

// A missing or null KvSource becomes "", which sdl_is_method_definition rejects because its first
// word is empty.
const char* SourceOf(const SchemaElement* method) {
  const SchemaAttributeValue* source = method->AttributeValue("KvSource");
  const char* text = source != nullptr && source->value != nullptr ? source->value->TextValue() : nullptr;
  return text != nullptr ? text : "";
}

// Removes the stored methods of the classes the file defines; those of other classes are
// another file's and stay.
bool RemoveFileClassMethods() {
  for (const SchemaClass* cls : sdl_context().classes) {
    if (!cls->defined || cls->object == 0) continue;
    std::vector<KvOid> methods;
    if (!sdl_loader::Successors(cls->object, "KvMethods", &methods)) return false;
    for (KvOid method : methods) {
      const KvStatus status = KvRemoveObject(method);
      // An object that is already deleted counts as removed; other failures stop the step.
      if (status != STS_KORVANE_OBJECTDELETED && !sdl_check_status(status)) return false;
    }
  }
  return true;
}

bool Run(KvStmt statement, const char* text, bool* unresolved) {
  const KvStatus status = engine->exec(statement, text);
  // An unresolved method is not a failure here: the flag is remembered so that the caller can
  // compile once all texts have run.
  if (status == STS_KORVANE_UNRESOLVED_METHOD) {
    *unresolved = true;
    return true;
  }
  if (KV_STS_SUCCESS(status)) return true;
  return sdl_check_status(status);
}

}  // namespace

void sdl_set_sql_engine(const SdlSqlEngine* replacement) {
  engine = replacement != nullptr ? replacement : &kStatementInterface;
}

bool sdl_is_method_definition(const std::string& text) {
  size_t i = SkipBlanksAndComments(text, 0);
  if (Word(text, &i) != "CREATE") return false;
  i = SkipBlanksAndComments(text, i);
  std::string word = Word(text, &i);
  if (word == "STATIC" || word == "INSTANCE") {
    i = SkipBlanksAndComments(text, i);
    word = Word(text, &i);
  }
  return word == "METHOD";
}

bool sdl_load_methods() {
  SdlContext& ctx = sdl_context();
  // Every text is checked before anything is removed, so a refused statement leaves the stored
  // methods untouched.
  for (const SchemaElement* method : ctx.methods) {
    if (sdl_is_method_definition(SourceOf(method))) continue;
    sdl_loader::ReportLoaderError("\"%s\", line %d: Error: kv_method holds a statement other than CREATE METHOD",
                                  ctx.odl_file.c_str(), static_cast<int>(method->source_line));
    return false;
  }
  if (!RemoveFileClassMethods()) return false;
  // This comes after the removal, so a file without methods still clears the old ones of its
  // classes.
  if (ctx.methods.Empty()) return true;
  KvStmt statement = 0;
  if (!sdl_check_status(engine->alloc(&statement))) return false;
  bool unresolved = false;
  bool ok = true;
  for (const SchemaElement* method : ctx.methods) {
    if (!ok) break;
    ok = Run(statement, SourceOf(method), &unresolved);
    if (ok) ++ctx.counts.methods;
  }
  if (ok && unresolved) ok = Run(statement, kCompileAll, &unresolved);
  // The handle is freed even when a statement failed, and the result is kept apart so that &&
  // cannot skip the call.
  const bool freed = sdl_check_status(engine->free(statement));
  return ok && freed;
}

bool sdl_compile_methods() {
  KvStmt statement = 0;
  if (!sdl_check_status(engine->alloc(&statement))) return false;
  bool unresolved = false;
  const bool ok = Run(statement, kCompileAll, &unresolved);
  const bool freed = sdl_check_status(engine->free(statement));
  return ok && freed;
}
