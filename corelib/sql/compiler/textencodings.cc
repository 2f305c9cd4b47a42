// Texts of two encodings in one operation. An operation on texts works on characters, and
// the server that runs it knows a text only as its bytes: both operands must be in one
// encoding when the statement is compiled. A constant is transcoded to its partner's
// encoding (8-bit texts hold UTF-8, as statement texts do); computed texts of different
// encodings are refused.
#include <string>
#include <string_view>

#include "kvplatform/utf.h"
#include "kvsql/expressions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqltypes.h"

namespace {

bool IsText(const SqlNode* node) {
  const int32_t type = sqlNodeType(node);
  return type == KV_STRING || type == KV_CHAR || type == KV_TEXT;
}

bool IsTextConstant(const SqlNode* node) {
  return node->kind == kSqlNodeConstant && (node->constant.type == KV_STRING || node->constant.type == KV_CHAR) &&
         node->constant.value.bytes != nullptr;
}

bool Wide(int32_t encoding) { return encoding == kSqlEncodingUtf16; }

// The constant's text in the other encoding, in the statement's arena.
void Transcode(SqlStatementContext* ctx, SqlNode* constant, bool to_wide) {
  const char* bytes = constant->constant.value.bytes;
  const size_t length = static_cast<size_t>(constant->constant.length);
  std::string out;
  if (to_wide) {
    const std::u16string units = kv::platform::Utf8ToUtf16Replacing(std::string_view(bytes, length));
    for (const char16_t unit : units) {  // little-endian units, as UTF-16 literals hold them
      out.push_back(static_cast<char>(unit & 0xFF));
      out.push_back(static_cast<char>(unit >> 8));
    }
  } else {
    std::u16string units(length / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    out = kv::platform::Utf16ToUtf8Replacing(units);
  }
  constant->constant.value.bytes = sqlArenaBytes(ctx, out.data(), out.size());
  constant->constant.length = static_cast<int32_t>(out.size());
  constant->constant.encoding = to_wide ? kSqlEncodingUtf16 : kSqlEncoding8Bit;
}

KvStatus Mixed(SqlStatementContext* ctx) {
  return sqlReportError(STS_KORVANE_INCOMPTYPE, sqlContextStatement(ctx), 2, "UTF-16 text", "8-bit text");
}

}  // namespace

KvStatus sqlMatchTextEncoding(SqlStatementContext* ctx, int32_t encoding, SqlNode* value) {
  if (value == nullptr || !IsText(value) || Wide(encoding) == Wide(sqlNodeEncoding(value))) return STS_KORVANE_SUCCESS;
  if (!IsTextConstant(value)) return Mixed(ctx);
  Transcode(ctx, value, Wide(encoding));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlMatchTextEncodings(SqlStatementContext* ctx, SqlNode* a, SqlNode* b) {
  if (a == nullptr || b == nullptr || !IsText(a) || !IsText(b)) return STS_KORVANE_SUCCESS;
  const bool wide_a = Wide(sqlNodeEncoding(a));
  const bool wide_b = Wide(sqlNodeEncoding(b));
  if (wide_a == wide_b) return STS_KORVANE_SUCCESS;
  if (IsTextConstant(b)) {
    Transcode(ctx, b, wide_a);
  } else if (IsTextConstant(a)) {
    Transcode(ctx, a, wide_b);
  } else {
    return Mixed(ctx);
  }
  return STS_KORVANE_SUCCESS;
}
