// A readable dump of a checked query block, for tests and debugging. Object ids are
// never printed (they differ from one database to the next): properties and classes
// appear by name.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "kvbase/numeric.h"
#include "kvsql/conditions.h"
#include "kvsql/expressions.h"
#include "kvsql/query.h"

namespace {

// Building a std::string from a null pointer is undefined, so names that may be missing pass
// through here first.
const char* Text(const char* text) { return text != nullptr ? text : "?"; }

// The longest 64-bit value takes 20 characters with its sign, which fits the buffer.
std::string Number(int64_t value) {
  char text[32];
  snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

// Chooses the union member to read from the type code, so each case must read the member that its
// type fills.
std::string ConstantText(const SqlConstantPayload& c) {
  switch (c.type) {
    case KV_NULL:
      return "NULL";
    case kSqlIsNullOperand:
      return "NULL-operand";
    case KV_BOOLEAN:
      return c.value.integer != 0 ? "TRUE" : "FALSE";
    case KV_LONG:
    case KV_INTEGER:
      return Number(c.value.integer);
    case KV_DOUBLE: {
      char text[40];
      // Seventeen significant digits tell any two different doubles apart, at the price of texts
      // such as 0.10000000000000001 for 0.1.
      snprintf(text, sizeof text, "%.17g", c.value.real);
      return text;
    }
    case KV_STRING: {
      // The length bounds the copy, so embedded zero bytes survive, and quotes inside the text are
      // not doubled.
      if (c.encoding != kSqlEncodingUtf16) return "'" + std::string(c.value.bytes, c.length) + "'";
      std::string hex = "utf16'";
      char unit[8];
      // Each pair of bytes is one code unit, low byte first: 41 00 42 00 prints as utf16'0041
      // 0042'. The bound i + 1 < length leaves out an odd last byte.
      for (int32_t i = 0; i + 1 < c.length; i += 2) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.value.bytes);
        snprintf(unit, sizeof unit, "%s%04x", i == 0 ? "" : " ", bytes[i] | (bytes[i + 1] << 8));
        hex += unit;
      }
      return hex + "'";
    }
    case KV_BYTES: {
      std::string hex = "x'";
      char byte[4];
      for (int32_t i = 0; i < c.length; ++i) {
        // Without the unsigned cast, a byte such as 0xff could be sign-extended and print as
        // ffffffff, which the small buffer would cut short.
        snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c.value.bytes[i]));
        hex += byte;
      }
      return hex + "'";
    }
    case KV_NUMERIC: {
      char digits[64] = {};
      kvs_print_numeric(&c.value.numeric, digits, sizeof digits);
      return "numeric(" + std::to_string(c.value.numeric.precision) + "," + std::to_string(c.value.numeric.scale) +
             ") " + digits;
    }
    // Only the number of classes is shown, not which ones they are.
    case kSqlClassList:
      return "classes(" + std::to_string(c.length) + ")";
    default:
      // Types without a case of their own show their code and two raw words, so different values
      // can still be told apart.
      return "type " + std::to_string(c.type) + " [" + std::to_string(c.value.words[0]) + "," +
             std::to_string(c.value.words[1]) + "]";
  }
}

// Joins the names with dots, as in a.b.c. A null path gives an empty text because the loop
// condition tests the pointer before the count.
std::string PathText(const SqlNamePath* path) {
  std::string text;
  for (int32_t i = 0; path != nullptr && i < path->count; ++i) {
    if (i > 0) text += '.';
    text += Text(path->names[i]);
  }
  return text;
}

// Calls back into sqlDumpNode for each cell, so nested function calls print to their full depth. A
// cell with a null item shows as "-".
std::string ItemsText(const SqlValueItem* items) {
  std::string text;
  for (const SqlValueItem* cell = items; cell != nullptr; cell = cell->next) {
    if (!text.empty()) text += ", ";
    text += sqlDumpNode(static_cast<const SqlNode*>(cell->item));
  }
  return text;
}

const char* OperatorText(int32_t op) {
  switch (op) {
    case 0:
      return "+";
    case 1:
      return "-";
    case 2:
      return "/";
    case 3:
      return "*";
    default:
      return "?";
  }
}

