// The state one parse builds, fed by the grammar's actions: the markup list of the
// current top-level element, the names of the open elements, the data of the `kv_xml`
// instruction and the declaration tables. A failing action throws ParseAbort, which
// ends the parse; the parse context turns it into the reader's status.
//
// Threading: one parse state belongs to one parse context, used by one thread at a
// time.
#ifndef KVXML_PARSESTATE_H
#define KVXML_PARSESTATE_H

#include <functional>
#include <string>
#include <string_view>

#include "declarations.h"
#include "kvbase/status.h"
#include "kvxml/markup.h"

namespace kvxml {

// Ends a parse. A syntax failure becomes INVALXML with the lexer's line and, when known,
// the reason; any other status has been reported already (the thread's text is set).
struct ParseAbort {
  KvStatus status;
  bool syntax;
  std::string reason;  // what was wrong, for a syntax failure; empty when not known
  int line = 0;        // where, for a syntax failure; 0: the lexer's line
};

class ParseState {
 public:
  // Deepest element nesting below the root (the table of open names holds this many).
  static constexpr int kMaxDepth = 63;
  // Room of the instruction buffer, terminator included.
  static constexpr size_t kInstructionBufferSize = 1288;

  // Handles the data of a `kv_xml` instruction of the prolog; a failing status ends the
  // parse with it.
  using InstructionHandler = std::function<KvStatus(const std::string& data)>;

  void SetInstructionHandler(InstructionHandler handler) { instruction_handler_ = std::move(handler); }
  // While set, `kv_xml` instructions are handed to the handler (the prolog only).
  void SetInProlog(bool in_prolog) { in_prolog_ = in_prolog; }
  // Declarations are recorded into `tables` (null: not recorded).
  void SetDeclarationTables(DeclarationTables* tables) { tables_ = tables; }
  void SetContainer(bool container) { container_ = container; }
  // After each action that records markup, while *refused holds, `check` ends the parse
  // with what the input refused (its reason names the element the action leaves open).
  void SetInputCheck(const bool* refused, std::function<void()> check) {
    input_refused_ = refused;
    input_check_ = std::move(check);
  }

  bool container() const { return container_; }
  // The document has no more elements to give.
  bool ended() const { return ended_; }
  void MarkEnded() { ended_ = true; }
  // Where the parse is, for a refusal: "in element <name>" (the innermost open element),
  // or "outside any element".
  std::string Where() const;
  // True once a top-level element has been closed since the last TakeElement.
  bool element_complete() const { return element_complete_; }
  // The lines of the start and the end tag of the last top-level element begun and ended.
  int element_line() const { return element_line_; }
  int element_end_line() const { return element_end_line_; }
  // Hands over the markup of the completed top-level element in *into, whose old records
  // are dropped and whose room the next element's list reuses.
  void TakeElement(XMLMarkupList* into);

  // Actions of the grammar.
  void InstructionStart(std::string_view target);
  void InstructionText(std::string_view text);
  void InstructionEnd();
  void ElementDeclStart(std::string_view name);
  void ElementDeclName(std::string_view name);
  void AttlistStart(std::string_view name);
  void AttlistEnd() { attlist_element_ = nullptr; }
  void AttributeDeclStart(std::string_view name);
  void AttributeDeclType(const char* type);
  void AttributeDeclDefault(DefaultKind kind);
  void AttributeDeclValue();
  void RootStart(std::string_view name, bool empty);
  void RootEnd(std::string_view name);
  void KeyMarkSeen() { pending_key_mark_ = true; }
  // `line`: where the tag stands (its name, or the end of an empty-element tag).
  void StartTag(std::string_view name, int line);
  void EmptyEnd(int line);
  void EndTag(std::string_view name, int line);
  void KeyAttribute();
  void AttributeName(std::string_view name);
  void AttributeValue();
  void ValueStart() { value_.clear(); }
  void ValueText(std::string_view text) { value_ += text; }
  void Text(std::string_view text);
  // "&#N;" or "&#xH;": the character it names as UTF-8 text; one that names no XML 1.0
  // character is a syntax error, as for any XML reader.
  void CharacterReference(std::string_view reference);

 private:
  [[noreturn]] static void FailSyntax(const std::string& reason);
  void CloseElement(int line);

  void CheckInput() const {
    if (input_refused_ != nullptr && *input_refused_) input_check_();
  }

  InstructionHandler instruction_handler_;
  const bool* input_refused_ = nullptr;
  std::function<void()> input_check_;
  DeclarationTables* tables_ = nullptr;
  bool in_prolog_ = false;
  bool container_ = false;
  bool ended_ = false;
  bool element_complete_ = false;
  bool pending_key_mark_ = false;
  bool collecting_instruction_ = false;
  std::string instruction_;
  int depth_ = 0;                            // 0: no element open (or only the root)
  int element_line_ = 0;
  int element_end_line_ = 0;
  std::string open_names_[kMaxDepth + 1];    // index = depth; 0 is the root
  std::string value_;                        // the quoted value being read
  XMLMarkupList markup_;
  ElementDeclaration* element_decl_ = nullptr;
  ElementDeclaration* attlist_element_ = nullptr;
};

}  // namespace kvxml

#endif  // KVXML_PARSESTATE_H
