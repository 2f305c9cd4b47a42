/* What kv_sql prints: the one-line result of each statement kind, the error lines of a
 * failed statement, the widths of result columns and the text of one value. Pure
 * formatting over texts and value buffers; reading them from a statement is the tool's. */
#ifndef KVSQLTOOL_PRINTER_H
#define KVSQLTOOL_PRINTER_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "korvane.h"

namespace kvsqltool {

// Statement information numbers the tool reads.
enum StmtInfo {
  kInfoSelection = 1,
  kInfoOptionName = 2,
  kInfoOptionValue = 3,
  kInfoCount = 4,
  kInfoErrorColumn = 6,
  kInfoErrorLine = 7,
  kInfoFlag = 11,
  kInfoVersion = 12,
  kInfoStartText = 13,
  kInfoClass = 14,
  kInfoAttribute = 16,
  kInfoRelationship = 17,
  kInfoMethod = 18,
  kInfoIndex = 19,
  kInfoDictionary = 20,
};

// Statement kinds whose results the printer knows.
enum StmtKind {
  kKindSelect = 2,
  kKindSetTransaction = 3,
  kKindSetOption = 4,
  kKindDropSelection = 5,
  kKindCommit = 6,
  kKindRollback = 7,
  kKindUpdate = 8,
  kKindDelete = 9,
  kKindInsert = 10,
  kKindAlterAdd = 11,
  kKindAlterDrop = 12,
  kKindAlterAlter = 13,
  kKindDrop = 14,
  kKindCreate = 15,
  kKindCall = 17,
  kKindBlock = 18,
  kKindCompile = 19,
};

// Reads statement information `number` as text; empty when not set.
using InfoReader = std::function<std::string(int number)>;

// The result line of a statement of `kind` that printed no rows (for a SELECT, the line
// after its rows, `rows_read` of them; "N rows selected" when they were values rather than
// the objects selected, or when no class was searched, as for a TABLE method's rows). Empty
// for CALL and blocks, whose value the tool prints itself.
std::string ResultLine(SqlStatementType kind, const InfoReader& info, int rows_read = 0);

// The lines of a failed statement: the caret under the error column and the error line,
// or the compile error of a COMPILE, or the warning or error line without a position.
std::string ErrorLines(KvStatus status, const char* text, SqlStatementType kind, const InfoReader& info);

// The warning or error line of a failure that has no position.
std::string FailureLine(KvStatus status, const char* text);

// The line of a value of a row's column (from 1) that could not be read.
std::string ColumnFailureLine(int column, KvStatus status, const char* text);

// The display width of a column of value type `type` and declared size `column_size`:
// never narrower than "NULL", nor than the widest text of a char (quoted) or a long.
int ColumnWidth(KvType type, int display_size, int column_size);

// Whether values of `type` are printed left-aligned.
bool LeftAligned(KvType type);

// The text of a scalar value of `type` in `buffer` (`length` bytes), at most `width`
// characters where the type is cut; KV_OID values are printed by the tool.
std::string ScalarText(KvType type, const void* buffer, KvSize length, int width);

// "(e1, e2, ...)" of a list's element texts, cut with "...)" where it grows past the width.
std::string ListText(const std::vector<std::string>& elements, int width);

// The text of a list value of list or array type `type` as a row read delivers it into
// `buffer` (`capacity` bytes): `size` bytes of elements laid one after another, or for a
// string list or array `size` pointers to the texts stored behind them. Cut as ListText
// cuts.
std::string ListValueText(KvType type, const void* buffer, KvSize size, KvSize capacity, int width);

// Bytes one element of type `element` takes in a list value; 0 for a string or a type
// that cannot be a list element.
KvSize ListElementSize(KvType element);

// The element type of a list or array type (printed alike), or 0 when `type` is neither.
KvType ListElementType(KvType type);

// Writes one cell: "%-*.*s " of `text` in `width`, or right-aligned "%*s ": a number,
// a time or a truth value is never cut (a computed numeric may be wider than its column).
void PrintCell(std::FILE* out, const std::string& text, int width, bool left);

// A prompt for line `line` of a statement.
std::string Prompt(int line);

}  // namespace kvsqltool

#endif
