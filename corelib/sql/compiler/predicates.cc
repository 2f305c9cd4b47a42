// The type check of a predicate: object sides, relationships, object ids against
// '0x...' constants and entry-point dictionaries get their own operator codes; other
// operands must be comparable.
#include <cctype>
#include <cstring>

#include "exprcheck_internal.h"
#include "kvsql/conditions.h"
#include "kvsql/expressions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqltypes.h"
#include "query_internal.h"

namespace {

// The null test on the bytes lets callers read the text straight after this check; a string
// constant without bytes counts as no string constant.
bool IsStringConstant(const SqlNode* node) {
  return node->kind == kSqlNodeConstant && node->constant.type == KV_STRING && node->constant.value.bytes != nullptr;
}

// A class reference whose property is 0 is not a relationship, so CheckObjectSide treats it as an
// object and compares it by id.
bool IsRelationship(const SqlNode* node) {
  return node->kind == kSqlNodeColumn && sqlNodeType(node) == kSqlClassReference && node->column.property != 0;
}

// Either type field is enough, since one may carry the entry-point mark without the other.
bool IsEntryPointRef(const SqlNode* node) {
  return (node->kind == kSqlNodeColumn || node->kind == kSqlNodeDeferredPath) &&
         (node->column.attribute_type == kSqlPathEntryPoint || node->column.working_type == kSqlPathEntryPoint);
}

bool IsNullOperand(const SqlNode* node) {
  return node->kind == kSqlNodeConstant && node->constant.type == kSqlIsNullOperand;
}

// The flag lets sqlCheckPredicateReport tell failures it must report from those it hands back
// silently.
struct Outcome {
  KvStatus status;
  bool object_side;  // a failure of the object-side steps, which the check reports itself
};

// Expects the object operand first, whichever side it stood on, and may rewrite *op in place. The
// relationship branch changes the code before its operands are checked, so *op can differ even
// after a failure.
Outcome CheckObjectSide(SqlNode* object, SqlNode* other, int32_t* op) {
  if (*op == kSqlIsOf || *op == kSqlIsNotOf) {
    const bool ok = other->kind == kSqlNodeConstant && other->constant.type == kSqlClassList;
    return {ok ? STS_KORVANE_SUCCESS : STS_KORVANE_INVALID_COMPARISON, false};
  }
  if (IsRelationship(object)) {
    // IN is ANY ... IN and NOT IN its complement, NOT ANY ... IN.
    if (*op == kSqlIn) *op = kSqlAnyIn;
    if (*op == kSqlNotIn) *op = kSqlNotAnyIn;
    if ((*op == kSqlEq || *op == kSqlNe) && IsNullOperand(other)) return {STS_KORVANE_SUCCESS, true};
    // Codes are accepted here by numeric range, so the order of the operator constants matters.
    if (*op >= kSqlSomeNotIn && *op <= kSqlNotAnyIn && sqlNodeType(other) == kSqlOidList) {
      return {STS_KORVANE_SUCCESS, true};
    }
    return {STS_KORVANE_INCOMPTYPE, true};
  }
  if (*op != kSqlEq) return {STS_KORVANE_INVALID_COMPARISON, true};
  uint32_t id = 0;
  // The id itself is discarded; parsing only proves that the constant is usable. *op becomes the
  // object-id code after that, so a rejected constant leaves it unchanged.
  if (!sqlHexObjectId(other, &id)) return {STS_KORVANE_INCOMPTYPE, true};
  *op = kSqlOidEq;
  return {STS_KORVANE_SUCCESS, true};
}

// Replaces a plain operator with its entry-point counterpart. The right side must be a string
// constant, or a variable inside a compound statement.
KvStatus CheckEntryPoint(SqlStatementContext* ctx, const SqlNode* right, int32_t* op) {
  const bool variable = right->kind == kSqlNodeVariable && sqlInCompoundStatement(ctx);
  if (!IsStringConstant(right) && !variable) return STS_KORVANE_CONST_TEXT_EXPECTED;
  switch (*op) {
    case kSqlEq:
      *op = kSqlEntryEq;
      return STS_KORVANE_SUCCESS;
    case kSqlNe:
      *op = kSqlEntryNe;
      return STS_KORVANE_SUCCESS;
    case kSqlLike:
      *op = kSqlEntryLike;
      return STS_KORVANE_SUCCESS;
    case kSqlNotLike:
      *op = kSqlEntryNotLike;
      return STS_KORVANE_SUCCESS;
    // Codes already replaced by an earlier check pass unchanged, so checking the same predicate
    // twice gives the same answer.
    case kSqlEntryEq:
    case kSqlEntryNe:
    case kSqlEntryLike:
    case kSqlEntryNotLike:
      return STS_KORVANE_SUCCESS;
    default:
      return STS_KORVANE_INVALID_COMPARISON;
  }
}

// Takes op by value, so ordinary comparisons keep their operator code. An operand of type 0 is
// accepted without comparison.
KvStatus CheckComparable(const SqlNode* left, const SqlNode* right, int32_t op) {
  const int32_t left_type = sqlNodeType(left);
  int32_t right_type = sqlNodeType(right);
  if (left_type == 0 || right_type == 0 || left_type == KV_ANY) return STS_KORVANE_SUCCESS;
  // A path of a join query is typed once the join is resolved, and checked again then.
  if (left_type == kSqlPathMarker || left_type == kSqlPathAsterisk) return STS_KORVANE_SUCCESS;
  if (right_type == KV_ANY || (right_type >= kSqlIsNullOperand && right_type < kSqlTypeCodeLimit)) {
    return STS_KORVANE_SUCCESS;
  }
  // For a list, the left operand is matched against the element type, which replaces right_type
  // for all the tests below.
  if (op == kSqlIn || op == kSqlNotIn) {
    if (!sqlTypeIsList(right_type)) return STS_KORVANE_INVALID_COMPARISON;
    right_type = sqlListElementType(right_type);
  }
  if (!sqlTypesComparable(left_type, right_type)) return STS_KORVANE_INVALID_COMPARISON;
  // Comparable types are not enough for KV_CHAR: the opposite node itself must also qualify as a
  // character, whichever side holds the KV_CHAR.
  if (left_type == KV_CHAR && !sqlNodeIsCharacter(right)) return STS_KORVANE_INVALID_COMPARISON;
  if (right_type == KV_CHAR && !sqlNodeIsCharacter(left)) return STS_KORVANE_INVALID_COMPARISON;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Reads hexadecimal text with or without the 0x prefix, so both "0x1A" and "1A" give 1 * 16 + 10 =
// 26. *id is written only on success. UTF-16 text is refused because the scan goes byte by byte.
bool sqlHexObjectId(const SqlNode* node, uint32_t* id) {
  if (!IsStringConstant(node) || node->constant.encoding == kSqlEncodingUtf16) return false;
  const char* text = node->constant.value.bytes;
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  // The prefix is skipped only when a hex digit follows. For a bare "0x" the scan therefore starts
  // at the 0, yields value 0 and is refused below.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && isxdigit(static_cast<unsigned char>(text[2]))) {
    text += 2;
  }
  uint64_t value = 0;
  int digits = 0;
  for (; isxdigit(static_cast<unsigned char>(*text)); ++text, ++digits) {
    const char c = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
    value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    // Testing after each digit keeps value far below the 64-bit limit: "0x100000000" stops at its
    // ninth digit with 4294967296.
    if (value > UINT32_MAX) return false;  // object ids have 32 bits
  }
  if (digits == 0 || value == 0) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

// The caller must keep the updated *op, since it may now hold a specialised code. With report
// false, object-side failures come back as a plain status.
KvStatus sqlCheckPredicateReport(SqlStatementContext* ctx, SqlNode* left, SqlNode* right, int32_t* op, bool report) {
  if (left == nullptr || right == nullptr) return STS_KORVANE_SYNTAX_ERROR;
  const int32_t left_type = sqlNodeType(left);
  SqlNode* object = nullptr;
  SqlNode* other = nullptr;
  // The left operand wins when both sides are objects. Swapping the pair otherwise lets '0x1A' =
  // object take the same path as object = '0x1A'.
  if (left_type == kSqlClassReference || left_type == KV_OID) {
    object = left;
    other = right;
  } else if (sqlNodeType(right) == kSqlClassReference) {
    object = right;
    other = left;
  }
  if (object == nullptr && (*op == kSqlIsOf || *op == kSqlIsNotOf)) return STS_KORVANE_INVALID_COMPARISON;
  if (object != nullptr) {
    const Outcome outcome = CheckObjectSide(object, other, op);
    if (!outcome.object_side || KV_STS_SUCCESS(outcome.status) || !report) return outcome.status;
    if (sqlSameCode(outcome.status, STS_KORVANE_INCOMPTYPE)) {
      return sqlReportError(outcome.status, sqlContextStatement(ctx), 2, "OID or relationship",
                            "non '0x...' expression");
    }
    return sqlReportError(outcome.status, sqlContextStatement(ctx), 0);
  }
  // Only the left operand is tested, and before the general comparison, which would not replace
  // the operator.
  if (IsEntryPointRef(left)) return CheckEntryPoint(ctx, right, op);
  const KvStatus st = CheckComparable(left, right, *op);
  // Text encodings are matched for single operands only; a list after IN or NOT IN skips that
  // step.
  if (!KV_STS_SUCCESS(st) || *op == kSqlIn || *op == kSqlNotIn) return st;
  return sqlMatchTextEncodings(ctx, left, right);
}

KvStatus sqlCheckPredicate(SqlStatementContext* ctx, SqlNode* left, SqlNode* right, int32_t* op) {
  return sqlCheckPredicateReport(ctx, left, right, op, true);
}
