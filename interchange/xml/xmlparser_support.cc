// The XML parser's replacements for the runtime's defaults: a syntax error prints
// nothing and ends the parse (the caller reports INVALXML with the line and the token
// met); the runtime's
// fatal errors end the parse, never the process. Tokens take their memory from a free
// list of the thread's own.
#include "xmlparser_support.h"  // first: the token types the runtime headers need
#include "XMLParser.h"

#include <new>
#include <string>

namespace kvxml {

namespace {

// Longest part of an unexpected token that the reason quotes.
constexpr size_t kQuotedTokenMax = 40;

// "unexpected ..." for the token at which the parse stopped: its text, cut and with
// control characters shown as '?', or the end of the document.
std::string UnexpectedToken(_ANTLRTokenPtr token) {
  if (token == nullptr) return "";
  if (token->getType() == 1) return "unexpected end of the document";
  const std::string text = token->getText() != nullptr ? token->getText() : "";
  std::string quoted;
  for (size_t i = 0; i < text.size() && i < kQuotedTokenMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    quoted += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  if (text.size() > kQuotedTokenMax) quoted += "...";
  return "unexpected '" + quoted + "'";
}

}  // namespace

void grammar::XMLParser::syn(_ANTLRTokenPtr token, ANTLRChar*, SetWordType*, ANTLRTokenType, int) {
  throw ParseAbort{STS_KVXML_INVALXML, true, UnexpectedToken(token)};
}

void grammar::XMLParser::panic(const char*) { throw ParseAbort{STS_KVXML_INVALXML, true}; }

void XMLToken::panic(const char*) { throw ParseAbort{STS_KVXML_INVALXML, true}; }

namespace {

// Blocks of freed tokens, reused by the next tokens of the thread; at most kMaxFree are
// kept, the rest go back to the heap, and all of them when the thread ends. Tokens freed
// after that (by objects destroyed later at exit) go straight back to the heap.
class TokenFreeList {
 public:
  static constexpr size_t kMaxFree = 4096;

  ~TokenFreeList() {
    while (head_ != nullptr) ::operator delete(Pop());
    closed_ = true;
  }
  void* Take(size_t size) { return size == sizeof(XMLToken) && head_ != nullptr ? Pop() : ::operator new(size); }
  void Give(void* block, size_t size) {
    if (size != sizeof(XMLToken) || count_ >= kMaxFree || closed_) {
      ::operator delete(block);
      return;
    }
    head_ = new (block) Free{head_};
    ++count_;
  }

 private:
  struct Free {
    Free* next;
  };
  void* Pop() {
    Free* block = head_;
    head_ = block->next;
    --count_;
    return block;
  }

  Free* head_ = nullptr;
  size_t count_ = 0;
  bool closed_ = false;
};

thread_local TokenFreeList token_free_list;

}  // namespace

void* XMLToken::operator new(size_t size) { return token_free_list.Take(size); }

void XMLToken::operator delete(void* block, size_t size) { token_free_list.Give(block, size); }

}  // namespace kvxml
