// The actions of the literal reader: what each brace and each element token does in the
// counting and the filling pass.
#include "kveditor/literal_state.h"

#include "kvbase/realtext.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kveditor/value_handlers.h"
#include "list_types.h"

namespace kveditor {
namespace {

bool IsWord(const char* text, const char* word) { return std::strcmp(text, word) == 0; }

}  // namespace

LiteralState::LiteralState() = default;
LiteralState::~LiteralState() = default;

void LiteralState::Start(std::string_view text, KvType type_code, Pass pass) {
  text_.assign(text);
  type_code_ = type_code;
  type_ = ListTypeOf(type_code);
  pass_ = pass;
  depth_ = -1;
  first_ = true;
  refused_ = false;
  rank_ = 0;
  counts_.fill(0);
}

void LiteralState::StartCounting(std::string_view text, KvType type_code) {
  Start(text, type_code, Pass::kCounting);
  sizes_.fill(0);
  size_fixed_.fill(false);
}

void LiteralState::StartFilling(std::string_view text, KvType type_code) {
  Start(text, type_code, Pass::kFilling);
  values_.clear();
  values_.shrink_to_fit();
  strings_.clear();
  index_ = 0;
  element_count_ = 0;
  fill_status_ = STS_KORVANE_SUCCESS;
  if (type_ == nullptr || sizes_[0] == 0) return;
  size_t count = 1;
  for (KvSize size : sizes_) {
    if (size == 0) continue;
    if (count > SIZE_MAX / size) {
      refused_ = true;  // no block of that many elements can exist
      return;
    }
    count *= size;
  }
  if (count > SIZE_MAX / type_->element_size) {
    refused_ = true;
    return;
  }
  element_count_ = count;
  values_.assign(count * type_->element_size, 0);
  if (type_->kind == ElementKind::kString) strings_.reserve(count);
}

void LiteralState::SetShape(int rank, std::initializer_list<KvSize> sizes) {
  rank_ = rank;
  sizes_.fill(0);
  size_t i = 0;
  for (KvSize size : sizes) {
    if (i < sizes_.size()) sizes_[i++] = size;
  }
}

void LiteralState::OpenBrace() {
  if (depth_ + 1 >= kMaxLevels) {
    Refuse();
    return;
  }
  ++depth_;
  if (first_) {
    ++rank_;
  } else if (pass_ == Pass::kCounting && (depth_ == 0 || depth_ >= rank_)) {
    Refuse();  // a second literal, or a list deeper than the first element's
    return;
  }
  counts_[depth_] = 0;
}

void LiteralState::CloseBrace() {
  if (depth_ < 0) {
    Refuse();
    return;
  }
  if (pass_ == Pass::kCounting) {
    // Every list of one level has the size of the first one closed at that level, also
    // when that one was empty.
    if (!size_fixed_[depth_]) {
      sizes_[depth_] = counts_[depth_];
      size_fixed_[depth_] = true;
    } else if (counts_[depth_] != sizes_[depth_]) {
      Refuse();
    }
  }
  --depth_;
  if (depth_ >= 0) ++counts_[depth_];
}

void LiteralState::Element(LiteralToken token, const char* text) {
  if (refused_) return;
  if (depth_ < 0 || !Accepts(token, text)) {
    Refuse();
    return;
  }
  first_ = false;
  if (pass_ == Pass::kCounting) {
    Count();
  } else {
    Store(token, text);
  }
}

void LiteralState::Count() {
  ++counts_[depth_];
  if (size_fixed_[depth_] && counts_[depth_] > sizes_[depth_]) Refuse();
}

// Whether the list takes the element, by its token and its text.
bool LiteralState::Accepts(LiteralToken token, const char* text) const {
  if (type_ == nullptr) return false;
  const ElementKind kind = type_->kind;
  switch (token) {
    case LiteralToken::kBooleanWord:
      if (kind == ElementKind::kBoolean) return true;
      return AcceptsInteger(text);
    case LiteralToken::kInteger:
      return AcceptsInteger(text);
    case LiteralToken::kDecimal:
      if (kind == ElementKind::kNumeric) return true;
      return kind == ElementKind::kFloat && AcceptsNumber(text);
    case LiteralToken::kExponentDecimal:
    case LiteralToken::kExponentInteger:
      return kind == ElementKind::kFloat && AcceptsNumber(text);
    case LiteralToken::kString:
    case LiteralToken::kNullString:
      return kind == ElementKind::kString;
    case LiteralToken::kDate:
      return kind == ElementKind::kDate;
    case LiteralToken::kTimestamp:
      return kind == ElementKind::kTimestamp;
    case LiteralToken::kInterval:
      return kind == ElementKind::kInterval;
    case LiteralToken::kOrderWord:
      return type_code_ == KV_INTEGER_LIST && edit_handler_ != nullptr &&
             edit_handler_->role() == HandlerRole::kCriteriaOrder;
    case LiteralToken::kSizeWord:
      return type_code_ == KV_INTEGER_LIST && edit_handler_ != nullptr &&
             edit_handler_->role() == HandlerRole::kSizeList;
  }
  return false;
}

// An integer token, or a boolean word read as one: only a number is an integer, so of the
// boolean words only 0 and 1.
bool LiteralState::AcceptsInteger(const char* text) const {
  if (!IsIntegerText(text)) return false;
  switch (type_->kind) {
    case ElementKind::kInteger:
      return IntegerTextWithin(text, type_->bound, type_->negative_bound);
    case ElementKind::kString:
      return IsWord(text, "0");  // an absent string
    case ElementKind::kFloat:
      return AcceptsNumber(text);
    case ElementKind::kNumeric:
      return true;
    default:
      return false;  // a boolean list's 0 and 1 arrive as boolean words
  }
}

// A number in a float or double list: one its element type can hold.
bool LiteralState::AcceptsNumber(const char* text) const {
  double value = 0;
  const bool as_float = type_->element_size == sizeof(float);
  return kv::ReadRealText(text, as_float, &value, nullptr) == kv::RealRead::kOk && std::isfinite(value);
}

void* LiteralState::NextSlot() {
  if (index_ >= element_count_) {
    Refuse();  // more elements than the shape holds
    return nullptr;
  }
  return values_.data() + index_++ * type_->element_size;
}

void LiteralState::StoreString(const char* chars, size_t length) {
  void* slot = NextSlot();
  if (slot == nullptr) return;
  char* copy = nullptr;
  if (chars != nullptr) {
    strings_.push_back(std::make_unique<char[]>(length + 1));
    copy = strings_.back().get();
    std::memcpy(copy, chars, length);
    copy[length] = '\0';
  }
  std::memcpy(slot, &copy, sizeof copy);
}

// Builds one element at the next position of the values block.
void LiteralState::Store(LiteralToken token, const char* text) {
  if (type_->kind == ElementKind::kString) {
    if (token == LiteralToken::kString) {
      StoreString(text + 1, std::strlen(text) - 2);  // the characters between the quotes
    } else {
      StoreString(nullptr, 0);  // NULL and 0: an absent string
    }
    return;
  }
  void* slot = NextSlot();
  if (slot == nullptr) return;
  auto put = [slot](auto value) { std::memcpy(slot, &value, sizeof value); };
  KvStatus status = STS_KORVANE_SUCCESS;
  switch (type_->kind) {
    case ElementKind::kBoolean:
      put(int32_t{IsWord(text, "0") || strcasecmp(text, "FALSE") == 0 ? 0 : 1});
      break;
    case ElementKind::kInteger:
      if (token == LiteralToken::kOrderWord) {
        put(int32_t{IsWord(text, "ASCEND") ? 1 : 0});
      } else if (token == LiteralToken::kSizeWord) {
        put(int32_t{-1});
      } else if (type_->element_size == sizeof(uint8_t)) {
        put(static_cast<uint8_t>(std::strtol(text, nullptr, 10)));
      } else if (type_->element_size == sizeof(int16_t)) {
        put(static_cast<int16_t>(std::strtol(text, nullptr, 10)));
      } else if (type_->element_size == sizeof(int32_t)) {
        put(static_cast<int32_t>(std::strtol(text, nullptr, 10)));
      } else {
        put(static_cast<int64_t>(std::strtoll(text, nullptr, 10)));
      }
      break;
    case ElementKind::kFloat:
      if (type_->element_size == sizeof(float)) {
        put(std::strtof(text, nullptr));  // rounded once, to the nearest float
      } else {
        put(std::strtod(text, nullptr));
      }
      break;
    case ElementKind::kNumeric: {
      KvNumeric numeric{};
      status = KvNumericBuild(&numeric, text, 19, NumericScale(text));
      put(numeric);
      break;
    }
    case ElementKind::kDate:
    case ElementKind::kTimestamp: {
      KvTimestamp timestamp{};
      status = KvTimestampBuild(&timestamp, text, 1);  // as UTC, like scalar values
      put(timestamp);
      break;
    }
    case ElementKind::kInterval: {
      KvInterval interval{};
      status = KvIntervalBuild(&interval, text);
      put(interval);
      break;
    }
    default:
      Refuse();
      return;
  }
  if (!KV_STS_SUCCESS(status)) {
    if (KV_STS_SUCCESS(fill_status_)) fill_status_ = status;
    Refuse();
  }
}

}  // namespace kveditor
