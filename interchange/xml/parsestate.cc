// The parse state: what each action of the grammar records.
#include "parsestate.h"

#include <cstdio>

#include "kvxml/format.h"
#include "kvxml/status.h"
#include "kvplatform/utf.h"

namespace kvxml {

namespace {

// The end tag of an element names another element. The message is the reader's own
// diagnostic on the standard error stream; the parse ends with it as the reason.
[[noreturn]] void FailMismatch(const std::string& open, std::string_view closing) {
  // fprintf needs terminated text, which a string_view does not promise, hence the copy.
  const std::string closed(closing);
  fprintf(stderr, "start tag <%s> and end tag </%s> does not match.\n", open.c_str(), closed.c_str());
  throw ParseAbort{STS_KVXML_INVALXML, true, "start tag <" + open + "> and end tag </" + closed + "> does not match"};
}

}  // namespace

void ParseState::FailSyntax(const std::string& reason) { throw ParseAbort{STS_KVXML_INVALXML, true, reason}; }

std::string ParseState::Where() const {
  // open_names_ is not cleared when an element closes; depth_ alone says which entry counts. At
  // depth 0 that is the root's name, which is empty until RootStart has run.
  if (!open_names_[depth_].empty()) return "in element <" + open_names_[depth_] + ">";
  return "outside any element";
}

void ParseState::TakeElement(XMLMarkupList* into) {
  element_complete_ = false;
  // Clearing comes before the swap: records left in *into would otherwise end up in markup_, at
  // the head of the next element's list.
  into->clear();
  into->swap(markup_);
}

void ParseState::InstructionStart(std::string_view target) {
  // For another target, or outside the prolog, the flag stays false and the text and end actions
  // do nothing.
  collecting_instruction_ = in_prolog_ && target == kInstructionTarget;
  instruction_.clear();
}

void ParseState::InstructionText(std::string_view text) {
  if (!collecting_instruction_) return;
  instruction_ += text;
  // The limit counts a terminator, so 1287 bytes is the longest data accepted and 1288 fails.
  if (instruction_.size() >= kInstructionBufferSize) FailSyntax("processing instruction too long");
}

void ParseState::InstructionEnd() {
  if (!collecting_instruction_) return;
  collecting_instruction_ = false;
  if (!instruction_handler_) return;
  const KvStatus status = instruction_handler_(instruction_);
  // An INVALXML from the handler is passed on as a syntax failure, without a reason; another
  // failing status is thrown as already reported.
  if (!KV_STS_SUCCESS(status)) throw ParseAbort{status, status == STS_KVXML_INVALXML};
}

void ParseState::ElementDeclStart(std::string_view name) {
  // The pointer leads into the table and serves the ElementDeclName calls that follow, until
  // AttlistStart drops it or the next declaration replaces it.
  if (tables_ != nullptr) element_decl_ = &tables_->AddElement(std::string(name));
}

void ParseState::ElementDeclName(std::string_view name) {
  if (tables_ != nullptr && element_decl_ != nullptr) element_decl_->content_names.emplace_back(name);
}

void ParseState::AttlistStart(std::string_view name) {
  if (tables_ == nullptr) return;
  element_decl_ = nullptr;  // the table may move when it grows; only attlist_element_ is used now
  // The element must be declared before its attribute list; a list that comes first ends the
  // parse.
  attlist_element_ = tables_->Find(name);
  if (attlist_element_ == nullptr) {
    const std::string message = std::string("\nError: in declaration of attribute list. \n") +
                                "       The name of the attribute list, " + std::string(name) +
                                ", is not declared as an element\n";
    throw ParseAbort{Report(STS_KVXML_ERROR, message.c_str()), false};
  }
}

void ParseState::AttributeDeclStart(std::string_view name) {
  if (attlist_element_ == nullptr) return;
  // Checked before the push, so the list does not grow past kMaxAttributes here.
  if (attlist_element_->attributes.size() >= DeclarationTables::kMaxAttributes) {
    FailSyntax("too many attribute declarations");
  }
  // The entry starts as implied, with empty type and value. The type, default and value actions
  // then fill in back(), so they must come after this one.
  attlist_element_->attributes.push_back(AttributeDeclaration{std::string(name), {}, DefaultKind::kImplied, {}});
}

void ParseState::AttributeDeclType(const char* type) {
  if (attlist_element_ != nullptr) attlist_element_->attributes.back().type = type;
}

void ParseState::AttributeDeclDefault(DefaultKind kind) {
  if (attlist_element_ != nullptr) attlist_element_->attributes.back().default_kind = kind;
}

void ParseState::AttributeDeclValue() {
  // value_ is what ValueStart and ValueText have gathered, so the quoted value must be complete by
  // now.
  if (attlist_element_ != nullptr) attlist_element_->attributes.back().default_value = value_;
}

void ParseState::RootStart(std::string_view name, bool empty) {
  // The root takes slot 0 and leaves depth_ at 0. Its name is stored before CheckInput so that a
  // refusal can name it.
  open_names_[0] = name;
  CheckInput();
  pending_key_mark_ = false;
  markup_.clear();  // the root's own attributes belong to no object
  if (empty) ended_ = true;
}

void ParseState::RootEnd(std::string_view name) {
  if (open_names_[0] != name) {
    FailMismatch(open_names_[0], name);
  }
  ended_ = true;
}

void ParseState::StartTag(std::string_view name, int line) {
  // open_names_ has 64 slots, 0 to 63. A tag at depth_ 62 takes slot 63; one more is refused
  // before it could write past the array.
  if (depth_ >= kMaxDepth) FailSyntax("elements nested too deep");
  ++depth_;
  if (depth_ == 1) element_line_ = line;
  // A top-level element is kMarkupTopStart even after a key mark. The mark is used up by this one
  // tag, so it does not reach a later sibling or child.
  const XMLMarkupKind kind = depth_ == 1 ? kMarkupTopStart : pending_key_mark_ ? kMarkupKeyStart : kMarkupStart;
  pending_key_mark_ = false;
  open_names_[depth_] = name;
  markup_.push_back({kind, std::string(name)});
  // Runs after the name is stored, so that Where() names the new element and not its parent.
  CheckInput();
}

void ParseState::CloseElement(int line) {
  // Runs before depth_ drops, while Where() still names the element being closed.
  CheckInput();
  markup_.push_back({kMarkupEnd, open_names_[depth_]});
  --depth_;
  // Closing a nested element (depth_ 2 to 1) only adds its end record; going from 1 to 0 completes
  // the top-level element, and markup_ is ready for TakeElement.
  if (depth_ != 0) return;
  element_complete_ = true;
  element_end_line_ = line;
}

void ParseState::EmptyEnd(int line) { CloseElement(line); }

void ParseState::EndTag(std::string_view name, int line) {
  // Names must match exactly, case included, and are compared before the end record is added.
  if (open_names_[depth_] != name) {
    FailMismatch(open_names_[depth_], name);
  }
  CloseElement(line);
}

// Attributes of the root's start tag (depth 0) belong to no object and are not kept.
void ParseState::KeyAttribute() {
  // A value other than "yes", in whatever case, leaves no record.
  if (depth_ > 0 && EqualsNoCase(value_, "yes")) markup_.push_back({kMarkupKeyAttr, std::string()});
}

void ParseState::AttributeName(std::string_view name) {
  if (depth_ == 0) return;
  markup_.push_back({EqualsNoCase(name, kAttrRelationship) ? kMarkupRelationship : kMarkupAttrName, std::string(name)});
}

void ParseState::AttributeValue() {
  // Checked even at depth 0, so refused input in the root's attributes ends the parse although
  // their values are not kept.
  CheckInput();
  if (depth_ > 0) markup_.push_back({kMarkupAttrValue, value_});
}

void ParseState::Text(std::string_view text) {
  CheckInput();
  if (depth_ > 0) markup_.push_back({kMarkupText, std::string(text)});
}

void ParseState::CharacterReference(std::string_view reference) {
  // "&#" digits ";" or "&#x" hexadecimal digits ";", as the lexer gives it.
  const bool hexadecimal = reference.size() > 2 && reference[2] == 'x';
  // Drops the prefix and the semicolon: "&#65;" has 5 characters and gives the 2 from index 2,
  // "65"; "&#x41;" has 6 and gives the 2 from index 3, "41". Both name code 65.
  const std::string_view digits = reference.substr(hexadecimal ? 3 : 2, reference.size() - (hexadecimal ? 4 : 3));
  uint32_t code = 0;
  for (char c : digits) {
    // c | 0x20 turns a capital into its small letter, so 'F' and 'f' both give 15.
    const uint32_t digit = c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    code = code * (hexadecimal ? 16 : 10) + digit;
    // Stopping here keeps code from overflowing: from at most 0x10FFFF, one more digit gives at
    // most 0x10FFFFFF, which fits 32 bits. The value that is too large then fails the character
    // check below.
    if (code > 0x10FFFF) break;
  }
  if (!IsXmlCharacter(code)) {
    FailSyntax("character reference " + std::string(reference) + " names no XML 1.0 character " + Where());
  }
  std::string text;
  kv::platform::AppendUtf8(code, &text);
  Text(text);
}

}  // namespace kvxml
