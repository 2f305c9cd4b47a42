// The SQL console's runner.
#include "kveditor/sql_runner.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <memory>

#include "kvbase/settings.h"
#include "kvbase/status.h"
#include "kveditor/browse_preferences.h"
#include "kveditor/editor_state.h"
#include "kveditor/editor_ui.h"
#include "kveditor/object_descriptions.h"
#include "kveditor/sql_splitter.h"
#include "list_types.h"
#include "text_format.h"
#include "value_forms.h"

namespace kveditor {
namespace {

// Statement types.
constexpr SqlStatementType kSelect = 2, kSetTransaction = 3, kSetOption = 4, kDropSelection = 5, kCommit = 6,
                           kRollback = 7, kUpdate = 8, kDelete = 9, kInsert = 10, kAlterAdd = 11,
                           kAlterDrop = 12, kAlterAlter = 13, kDrop = 14, kCreate = 15, kCall = 17, kBlock = 18,
                           kCompile = 19, kFailed = 20;
// The cap applies even when the preferences set no number of objects, so ShowRows stays bounded on
// a large result.
constexpr int kMaxRowsShown = 5000;
// An information text is one name (the schema takes 256 bytes) or one number.
constexpr size_t kInfoSize = 1024;
// The starting size of a row's value buffer; ShowRow enlarges it when a value needs more, whereas
// ShowReturnedValue works with one fixed buffer of kReturnBuffer bytes.
constexpr size_t kValueBuffer = 4096;
constexpr size_t kReturnBuffer = 8192;
constexpr size_t kHelpLimit = 8192;
// ShowReturnedValue has no column to take a width from, so this serves both as the width given to
// FormatValue and as the final cut.
constexpr size_t kReturnWidth = 70;

// Reads a T out of raw bytes. The value buffers are plain char arrays, so copying with memcpy
// avoids the alignment and aliasing trouble of dereferencing a cast pointer. T has to be trivially
// copyable and p must have sizeof(T) readable bytes.
template <typename T>
T Load(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The length test comes first, so a position near or past the end gives false without reading
// there. This is a prefix test: what follows the word is not looked at.
bool StartsWithNoCase(const std::string& text, size_t at, const char* word) {
  size_t n = std::strlen(word);
  return text.size() >= at + n && strncasecmp(text.c_str() + at, word, n) == 0;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // Equal sizes are required first; otherwise comparing a.size() characters would accept a mere
  // prefix of b.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

size_t SkipBlanks(const std::string& text, size_t pos) {
  while (pos < text.size() && IsSqlBlank(text[pos])) ++pos;
  return pos;
}

// Fixed-size types are right-aligned to the column width and cut to it.
bool IsFixedSize(KvType type) {
  switch (type) {
    case KV_BOOLEAN: case KV_CHAR: case KV_DOUBLE: case KV_FLOAT: case KV_DATE: case KV_TIMESTAMP:
    case KV_INTERVAL: case KV_BYTE: case KV_SHORT: case KV_INTEGER: case KV_LONG: case KV_NUMERIC:
      return true;
    default:
      return false;
  }
}

std::string RightAligned(const std::string& text, int width) {
  // The width in "%*s" pads on the left but never shortens, hence the separate cut, which keeps
  // the leading characters: "1234567" at width 5 becomes "12345".
  std::string out = Printf("%*s", width, text.c_str());
  if (out.size() > static_cast<size_t>(width)) out.resize(static_cast<size_t>(width));
  return out;
}

std::string HexBytes(const void* value, KvSize size, int width) {
  std::string out;
  const auto* bytes = static_cast<const uint8_t*>(value);
  // A byte is added while both its digits still fit, so width 5 shows two bytes as four digits and
  // never half a byte.
  for (KvSize i = 0; i < size && out.size() + 2 <= static_cast<size_t>(width); ++i) {
    out += Printf("%2.2X", static_cast<unsigned>(bytes[i]));
  }
  return out;
}

}  // namespace

// Gives the natural width in characters of a type's text. 255 doubles as the mark for types
// without a width of their own here: ShowRows compares against it when it adds a column, and caps
// the width it really uses at 20.
int SqlTypeWidth(KvType type) {
  switch (type) {
    case KV_ANY: return 20;
    case KV_CHAR: return 2;
    case KV_BOOLEAN: return 5;
    case KV_DOUBLE: case KV_FLOAT: return 14;
    case KV_DATE: return 10;
    case KV_TIMESTAMP: return 26;
    case KV_INTERVAL: return 24;
    case KV_BYTE: return 4;
    case KV_SHORT: return 6;
    case KV_INTEGER: return 11;
    case KV_NUMERIC: return 41;
    default: return 255;
  }
}

// Reads an object id from the start of a text, in the form FormatValue writes for objects: "0x1a2
// Person" gives 0x1a2. The digits must be lowercase and end at a space or at the end of the text,
// so "0x1g" gives 0, which callers take as no object.
KvOid ObjectIdFromText(const std::string& text) {
  if (text.size() < 3 || text.compare(0, 2, "0x") != 0) return 0;
  // strchr also finds the terminating null of the digit string, so a null character inside the
  // text has to be ruled out separately.
  size_t end = 2;
  while (end < text.size() && std::strchr("0123456789abcdef", text[end]) != nullptr && text[end] != '\0') ++end;
  if (end == 2 || (end < text.size() && text[end] != ' ')) return 0;
  return static_cast<KvOid>(std::strtoul(text.substr(2, end - 2).c_str(), nullptr, 16));
}

// The references are stored as pointers, so the UI, the state and the describer must outlive the
// runner. The hooks may be empty; Run tests each one before calling it.
SqlRunner::SqlRunner(EditorUi& ui, EditorState& state, const ObjectDescriber& describer, TransactionHooks hooks)
    : ui_(&ui), state_(&state), describer_(&describer), hooks_(std::move(hooks)) {}

bool SqlRunner::HasLastSelection() const { return state_->query_selection() != 0; }
bool SqlRunner::HasLastList() const { return state_->query_list() != nullptr; }

// Fetches one information item of a statement as text. A failed call gives an empty string, and
// callers use emptiness to decide which items apply to the statement.
std::string SqlRunner::Info(KvStmt statement, int number) {
  char buffer[kInfoSize] = "";
  KvSize size = sizeof buffer;
  if (!KV_STS_SUCCESS(KvSQLGetStmtInfo(statement, number, buffer, &size))) return std::string();
  // Guarantees termination even if the text filled the whole buffer.
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

// Executes the statements of the text one after another and stops at the first that fails. Earlier
// statements succeed silently; the result is displayed for the last one alone. A text that starts
// with "help" goes to Help as a whole and needs no statement handle.
void SqlRunner::Run(const std::string& text, ResultDisplay& display) {
  WaitCursor wait(*ui_);
  // Help, ReportError, ReportResult and FormatValue all write through this pointer, so it has to
  // be set before any of them runs.
  display_ = &display;
  size_t pos = SkipBlanks(text, 0);
  if (pos >= text.size()) return;
  if (StartsWithNoCase(text, pos, "help")) {
    Help(text.substr(pos + 4));
    return;
  }
  // One handle serves all statements in turn, until a SELECT without INTO takes it over and
  // KeepAsLastSelection puts a new one in its place.
  KvStmt statement = 0;
  KvStatus status = ui_->FatalCheck(KvSQLAllocStmt(&statement));
  if (!KV_STS_SUCCESS(status)) {
    ReportError(0, kFailed, status, false);
    return;
  }
  // Set once a transaction was started on behalf of a refused statement. It limits the retry: if
  // the statement is refused again, the error is reported instead of looping forever.
  bool started_transaction = false;
  for (;;) {
    // The length covers the separator, and blanks and a comment after it. The copy gives
    // KvSQLExecDirect a null-terminated string holding this statement alone.
    const std::string one = text.substr(pos, NextStatementLength(std::string_view(text).substr(pos)));
    status = ui_->FatalCheck(KvSQLExecDirect(statement, one.c_str()));
    SqlStatementType type = kFailed;
    // A statement that ran but whose type cannot be read is handled as failed; the type is set
    // again in case the call had written to it.
    if (KV_STS_SUCCESS(status) && !KV_STS_SUCCESS(KvSQLGetStmtType(statement, &type))) type = kFailed;
    bool last = false;
    if (KV_STS_SUCCESS(status)) {
      // The position moves on after success only, so that the retry below executes the same
      // statement again.
      pos = SkipBlanks(text, pos + one.size());
      last = pos >= text.size();
    }
    if (type == kSelect) {
      // A name here means the objects went into a named selection, which is looked up and made the
      // last selection. With no name, the statement itself has to be kept.
      const std::string name = Info(statement, 1);
      KvStmt selection = 0;
      if (!name.empty()) {
        if (KV_STS_SUCCESS(KvSelectionGet(&selection, name.c_str()))) {
          state_->SetQuerySelection(selection);
          // The last selection is now a real selection and not a statement, so CollectInstances
          // must open it with KvSelectionOpenStream.
          kept_statement_ = 0;
        }
      } else if (!KeepAsLastSelection(&statement, last)) {
        break;
      }
    } else if (type == kCommit || type == kRollback) {
      if (hooks_.back_to_latest) hooks_.back_to_latest();
      // After a commit or rollback a later statement may be refused afresh, so one more automatic
      // start is allowed.
      started_transaction = false;
    } else if (type == kFailed) {
      // These two statuses mean the statement was refused in the current access mode. Starting a
      // transaction through the hook and running it again can then succeed; if the hook is absent
      // or returns false, the refusal is reported like other errors.
      bool refused_in_version = status == STS_KORVANE_INVALDATAACCESSMODE || status == STS_KORVANE_VERSIONMODE;
      if (refused_in_version && !started_transaction && hooks_.start_transaction && hooks_.start_transaction()) {
        started_transaction = true;
        continue;
      }
      // A failed statement has no usable type, so its first word decides whether the compile form
      // of the message is used.
      bool compile = StartsWithNoCase(one, SkipBlanks(one, 0), "COMPILE");
      ReportError(statement, compile ? kCompile : kFailed, status, true);
      break;
    }
    if (last) {
      ReportResult(statement, type);
      break;
    }
  }
  // The handle is freed unless it has become the last selection, which still needs it after the
  // run. It is 0 when KeepAsLastSelection could not get a replacement.
  if (statement != 0 && statement != state_->query_selection()) ui_->FatalCheck(KvSQLFreeStmt(statement));
}

// A SELECT without INTO leaves its objects in the statement itself: the statement becomes
// the last selection, which outlives the run, and the statements still to come run on a
// new one. False when that new one cannot be had (reported).
bool SqlRunner::KeepAsLastSelection(KvStmt* statement, bool last) {
  // The selection is recorded before the new handle is requested, so the objects remain available
  // even when that request fails.
  state_->SetQuerySelection(*statement);
  kept_statement_ = *statement;
  // No further statement needs a handle. Leaving the caller's handle unchanged lets Run show the
  // rows from it, and its final comparison then keeps it from being freed.
  if (last) return true;
  KvStmt next = 0;
  const KvStatus status = ui_->FatalCheck(KvSQLAllocStmt(&next));
  if (!KV_STS_SUCCESS(status)) {
    // The old handle now belongs to the last selection, so the caller's copy is zeroed below and
    // Run has nothing to free.
    ReportError(0, kFailed, status, false);
    *statement = 0;
    return false;
  }
  *statement = next;
  return true;
}

void SqlRunner::ReportError(KvStmt statement, SqlStatementType type, KvStatus status, bool with_statement) {
  // The error text is taken before the Info calls below make further calls into the library.
  const std::string error = KvError();
  int line = 0;
  // An empty or non-numeric answer turns into 0, which selects the message without a line number
  // unless this is a compile error.
  if (with_statement && statement != 0) line = std::atoi(Info(statement, 7).c_str());
  std::string text;
  if (with_statement && type == kCompile) {
    text = Printf(">>> Compile error at line %d in method %s: %x [%s]", line, Info(statement, 18).c_str(),
                  static_cast<unsigned>(status), error.c_str());
  } else if (line > 0) {
    text = Printf(">>> Error at line %d: %x [%s]", line, static_cast<unsigned>(status), error.c_str());
  } else {
    text = Printf("Korvane Error %x: %s", static_cast<unsigned>(status), error.c_str());
  }
  display_->SetStatusText(text);
}

// Builds the status text for the last statement of a run from its information items. Calls and
// blocks put their value in a cell instead, and leave the status text to FormatValue.
void SqlRunner::ReportResult(KvStmt s, SqlStatementType type) {
  auto info = [&](int n) { return Info(s, n); };
  auto verb_of = [&](SqlStatementType t) -> std::string {
    switch (t) {
      case kAlterAdd: return "added";
      case kAlterDrop: case kDrop: return "dropped";
      case kAlterAlter: return "altered";
      default: return "created";
    }
  };
  std::string text;
  switch (type) {
    case kSelect:
      ShowRows(s);
      text = Printf("%s objects selected", info(5).c_str());
      break;
    case kSetTransaction:
      text = EqualsNoCase(info(11), "true") ? Printf("Transaction read only started %s", info(12).c_str())
                                            : Printf("Transaction read write started %s", info(13).c_str());
      break;
    case kSetOption: text = Printf("Option %s set: %s", info(2).c_str(), info(3).c_str()); break;
    case kDropSelection: text = Printf("Selection \"%s\" dropped", info(1).c_str()); break;
    case kCommit:
      text = info(12).empty() ? std::string("Transaction commited")
                              : Printf("Transaction commited  (version %s)", info(12).c_str());
      break;
    case kRollback: text = "Transaction aborted"; break;
    case kUpdate: text = Printf("%s objects updated", info(4).c_str()); break;
    case kDelete: text = Printf("%s objects deleted", info(4).c_str()); break;
    case kInsert: text = Printf("%s object inserted", info(4).c_str()); break;
    case kAlterAdd: case kAlterDrop: case kAlterAlter: {
      std::string subject;
      std::string verb = verb_of(type);
      // The items present tell what was altered: class and attribute, class and relationship, or a
      // dictionary without a class. With "age" and "Person" an added attribute reads: Attribute
      // "age" in class "Person" added. If no combination fits, the verb stands alone.
      if (!info(14).empty() && !info(16).empty()) {
        subject = Printf("Attribute \"%s\" in class \"%s\" ", info(16).c_str(), info(14).c_str());
      } else if (!info(14).empty() && !info(17).empty()) {
        subject = Printf("Relationship \"%s\" in class \"%s\" ", info(17).c_str(), info(14).c_str());
        if (type == kAlterAdd && EqualsNoCase(info(11), "true")) verb = "defined";
      } else if (info(14).empty() && !info(20).empty()) {
        subject = Printf("Entry Point Dictionary \"%s\" ", info(20).c_str());
      }
      text = subject + verb;
      break;
    }
    case kDrop: case kCreate: {
      std::string subject;
      // The first item present names the subject, so a class takes precedence over an index, a
      // dictionary and a method.
      if (!info(14).empty()) subject = Printf("Class \"%s\" ", info(14).c_str());
      else if (!info(19).empty()) subject = Printf("Index \"%s\" ", info(19).c_str());
      else if (!info(20).empty()) subject = Printf("Entry Point Dictionary \"%s\" ", info(20).c_str());
      else if (!info(18).empty()) subject = Printf("Method \"%s\" ", info(18).c_str());
      text = subject + verb_of(type);
      break;
    }
    case kCall: case kBlock: ShowReturnedValue(s); return;
    case kCompile:
      if (info(18).empty()) return;
      text = info(18) == "__ALL__" ? std::string("All methods compiled")
                                   : Printf("Method \"%s\" compiled", info(18).c_str());
      break;
    default: text = "**** Unknown result ****"; break;
  }
  display_->SetStatusText(text);
}

// Declares the columns, skips to the first instance offset of the preferences, then adds rows
// until the stream ends, a read fails or a row limit is reached.
void SqlRunner::ShowRows(KvStmt statement) {
  KvStream stream = 0;
  KvStatus status = ui_->FatalCheck(KvSQLOpenStream(&stream, statement));
  if (!KV_STS_SUCCESS(status)) {
    ReportError(statement, kFailed, status, false);
    return;
  }
  std::vector<int> widths;
  // The number of columns is not asked for: they count from 1 and the first failing call ends the
  // list.
  for (int column = 1;; ++column) {
    KvType type = 0;
    char name[256] = "";
    KvSize size = sizeof name;
    if (!KV_STS_SUCCESS(KvSQLGetColumnInfo(statement, column, &type, name, &size))) break;
    name[sizeof name - 1] = '\0';
    int name_width = static_cast<int>(std::strlen(name)) - 1;
    // The wider of type and heading counts, up to 20. An integer column (11) with a 16-character
    // name gets max(11, 15) = 15; a string column (255) gets 20.
    int width = std::min(20, std::max(SqlTypeWidth(type), name_width));
    display_->AddColumn(column, name, width, SqlTypeWidth(type) != 255);
    widths.push_back(width);
  }
  const BrowsePreferences& preferences = CurrentBrowsePreferences();
  status = STS_KORVANE_SUCCESS;
  // If the stream ends while skipping, the status stops the display loop from starting as well,
  // and the end-of-stream test below keeps it from being reported as an error.
  for (int32_t skipped = 0; skipped < preferences.first_offset && KV_STS_SUCCESS(status); ++skipped) {
    status = ui_->FatalCheck(KvSQLNext(stream));
  }
  for (int shown = 0; KV_STS_SUCCESS(status);) {
    status = ui_->FatalCheck(KvSQLNext(stream));
    if (!KV_STS_SUCCESS(status)) break;
    ShowRow(stream, widths);
    ++shown;
    // A preference of 10 ends the display after the tenth row; zero or less means no limit from
    // the preferences. The "..." row marks that reading stopped here and not at the end of the
    // stream.
    if ((preferences.number_of_objects > 0 && shown >= preferences.number_of_objects) || shown > kMaxRowsShown) {
      display_->AddCell(1, "...", 0);
      break;
    }
  }
  if (!KV_STS_SUCCESS(status) && status != STS_KORVANE_ENDOFSTREAM) ReportError(0, kFailed, status, false);
  ui_->FatalCheck(KvCloseStream(stream));
}

// Reads and displays the current row of the stream, column by column, until a column cannot be
// read. Returns false when not even the first could be.
bool SqlRunner::ShowRow(KvStream stream, const std::vector<int>& widths) {
  std::vector<char> buffer(kValueBuffer);
  for (int column = 1;; ++column) {
    KvType type = 0;
    KvSize size = static_cast<KvSize>(buffer.size());
    KvStatus status = KvSQLGetRowValue(stream, column, &type, buffer.data(), &size);
    // On this status size holds the space needed, so the read is repeated once with a larger
    // buffer, which then also serves the remaining columns.
    if (status == STS_KORVANE_NOTENOUGHSPACE && size > buffer.size()) {
      buffer.resize(size);
      status = KvSQLGetRowValue(stream, column, &type, buffer.data(), &size);
    }
    // A value that still does not fit is shown as far as it was delivered; other failures mean
    // there are no more columns.
    if (!KV_STS_SUCCESS(status) && status != STS_KORVANE_NOTENOUGHSPACE) return column > 1;
    const auto capacity = static_cast<KvSize>(buffer.size());
    int width = column <= static_cast<int>(widths.size()) ? widths[column - 1] : 20;
    std::string text = FormatValue(type, buffer.data(), std::min(size, capacity), capacity, width);
    KvOid object = 0;
    if (column == 1) {
      object = type == KV_OID && size >= sizeof(KvOid) ? Load<KvOid>(buffer.data()) : 0;
      // A text in the first column that begins with an object id, such as "0x1a2 Person", gives
      // the cell that object just as a real object value would.
      if ((type == KV_STRING || type == KV_TEXT) && object == 0) object = ObjectIdFromText(text);
    }
    display_->AddCell(column, text, object);
  }
}

namespace {

// A list value as a read delivers it into `value` (`capacity` bytes): `size` bytes of
// elements one after another, or for a string list `size` pointers to texts stored behind
// them. The element texts follow "(" each with ", "; a text that would pass the width less
// 4 stops at the width less 5 with "...  ".
std::string ListText(KvType type, const void* value, KvSize size, KvSize capacity, int width) {
  // The result is dereferenced unchecked, so the type must be a list type; FormatValue tests this
  // before calling.
  const ListTypeInfo* info = ListTypeOf(type);
  const char* bytes = static_cast<const char*>(value);
  const bool strings = info->kind == ElementKind::kString;
  // Both forms are bounded by the block: a string list cannot have more pointers than fit in it,
  // and for others the bytes are divided by the element size, so 12 bytes of 4-byte elements give
  // 3.
  const KvSize count = strings ? std::min<KvSize>(size, capacity / sizeof(char*))
                               : std::min(size, capacity) / static_cast<KvSize>(info->element_size);
  const size_t limit = width > 4 ? static_cast<size_t>(width - 4) : 0;
  std::string text = "(";
  for (KvSize i = 0; i < count; ++i) {
    const char* element = bytes + i * info->element_size;
    std::string piece;
    if (strings) {
      // Only a text inside the delivered block is followed.
      const char* chars = Load<const char*>(element);
      const bool inside = chars >= bytes && chars < bytes + capacity;
      // The search for the terminator stops at the end of the block, so an unterminated last text
      // is not read past it. A pointer outside the block contributes an empty element.
      piece = inside ? "\"" + std::string(chars, strnlen(chars, static_cast<size_t>(bytes + capacity - chars))) + "\""
                     : std::string();
    } else {
      piece = ListElementText(type, element);
    }
    piece += ", ";
    if (text.size() + piece.size() > limit) {
      // At width 20 the limit is 16; the text is cut to at most 15 characters, and the five of
      // "...  " fill the column exactly.
      text.resize(std::min(text.size(), width > 5 ? static_cast<size_t>(width - 5) : 0));
      return text + "...  ";
    }
    text += piece;
  }
  // Removes the separator after the last element, so "(1, 2, " becomes "(1, 2)". Without elements
  // the text is just "(", and "()" is returned.
  if (text.size() >= 3) return text.substr(0, text.size() - 2) + ")";
  return "()";
}

}  // namespace

// Turns a raw value into display text. The size limits objects, texts, byte values and lists; the
// scalar types are read at their full width whatever it says, so value must point to a buffer
// large enough for them. Types that end in break are right-aligned to the width, those that return
// directly are not.
std::string SqlRunner::FormatValue(KvType type, const void* value, KvSize size, KvSize capacity, int width) {
  std::string text;
  switch (type) {
    case KV_OID: {
      KvOid object = size >= sizeof(KvOid) ? Load<KvOid>(value) : 0;
      std::string class_name;
      // An unknown class is reported in the status text, but the id is still returned, with
      // whatever class name was obtained.
      if (!KV_STS_SUCCESS(describer_->ClassNameOf(object, &class_name))) {
        display_->SetStatusText(">>> Error :  Unknown Object Class");
      }
      return Printf("0x%x %s", static_cast<unsigned>(object), class_name.c_str());
    }
    case KV_NULL: return "NULL";
    case KV_AUDIO: case KV_IMAGE: case KV_VIDEO: case KV_BYTES: return HexBytes(value, size, width);
    case KV_TEXT: case KV_STRING: {
      std::string chars(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
      // An empty text is displayed the same way as a null value.
      if (chars.empty()) return "NULL";
      if (chars.size() > static_cast<size_t>(width)) chars.resize(static_cast<size_t>(width));
      return chars;
    }
    case KV_CHAR: text = Printf("'%c'", *static_cast<const char*>(value)); break;
    case KV_BOOLEAN: text = Load<int32_t>(value) != 0 ? "TRUE" : "FALSE"; break;
    case KV_DOUBLE: text = Printf("%g", Load<double>(value)); break;
    case KV_FLOAT: text = Printf("%g", static_cast<double>(Load<float>(value))); break;
    case KV_DATE: text = DateValueText(value); break;
    case KV_TIMESTAMP: text = TimestampValueText(value); break;
    case KV_INTERVAL: text = IntervalValueText(value); break;
    case KV_BYTE: text = Printf("%03d", static_cast<int>(Load<uint8_t>(value))); break;
    case KV_SHORT: text = Printf("%d", static_cast<int>(Load<int16_t>(value))); break;
    case KV_INTEGER: text = Printf("%d", Load<int32_t>(value)); break;
    case KV_LONG: text = Printf("%" PRId64, Load<int64_t>(value)); break;
    case KV_NUMERIC: text = NumericValueText(value); break;
    default:
      // List types are recognised by lookup and not by case labels; a type that is not found there
      // either yields an empty text and a status message.
      if (ListTypeOf(type) != nullptr) return ListText(type, value, size, capacity, width);
      display_->SetStatusText(Printf(">>> Error :  Unknown Korvane Type: %d", static_cast<int>(type)));
      return std::string();
  }
  return IsFixedSize(type) ? RightAligned(text, width) : text;
}

// Shows what a call or block returned, read as parameter 0. A value too large for the buffer is
// shown as far as it was delivered; on other failures nothing is displayed.
void SqlRunner::ShowReturnedValue(KvStmt statement) {
  std::vector<char> buffer(kReturnBuffer);
  KvType type = 0;
  KvSize size = static_cast<KvSize>(buffer.size());
  KvStatus status = KvSQLGetParamValue(statement, 0, &type, buffer.data(), &size);
  if (!KV_STS_SUCCESS(status) && status != STS_KORVANE_NOTENOUGHSPACE) return;
  // A parameter's list size counts its elements, a row's its bytes.
  const ListTypeInfo* list = ListTypeOf(type);
  // Converts to the bytes ListText expects: 3 elements of 4 bytes become 12. String lists are left
  // alone because there ListText wants the number of pointers.
  if (list != nullptr && list->kind != ElementKind::kString) size *= static_cast<KvSize>(list->element_size);
  const auto capacity = static_cast<KvSize>(buffer.size());
  std::string text = FormatValue(type, buffer.data(), std::min(size, capacity), capacity, kReturnWidth);
  // Needed for objects, whose id and class name FormatValue does not cut to the width.
  if (text.size() > kReturnWidth) text.resize(kReturnWidth);
  display_->AddCell(1, text, 0);
}

// Looks the topic up in the help file and shows its lines as cells. Trailing blanks and semicolons
// are dropped and runs of spaces or tabs become one space, so "  create   class ;" is searched as
// "create class".
void SqlRunner::Help(std::string topic) {
  while (!topic.empty() && (IsSqlBlank(topic.back()) || topic.back() == ';')) topic.pop_back();
  std::string normal;
  // For a topic without other characters find_first_not_of gives npos; min turns that into the
  // size, so substr yields an empty string instead of throwing.
  for (char c : topic.substr(std::min(topic.size(), topic.find_first_not_of(" \t")))) {
    bool blank = c == ' ' || c == '\t';
    if (blank && (normal.empty() || normal.back() == ' ')) continue;
    normal.push_back(blank ? ' ' : c);
  }
  if (normal.empty()) normal = "summary";
  const char* home = kvs_getenv_registry("KORVANE_HOME");
  std::string dirs = home != nullptr ? home : "";
  std::ifstream file;
  // The variable may list several directories separated by semicolons, tried in order. Using <=
  // lets an empty value still produce one attempt, and start moves past the size after the last
  // entry, which ends the loop.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(';', start);
    if (end == std::string::npos) end = dirs.size();
    std::string path = dirs.substr(start, end - start) + "/lib/sqlhelp.txt";
    start = end + 1;
    // Cleared so that the test below sees an error from this attempt and not from an earlier call.
    errno = 0;
    file.open(path);
    if (file.is_open()) break;
    // A missing or inaccessible file leads on to the next directory; a different error ends the
    // search.
    if (errno != ENOENT && errno != EACCES && errno != ENOTDIR && errno != 0) break;
  }
  if (!file.is_open()) {
    display_->SetStatusText("help file not found");
    return;
  }
  const std::string wanted = "sql> help " + normal;
  bool found = false;
  size_t collected = 0;
  for (std::string line; std::getline(file, line);) {
    // getline removes the line feed only, so the carriage return of a CRLF file would otherwise
    // spoil the heading comparison.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!found) {
      found = EqualsNoCase(line, wanted);
      continue;
    }
    // The next heading ends the topic.
    if (StartsWithNoCase(line, 0, "sql> help")) break;
    collected += line.size() + 1;
    // The count includes one for each line end, and the line that reaches the limit is no longer
    // shown.
    if (collected >= kHelpLimit) break;
    display_->AddCell(1, line, 0);
  }
  if (!found) display_->SetStatusText(Printf("No help found for '%s'", normal.c_str()));
}

// Reads the last selection into a new browse list and returns it through LastList. Failures are
// reported to the user, and the return value is then the count of whatever list the state holds.
int SqlRunner::CollectInstances(std::vector<std::string>* items, std::vector<KvOid>* ids) {
  items->clear();
  ids->clear();
  ui_->SetStatusText("Collecting instances from the select query...");
  WaitCursor wait(*ui_);
  KvSize count = 0;
  KvStatus status = ui_->FatalCheck(KvSelectionGetNumberObjects(&count, state_->query_selection()));
  const int32_t offset = CurrentBrowsePreferences().first_offset;
  // With 5 objects an offset of 5 already leaves nothing to show. The previous list is kept in
  // this case, since it is dropped in the other branch only, and LastList returns it again.
  if (KV_STS_SUCCESS(status) && static_cast<int64_t>(count) <= offset) {
    ui_->ShowMessage(Printf("The selection has only %d objects,\r\nand the first instance offset is currently set "
                            "to %d",
                            static_cast<int>(count), offset),
                     MessageIcon::kExclamation);
  } else if (KV_STS_SUCCESS(status)) {
    // The old list goes before the stream is opened, so a failure to open leaves no list instead
    // of one from an earlier selection.
    state_->SetQueryList(nullptr);
    KvStream stream = 0;
    // A statement kept as the last selection streams its objects through SQL.
    const KvStmt selection = state_->query_selection();
    status = ui_->FatalCheck(selection == kept_statement_ ? KvSQLOpenStream(&stream, selection)
                                                          : KvSelectionOpenStream(&stream, selection));
    if (KV_STS_SUCCESS(status)) {
      auto list = std::make_unique<BrowseList>();
      status = state_->FillBrowseList(list.get(), stream);
      // Reaching the end is the normal way for the list to finish, not something to report.
      if (status == STS_KORVANE_ENDOFSTREAM) status = STS_KORVANE_SUCCESS;
      state_->SetQueryList(std::move(list));
    }
  }
  if (!KV_STS_SUCCESS(status)) ui_->ReportStatus(status, std::string());
  ui_->ClearStatusText();
  return LastList(items, ids);
}

// Fills two parallel vectors: the label and the object at the same index belong together. Without
// a list both are left empty and 0 is returned.
int SqlRunner::LastList(std::vector<std::string>* items, std::vector<KvOid>* ids) {
  items->clear();
  ids->clear();
  const BrowseList* list = state_->query_list();
  if (list == nullptr) return 0;
  for (int i = 0; i < list->count(); ++i) {
    items->push_back(list->label(i));
    ids->push_back(list->object(i));
  }
  return list->count();
}

}  // namespace kveditor
