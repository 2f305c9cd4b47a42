// Readable dumps of generated operator lists, for tests and diagnostics.
#include <string>
#include <vector>

#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"

namespace {

// Builds a register name from a letter and a number: 'o' and 3 give "o3". The dump uses 'o' for
// object registers and 'v' for value registers.
std::string Reg(char file, int32_t r) { return std::string(1, file) + std::to_string(r); }

// The operands of one operator, after its opcode.
std::string Operands(SqlPlanOperator* op) {
  // The first cast that succeeds decides the text. A dynamic_cast also matches derived classes, so
  // a new operator type must be tested before any type it derives from.
  if (auto* limit = dynamic_cast<SqlLimitOp*>(op)) {
    return " limit " + std::to_string(limit->words[0]) + " offset " + std::to_string(limit->words[2]);
  }
  if (auto* scan = dynamic_cast<SqlClassScanOp*>(op)) {
    // A scan into register 1 of class 12 with its own instances only, listing 13 and 14, prints as
    // " o1 class 12 only 13 14".
    std::string out = " " + Reg('o', scan->scanRegister()) + " class " + std::to_string(scan->classOid()) +
                      (scan->ownInstancesOnly() != 0 ? " only" : "");
    for (KvOid listed : scan->classes()) out += " " + std::to_string(listed);
    // Register 0 stands for no version here, so it is left out. Several optional fields below
    // follow the same rule.
    if (scan->version_register != 0) out += " version " + Reg('v', scan->version_register);
    return out;
  }
  if (auto* scan = dynamic_cast<SqlEntryPointScanOp*>(op)) {
    return " " + Reg('o', scan->scanRegister()) + " key " + Reg('v', scan->keyRegister()) + " attr " +
           std::to_string(scan->attribute()) + " class " + std::to_string(scan->classOid()) + " case " +
           std::to_string(scan->case_sensitive);
  }
  if (auto* step = dynamic_cast<SqlNavigateOp*>(op)) {
    return " " + Reg('o', step->source()) + " -> " + Reg('o', step->target()) + " rel " +
           std::to_string(step->relationship());
  }
  if (auto* join = dynamic_cast<SqlInverseNavigateOp*>(op)) {
    // An end is either a value register or an object with a relationship, and a nonzero value
    // register takes precedence. The output is then "v4" or, for object 2 and relationship 17,
    // "o2.17".
    const auto end = [](const SqlInverseEnd& e) {
      return e.value_register != 0 ? Reg('v', e.value_register)
                                   : Reg('o', e.object_register) + "." + std::to_string(e.relationship);
    };
    return " " + end(join->first()) + " mode " + std::to_string(join->mode()) + " " + end(join->second()) +
           " from " + Reg('o', join->from_register);
  }
  if (auto* scan = dynamic_cast<SqlSelectionScanOp*>(op)) return " " + Reg('o', scan->scanRegister());
  if (auto* attribute = dynamic_cast<SqlAttributeOp*>(op)) {
    std::string out = " " + Reg('o', attribute->objectRegister()) + " attr " + std::to_string(attribute->attribute()) +
                      " -> " + Reg('v', attribute->outputRegister());
    // The extra field is shown as a register only for this opcode; for other attribute operators
    // the dump leaves it out.
    if (attribute->opcode() == sqlplan::kOpNthSuccessor) out += " at " + Reg('v', attribute->extra);
    return out;
  }
  if (auto* variable = dynamic_cast<SqlVariableOp*>(op)) {
    return " " + Reg('v', variable->outputRegister()) + (variable->shared_constant != 0 ? " shared" : "");
  }
  if (auto* compare = dynamic_cast<SqlCompareOp*>(op)) {
    return " " + Reg('v', compare->left()) + " " + Reg('v', compare->right());
  }
  if (auto* pattern = dynamic_cast<SqlPatternOp*>(op)) {
    return " " + Reg('v', pattern->stringRegister()) + " " + Reg('v', pattern->patternRegister());
  }
  if (auto* logical = dynamic_cast<SqlLogicalOp*>(op)) return " hint " + std::to_string(logical->operand());
  if (auto* arithmetic = dynamic_cast<SqlArithmeticOp*>(op)) {
    std::string out = " " + Reg('v', arithmetic->outputRegister()) + " = " + Reg('v', arithmetic->left()) + " op" +
                      std::to_string(arithmetic->operation());
    // A negative right register means that the operation has a single operand.
    if (arithmetic->right() >= 0) out += " " + Reg('v', arithmetic->right());
    return out;
  }
  if (auto* copy = dynamic_cast<SqlCopyOp*>(op)) {
    return " " + Reg('v', copy->source()) + " -> " + Reg('v', copy->outputRegister());
  }
  if (auto* loop = dynamic_cast<SqlLoopOp*>(op)) {
    return loop->label() != 0 ? " label " + std::to_string(loop->label()) : "";
  }
  if (auto* control = dynamic_cast<SqlControlOp*>(op)) {
    // The three operands are printed even when they are 0 or negative, while the class, e and d
    // appear only when nonzero. An unset optional field therefore leaves no trace in the dump.
    std::string out = " (" + std::to_string(control->a()) + ", " + std::to_string(control->b()) + ", " +
                      std::to_string(control->c()) + ")";
    if (control->class_oid != 0) out += " class " + std::to_string(control->class_oid);
    if (control->e != 0) out += " e " + std::to_string(control->e);
    if (control->d != 0) out += " d " + std::to_string(control->d);
    const std::vector<int32_t>& triples = control->triples();
    // Prints complete groups of three: seven entries give two groups and the last entry is
    // skipped. Adding 2 to i instead of subtracting it from the size keeps the unsigned comparison
    // right for an empty vector.
    for (size_t i = 0; i + 2 < triples.size(); i += 3) {
      out += " [" + std::to_string(triples[i]) + " " + std::to_string(triples[i + 1]) + " " +
             std::to_string(triples[i + 2]) + "]";
    }
    return out;
  }
  if (auto* call = dynamic_cast<SqlMethodCallOp*>(op)) {
    return " kind " + std::to_string(call->targetKind()) + " target " + std::to_string(call->target()) + " method " +
           std::to_string(call->method()) + " -> " + Reg('v', call->outputRegister());
  }
  if (auto* update = dynamic_cast<SqlRelationshipUpdateOp*>(op)) {
    std::string out = " " + Reg('o', update->objectRegister()) + " prop " + std::to_string(update->property()) +
                      " = " + Reg('v', update->valueRegister());
    if (update->secondRegister() != 0) out += " " + Reg('v', update->secondRegister());
    if (update->inverse != 0) out += " inverse " + std::to_string(update->inverse);
    out += " w";
    // Words and bytes are printed in full, zeros included, so a value's position in the dump tells
    // which element it is.
    for (int32_t word : update->w) out += " " + std::to_string(word);
    out += " b";
    // std::to_string promotes the byte to an integer, so it appears as a number and not as a
    // character.
    for (uint8_t byte : update->b) out += " " + std::to_string(byte);
    return out;
  }
  if (auto* key = dynamic_cast<SqlIndexKeyOp*>(op)) {
    std::string out = " " + Reg('o', key->objectRegister()) + " index " + std::to_string(key->index()) + " on";
    for (int i = 0; i < key->criterionCount(); ++i) out += " " + std::to_string(key->criterion(i));
    return out;
  }
  if (auto* upkeep = dynamic_cast<SqlIndexMaintenanceOp*>(op)) {
    return " " + Reg('o', upkeep->objectRegister()) + " attr " + std::to_string(upkeep->attribute()) + " dict " +
           std::to_string(upkeep->dictionary()) + " type " + std::to_string(upkeep->byte(0)) + " kind " +
           std::to_string(upkeep->byte(1));
  }
  if (auto* step = dynamic_cast<SqlNavigateOp*>(op)) {
    return " " + Reg('o', step->source()) + " -> " + Reg('o', step->target()) + " rel " +
           std::to_string(step->relationship());
  }
  if (auto* function = dynamic_cast<SqlFunctionOp*>(op)) {
    std::string out = " " + Reg('v', function->outputRegister()) + " =";
    // Operands are read until the first negative one, so operand(i) has to give a negative value
    // past the last operand. A function without arguments prints nothing after the equals sign.
    for (int i = 0; function->operand(i) >= 0; ++i) out += " " + Reg('v', function->operand(i));
    if (function->opcode() == sqlplan::kOpCast) out += " to " + std::to_string(function->target_type);
    return out;
  }
  if (auto* aggregate = dynamic_cast<SqlAggregateOp*>(op)) {
    // Only the registers are shown here. The steps under the aggregate come from DumpList, which
    // walks the operator's sublists.
    return " " + Reg('o', aggregate->source()) + " -> " + Reg('v', aggregate->result);
  }
  if (auto* key = dynamic_cast<SqlIndexProbeOp*>(op)) {
    // A nonzero direction prints as descending. The distinct mark and the row register appear only
    // when they are set.
    return " attr " + std::to_string(key->attribute()) + (key->direction() != 0 ? " desc" : " asc") +
           (key->distinct() != 0 ? " distinct" : "") +
           (key->result_register != 0 ? " rows " + Reg('v', key->result_register) : "");
  }
  if (auto* scan = dynamic_cast<SqlIndexScanOp*>(op)) {
    std::string out = " " + Reg('o', scan->scanRegister()) + " index " + std::to_string(scan->index()) + " class " +
                      std::to_string(scan->classRestriction());
    // Each criterion in use prints its bounds as a pair of mode and register, low before high,
    // such as "[1 v3, 2 v4]". Criteria beyond the used count are not shown, so what their slots
    // hold does not affect the dump.
    for (int i = 0; i < scan->usedCriteria(); ++i) {
      out += " [" + std::to_string(scan->low_modes[i]) + " " + Reg('v', scan->low[i]) + ", " +
             std::to_string(scan->high_modes[i]) + " " + Reg('v', scan->high[i]) + "]";
    }
    int alternatives = 0;
    // Only the number of alternatives is printed at this point, and none at all when the list is
    // empty.
    for (SqlPlanLink* l = scan->alternatives; l != nullptr; l = l->next) ++alternatives;
    if (alternatives != 0) out += " alternatives " + std::to_string(alternatives);
    return out;
  }
  // Operators without a case above fall through to here and show just their output register. A
  // negative register means that there is none, and the dump line then consists of the opcode.
  const int32_t out = op->outputRegister();
  return out >= 0 ? " -> " + Reg('v', out) : "";
}

// Writes one line per operator: indentation, opcode, operands and an optional end mark. Sublists
// follow directly below their operator, one level deeper, so the nesting of the plan can be read
// from the indentation.
void DumpList(SqlPlanLink* list, int indent, std::string* out) {
  for (SqlPlanLink* link = list; link != nullptr; link = link->next) {
    SqlPlanOperator* op = link->op;
    // Two spaces per level. The cast comes before the multiplication so that the count is computed
    // in the type append expects.
    out->append(static_cast<size_t>(indent) * 2, ' ');
    out->append(std::to_string(op->opcode()) + Operands(op));
    // Marks the operator that closes a column, which makes the column borders visible in a list.
    if (op->endOfColumn() != 0) out->append(" end");
    out->push_back('\n');
    // AND and OR nodes show their children as they stand (an OR's alternatives are AND nodes).
    if (auto* logical = dynamic_cast<SqlLogicalOp*>(op)) {
      // Children are taken from the node itself rather than through forEachSubList, and no
      // separator is written between them.
      DumpList(logical->children(), indent + 1, out);
    } else if (dynamic_cast<SqlBlockOp*>(op) != nullptr) {
      // A block's statement lists, then its handler bodies, each under a "-" line.
      op->forEachSubList([&](SqlPlanLink*& sub) {
        // The dash stands at the same depth as the list it introduces. Without it, neighbouring
        // lists of a block would run together, and an empty list would not show at all.
        out->append(static_cast<size_t>(indent + 1) * 2, ' ');
        out->append("-\n");
        DumpList(sub, indent + 1, out);
      });
    } else {
      // For the remaining operators the sublists are printed one after another without a
      // separator, so the dump does not show where one ends and the next begins.
      op->forEachSubList([&](SqlPlanLink*& sub) { DumpList(sub, indent + 1, out); });
    }
  }
}

}  // namespace

// A null list gives an empty string, so callers can pass optional lists without a test.
std::string sqlDumpPlanList(SqlPlanLink* list) {
  std::string out;
  DumpList(list, 0, &out);
  return out;
}

// The kind and the source heading are always written, even for an empty source. The other sections
// appear only when their list exists, so a missing heading means a null list.
std::string sqlDumpQueryLists(const SqlQueryLists& lists) {
  std::string out = "kind " + std::to_string(lists.kind) + "\nsource\n" + sqlDumpPlanList(lists.source);
  if (lists.actions != nullptr) out += "actions\n" + sqlDumpPlanList(lists.actions);
  if (lists.distinct != nullptr) out += "distinct\n" + sqlDumpPlanList(lists.distinct);
  if (lists.projection != nullptr) out += "projection\n" + sqlDumpPlanList(lists.projection);
  // Columns are numbered from 0 in select list order. The null test covers lists that carry a
  // count without a column array.
  for (int32_t i = 0; i < lists.column_count && lists.columns != nullptr; ++i) {
    out += "column " + std::to_string(i) + "\n" + sqlDumpPlanList(lists.columns[i].list);
  }
  return out;
}
