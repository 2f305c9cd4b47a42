// The reader of list and array literals typed in the object editor: one pair of braces per
// dimension, elements separated by commas, e.g. a two-by-three integer array as
// "{{1, 2, 3}, {4, 5, 6}}". It reads a text in two passes for a given list type code:
//  - counting (the list handlers' check): every element is tested against the list's
//    type and range, and the rank and the size of each dimension are measured;
//  - filling (the list handlers' set): the elements become one block of typed values in
//    the form Kv_SetValue takes, with the shape counted before or given by the caller.
//
// Threading: one state per program, used on the user-interface thread.
#ifndef KVEDITOR_LITERAL_STATE_H
#define KVEDITOR_LITERAL_STATE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvane.h"

namespace kveditor {

class ValueHandler;
struct ListTypeInfo;

// The element tokens of a literal.
enum class LiteralToken {
  kTimestamp,
  kDate,
  kInterval,
  kBooleanWord,
  kString,
  kDecimal,
  kExponentDecimal,
  kExponentInteger,
  kInteger,
  kOrderWord,
  kSizeWord,
  kNullString,
};

class LiteralState {
 public:
  static constexpr int kMaxLevels = 8;  // brace levels, and dimension sizes Kv_SetValue takes

  LiteralState();
  ~LiteralState();
  LiteralState(const LiteralState&) = delete;
  LiteralState& operator=(const LiteralState&) = delete;

  // Prepares the counting pass of text for a list type: clears rank, sizes and depth.
  void StartCounting(std::string_view text, KvType type_code);
  // Prepares the filling pass of text with the shape the counting pass (or SetShape)
  // left, and makes the values block (none when the first size is 0). Frees the previous
  // block.
  void StartFilling(std::string_view text, KvType type_code);
  // The shape of a literal whose filling pass runs without a counting pass.
  void SetShape(int rank, std::initializer_list<KvSize> sizes);

  // Runs the pass prepared: 0 when the text is one well-formed literal whose elements the
  // type takes, non-zero otherwise. Nothing is printed.
  int ParseLiteral();

  // After a pass. The rank is 0 after a filling pass whose first size is 0.
  int rank() const { return rank_; }
  const KvSize* sizes() const { return sizes_.data(); }
  // The values block of the last filling pass; null when it has none. Valid until the
  // next StartFilling.
  void* values() { return values_.empty() ? nullptr : values_.data(); }
  // The failure of a value builder (numeric, date, timestamp, interval) in the last
  // filling pass; SUCCESS when none failed.
  KvStatus fill_status() const { return fill_status_; }

  // The handler of the attribute being edited, which decides whether the order words and
  // the size word are elements. Null outside an edit.
  void SetEditHandler(const ValueHandler* handler) { edit_handler_ = handler; }
  const ValueHandler* edit_handler() const { return edit_handler_; }

  // Grammar actions.
  void OpenBrace();
  void CloseBrace();
  void Element(LiteralToken token, const char* text);

 private:
  enum class Pass { kCounting, kFilling };

  void Start(std::string_view text, KvType type_code, Pass pass);
  void Refuse() { refused_ = true; }
  bool Accepts(LiteralToken token, const char* text) const;
  bool AcceptsInteger(const char* text) const;
  bool AcceptsNumber(const char* text) const;
  void Count();
  void Store(LiteralToken token, const char* text);
  void* NextSlot();
  void StoreString(const char* chars, size_t length);

  std::string text_;
  KvType type_code_ = 0;
  const ListTypeInfo* type_ = nullptr;  // null for a code that is no list type
  Pass pass_ = Pass::kCounting;
  int depth_ = -1;
  bool first_ = true;
  bool refused_ = false;
  int rank_ = 0;
  std::array<uint32_t, kMaxLevels> counts_{};
  std::array<KvSize, kMaxLevels> sizes_{};
  std::array<bool, kMaxLevels> size_fixed_{};
  std::vector<unsigned char> values_;
  size_t element_count_ = 0;                      // elements the values block holds
  size_t index_ = 0;                              // next element to store
  std::vector<std::unique_ptr<char[]>> strings_;  // the characters string elements point to
  KvStatus fill_status_ = STS_KORVANE_SUCCESS;
  const ValueHandler* edit_handler_ = nullptr;
};

}  // namespace kveditor

#endif  // KVEDITOR_LITERAL_STATE_H
