// kv_sql's printing: result lines by statement kind, error lines, column widths and value
// texts.
#include "kvsqltool/printer.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string_view>

namespace kvsqltool {

namespace {

// Turns a statement's outcome and its column values into the text kv_sql shows. The functions for
// result and error lines ask an InfoReader for the facts of the statement and word them by its
// kind. For tables, ColumnWidth and LeftAligned settle a column's layout, ScalarText or
// ListValueText makes the text of a value, and PrintCell pads it and writes it out. ListValueText
// splits a list into elements, sends those of fixed size through ScalarText and lets ListText join
// them. Nothing is kept between calls, and only PrintCell writes to a stream; the others return
// strings.
constexpr KvStatus kUnresolvedMethod = 0x85A8018;
// Width of string columns when no display size is given.
constexpr int kDefaultDisplay = 20;
// Widths every cell of a column must have room for: "NULL", a quoted char ('a') and the
// smallest long.
constexpr int kNullDisplay = 4;
constexpr int kCharDisplay = 3;
constexpr int kLongDisplay = 20;

// The first snprintf only measures, the second writes into a string of exactly that length. The
// size + 1 makes room for the terminator, which lands on the string's own. Arguments go through C
// varargs, so a std::string must be passed as c_str().
std::string Format(const char* format, auto... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// Reads a whole integer of whatever width the value has.
int64_t IntegerOf(const void* buffer, KvSize length) {
  switch (length) {
    case 1:
      return *static_cast<const int8_t*>(buffer);
    case 2: {
      int16_t v;
      std::memcpy(&v, buffer, 2);
      return v;
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, buffer, 4);
      return v;
    }
    // Other lengths fill at most 8 bytes of a zeroed value, so a longer buffer is not copied past
    // v and bytes not supplied stay 0.
    default: {
      int64_t v = 0;
      std::memcpy(&v, buffer, std::min<KvSize>(length, 8));
      return v;
    }
  }
}

// The length, not the type code, decides between float and double, so KV_FLOAT and KV_DOUBLE share
// this reader. The copy by memcpy also works for list elements that are not aligned.
double RealOf(const void* buffer, KvSize length) {
  if (length == sizeof(float)) {
    float v;
    std::memcpy(&v, buffer, sizeof v);
    return v;
  }
  double v = 0;
  std::memcpy(&v, buffer, std::min<KvSize>(length, sizeof v));
  return v;
}

// Copies at most one Record into a zeroed one: a short buffer leaves the remaining fields 0, a
// long one is cut. Record must be a type that can be copied byte by byte.
template <typename Record>
Record RecordOf(const void* buffer, KvSize length) {
  Record record{};
  std::memcpy(&record, buffer, std::min<KvSize>(length, sizeof record));
  return record;
}

// Serves dates as well as timestamps: both arrive as a KvTimestamp and differ only in the format.
// The text starts empty, so the result is empty if the print call writes nothing.
std::string TimestampText(const void* buffer, KvSize length, const char* format) {
  const KvTimestamp ts = RecordOf<KvTimestamp>(buffer, length);
  char text[64] = "";
  KvTimestampPrint(text, sizeof text, format, &ts, 1);
  return text;
}

std::string IntervalText(const void* buffer, KvSize length) {
  const KvInterval interval = RecordOf<KvInterval>(buffer, length);
  char text[64] = "";
  KvIntervalPrint(text, sizeof text, "%s%D %H:%M:%S.%U", &interval);
  return text;
}

std::string NumericText(const void* buffer, KvSize length) {
  const KvNumeric numeric = RecordOf<KvNumeric>(buffer, length);
  char text[64] = "";
  KvNumericPrint(text, sizeof text, &numeric);
  return text;
}


}  // namespace

// Picks the wording by statement kind and asks `info` just for the items that kind needs. An empty
// answer counts as "not given" and drops or switches a part of the line. Each line returned ends
// in a line end, except for CALL and blocks, which give an empty string.
std::string ResultLine(SqlStatementType kind, const InfoReader& info, int rows_read) {
  auto counted = [&](const char* format) {
    return Format(format, info(kInfoCount).c_str(), info(kInfoClass).c_str());
  };
  switch (kind) {
    case kKindSelect: {
      // Rows of values (an aggregate, groups) are not objects of the class: the count of
      // selected objects would read 0 under them. A TABLE method's rows, which no class
      // was searched for, are values whether there are any or not.
      if ((rows_read > 0 && info(kInfoCount) == "0") || info(kInfoClass).empty()) {
        // An aggregate that returned one row while the object count is "0" gives "1 row selected".
        // A search of class T that found nothing has rows_read 0 and a class name, so it goes on
        // to "0 T objects selected".
        return Format(rows_read == 1 ? "%d row selected\n" : "%d rows selected\n", rows_read);
      }
      std::string line = counted("%s %s objects selected");
      const std::string into = info(kInfoSelection);
      return line + (into.empty() ? "\n" : Format(" into %s\n", into.c_str()));
    }
    case kKindSetTransaction: {
      const std::string flag = info(kInfoFlag);
      if (strcasecmp(flag.c_str(), "true") == 0) return Format("Transaction read only started %s\n", flag.c_str());
      return Format("Transaction read write started %s\n", info(kInfoStartText).c_str());
    }
    case kKindSetOption:
      return Format("Option %s set: %s\n", info(kInfoOptionName).c_str(), info(kInfoOptionValue).c_str());
    case kKindDropSelection:
      return Format("Selection \"%s\" dropped\n", info(kInfoSelection).c_str());
    case kKindCommit: {
      const std::string version = info(kInfoVersion);
      return std::string("Transaction commited") + (version.empty() ? "\n" : Format(" (version %s)\n", version.c_str()));
    }
    case kKindRollback:
      return "Transaction aborted\n";
    case kKindUpdate:
      return counted("%s %s objects updated\n");
    case kKindDelete:
      return counted("%s %s objects deleted\n");
    case kKindInsert:
      return counted("%s %s object inserted\n");
    case kKindAlterAdd:
    case kKindAlterDrop:
    case kKindAlterAlter: {
      const std::string cls = info(kInfoClass);
      std::string line;
      // Becomes true when a class is named without an attribute; the ADD wording below depends on
      // it.
      bool relationship = false;
      if (!cls.empty()) {
        const std::string attribute = info(kInfoAttribute);
        if (!attribute.empty()) {
          line = Format("Attribute \"%s\" in class \"%s\" ", attribute.c_str(), cls.c_str());
        } else {
          relationship = true;
          line = Format("Relationship \"%s\" in class \"%s\" ", info(kInfoRelationship).c_str(), cls.c_str());
        }
      } else if (const std::string dictionary = info(kInfoDictionary); !dictionary.empty()) {
        line = Format("Entry Point Dictionary \"%s\" ", dictionary.c_str());
      }
      if (kind == kKindAlterAdd) {
        // Only an added relationship whose flag reads "true", in any case, is "defined"; every
        // other addition is "added".
        const bool defined = relationship && strcasecmp(info(kInfoFlag).c_str(), "true") == 0;
        return line + (defined ? "defined\n" : "added\n");
      }
      return line + (kind == kKindAlterDrop ? "dropped\n" : "altered\n");
    }
    case kKindDrop:
    case kKindCreate: {
      const std::string dictionary = info(kInfoDictionary);
      const std::string index = info(kInfoIndex);
      const std::string cls = info(kInfoClass);
      const std::string method = info(kInfoMethod);
      std::string line;
      // The order of these tests decides the wording: a dictionary name wins over all others, a
      // method is named only when there is no index, and the class is the fallback.
      if (!dictionary.empty()) {
        line = Format("Entry Point Dictionary \"%s\" ", dictionary.c_str());
      } else if (!index.empty() && !cls.empty()) {
        line = Format("Class \"%s\" ", cls.c_str());
      } else if (!index.empty()) {
        line = Format("Index \"%s\" ", index.c_str());
      } else if (!method.empty()) {
        line = Format("Method \"%s\" ", method.c_str());
      } else {
        line = Format("Class \"%s\" ", cls.c_str());
      }
      return line + (kind == kKindDrop ? "dropped\n" : "created\n");
    }
    case kKindCall:
    case kKindBlock:
      return "";
    case kKindCompile: {
      const std::string method = info(kInfoMethod);
      return (method == "__ALL__" ? std::string("All methods ") : Format("Method \"%s\" ", method.c_str())) +
             "compiled\n";
    }
    default:
      return "**** Unknown result ****\n";
  }
}

// One status, kUnresolvedMethod, is worded as a warning; any other is an error.
std::string FailureLine(KvStatus status, const char* text) {
  return Format(status == kUnresolvedMethod ? "Korvane Warning %x: %s\n" : "Korvane Error %x: %s\n", status, text);
}

std::string ColumnFailureLine(int column, KvStatus status, const char* text) {
  return Format(">>> Error in column %d: %x [%s]\n", column, status, text);
}

// Places the error as closely as `info` allows. atoi turns an empty answer into 0, and 0 means
// that no column or line is known. A compile error always takes the form with line and method and
// gets no caret; without a line number the text falls back to FailureLine.
std::string ErrorLines(KvStatus status, const char* text, SqlStatementType kind, const InfoReader& info) {
  const int column = std::atoi(info(kInfoErrorColumn).c_str());
  const int line = std::atoi(info(kInfoErrorLine).c_str());
  if (kind == kKindCompile) {
    return Format(">>> Compile error at line %d in method %s: %x [%s]\n", line, info(kInfoMethod).c_str(), status,
                  text);
  }
  std::string lines;
  // The caret stands after column + 3 blanks: for column 5, eight blanks and then the caret.
  if (column > 0) lines += std::string(static_cast<size_t>(column), ' ') + "   ^\n";
  if (line > 0) return lines + Format(">>> Error at line %d: %x [%s]\n", line, status, text);
  return lines + FailureLine(status, text);
}

// Types without a case, such as strings and lists, keep display_size. The fixed widths fit the
// longest text ScalarText makes: 11 for "-2147483648", 6 for "-32768", 5 for "FALSE".
int ColumnWidth(KvType type, int display_size, int column_size) {
  int by_type = display_size;
  switch (type) {
    case KV_CHAR:
      by_type = kCharDisplay;
      break;
    case KV_LONG:
      by_type = std::max(display_size, kLongDisplay);
      break;
    case KV_BOOLEAN:
      by_type = 5;
      break;
    case KV_DOUBLE:
    case KV_FLOAT:
      by_type = 14;
      break;
    case KV_DATE:
      by_type = 10;
      break;
    case KV_TIMESTAMP:
      by_type = 26;
      break;
    case KV_INTERVAL:
      by_type = 24;
      break;
    case KV_BYTE:
      by_type = 4;
      break;
    case KV_SHORT:
      by_type = 6;
      break;
    case KV_INTEGER:
      by_type = 11;
      break;
    case KV_NUMERIC:
      by_type = 22;
      break;
  }
  // The type's width is only a lower bound. A boolean with display_size 30 and column_size 12 gets
  // max(5, 11, 4) = 11; a char with display_size 1 gets max(3, 0, 4) = 4, so that "NULL" fits.
  return std::max({by_type, std::min(display_size, column_size) - 1, kNullDisplay});
}

bool LeftAligned(KvType type) {
  return type == KV_TEXT || type == KV_STRING || type == KV_OID || ListElementType(type) != 0;
}

KvType ListElementType(KvType type) {
  // A list type is its element type's code + 1, and its name ends in "_LIST"; an array
  // type is the code + 2, its name ending in "_ARRAY".
  const char* name = KvTypeToString(type);
  // 0 stands for "not a list", also for a code that has no name. LeftAligned relies on this.
  if (name == nullptr) return 0;
  const std::string_view text(name);
  if (text.size() > 5 && text.ends_with("_LIST")) return type - 1;
  if (text.size() > 6 && text.ends_with("_ARRAY")) return type - 2;
  return 0;
}

// `width` limits only byte strings and texts; other values come back whole. List types have no
// case here and would end in the error text, so they must go through ListValueText.
std::string ScalarText(KvType type, const void* buffer, KvSize length, int width) {
  const char* bytes = static_cast<const char*>(buffer);
  switch (type) {
    case KV_NULL:
      return "NULL";
    case KV_AUDIO:
    case KV_IMAGE:
    case KV_VIDEO:
    case KV_BYTES: {
      std::string text;
      // Each byte takes two hex digits and is added only if both fit: width 5 shows two bytes as
      // four digits, with no sign that more follow.
      for (KvSize i = 0; i < length && static_cast<int>(text.size()) + 2 <= width; ++i) {
        text += Format("%2.2X", static_cast<unsigned char>(bytes[i]));
      }
      return text;
    }
    case KV_TEXT:
    case KV_STRING:
      if (buffer == nullptr) return "NULL";
      // strnlen stops at a NUL or at `length`, so the text need not be terminated. A negative
      // width counts as 0 and gives an empty text.
      return std::string(bytes, strnlen(bytes, length)).substr(0, static_cast<size_t>(std::max(width, 0)));
    case KV_CHAR:
      return Format("'%c'", length > 0 ? bytes[0] : ' ');
    case KV_BOOLEAN:
      return IntegerOf(buffer, length) != 0 ? "TRUE" : "FALSE";
    case KV_DOUBLE:
    case KV_FLOAT:
      return Format("%g", RealOf(buffer, length));
    case KV_DATE:
      return TimestampText(buffer, length, "%Y-%m-%D");
    case KV_TIMESTAMP:
      return TimestampText(buffer, length, "%Y-%m-%D %H:%M:%S.%U");
    case KV_INTERVAL:
      return IntervalText(buffer, length);
    case KV_BYTE:
      // Shown unsigned and padded to three digits: 7 gives "007", and a byte with all bits set
      // gives "255".
      return Format("%03ld", static_cast<long>(static_cast<uint8_t>(bytes[0])));
    case KV_SHORT:
    case KV_INTEGER:
      return Format("%ld", static_cast<long>(IntegerOf(buffer, length)));
    case KV_LONG:
      return Format("%" PRId64, IntegerOf(buffer, length));
    case KV_NUMERIC:
      return NumericText(buffer, length);
    default:
      return Format(">>> Error :  Unknown KORVANE Type: %d", type);
  }
}

// The bytes one element takes inside a list. 0 means that the type has no fixed size here;
// ListValueText must test for it, since its loop would not advance with a step of 0.
KvSize ListElementSize(KvType element) {
  switch (element) {
    case KV_BYTE:
      return 1;
    case KV_BOOLEAN:
    case KV_FLOAT:
    case KV_INTEGER:
      return 4;
    case KV_DOUBLE:
    case KV_LONG:
      return 8;
    case KV_SHORT:
      return 2;
    case KV_DATE:
    case KV_TIMESTAMP:
      return sizeof(KvTimestamp);
    case KV_INTERVAL:
      return sizeof(KvInterval);
    case KV_NUMERIC:
      return sizeof(KvNumeric);
    default:
      return 0;
  }
}

// `size` counts bytes for elements of fixed size but elements for strings, while `capacity` is the
// buffer's size in bytes in both cases. Reading stops at whichever of the two ends first.
std::string ListValueText(KvType type, const void* buffer, KvSize size, KvSize capacity, int width) {
  const KvType element = ListElementType(type);
  const char* bytes = static_cast<const char*>(buffer);
  std::vector<std::string> texts;
  if (element == KV_STRING) {
    // A pointer to each element's text, the texts behind them; `size` counts elements.
    const KvSize fit = capacity / sizeof(char*);
    for (KvSize i = 0; i < std::min(size, fit); ++i) {
      const char* text = nullptr;
      std::memcpy(&text, bytes + i * sizeof(char*), sizeof text);
      // A pointer that does not lead into this buffer, a null one included, is not followed and
      // shows as "NULL". For the others strnlen stops at the buffer's end even if no NUL comes.
      const bool inside = text >= bytes && text < bytes + capacity;
      texts.push_back(inside ? std::string(text, strnlen(text, static_cast<size_t>(bytes + capacity - text)))
                             : std::string("NULL"));
      if (static_cast<int>(texts.size()) * 2 > width) break;
    }
    return ListText(texts, width);
  }
  const KvSize step = ListElementSize(element);
  if (step == 0) return Format(">>> Error :  Unknown KORVANE Type: %d", static_cast<int>(type));
  // Each element takes at least two characters: no more than fit the width are needed.
  for (KvSize at = 0; at + step <= std::min(size, capacity); at += step) {
    texts.push_back(ScalarText(element, bytes + at, step, width));
    // Stopping early cannot make a cut list look complete: at width 20 the loop ends after 11
    // elements, which take at least 23 characters in ListText, and that is enough to make it
    // shorten the text.
    if (static_cast<int>(texts.size()) * 2 > width) break;
  }
  return ListText(texts, width);
}

std::string ListText(const std::vector<std::string>& elements, int width) {
  if (elements.empty()) return "()";
  std::string text = "(";
  for (const std::string& element : elements) {
    text += element + ", ";
    // The separator after the element counts too, even after the last one. At width 20, the
    // numbers 1 to 5 take 16 characters and pass, giving "(1, 2, 3, 4, 5)". A sixth makes 19, so
    // the text is cut to 15 and ends as "(1, 2, 3, 4, 5,...)", 19 characters long.
    if (static_cast<int>(text.size()) > width - 4) {
      text.resize(static_cast<size_t>(std::max(width - 5, 0)));
      text += "...  ";
      text.replace(text.size() - 2, 2, ")");
      return text;
    }
  }
  text.replace(text.size() - 2, 2, ")");
  return text;
}

// Left-aligned text is cut to the width, but right-aligned text is only padded: a number too long
// for its column pushes the row out rather than losing digits. The blank after each cell separates
// the columns.
void PrintCell(std::FILE* out, const std::string& text, int width, bool left) {
  if (left) {
    std::fprintf(out, "%-*.*s ", width, width, text.c_str());
  } else {
    std::fprintf(out, "%*s ", width, text.c_str());
  }
}

std::string Prompt(int line) {
  if (line <= 1) return "sql> ";
  if (line < 10) return Format("  %d> ", line);
  if (line < 100) return Format(" %d> ", line);
  return Format("%d> ", line);
}

}  // namespace kvsqltool