// Gives name:type, plus @r and the register when the column has a source. The same register opens
// the line of its FROM item, which links the two in the dump.
std::string ColumnText(const SqlColumnPayload& c) {
  std::string text = "column " + std::string(Text(c.name)) + ":" + std::to_string(c.attribute_type);
  if (const auto* item = static_cast<const SqlFromItem*>(c.source)) text += "@r" + std::to_string(item->reg);
  return text;
}

const char* PredicateText(int32_t op) {
  // The operator code is the index, so position matters: code 9 is OID= and code 24, the last, is
  // SOME NOT IN. Entries such as ?12 hold the place of their index; removing one would shift every
  // later name.
  static const char* const kCodes[] = {"=",  "<>", "?2", "<",  "<=", ">=", ">",  "EP=", "EP<>", "OID=", "EPLIKE", "EPNOTLIKE",
                                       "?12", "?13", "LIKE", "NOT LIKE", "NONE IN", "ALL IN", "ANY IN", "NOT ALL IN",
                                       "IN", "NOT IN", "IS OF", "IS NOT OF", "SOME NOT IN"};
  return op >= 0 && op < static_cast<int32_t>(sizeof kCodes / sizeof kCodes[0]) ? kCodes[op] : "?";
}

// Recursive over the condition tree. Each connective adds its own parentheses, so grouping stays
// visible, as in (a = 1 AND (b = 2 OR c = 3)) in outline.
std::string ConditionText(const SqlConditionNode* node) {
  if (node == nullptr) return "-";
  if (node->kind == kSqlConditionConnective) {
    static const char* const kConnectives[] = {"AND", "OR", "AND'", "OR'"};
    // The limit 4 repeats the size of the table above and must change together with it.
    const char* connective = node->op >= 0 && node->op < 4 ? kConnectives[node->op] : "?";
    return "(" + ConditionText(node->left) + " " + connective + " " + ConditionText(node->right) + ")";
  }
  std::string text = sqlDumpNode(node->left_operand) + " " + PredicateText(node->op) + " " +
                     sqlDumpNode(node->right_operand);
  return node->kind == kSqlConditionJoin ? "join[" + text + "]" : text;
}

// Starts with register and source name, then adds only what applies, for example "r1 Orders AS o
// depth 0". A missing source prints as "?" and skips the description.
std::string FromItemText(const SqlFromItem* item) {
  std::string text = "r" + std::to_string(item->reg) + " " + Text(item->source != nullptr ? item->source->name : nullptr);
  if (item->alias_kind == kSqlAliasGiven && item->alias != nullptr) text += " AS " + std::string(Text(item->alias->name));
  text += " depth " + std::to_string(item->depth);
  const SqlSourceDesc* desc = item->source != nullptr ? &item->source->desc : nullptr;
  if (desc != nullptr) {
    if (desc->kind != kSqlSourceClass) text += " kind " + std::to_string(desc->kind);
    if (desc->only) text += " ONLY";
    if (desc->transition != 0) text += " transition " + std::to_string(desc->transition);
    // A nonzero relationship only switches this part on; the text shown is the source's alias, not
    // the number.
    if (desc->relationship != 0) text += " via " + std::string(Text(item->source->alias));
  }
  if (item->linked) {
    text += " link " + std::string(Text(item->link.source_alias)) + "." + Text(item->link.relationship);
    if (item->link.class_filter != nullptr) text += ".(" + std::string(item->link.class_filter) + ")";
  }
  return text;
}

std::string PropertyText(const SqlOrderEntry* entry) {
  // The name comes from the column node; an entry without one falls back to its property number.
  if (entry->node != nullptr && entry->node->kind == kSqlNodeColumn) return Text(entry->node->column.name);
  return "#" + std::to_string(entry->property);
}

}  // namespace

