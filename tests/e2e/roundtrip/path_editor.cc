// The object editor's value layer: values typed as the editor's text (checked, then set by
// the handler of their type) and read back as the text the editor shows, through the
// thread's current connection as the editor uses it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection.h"
#include "kveditor/editor_ui.h"
#include "kveditor/literal_state.h"
#include "kveditor/value_handlers.h"
#include "paths.h"

namespace roundtrip {
namespace {

// Remembers the last status the value layer reported.
class QuietUi : public kveditor::EditorUi {
 public:
  // KvError() is read at the moment of the report, while it still describes the failing call. A
  // success leaves an earlier text in place, so Write has to clear last_error before each job.
  void ReportStatus(KvStatus status, const std::string&) override {
    if (status != STS_KORVANE_SUCCESS) last_error = KvError();
  }
  // The test has no user to ask, so a status passes through unchanged, no deadlock is announced
  // and a question is answered with OK.
  KvStatus FatalCheck(KvStatus status) override { return status; }
  bool DeadlockCheck(KvStatus) override { return false; }
  // Messages and statuses share last_error, so the later of the two is what an outcome carries.
  void ShowMessage(const std::string& text, kveditor::MessageIcon) override { last_error = text; }
  bool AskOkCancel(const std::string&) override { return true; }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void SetStatusText(const std::string&) override {}
  std::string last_error;
};

// ASCII letters and digits stand as themselves, any other byte as three octal digits: 65 gives
// 'A', 10 gives '\012', 255 gives '\377'. The test for 128 comes first so that the locale has no
// say over high bytes.
std::string CharacterText(unsigned char c) {
  if (c < 128 && std::isalnum(c)) return std::string("'") + static_cast<char>(c) + "'";
  char text[8];
  std::snprintf(text, sizeof text, "'\\%03o'", c);
  return text;
}

// Nine significant digits bring a float back to the same bits and seventeen a double, which is why
// ElementText passes those counts.
std::string RealText(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// One element (or scalar) as the editor takes it as text.
std::string ElementText(KvType element, const std::optional<std::string>& item, bool in_list) {
  // The bare word NULL is what ParseBraced turns back into a missing element.
  if (!item) return "NULL";
  const std::string& text = *item;
  switch (element) {
    case KV_STRING:
    case KV_TEXT:
      // Inside braces the quotes keep commas, braces and spaces in the element; a scalar text is
      // the whole input and needs none.
      return in_list ? "\"" + text + "\"" : text;
    case KV_CHAR:
      return CharacterText(static_cast<unsigned char>(std::stoi(text)));
    case KV_BYTE:
      // A byte is written as a number within a list but in the character form when it stands
      // alone.
      return in_list ? text : CharacterText(static_cast<unsigned char>(std::stoi(text)));
    case KV_BOOLEAN:
      return text == "1" ? "TRUE" : "FALSE";
    case KV_FLOAT:
      return RealText(DoubleOf(text), 9);
    case KV_DOUBLE:
      return RealText(DoubleOf(text), 17);
    default:
      return text;
  }
}

// A list or array as braces, one level per dimension.
std::string Braced(const Value& value, KvType element, size_t level, size_t* next) {
  // The counter behind next is shared by all levels of the recursion, so items are used up in
  // stored order with the last dimension running fastest: dims {2, 3} gives {{i0, i1, i2}, {i3,
  // i4, i5}}. An empty list has no dims at all and ends here, before dims[level] is read.
  if (value.dims.empty()) return "{}";
  std::string text = "{";
  for (uint32_t i = 0; i < value.dims[level]; ++i) {
    if (i) text += ", ";
    if (level + 1 < value.dims.size()) {
      text += Braced(value, element, level + 1, next);
    } else {
      text += ElementText(element, value.items[(*next)++], true);
    }
  }
  return text + "}";
}

// The value must not be null, since the scalar and byte forms read items[0] at once; Write passes
// an empty text for a null instead of calling this.
std::string EditorText(const Value& value) {
  const KvType element = ElementType(value.type);
  if (IsListType(value.type) || IsArrayType(value.type)) {
    size_t next = 0;
    return Braced(value, element, 0, &next);
  }
  if (value.type == KV_BYTES) {
    std::string text = "{";
    // The bytes are held as one hex item, not as an item per byte: hex 0AFF becomes {10, 255}. The
    // unsigned cast keeps 255 from coming out as -1.
    const std::string bytes = Unhex(*value.items[0]);
    for (size_t i = 0; i < bytes.size(); ++i) {
      text += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return text + "}";
  }
  return ElementText(value.type, value.items[0], false);
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Undoes CharacterText: 'A' gives 65 and '\012' is read in base 8 as 10. One quote is taken from
// each end, so ''' still gives the quote itself, 39, and a lone backslash is no escape but the
// character.
unsigned char CharacterOf(const std::string& text) {
  std::string inner = text;
  if (!inner.empty() && inner[0] == '\'') inner = inner.substr(1);
  if (!inner.empty() && inner.back() == '\'') inner.pop_back();
  if (inner.size() > 1 && inner[0] == '\\') return static_cast<unsigned char>(std::strtoul(inner.c_str() + 1, nullptr, 8));
  return inner.empty() ? 0 : static_cast<unsigned char>(inner[0]);
}

std::string ItemOf(KvType element, const std::string& shown, const Column& column) {
  const std::string text = Trimmed(shown);
  switch (element) {
    case KV_CHAR:
    case KV_BYTE:
      // An apostrophe marks the character form, anything else is read as a decimal number, so 'A'
      // and 65 both give the item 65.
      return std::to_string(text[0] == '\'' ? CharacterOf(text) : std::stoi(text));
    case KV_BOOLEAN:
      return text == "TRUE" ? "1" : "0";
    case KV_FLOAT:
      return FloatText(std::strtof(text.c_str(), nullptr));
    case KV_DOUBLE:
      return DoubleText(std::strtod(text.c_str(), nullptr));
    case KV_NUMERIC:
      return NumericCanon(text, column.precision, column.scale);
    case KV_INTERVAL:
      // The plus sign is dropped and a minus kept, so a positive interval has one spelling when it
      // is compared.
      return !text.empty() && text[0] == '+' ? text.substr(1) : text;
    default:
      return text;
  }
}

// Parses braces: elements at the innermost level, dimensions by level.
void ParseBraced(const std::string& text, size_t* at, size_t level, KvType element, const Column& column, Value* value) {
  // On entry *at must stand on the opening brace; on return it is one past the closing one, which
  // lets the calling level carry on with the next element.
  ++*at;  // '{'
  uint32_t count = 0;
  while (*at < text.size() && text[*at] != '}') {
    if (text[*at] == ' ' || text[*at] == ',') {
      ++*at;
      continue;
    }
    if (text[*at] == '{') {
      ParseBraced(text, at, level + 1, element, column, value);
    } else if (text[*at] == '"') {
      // A quoted element runs to the next double quote, with no escapes. It skips ItemOf and the
      // trimming, so its spaces stay, and a quoted NULL remains a text while the bare word is a
      // missing element.
      const size_t close = text.find('"', *at + 1);
      value->items.emplace_back(text.substr(*at + 1, close - *at - 1));
      *at = close + 1;
    } else {
      size_t end = *at;
      while (end < text.size() && text[end] != ',' && text[end] != '}') ++end;
      const std::string part = Trimmed(text.substr(*at, end - *at));
      if (part == "NULL") {
        value->items.emplace_back(std::nullopt);
      } else {
        value->items.emplace_back(ItemOf(element, part, column));
      }
      *at = end;
    }
    ++count;
  }
  ++*at;  // '}'
  // An empty pair of braces adds no dimension, matching Braced, which writes {} when dims is
  // empty.
  if (count == 0) return;
  // Inner braces finish before outer ones, so dims may have to grow past levels not counted yet.
  // For {{1, 2, 3}, {4, 5, 6}} the inner level makes dims {0, 3}, then the outer one sets dims[0]
  // to 2. Rows of one level write the same entry, so they must be of equal length.
  if (value->dims.size() <= level) value->dims.resize(level + 1, 0);
  value->dims[level] = count;
}

Value ValueOf(const std::string& text, KvType type, const Column& column) {
  Value value;
  // These texts stand for the absence of a value, so the default Value is returned before a type
  // is set.
  if (text == kveditor::kNullText || text == kveditor::kNullStringText || text == kveditor::kUnspecifiedValueText) {
    return value;
  }
  value.type = type;
  const KvType element = ElementType(type);
  if (IsListType(type) || IsArrayType(type) || type == KV_BYTES) {
    size_t at = 0;
    Value parsed;
    // Bytes are parsed as a list of numbers and then folded into one hex item without dims, the
    // reverse of what EditorText does.
    ParseBraced(text, &at, 0, type == KV_BYTES ? KV_BYTE : element, column, &parsed);
    if (type == KV_BYTES) {
      std::string bytes;
      for (const auto& item : parsed.items) bytes += static_cast<char>(std::stoi(*item));
      value.items.emplace_back(Hex(bytes));
      return value;
    }
    value.items = parsed.items;
    value.dims = parsed.dims;
    return value;
  }
  if (IsTextType(type)) {
    // The text is not trimmed here as ItemOf would do, because leading and trailing spaces belong
    // to a string.
    value.items.emplace_back(text);
  } else {
    value.items.emplace_back(ItemOf(element, text, column));
  }
  return value;
}

class EditorPath : public Path {
 public:
  explicit EditorPath(const Setting& setting) : setting_(setting), values_(ui_, literal_) {}

  // Each job runs in a transaction of its own, so a refused row leaves the others alone. They
  // share one connection; if it fails, every outcome carries its error.
  std::vector<Outcome> Write(const std::vector<WriteJob>& jobs) override {
    std::vector<Outcome> outcomes(jobs.size());
    CurrentConnection connection(setting_, false);
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (!connection.ok()) {
        outcomes[i].error = connection.error();
        continue;
      }
      const Row& row = *jobs[i].row;
      ui_.last_error.clear();
      KvOid object = 0;
      KvStatus st = KvStartTransaction(0);
      if (st == STS_KORVANE_SUCCESS) st = KvCreateObject(&object, row.column->cls.c_str());
      if (st != STS_KORVANE_SUCCESS) {
        outcomes[i].error = KvError();
        KvAbortTransaction();
        continue;
      }
      // The handler follows the type of the value, not of the column, as the two differ in a
      // KV_ANY column.
      const kveditor::ValueHandler* handler = values_.HandlerForType(row.value.type);
      std::string text = row.value.IsNull() ? "" : EditorText(row.value);
      bool ok = values_.SetAttributeFromText(object, "tag", values_.HandlerForType(KV_STRING), jobs[i].tag);
      if (ok && handler == nullptr) {
        ui_.last_error = "no handler";
        ok = false;
      }
      // CheckText gets the text by pointer, and whatever it leaves there is what is set below.
      if (ok && !values_.CheckText(handler, &text)) {
        ui_.last_error = "Invalid input for the attribute v: " + text;
        ok = false;
      }
      if (ok) ok = values_.SetAttributeFromText(object, "v", handler, text);
      // Setting a media value answers success and stores nothing: no value was written.
      if (ok && (row.value.type == KV_AUDIO || row.value.type == KV_IMAGE || row.value.type == KV_VIDEO)) {
        ui_.last_error = "the editor stores nothing for a media value";
        ok = false;
      }
      // A failed commit is treated like a refused value: ok turns false, and the transaction is
      // aborted below.
      if (ok && KvCommitTransaction(nullptr, nullptr) != STS_KORVANE_SUCCESS) {
        ui_.last_error = KvError();
        ok = false;
      }
      outcomes[i].ok = ok;
      if (!ok) {
        outcomes[i].error = ui_.last_error.empty() ? "refused without a text" : ui_.last_error;
        KvAbortTransaction();
      }
    }
    return outcomes;
  }

  std::vector<Outcome> Read(const std::vector<Target>& targets) override {
    std::vector<Outcome> outcomes(targets.size());
    CurrentConnection connection(setting_, false);
    // All targets are read under one version access, which is ended after the loop only if it was
    // started here.
    const bool access = connection.ok() && KvStartVersionAccess(nullptr) == STS_KORVANE_SUCCESS;
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!access) {
        outcomes[i].error = connection.ok() ? std::string(KvError()) : connection.error();
        continue;
      }
      const Column& column = *targets[i].row->column;
      KvOid class_oid = 0;
      KvOid attribute = 0;
      std::string text;
      const kveditor::ValueHandler* handler = nullptr;
      KvStatus st = KvGetClass(&class_oid, column.cls.c_str());
      if (st == STS_KORVANE_SUCCESS) st = Kv_GetClassAttribute(&attribute, class_oid, "v");
      if (st == STS_KORVANE_SUCCESS) st = values_.ValueText(targets[i].oid, "v", attribute, &text, &handler, false);
      if (st != STS_KORVANE_SUCCESS) {
        outcomes[i].error = KvError();
        continue;
      }
      // The type comes from the handler that produced the text, so a value in a KV_ANY column is
      // parsed by its own type.
      const KvType type = handler != nullptr ? handler->type_code() : KV_NULL;
      if (type == KV_AUDIO || type == KV_IMAGE || type == KV_VIDEO) {
        outcomes[i].error = "the editor shows a media value as " + text;
        continue;
      }
      // A list is shown as the editor's literal; one its literal cannot read (a string
      // with a double quote) is no value the text gives back.
      std::string literal = text;
      if ((IsListType(type) || IsArrayType(type)) && !values_.CheckText(handler, &literal)) {
        outcomes[i].error = "the editor's literal cannot read the shown text " + text;
        continue;
      }
      outcomes[i].ok = true;
      // The shown text is parsed, not literal, which was a copy for CheckText to work on.
      outcomes[i].value = ValueOf(text, type, column);
    }
    if (access) KvEndVersionAccess();
    return outcomes;
  }

 private:
  Setting setting_;
  QuietUi ui_;
  kveditor::LiteralState literal_;
  // Built from ui_ and literal_, so it must stay declared after them: members are constructed in
  // the order of declaration.
  kveditor::ValueHandlers values_;
};

}  // namespace

std::unique_ptr<Path> MakeEditorPath(const Setting& setting) { return std::make_unique<EditorPath>(setting); }

}  // namespace roundtrip
