// The merge of an existing Eiffel class file: read line by line in pieces of at most 511
// characters, the user's lines copied exactly as read, the generated inheritance blocks and
// the accessor section written again from the model.
#include <algorithm>
#include <cstring>

#include "eiffel_stub_generator.h"
#include "eiffel_stub_internal.h"
#include "sdl_context.h"

namespace {

// Pieces of a line, terminator included: a longer line arrives in several pieces, each
// counting as a line.
constexpr int kLineBuffer = 512;

const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

bool IsMarkerLine(const std::string& line, const char* marker) {
  return std::strncmp(SkipBlanks(line.c_str()), marker, std::strlen(marker)) == 0;
}

class OldLines {
 public:
  explicit OldLines(FILE* file) : file_(file) {}
  // The next piece; false at the end of the file.
  bool Next(std::string* line) {
    char buffer[kLineBuffer];
    if (std::fgets(buffer, sizeof buffer, file_) == nullptr) return false;
    line->assign(buffer);
    return true;
  }
  // Drops lines up to and including the next one that holds `marker`.
  bool DropThrough(const char* marker) {
    std::string line;
    while (Next(&line)) {
      if (IsMarkerLine(line, marker)) return true;
    }
    return false;
  }
  // Copies lines up to and including the next one that holds `marker`.
  bool CopyThrough(const char* marker, StubFile& out) {
    std::string line;
    while (Next(&line)) {
      out.Put(line);
      if (IsMarkerLine(line, marker)) return true;
    }
    return false;
  }
  // Copies lines up to the next one that holds `marker`, which is dropped.
  bool CopyUpTo(const char* marker, StubFile& out) {
    std::string line;
    while (Next(&line)) {
      if (IsMarkerLine(line, marker)) return true;
      out.Put(line);
    }
    return false;
  }

 private:
  FILE* file_;
};

// One old ancestor block matched superclass `super`: its generated parts written again,
// the user's lines between them kept. False when the old file ends inside the block.
bool MergeAncestor(SdlContext& ctx, StubFile& out, OldLines& old, SchemaClass& super) {
  eiffel_put_line(out, kEiffelAncestorBegin);
  eiffel_put_line(out, kEiffelWarning);
  out.Printf("\t%s\n", eiffel_upper(super.name).c_str());
  eiffel_put_line(out, kEiffelAncestorEnd);
  std::string line;
  if (!old.Next(&line)) return false;  // the old ancestor END line
  if (!old.CopyUpTo(kEiffelRedefineBegin, out)) return false;
  const bool has_redefines = eiffel_write_redefine_block(ctx, out, super);
  if (!old.DropThrough(kEiffelRedefineEnd)) return false;
  if (!old.CopyUpTo(kEiffelEndBegin, out)) return false;
  eiffel_write_end_block(out, has_redefines, false);
  return old.DropThrough(kEiffelEndEnd);
}

// Whether the old ancestor name line (text after its leading blanks) names `super`: the
// first n characters agree, n being the longer of the upper-case name and the line less
// its last character.
bool NamesAncestor(const std::string& name_text, const SchemaClass& super) {
  const std::string upper = eiffel_upper(super.name);
  const size_t n = std::max(upper.size(), name_text.empty() ? size_t{0} : name_text.size() - 1);
  return std::strncmp(upper.c_str(), name_text.c_str(), n) == 0;
}

// The inheritance section after its BEGIN line. False when the old file ends inside it.
bool MergeInheritance(SdlContext& ctx, StubFile& out, OldLines& old, SchemaClass& cls) {
  const std::vector<SchemaClass*> supers = cls.Superclasses();
  if (supers.empty()) {
    eiffel_write_storable_block(out);
    if (!old.DropThrough(kEiffelInheritanceEnd)) return false;
    eiffel_put_line(out, kEiffelInheritanceEnd);
    return true;
  }
  std::vector<size_t> matched;  // positions in the superclass list whose old blocks were found
  std::string line;
  if (!old.Next(&line)) return false;  // the first ancestor BEGIN line
  for (;;) {
    std::string name_line;
    if (!old.Next(&line) || !old.Next(&name_line)) return false;  // the warning line, then the name
    const std::string name_text = SkipBlanks(name_line.c_str());
    bool found = false;
    for (size_t i = 0; i < supers.size() && !found; ++i) {
      if (!NamesAncestor(name_text, *supers[i])) continue;
      if (!MergeAncestor(ctx, out, old, *supers[i])) return false;
      matched.push_back(i);
      found = true;
    }
    if (!found && !old.DropThrough(kEiffelEndEnd)) return false;
    bool next_block = false;
    while (!next_block) {
      if (!old.Next(&line)) return false;
      if (IsMarkerLine(line, kEiffelAncestorBegin)) {
        next_block = true;
      } else if (IsMarkerLine(line, kEiffelInheritanceEnd)) {
        for (size_t i = 0; i < supers.size(); ++i) {
          if (std::find(matched.begin(), matched.end(), i) == matched.end()) {
            eiffel_write_ancestor_blocks(ctx, out, *supers[i], false);
          }
        }
        eiffel_put_line(out, kEiffelInheritanceEnd);
        return true;
      } else {
        out.Put(line);
      }
    }
  }
}

}  // namespace

int eiffel_merge_class_file(SdlContext& ctx, SchemaClass& cls, StubFile& new_file, FILE* old_file,
                            const std::string& backup_name, StubFile* container) {
  const std::string date_line = gen_date_text(gen_clock());
  const std::string date = date_line.substr(0, date_line.size() - 1);
  OldLines old(old_file);
  if (!old.CopyThrough(kEiffelInheritanceBegin, new_file) || !MergeInheritance(ctx, new_file, old, cls)) {
    std::fprintf(stderr, "error: file %s: The marker for the generation of inheritance was not found\n",
                 backup_name.c_str());
    return 0;
  }
  const bool has_accessors = old.CopyThrough(kEiffelAccessorsBegin, new_file);
  if (has_accessors) {
    eiffel_write_accessors(ctx, new_file, cls, date, container);
    old.DropThrough(kEiffelAccessorsEnd);
  }
  if (!has_accessors) {
    std::fprintf(stderr, "error: file %s: The marker for the generation of accessors was not found\n",
                 backup_name.c_str());
    return 0;
  }
  std::string line;
  while (old.Next(&line)) new_file.Put(line);
  return 1;
}