// Entry point of the recursion: operands, arguments and assignments return here, and a null node
// ends a branch as "-".
std::string sqlDumpNode(const SqlNode* node) {
  if (node == nullptr) return "-";
  switch (node->kind) {
    case kSqlNodeConstant:
      return ConstantText(node->constant);
    case kSqlNodeColumn:
      return ColumnText(node->column);
    case kSqlNodeDeferredPath:
      return "path " + PathText(node->column.names);
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup:
      // A unary node has its operand on the left, and its right side is not visited.
      if (node->op.form == kSqlUnary) return "(-" + sqlDumpNode(node->op.left) + ")";
      // Every operation is parenthesised, so 2 + 3 * 4 prints as (2 + (3 * 4)) when the product is
      // the right operand.
      return "(" + sqlDumpNode(node->op.left) + " " + OperatorText(node->op.op) + " " + sqlDumpNode(node->op.right) +
             ")";
    case kSqlNodeFunction:
      return std::string(Text(node->function.name)) + "(" + ItemsText(node->function.arguments) + ")";
    case kSqlNodeValueItem:
      return sqlDumpNode(node->item.target) + " := " + sqlDumpNode(node->item.value);
    case kSqlNodeObjectList:
      return "selection " + std::string(Text(node->objects.name));
    case kSqlNodeVariable:
      return "variable " + std::string(Text(node->variable.declaration ? node->variable.declaration->name : nullptr));
    default:
      return "node kind " + std::to_string(node->kind);
  }
}

// Writes one line per fact in a fixed order, from flags to the INTO target. Optional clauses leave
// no line when absent, so a changed order or label alters every text compared with this dump.
std::string sqlDumpQuery(SqlStatementContext* ctx) {
  const SqlQueryBlock* query = sqlContextTopQuery(ctx);
  if (query == nullptr) return "no query\n";
  std::string out;
  std::string flags;
  // The first pair is spelled out because it gives the list its element type; the bare braces
  // after it could not.
  for (const auto& [set, name] : {std::pair{query->distinct, "distinct"}, {query->insert, "insert"},
                                  {query->update, "update"}, {query->remove, "delete"}, {query->join, "join"}}) {
    if (set) flags += std::string(" ") + name;
  }
  // Each flag brings its own leading space, giving "flags distinct join"; with none set the line
  // reads "flags -".
  out += "flags" + (flags.empty() ? std::string(" -") : flags) + "\n";
  for (const SqlFromItem* item = query->from_items; item != nullptr; item = item->next) {
    out += "from " + FromItemText(item) + "\n";
  }
  for (const SqlFromItem* item = query->joined_items; item != nullptr; item = item->next) {
    out += "joined " + FromItemText(item) + "\n";
  }
  // Parts are numbered from 1 in list order. Grouping and conditions belong to a part, while
  // ordering and limits belong to the whole block.
  int32_t number = 0;
  for (const SqlQueryPart* part = query->first_part; part != nullptr; part = part->next) {
    out += "part " + std::to_string(++number) + "\n";
    for (const SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next) {
      out += "  item " + sqlDumpNode(static_cast<const SqlNode*>(cell->item)) + "\n";
    }
    if (part->where != nullptr) out += "  where " + ConditionText(part->where) + "\n";
    for (const SqlOrderEntry* g = part->group_by; g != nullptr; g = g->next) out += "  group " + PropertyText(g) + "\n";
    if (part->having != nullptr) out += "  having " + ConditionText(part->having) + "\n";
  }
  for (const SqlOrderEntry* o = query->order_by; o != nullptr; o = o->next) {
    // Any direction other than kSqlDescending prints as asc.
    out += std::string("order ") + (o->direction == kSqlDescending ? "desc " : "asc ") + PropertyText(o) + "\n";
  }
  // One nonzero value prints all four, so a row limit of 10 alone gives "limit 10 group-limit 0
  // offset 0 group-offset 0".
  if (query->row_limit || query->group_limit || query->row_offset || query->group_offset) {
    out += "limit " + std::to_string(query->row_limit) + " group-limit " + std::to_string(query->group_limit) +
           " offset " + std::to_string(query->row_offset) + " group-offset " + std::to_string(query->group_offset) +
           "\n";
  }
  if (const char* into = sqlContextIntoTarget(ctx)) out += "into " + std::string(into) + "\n";
  return out;
}
