// Built-in functions: the nodes their calls make, the checks of their arguments, the
// CAST matrix, list constructors and the column list of a TABLE return type.
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "exprcheck_internal.h"
#include "kvobjects/valuetype.h"
#include "kvsql/expressions.h"
#include "kvsql/methods.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqltypes.h"
#include "kvsql/valuenode.h"
#include "kvsqlplan/planwire.h"

namespace {

// Function kinds of function nodes.
enum SqlFunctionKind : int32_t {
  kFnCount = 0,
  kFnCardinality = 1,
  kFnCountAll = 2,
  kFnLength = 3,
  kFnLength16 = 5,
  kFnSubstr = 7,
  kFnSubstr16 = 9,
  kFnUpper = 10,
  kFnLower = 11,
  kFnRtrim = 12,
  kFnLtrim = 13,
  kFnConcat = 14,
  kFnMod = 15,
  kFnInstr = 16,
  kFnInstr16 = 18,
  kFnMin = 19,
  kFnMax = 20,
  kFnSum = 21,
  kFnAvg = 22,
  kFnElement = 23,
  kFnSublist = 24,
  kFnSubscript = 25,
  kFnList = 26,
  kFnRef = 27,
  kFnCast = 28,
  kFnCastClass = 29,
  kFnExtract = 30,
  kFnLookup = 31,
  // Stands for a request KindOfRequest does not know. Such a node gets no name, and SetResultType
  // and CheckByKind pass it by.
  kFnNone = 32,
};

// Requests of the special-function heads; named built-ins ask for their kind + this.
constexpr int32_t kRequestByName = 100;

// least and most are the smallest and largest number of arguments accepted, both included.
struct NamedFunction {
  const char* sql;
  int32_t kind;
  int32_t least;
  int32_t most;
};

// Several names may share a kind, as LENGTH and CHAR_LENGTH do. An entry whose least and most
// differ needs its kind among those for which RequestArguments returns the given count; otherwise
// too few expressions would be taken from the stack.
constexpr NamedFunction kNamedFunctions[] = {
    {"LENGTH", kFnLength, 1, 1},   {"CHAR_LENGTH", kFnLength, 1, 1}, {"UPPER", kFnUpper, 1, 1},
    {"LOWER", kFnLower, 1, 1},     {"COUNT", kFnCount, 1, 1},        {"MIN", kFnMin, 1, 1},
    {"MAX", kFnMax, 1, 1},         {"SUM", kFnSum, 1, 1},            {"AVG", kFnAvg, 1, 1},
    {"CONCAT", kFnConcat, 2, 2},   {"MOD", kFnMod, 2, 2},            {"ELEMENT", kFnElement, 2, 2},
    {"LTRIM", kFnLtrim, 1, 2},     {"RTRIM", kFnRtrim, 1, 2},        {"INSTR", kFnInstr, 2, 4},
    {"SUBSTRING", kFnSubstr, 2, 3}, {"SUBSTR", kFnSubstr, 2, 3},     {"SUBLIST", kFnSublist, 2, 3},
};

// The node's name by kind.
const char* KindName(int32_t kind) {
  // The UTF-16 kinds have no case here. Nodes are named when made, before CheckByKind switches the
  // kind, so a LENGTH turned into kFnLength16 keeps the name "length".
  switch (kind) {
    case kFnCount:
    case kFnCardinality:
    case kFnCountAll:
      return "count";
    case kFnMin:
      return "min";
    case kFnMax:
      return "max";
    case kFnSum:
      return "sum";
    case kFnAvg:
      return "avg";
    case kFnRef:
      return "ref";
    case kFnLength:
      return "length";
    case kFnUpper:
      return "upper";
    case kFnLower:
      return "lower";
    case kFnConcat:
      return "concat";
    case kFnLtrim:
      return "ltrim";
    case kFnRtrim:
      return "rtrim";
    case kFnInstr:
      return "instr";
    case kFnSubstr:
      return "substr";
    case kFnElement:
      return "element";
    case kFnSublist:
      return "sublist";
    case kFnCast:
    case kFnCastClass:
      return "cast";
    case kFnExtract:
      return "extract";
    case kFnLookup:
      return "lookup";
    case kFnMod:
      return "mod";
    default:
      return nullptr;
  }
}

// Small numbers are requests of their own and numbers from 100 carry a kind. Request 7 is REF,
// while 107 is 100 + 7 and gives kFnSubstr.
int32_t KindOfRequest(int32_t request) {
  switch (request) {
    case 1:
      return kFnCount;
    case 7:
      return kFnRef;
    case 18:
      return kFnCast;
    case 19:
      return kFnCastClass;
    case 24:
      return kFnExtract;
    case 32:
      return kFnLookup;
    default:
      return request >= kRequestByName ? request - kRequestByName : kFnNone;
  }
}

KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

const char* TypeName(int32_t type, const char* unknown) { return sqlTypeNameOr(type, unknown); }

// Positions count from 1. A position past the last argument gives null, which the checks use to
// find the end of the list and to notice optional arguments left out.
SqlNode* Argument(const SqlNode* node, int32_t position) {
  const SqlValueItem* item = node->function.arguments;
  for (int32_t i = 1; item != nullptr && i < position; ++i) item = item->next;
  return item != nullptr ? static_cast<SqlNode*>(item->item) : nullptr;
}

// Gives 0 for an argument that isn't there.
int32_t ArgumentType(const SqlNode* node, int32_t position) {
  const SqlNode* argument = Argument(node, position);
  return argument != nullptr ? sqlNodeType(argument) : 0;
}

// Takes count expressions from the stack, in written order.
SqlValueItem* PopArguments(SqlStatementContext* ctx, int32_t count) {
  SqlValueItem* list = nullptr;
  // The last argument is on top of the stack, and each cell is put in front of those before it.
  // For SUBSTR(a, 2, 3) the pops give 3, 2, a and the list reads a, 2, 3.
  for (int32_t i = 0; i < count; ++i) list = sqlNewListCell(ctx, list, sqlPopExpression(ctx));
  return list;
}

// KV_INTERVAL is left out on purpose of the test: CheckAggregate refuses SUM and AVG for the types
// named here, and intervals may be summed and averaged.
bool IsTime(int32_t type) { return type == KV_DATE || type == KV_TIMESTAMP; }

// The result type a function of this kind has for its arguments as they are.
void SetResultType(SqlNode* node) {
  SqlFunctionPayload& f = node->function;
  const int32_t first = ArgumentType(node, 1);
  switch (f.function) {
    case kFnCount:
    case kFnCardinality:
    case kFnCountAll:
    case kFnLength:
    case kFnLength16:
    case kFnInstr:
    case kFnInstr16:
      f.result.first = KV_LONG;
      return;
    case kFnUpper:
    case kFnLower:
    case kFnConcat:
    case kFnLtrim:
    case kFnRtrim:
    case kFnSubstr:
    case kFnSubstr16:
      f.result.first = KV_STRING;
      return;
    case kFnMin:
    case kFnMax:
    case kFnSum:
    case kFnElement:
    case kFnSubscript:
      // These take a list, and the result is one of its elements.
      f.result.first = sqlListElementType(first);
      return;
    case kFnAvg: {
      const int32_t element = sqlListElementType(first);
      // The average of KV_LONG values is a KV_DOUBLE; other numeric types and intervals keep their
      // own type. Anything else is given KV_DOUBLE for now, and CheckAggregate decides later
      // whether the element type is allowed.
      f.result.first = element == KV_LONG ? KV_DOUBLE : sqlTypeIsNumeric(element) || element == KV_INTERVAL
                                                            ? element
                                                            : KV_DOUBLE;
      return;
    }
    case kFnSublist:
      f.result.first = first;
      return;
    case kFnMod:
      // MOD takes the type of its second argument, not of the first.
      f.result.first = ArgumentType(node, 2);
      return;
    case kFnCastClass:
    case kFnLookup:
    case kFnRef:
      f.result.first = KV_OID;
      return;
    case kFnExtract:
      f.result.first = KV_INTEGER;
      return;
    default:
      // CAST and list constructors arrive here and keep the result type set when their node was
      // made.
      return;
  }
}

KvStatus Incompatible(SqlStatementContext* ctx, const char* what, const char* with) {
  return sqlReportError(STS_KORVANE_INCOMPTYPE, Statement(ctx), 2, what, with);
}

KvStatus InvalidType(SqlStatementContext* ctx, int32_t type) {
  return sqlReportError(STS_KORVANE_INVALTYPE, Statement(ctx), 1, type);
}

// Checks the arguments from position from to the last one. Optional arguments that were left out
// end the loop and are no error.
KvStatus CheckIntegers(SqlStatementContext* ctx, const SqlNode* node, int32_t from) {
  for (int32_t p = from; Argument(node, p) != nullptr; ++p) {
    const KvStatus st = sqlCheckIntegerOperand(ctx, ArgumentType(node, p));
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// Checks positions 1 to through, or fewer if the call has fewer. UPPER can therefore share the
// check for two texts with CONCAT.
KvStatus CheckStrings(SqlStatementContext* ctx, const SqlNode* node, int32_t through) {
  for (int32_t p = 1; p <= through && Argument(node, p) != nullptr; ++p) {
    const KvStatus st = sqlCheckStringOperand(ctx, ArgumentType(node, p));
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// Relies on the order of the type codes: whatever lies from KV_AUDIO to KV_VIDEO counts as binary,
// and KV_BYTES is added by name.
bool IsBinary(int32_t type) { return (type >= KV_AUDIO && type <= KV_VIDEO) || type == KV_BYTES; }

// Looks at the element type of the list argument. MIN and MAX need an order, which dates and
// timestamps pass; SUM and AVG refuse those two as well.
KvStatus CheckAggregate(SqlStatementContext* ctx, SqlNode* node) {
  const int32_t element = sqlListElementType(ArgumentType(node, 1));
  const int32_t kind = node->function.function;
  if (!sqlTypeIsOrdered(element)) return InvalidType(ctx, element);
  if ((kind == kFnSum || kind == kFnAvg) && IsTime(element)) return InvalidType(ctx, element);
  return STS_KORVANE_SUCCESS;
}

// Each item must be a constant that fits the element type of the list. It is then converted to
// that type with the list's precision and scale, so the items end up alike.
KvStatus CheckListItems(SqlStatementContext* ctx, SqlNode* node) {
  const int32_t element = sqlListElementType(node->function.result.code());
  for (SqlValueItem* item = node->function.arguments; item != nullptr; item = item->next) {
    auto* value = static_cast<SqlNode*>(item->item);
    if (value->kind != kSqlNodeConstant) return sqlTooComplex(ctx, "list constructor can contain only literal constants");
    if (!sqlCheckOperandType(ctx, value, element, 0)) {
      return sqlReportError(STS_KORVANE_INVALID_LIST_ELEMENT, Statement(ctx), 0);
    }
    const KvStatus st = sqlConvertConstant(ctx, value, element, node->function.precision, node->function.scale);
    if (!KV_STS_SUCCESS(st)) return sqlReportError(st, Statement(ctx), 0);
  }
  return STS_KORVANE_SUCCESS;
}

// Checks the arguments against the kind and, where needed, switches the node to a more exact kind:
// COUNT of a relationship becomes kFnCardinality, and LENGTH, SUBSTR and INSTR of a UTF-16 text
// get their 16 variants. The arguments must already be checked, since their types and encodings
// are read here.
KvStatus CheckByKind(SqlStatementContext* ctx, SqlNode* node) {
  SqlFunctionPayload& f = node->function;
  SqlNode* first = Argument(node, 1);
  const int32_t type = ArgumentType(node, 1);
  const bool utf16 = first != nullptr && sqlNodeEncoding(first) == kSqlEncodingUtf16;
  switch (f.function) {
    case kFnCount:
      // Over a relationship COUNT asks for the number of objects reached, which is a kind of its
      // own; a list stays kFnCount.
      if (type == kSqlClassReference) {
        f.function = kFnCardinality;
      } else if (!sqlNodeIsList(first) && !sqlTypeIsList(type) && type != kSqlOidList) {
        // The refusal names what COUNT was given.
        const char* name = first != nullptr && first->kind == kSqlNodeColumn && first->column.name != nullptr
                               ? first->column.name
                               : "the argument of COUNT";
        const std::string text = std::string(name) + " (COUNT takes *, a list or a relationship)";
        return sqlReportError(STS_KORVANE_INVALID_PROPERTY, Statement(ctx), 1, text.c_str());
      }
      return STS_KORVANE_SUCCESS;
    case kFnCountAll:
      sqlNoteCountAll(ctx);
      return STS_KORVANE_SUCCESS;
    case kFnLength:
      // Binary values have a length too, so they skip the string check.
      if (!IsBinary(type)) {
        const KvStatus st = sqlCheckStringOperand(ctx, type);
        if (!KV_STS_SUCCESS(st)) return st;
      }
      if (utf16) f.function = kFnLength16;
      return STS_KORVANE_SUCCESS;
    case kFnSubstr: {
      KvStatus st = CheckStrings(ctx, node, 1);
      if (KV_STS_SUCCESS(st)) st = CheckIntegers(ctx, node, 2);
      f.encoding = sqlNodeEncoding(first);
      if (utf16) f.function = kFnSubstr16;
      return st;
    }
    case kFnUpper:
    case kFnLower:
    case kFnRtrim:
    case kFnLtrim:
    case kFnConcat: {
      // Two is the most any of these takes, and the check stops earlier when there is no second
      // argument.
      const KvStatus st = CheckStrings(ctx, node, 2);
      if (!KV_STS_SUCCESS(st)) return st;
      // CONCAT's texts and a TRIM's characters are in the first text's encoding.
      const KvStatus matched = sqlMatchTextEncodings(ctx, first, Argument(node, 2));
      f.encoding = sqlNodeEncoding(first);
      return matched;
    }
    case kFnMod:
      return CheckIntegers(ctx, node, 1);
    case kFnInstr: {
      KvStatus st = CheckStrings(ctx, node, 2);
      // Arguments 3 and 4 are optional; the loop in CheckIntegers ends at the first one missing.
      if (KV_STS_SUCCESS(st)) st = CheckIntegers(ctx, node, 3);
      if (KV_STS_SUCCESS(st)) st = sqlMatchTextEncodings(ctx, first, Argument(node, 2));
      if (!KV_STS_SUCCESS(st)) return st;
      const SqlNode* fourth = Argument(node, 4);
      // Only a constant can be judged here. INSTR(a, b, 1, 0) is refused, while a variable in
      // fourth place passes this check whatever it will hold.
      if (fourth != nullptr && fourth->kind == kSqlNodeConstant && fourth->constant.value.integer <= 0) {
        return sqlReportError(STS_KORVANE_ARG_OUTOFBOUND, Statement(ctx), 1,
                              ": the occurrence INSTR looks for counts from 1");
      }
      if (utf16) f.function = kFnInstr16;
      return STS_KORVANE_SUCCESS;
    }
    case kFnMin:
    case kFnMax:
    case kFnSum:
    case kFnAvg:
      return CheckAggregate(ctx, node);
    case kFnElement:
    case kFnSublist:
    case kFnSubscript:
      if (!sqlTypeIsList(type)) return InvalidType(ctx, type);
      f.encoding = sqlNodeEncoding(first);
      // Argument 1 is the list; the positions after it must be integers.
      return CheckIntegers(ctx, node, 2);
    case kFnList:
      return CheckListItems(ctx, node);
    case kFnRef:
      if (type != kSqlClassReference && type != KV_STRING) {
        return Incompatible(ctx, "of REF argument", "the expected types like class alias or relationship");
      }
      return STS_KORVANE_SUCCESS;
    case kFnCast:
      if (!sqlCastAllowed(type, f.result.code())) {
        return sqlReportError(STS_KORVANE_INVALID_CAST, Statement(ctx), 2, TypeName(type, "Type unknown"),
                              TypeName(f.result.code(), "Type unknown"));
      }
      return STS_KORVANE_SUCCESS;
    case kFnCastClass:
      // Type codes from kSqlTypeCodeLimit up pass without a further test. Below it, KV_OID and a
      // class reference are the two accepted.
      if (type < kSqlTypeCodeLimit && type != KV_OID && type != kSqlClassReference) {
        return Incompatible(ctx, TypeName(type, "Unknown"), "Object");
      }
      return STS_KORVANE_SUCCESS;
    case kFnExtract:
      if (type == KV_INTERVAL) {
        // 1 and 2 are the numbers sqlExtractField gives YEAR and MONTH. An interval can be asked
        // for the fields from DAY on.
        if (f.option == 1 || f.option == 2) return Incompatible(ctx, "YEAR or MONTH for EXTRACT()", "Interval");
        return STS_KORVANE_SUCCESS;
      }
      if (!IsTime(type)) return Incompatible(ctx, TypeName(type, "Unknown"), "the parameter for EXTRACT");
      return STS_KORVANE_SUCCESS;
    case kFnLookup:
      if (type != KV_STRING) return Incompatible(ctx, TypeName(type, "Unknown"), TypeName(KV_STRING, "Unknown"));
      return STS_KORVANE_SUCCESS;
    default:
      return STS_KORVANE_SUCCESS;
  }
}

// UPPER, LOWER, LTRIM, RTRIM and CONCAT of constants alone, a UTF-16 text among them, are
// computed when compiled: the image a plan gives a constant carries no encoding, and
// where the plan runs those bytes would be read as 8-bit characters.
KvStatus FoldWideTextCall(SqlStatementContext* ctx, SqlNode* node) {
  const int32_t kind = node->function.function;
  if (kind != kFnUpper && kind != kFnLower && kind != kFnLtrim && kind != kFnRtrim && kind != kFnConcat) {
    return STS_KORVANE_SUCCESS;
  }
  // The values are owned here and freed on every return. The second stays null when the call has
  // one argument, and SqlValue::trim is then given that null.
  std::unique_ptr<SqlValue> values[2];
  bool wide = false;
  for (int32_t p = 1; p <= 2 && Argument(node, p) != nullptr; ++p) {
    values[p - 1].reset(sqlValueFromNode(Argument(node, p)));
    const SqlValue* v = values[p - 1].get();
    // One argument that is no constant is enough to leave the whole call for run time.
    if (v == nullptr) return STS_KORVANE_SUCCESS;  // not a constant
    wide = wide || (v->workingType == sqltype::kString && v->encoding == kSqlEncodingUtf16);
  }
  // With 8-bit texts alone the call is left as it is, since the encoding problem does not arise.
  if (!wide) return STS_KORVANE_SUCCESS;
  SqlValue out;
  switch (kind) {
    case kFnUpper:
    case kFnLower:
      SqlValue::changeCase(&out, values[0].get(), kind == kFnUpper ? sqlplan::kOpUpper : sqlplan::kOpLower);
      break;
    case kFnLtrim:
    case kFnRtrim:
      SqlValue::trim(&out, values[0].get(), values[1].get(), kind == kFnLtrim ? sqlplan::kOpLtrim : sqlplan::kOpRtrim);
      break;
    default:
      SqlValue::concat(&out, values[0].get(), values[1].get());
      break;
  }
  // A result that is neither text nor null is not stored; the call stays in the tree unchanged.
  if (out.workingType != sqltype::kString && out.workingType != sqltype::kNull) return STS_KORVANE_SUCCESS;
  SqlNode* folded = sqlNewNode(ctx);
  folded->kind = kSqlNodeConstant;
  const KvStatus st = sqlStoreValueInConstant(ctx, out, folded);
  if (!KV_STS_SUCCESS(st)) return sqlReportError(st, Statement(ctx), 0);
  // The call node itself becomes the constant, so whoever points to it needs no update.
  sqlBecomeConstant(node, folded);
  return STS_KORVANE_SUCCESS;
}

// The values index kCastTargets and serve as bit numbers. A new category needs its row at the same
// position in that table.
enum CastCategory { kNoCast, kBinary, kText, kChar, kBoolean, kString, kNumber, kDate, kTimestamp, kInterval };

CastCategory CategoryOf(int32_t type) {
  switch (type) {
    case KV_AUDIO:
    case KV_IMAGE:
    case KV_VIDEO:
      return kBinary;
    case KV_TEXT:
      return kText;
    case KV_CHAR:
      return kChar;
    case KV_BOOLEAN:
      return kBoolean;
    case KV_STRING:
      return kString;
    case KV_DATE:
      return kDate;
    case KV_TIMESTAMP:
      return kTimestamp;
    case KV_INTERVAL:
      return kInterval;
    default:
      // Types without a category of their own, KV_BYTES among them unless it counts as numeric,
      // get kNoCast and can be neither source nor target of a CAST.
      return sqlTypeIsNumeric(type) ? kNumber : kNoCast;
  }
}

constexpr unsigned Bit(CastCategory c) { return 1u << c; }

// Targets each source category may be cast to.
constexpr unsigned kCastTargets[] = {
    /* none */ 0,
    /* binary */ 0,
    /* text */ Bit(kText) | Bit(kString),
    /* char */ Bit(kChar) | Bit(kString) | Bit(kNumber),
    /* boolean */ Bit(kBoolean) | Bit(kString),
    /* string */
    Bit(kText) | Bit(kChar) | Bit(kBoolean) | Bit(kString) | Bit(kNumber) | Bit(kDate) | Bit(kTimestamp) |
        Bit(kInterval),
    /* number */ Bit(kChar) | Bit(kString) | Bit(kNumber),
    /* date */ Bit(kString) | Bit(kDate),
    /* timestamp */ Bit(kString) | Bit(kDate) | Bit(kTimestamp),
    /* interval */ Bit(kString) | Bit(kInterval),
};

// Makes the node with its kind and name; arguments and result type are left to the caller. Kinds
// unknown to KindName, such as kFnList, have a null name.
SqlNode* NewFunction(SqlStatementContext* ctx, int32_t kind) {
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeFunction;
  node->function.function = kind;
  const char* name = KindName(kind);
  node->function.name = name != nullptr ? sqlArenaString(ctx, name) : nullptr;
  return node;
}

// '*' as an argument: deferred in a select list, already resolved against the FROM
// items in HAVING.
bool IsAsterisk(const SqlNode* node) {
  // Both node kinds are read through the column part, which is where the asterisk mark is kept.
  return node != nullptr && (node->kind == kSqlNodeDeferredPath || node->kind == kSqlNodeColumn) &&
         node->column.attribute_type == kSqlPathAsterisk;
}

// The number of arguments a request takes from the stack.
int32_t RequestArguments(int32_t kind, int32_t given) {
  // Must agree with kNamedFunctions: a count too small would leave expressions on the stack for
  // whoever pops next, and one too large would take expressions belonging to something else.
  switch (kind) {
    case kFnConcat:
    case kFnElement:
    case kFnMod:
      return 2;
    case kFnLtrim:
    case kFnRtrim:
    case kFnSubstr:
    case kFnSublist:
    case kFnInstr:
      return given;
    default:
      return 1;
  }
}

}  // namespace

const char* sqlTypeNameOr(int32_t type, const char* unknown) {
  const char* name = KvTypeNameFromCode(type);
  return name != nullptr ? name : unknown;
}

// The table is read by source, then tested for the target's bit. A timestamp may become a date,
// but a date may not become a timestamp, because its row holds just string and date.
bool sqlCastAllowed(int32_t source, int32_t target) {
  const CastCategory to = CategoryOf(target);
  return to != kNoCast && (kCastTargets[CategoryOf(source)] & Bit(to)) != 0;
}

// Gives 0 where a node has no encoding to offer, including a variable without declaration and a
// method call without its call record. The node itself must not be null.
int32_t sqlNodeEncoding(const SqlNode* node) {
  switch (node->kind) {
    case kSqlNodeColumn:
      return node->column.encoding;
    case kSqlNodeFunction:
      return node->function.encoding;
    case kSqlNodeConstant:
      // For constants of other types the stored encoding is ignored.
      return node->constant.type == KV_STRING || node->constant.type == KV_CHAR ? node->constant.encoding : 0;
    case kSqlNodeVariable:
      return node->variable.declaration != nullptr ? node->variable.declaration->encoding : 0;
    case kSqlNodeMethodCall:
      return node->call.call != nullptr ? node->call.call->result.encoding : 0;
    default:
      return 0;
  }
}

// Checks the arguments first, then sets the result type, checks the call by its kind and finally
// tries to compute it. Each step needs the one before: types are known once the arguments are
// checked, and folding looks at texts whose encodings have been matched.
KvStatus sqlCheckFunctionArguments(SqlStatementContext* ctx, SqlNode* node, int32_t depth) {
  for (SqlValueItem* item = node->function.arguments; item != nullptr; item = item->next) {
    // The address of the cell's own pointer is passed, so that a node put in place of the argument
    // lands in the list.
    auto** slot = reinterpret_cast<SqlNode**>(&item->item);
    const KvStatus st = sqlCheckNode(ctx, slot, depth + 1);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  const int32_t kind = node->function.function;
  // These four got their type when the node was made, from the request or the list type. The
  // others are worked out again, since the type set at creation may have come from arguments not
  // yet checked.
  if (kind != kFnCast && kind != kFnList && kind != kFnCastClass && kind != kFnLookup) SetResultType(node);
  const KvStatus st = CheckByKind(ctx, node);
  if (!KV_STS_SUCCESS(st)) return st;
  if (node->function.function == kFnCardinality) node->function.result.first = KV_LONG;
  return FoldWideTextCall(ctx, node);
}

// Looks up the first name of the current path without regard to case and passes the call on as a
// request. SUBSTR with three arguments becomes kind 107 and field 3.
KvStatus sqlBuiltinFunctionCall(SqlStatementContext* ctx, int32_t arguments) {
  const char* name = sqlPath(ctx)->names[0];
  for (const NamedFunction& f : kNamedFunctions) {
    if (name == nullptr || strcasecmp(name, f.sql) != 0) continue;
    // Checked before anything is popped, so a wrong count leaves the stack as it was.
    if (arguments < f.least || arguments > f.most) {
      return sqlReportError(STS_KORVANE_INVALARG, Statement(ctx), 1, arguments);
    }
    SqlFunctionRequest request = {};
    request.kind = kRequestByName + f.kind;
    request.field = arguments;
    return sqlSpecialFunction(ctx, &request);
  }
  return sqlReportError(STS_KORVANE_NO_SUCH_FUNCTION, Statement(ctx), 1, name != nullptr ? name : "");
}

// Takes the arguments from the stack, makes the node, fills in what the request carries for its
// kind and makes the node current. The arguments are checked later, in sqlCheckFunctionArguments.
KvStatus sqlSpecialFunction(SqlStatementContext* ctx, const SqlFunctionRequest* request) {
  int32_t kind = KindOfRequest(request->kind);
  // Tested before the argument is popped.
  if (kind == kFnRef && !sqlQueryReadingSelectList(ctx)) {
    return sqlReportError(STS_KORVANE_INVALOP, Statement(ctx), 2, "REF", "outside the select list");
  }
  // field has two uses: for named functions it is the number of arguments, for EXTRACT the number
  // of the date field. It may be read as a count just for requests from 100 up.
  const int32_t given = request->kind >= kRequestByName ? request->field : 1;
  SqlValueItem* arguments = PopArguments(ctx, RequestArguments(kind, given));
  auto* first = arguments != nullptr ? static_cast<SqlNode*>(arguments->item) : nullptr;
  // COUNT(*) is told apart before the node is made, so CheckByKind meets it as kFnCountAll and
  // does not look for a list.
  if (kind == kFnCount && IsAsterisk(first)) kind = kFnCountAll;
  SqlNode* node = NewFunction(ctx, kind);
  node->function.arguments = arguments;
  switch (kind) {
    case kFnCast:
      node->function.result.first = request->type.type;
      node->function.precision = request->type.precision;
      node->function.scale = request->type.scale;
      break;
    case kFnCastClass:
    case kFnLookup:
      node->function.result.first = KV_OID;
      node->function.class_id = request->class_id;
      break;
    case kFnExtract:
      node->function.option = request->field;
      break;
    case kFnRef: {
      // On failure the function returns before the new node is made current.
      const KvStatus st = sqlAppendOidToPath(ctx, first);
      if (!KV_STS_SUCCESS(st)) return st;
      break;
    }
    default:
      break;
  }
  // A first result type from the arguments as they stand. For CAST it changes nothing, so the type
  // from the request stays.
  SetResultType(node);
  sqlContextSetCurrentNode(ctx, node);
  return STS_KORVANE_SUCCESS;
}

// Pops count items into a list node whose type, precision and scale come from list_type.
// CheckListItems later uses them to convert each item.
KvStatus sqlListConstructor(SqlStatementContext* ctx, int32_t count, const SqlDataType* list_type) {
  SqlNode* node = NewFunction(ctx, kFnList);
  node->function.result.first = list_type->type;
  node->function.precision = list_type->precision;
  node->function.scale = list_type->scale;
  node->function.list = 1;
  // Items are linked last item first.
  SqlValueItem* last_first = nullptr;
  // Each popped item is added at the end, the opposite of PopArguments. For the items 1, 2, 3 the
  // list reads 3, 2, 1, and code that uses it must allow for that. A count of 0 leaves it null.
  SqlValueItem** tail = &last_first;
  for (int32_t i = 0; i < count; ++i) {
    *tail = sqlNewListCell(ctx, nullptr, sqlPopExpression(ctx));
    tail = &(*tail)->next;
  }
  node->function.arguments = last_first;
  sqlContextSetCurrentNode(ctx, node);
  return STS_KORVANE_SUCCESS;
}

// Turns the field name, in any case, into its position counted from 1: YEAR is 1, DAY 3,
// MICROSECOND 7. CheckByKind depends on these numbers, so the order of the names must stay.
KvStatus sqlExtractField(SqlStatementContext* ctx, const char* name, SqlFunctionRequest* request) {
  static const char* const kFields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "MICROSECOND"};
  for (int32_t i = 0; i < 7; ++i) {
    if (name != nullptr && strcasecmp(name, kFields[i]) == 0) {
      request->field = i + 1;
      return STS_KORVANE_SUCCESS;
    }
  }
  // A null name ends here too, and the request's field is left unchanged.
  return sqlReportError(STS_KORVANE_ERROR, Statement(ctx), 0);
}

// Drops the list by resetting its head. sqlAddTableColumn appends to whatever is there, so this
// has to run before the columns of another table type are added.
KvStatus sqlClearTableColumns(SqlStatementContext* ctx) {
  ctx->table_columns = nullptr;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAddTableColumn(SqlStatementContext* ctx, const char* name, const SqlDataType* type) {
  const int32_t code = type->type;
  // Lists, binary values, object lists and the types KV_ANY and KV_NULL can't be columns. The test
  // comes before the record is made, so a refusal leaves the list as it was.
  if (sqlTypeIsList(code) || IsBinary(code) || code == kSqlOidList || code == KV_ANY || code == KV_NULL) {
    return Incompatible(ctx, TypeName(code, "Unknown"), "table column types");
  }
  SqlTypeDesc* column = sqlNewTypeDesc(ctx);
  column->type = code;
  column->setPrecisionScale(type->precision, type->scale);
  column->max_size = type->max_size;
  column->encoding = type->encoding;
  column->name = sqlArenaString(ctx, name);
  // Walks to the end so that the columns keep the order in which they were added.
  SqlTypeDesc** tail = &ctx->table_columns;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = column;
  return STS_KORVANE_SUCCESS;
}
