/*
 * Writes random SQL statements as pairs of texts, one for Korvane and one for SQLite, meant to
 * give the same result in both. A statement starts with an empty Scope that From or ChangeSource
 * fills with classes; the expression and condition builders then draw columns from it. When a
 * builder uses a navigation path, it adds a LEFT JOIN to the scope's lite_joins, so the SQLite
 * text can be put together only after the last item and condition exist. Korvane paths, NULL rules
 * and byte-based text functions are rewritten on the SQLite side where they are generated, and
 * uses_ counts those cases.
 */
#include "generator.h"

#include <algorithm>

namespace sqldiff {

namespace generator {

Sql Both(const std::string& text) { return {text, text}; }
// These overloads append to both sides in step, so a plain string stands for text the dialects
// share. Text that differs has to be built as a braced pair. Lookup through the Sql argument does
// not reach this nested namespace, which is why the using declarations below are needed.
Sql operator+(const Sql& a, const Sql& b) { return {a.kv + b.kv, a.lite + b.lite}; }
Sql operator+(const Sql& a, const std::string& b) { return {a.kv + b, a.lite + b}; }
Sql operator+(const std::string& a, const Sql& b) { return {a + b.kv, a + b.lite}; }

// Callers index this with Below(6), so adding or removing an operator means changing those calls
// too.
const char* kComparisons[] = {"=", "<>", "<", "<=", ">", ">="};

// Types in the proportions predicates and select items use them.
Type SomeType(Random& random) {
  // The bounds are cumulative: 35 in 100 integer, 17 numeric, 28 text and 20 date. A draw of 60
  // passes 35 and 52 but is below 80, so it gives text.
  const int n = random.Below(100);
  return n < 35 ? Type::kInteger : n < 52 ? Type::kNumeric : n < 80 ? Type::kText : Type::kDate;
}

bool IsNumber(Type t) { return t == Type::kInteger || t == Type::kNumeric; }

// A LIKE pattern made from a text: some characters become '_', a tail or head '%'.
std::string Pattern(Random& random, std::string text) {
  for (char& c : text) {
    // Wildcards already in the sampled text stay, and act as wildcards in the pattern.
    if (c == '%' || c == '_') continue;
    // A byte of 0x80 or more is part of a multi-byte UTF-8 character; putting '_' in place of one
    // such byte would leave a broken sequence.
    if (static_cast<unsigned char>(c) < 0x80 && random.Chance(15)) c = '_';
  }
  // The cut keeps 0 to size - 1 bytes, so at least one is dropped: "Berlin" cut at 3 becomes
  // "Ber%", and cut at 0 just "%". The empty test keeps Below from being asked for a number below
  // 0 choices.
  if (!text.empty() && random.Chance(40))
    text = text.substr(0, static_cast<size_t>(random.Below(static_cast<int>(text.size())))) + "%";
  if (random.Chance(25)) text = "%" + text;
  if (random.Chance(10)) text = "%";
  return text;
}

// The Korvane spelling serves both sides, because the LIKE predicate appends it as shared text. It
// must therefore read the same in SQLite.
std::string Quote(const std::string& text) { return KorvaneLiteral(Cell::Text(text), Type::kText); }

}  // namespace generator

using generator::Both;
using generator::operator+;

// One class of a statement's FROM; table is an index into the fixture's tables.
struct Generator::Source {
  int table;
  std::string alias;  // the SQLite side always names it
  bool main;          // the FROM class
};

// What the builders share while they write one statement. Some fields are limits set by the caller
// (paths, main_only, small), others collect results on the way (reached_paths, reached,
// lite_joins). Update uses two scopes, because SET and WHERE allow different columns.
struct Generator::Scope {
  std::vector<Source> sources;  // the FROM class first
  bool qualified = true;        // Korvane columns written as alias.name
  bool lite_qualified = true;   // SQLite columns too (not in the values of UPDATE's SET)
  bool paths = false;           // navigation paths a.r.x allowed
  bool join = false;
  bool main_only = false;  // columns of the FROM class alone (grouped aggregates)
  int compound_truth_tests = 1;  // truth tests of whole conditions still to write
  bool small = false;            // shallow expressions and short IN lists (inside truth tests)
  // SQLite conditions that the paths of the predicate being written reached an object.
  std::vector<std::string> reached_paths;
  // Paths used so far (Korvane prefix, SQLite alias of the class reached) and the joins
  // that reach them on the SQLite side.
  std::vector<std::pair<std::string, std::string>> reached;
  // Grows whenever a new path is used, so read it only after all items and conditions of the
  // statement are written.
  std::string lite_joins;
  Sql from;

  // Returns the SQLite alias of the object a path step leads to, adding its join on first use.
  // With kv_prefix "e.dept" and lite_from_alias "e", the first call adds " LEFT JOIN Dept p1 ON
  // e.dept = p1.id" and returns "p1". It is a LEFT JOIN so that rows whose link is empty stay in
  // the result.
  std::string Reach(const Fixture& f, const std::string& kv_prefix, const std::string& lite_from_alias,
                    const Link& link) {
    // A path step used twice shares one join, so a select item and a condition on the same path
    // read the same alias.
    for (const auto& r : reached) {
      if (r.first == kv_prefix) return r.second;
    }
    // Entries are never removed from reached, so the numbers p1, p2 and so on do not repeat within
    // a scope.
    const std::string alias = "p" + std::to_string(reached.size() + 1);
    lite_joins += " LEFT JOIN " + f.tables[link.target].name + " " + alias + " ON " + lite_from_alias + "." +
                  link.name + " = " + alias + ".id";
    reached.emplace_back(kv_prefix, alias);
    return alias;
  }
};

// The fixture is kept by reference and has to outlive the generator.
Generator::Generator(const Fixture& fixture, uint64_t seed) : fixture_(fixture), random_(seed) {}

Statement Generator::Next() { return random_.Chance(75) ? Query() : Change(); }

// ---- Pieces ----------------------------------------------------------------------------------

Sql Generator::Literal(Type type) {
  // One sampled cell is spelled twice, once per dialect, so both sides hold the same value. Taking
  // it from the fixture gives comparisons a chance to match rows.
  const std::vector<Cell> samples = fixture_.Samples(type);
  const Cell& value = random_.Pick(samples);
  return {KorvaneLiteral(value, type), SqliteLiteral(value, type)};
}

// Gathers the columns of the wanted type that the scope allows, direct ones in found and those
// behind relationships in paths, then picks one. A path can change the scope, since it adds joins
// and an entry in reached_paths; a direct column changes nothing.
Sql Generator::Column(Scope* scope, Type type, bool main_only, bool allow_paths) {
  std::vector<Sql> found;
  std::vector<Sql> paths;
  for (const Source& source : scope->sources) {
    // Either the caller or the scope can restrict the choice to the FROM class.
    if ((main_only || scope->main_only) && !source.main) continue;
    const Table& table = fixture_.tables[source.table];
    const std::string kv_prefix = scope->qualified ? source.alias + "." : "";
    for (const sqldiff::Column& c : table.columns) {
      if (c.type == type) {
        found.push_back({kv_prefix + c.name, (scope->lite_qualified ? source.alias + "." : "") + c.name});
      }
    }
    if (!allow_paths || !scope->paths || scope->main_only) continue;
    // One or two steps along relationships.
    for (const Link& link : table.links) {
      const Table& reached = fixture_.tables[link.target];
      for (const sqldiff::Column& c : reached.columns) {
        // The SQLite side stays empty for now: writing it means adding a join, and that should
        // happen only for the path that is picked.
        if (c.type == type) paths.push_back({kv_prefix + link.name + "." + c.name, ""});
      }
      for (const Link& next : reached.links) {
        for (const sqldiff::Column& c : fixture_.tables[next.target].columns) {
          if (c.type == type) paths.push_back({kv_prefix + link.name + "." + next.name + "." + c.name, ""});
        }
      }
    }
  }
  // Paths win one time in five when direct columns exist too, and whenever there are only paths.
  if (!paths.empty() && (found.empty() || random_.Chance(20))) {
    // Paths start at the FROM class (single-class scopes only); the SQLite side joins each
    // class the path reaches.
    const Source& source = scope->sources.front();
    const std::string prefix = scope->qualified ? source.alias + "." : "";
    const std::string chosen = random_.Pick(paths).kv;
    // Without the alias prefix, the text up to the first dot is the name of a relationship.
    std::string rest = chosen.substr(prefix.size());
    const Table* table = &fixture_.tables[source.table];
    std::string kv_so_far = prefix;
    std::string lite_alias = source.alias;
    // Each turn follows one relationship. For t.owner.dept.x the first turn takes "owner" and gets
    // p1 from Reach("t.owner", "t"), the second takes "dept" and gets p2 from
    // Reach("t.owner.dept", "p1"). What remains is "x", so the SQLite side reads p2.x.
    for (size_t dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
      const std::string step = rest.substr(0, dot);
      rest = rest.substr(dot + 1);
      const Link* link = &table->links.front();
      for (const Link& l : table->links) {
        if (l.name == step) link = &l;
      }
      // The key for Reach has no trailing dot; the dot is added afterwards, for the next step.
      kv_so_far += step;
      lite_alias = scope->Reach(fixture_, kv_so_far, lite_alias, *link);
      kv_so_far += ".";
      table = &fixture_.tables[link->target];
    }
    ++uses_[kPathDropsRow];
    // Testing the last alias covers the whole path: if an earlier step finds no object, its
    // columns are NULL, the next join matches nothing, and the last id is NULL as well.
    scope->reached_paths.push_back(lite_alias + ".id IS NOT NULL");
    return {chosen, lite_alias + "." + rest};
  }
  // With no column of this type in the scope, a literal keeps the caller's statement well typed.
  if (found.empty()) return Literal(type);
  return random_.Pick(found);
}

Sql Generator::Expression(Scope* scope, Type type, int depth) {
  // Each nested call passes a smaller depth, so recursion ends here at the latest; 45 in 100 calls
  // stop early. Four leaves in five are columns.
  if (depth <= 0 || random_.Chance(45)) return random_.Chance(80) ? Column(scope, type) : Literal(type);
  const int n = random_.Below(6);
  switch (type) {
    case Type::kInteger: {
      // The factor runs from -2 to 4, so multiplying by zero and by a negative number both occur.
      const std::string small = std::to_string(random_.Below(7) - 2);
      // The divisor is 2 to 5 or -4 to -2. It is never 0, for which SQLite's % would give NULL.
      const std::string divisor =
          std::to_string(random_.Chance(50) ? 2 + random_.Below(4) : -(2 + random_.Below(3)));
      if (n == 0)
        return "(" + Expression(scope, type, depth - 1) + " + " + Expression(scope, type, depth - 1) + ")";
      if (n == 1)
        return "(" + Expression(scope, type, depth - 1) + " - " + Expression(scope, type, depth - 1) + ")";
      if (n == 2) return "(" + Expression(scope, type, depth - 1) + " * " + small + ")";
      if (n == 3) {
        const Sql x = Expression(scope, type, depth - 1);
        ++uses_[kModZero];
        return {"MOD(" + x.kv + ", " + divisor + ")", "(" + x.lite + " % " + divisor + ")"};
      }
      if (n == 4) {
        const Sql x = Expression(scope, Type::kText, depth - 1);
        // LENGTH counts bytes here, while SQLite's length() counts the characters of a text. The
        // cast to BLOB makes it count bytes: 'é' in UTF-8 is 1 as text and 2 as BLOB.
        ++uses_[kTextBytes];
        return {"LENGTH(" + x.kv + ")", "length(CAST(" + x.lite + " AS BLOB))"};
      }
      return "-" + Column(scope, type);
    }
    case Type::kNumeric: {
      if (n == 0) {
        return "(" + Expression(scope, type, depth - 1) + " + " +
               Expression(scope, Type::kInteger, depth - 1) + ")";
      }
      if (n == 1)
        return "(" + Expression(scope, type, depth - 1) + " - " + Expression(scope, type, depth - 1) + ")";
      if (n == 2)
        return "(" + Expression(scope, type, depth - 1) + " * " + std::to_string(random_.Below(5) - 1) + ")";
      if (n == 3 || n == 4) {
        // The dividend is an integer or a numeric column and the divisor 2 to 7 or -3. SQLite cuts
        // off the fraction when both operands are integers, 7 / 2 giving 3; the cast to REAL makes
        // it 3.5.
        const Sql x = Column(scope, n == 3 ? Type::kInteger : Type::kNumeric);
        const std::string divisor = std::to_string(random_.Chance(70) ? 2 + random_.Below(6) : -3);
        ++uses_[kDivision];
        return {"(" + x.kv + " / " + divisor + ")", "(CAST(" + x.lite + " AS REAL) / " + divisor + ")"};
      }
      return Column(scope, type);
    }
    case Type::kText: {
      // The n cases below each wrap this one operand, so it is built before the case is chosen.
      const Sql x = Expression(scope, type, depth - 1);
      if (n == 0) return "UPPER(" + x + ")";
      if (n == 1) return "LOWER(" + x + ")";
      if (n == 2) {
        const Sql y = random_.Chance(50) ? Expression(scope, type, depth - 1) : Literal(type);
        // CONCAT treats one NULL as empty text and gives NULL only when both are NULL, whereas
        // SQLite's || gives NULL as soon as one side is. With x = 'ab' and y = NULL, the CASE goes
        // to ELSE and gives 'ab'.
        ++uses_[kConcatNull];
        return {"CONCAT(" + x.kv + ", " + y.kv + ")", "(CASE WHEN " + x.lite + " IS NULL AND " + y.lite +
                                                          " IS NULL THEN NULL ELSE COALESCE(" + x.lite +
                                                          ", '') || COALESCE(" + y.lite + ", '') END)"};
      }
      if (n == 3) {
        const int start = random_.Below(4);
        const int length = 1 + random_.Below(4);
        // Start 0 means the first byte, as 1 does, so the SQLite side uses max(start, 1). Passed
        // on unchanged, substr('abc', 0, 2) would give 'a' in SQLite instead of 'ab'.
        if (start == 0) ++uses_[kSubstrZero];
        // Positions and lengths are in bytes, hence the cast to BLOB and back. The fallback is
        // substr(x, 1, 0) and not a plain empty text, because it stays NULL when x is NULL.
        ++uses_[kTextBytes];
        // substr() of an empty BLOB is NULL: the empty text stays empty.
        return {"SUBSTR(" + x.kv + ", " + std::to_string(start) + ", " + std::to_string(length) + ")",
                "coalesce(CAST(substr(CAST(" + x.lite + " AS BLOB), " + std::to_string(std::max(start, 1)) +
                    ", " + std::to_string(length) + ") AS TEXT), substr(" + x.lite + ", 1, 0))"};
      }
      if (n == 4) return "LTRIM(" + x + ")";
      return "RTRIM(" + x + ")";
    }
    case Type::kDate:
      return Column(scope, type);
  }
  return Literal(type);
}

// A predicate on a path that reaches no object is false, negated or not (NOT is pushed
// down into the predicate): the SQLite side tests that the paths reached their objects.
Sql Generator::Predicate(Scope* scope, bool negated) {
  // Column adds to this list while the predicate is written; without the clear, the guards of an
  // earlier predicate would be repeated here.
  scope->reached_paths.clear();
  Sql p = PlainPredicate(scope);
  if (scope->reached_paths.empty()) return p;
  std::string reached;
  for (const std::string& r : scope->reached_paths) reached += (reached.empty() ? "" : " AND ") + r;
  // Negated means an odd number of NOTs stands around this predicate. If the path reaches nothing,
  // the first form is true and the outer NOT makes it false; the second form is false already. If
  // the path is reached, both come down to the predicate itself.
  p.lite = negated ? "(NOT (" + reached + ") OR (" + p.lite + "))" : "(" + reached + " AND (" + p.lite + "))";
  return p;
}

Sql Generator::PlainPredicate(Scope* scope) {
  const Type type = generator::SomeType(random_);
  // Shares in 100: 40 comparisons, 15 IN lists, 12 BETWEEN, 15 LIKE and 18 NULL tests.
  const int form = random_.Below(100);
  if (form < 40) {
    const char* op = generator::kComparisons[random_.Below(6)];
    const Sql left = Expression(scope, type, scope->small ? 1 : 2);
    Type right_type = type;
    // A quarter of the number comparisons set an integer against a numeric, to exercise mixed
    // types.
    if (generator::IsNumber(type) && random_.Chance(25))
      right_type = type == Type::kInteger ? Type::kNumeric : Type::kInteger;
    const Sql right = random_.Chance(65) ? Literal(right_type) : Expression(scope, right_type, 1);
    return left + " " + op + " " + right;
  }
  if (form < 55) {
    Sql list = Both("(");
    const int items = 1 + random_.Below(scope->small ? 3 : 5);
    for (int i = 0; i < items; ++i) list = list + (i > 0 ? ", " : "") + Literal(type);
    return Column(scope, type) + (random_.Chance(30) ? " NOT IN " : " IN ") + list + ")";
  }
  if (form < 67) {
    // The bounds are drawn separately and not sorted, so low may exceed high; such a range holds
    // no value.
    Sql low = Literal(type);
    Sql high = Literal(type);
    return Expression(scope, type, 1) + (random_.Chance(30) ? " NOT BETWEEN " : " BETWEEN ") + low + " AND " +
           high;
  }
  if (form < 82) {
    const std::vector<Cell> samples = fixture_.Samples(Type::kText);
    std::string pattern = generator::Pattern(random_, random_.Pick(samples).text);
    std::string escape;
    if (random_.Chance(15)) {
      // With '!' as escape, "!%" is a literal percent sign, so the pattern finds texts that
      // contain one.
      pattern = "%!%%";
      escape = " ESCAPE '!'";
    }
    ++uses_[kLikeCase];
    return Expression(scope, Type::kText, 1) + (random_.Chance(30) ? " NOT LIKE " : " LIKE ") +
           generator::Quote(pattern) + escape;
  }
  return Column(scope, type) + (random_.Chance(40) ? " IS NOT NULL" : " IS NULL");
}

// A comparison, or once per statement a condition of three predicates at most, tested
// against UNKNOWN, which SQLite spells NULL. It reads no path: a path that reaches no
// object makes every predicate on it false, the test's null tests too. Its predicates
// are small: a truth test writes several predicates for each of its condition's, and a
// plan holds 256 values.
Sql Generator::TruthTest(Scope* scope) {
  // The two scope switches set below also govern the nested Predicate and Expression calls, and
  // are put back before returning.
  ++uses_[kTruthUnknown];
  const bool paths = scope->paths;
  scope->paths = false;
  scope->small = true;
  Sql tested;
  if (scope->compound_truth_tests > 0 && random_.Chance(50)) {
    --scope->compound_truth_tests;
    Sql first = Predicate(scope, false);
    // The NOT is added here while Predicate is told false. That is fine because paths are off:
    // with no guard to write, the flag has no effect.
    if (random_.Chance(30)) first = "NOT (" + first + ")";
    tested = first + (random_.Chance(50) ? " AND " : " OR ") + Predicate(scope, false);
    if (random_.Chance(40))
      tested = "(" + tested + ")" + (random_.Chance(50) ? " AND " : " OR ") + Predicate(scope, false);
  } else {
    const Type type = generator::SomeType(random_);
    const char* op = generator::kComparisons[random_.Below(6)];
    const Sql left = Expression(scope, type, 1);
    const Sql right = random_.Chance(50) ? Literal(type) : Expression(scope, type, 1);
    tested = left + " " + op + " " + right;
  }
  scope->paths = paths;
  // Nothing called from here starts another truth test, so a plain false is enough and no earlier
  // value has to be saved.
  scope->small = false;
  // A SQLite condition yields 1, 0 or NULL, so NULL stands for UNKNOWN: a comparison with a NULL
  // operand is NULL, and IS NULL on it is true.
  const bool is_not = random_.Chance(50);
  return {"(" + tested.kv + (is_not ? ") IS NOT UNKNOWN" : ") IS UNKNOWN"),
          "(" + tested.lite + (is_not ? ") IS NOT NULL" : ") IS NULL")};
}

// Writes one to three terms joined by AND or OR without parentheses, which relies on AND binding
// tighter than OR in both dialects. While depth is above 0, a term is a nested group 25 times in
// 100, a negated group 10 times and a truth test 5 times; otherwise it is a predicate.
Sql Generator::Condition(Scope* scope, int depth, bool negated) {
  const int terms = 1 + random_.Below(3);
  Sql out;
  for (int i = 0; i < terms; ++i) {
    if (i > 0) out = out + (random_.Chance(50) ? " AND " : " OR ");
    const int n = random_.Below(100);
    if (depth > 0 && n < 25) {
      out = out + "(" + Condition(scope, depth - 1, negated) + ")";
    } else if (depth > 0 && n < 35) {
      // The flag is flipped, not set, because NOT inside NOT cancels out: at two levels the
      // predicates are told false again.
      out = out + "NOT (" + Condition(scope, depth - 1, !negated) + ")";
    } else if (depth > 0 && n < 40) {
      // A truth test needs no negated flag, since it reads no path.
      out = out + TruthTest(scope);
    } else {
      out = out + Predicate(scope, negated);
    }
  }
  return out;
}

Sql Generator::Where(Scope* scope) {
  // One statement in four gets no WHERE; the empty pair can be appended without effect.
  if (!random_.Chance(75)) return {};
  return " WHERE " + Condition(scope, 2, false);
}

Sql Generator::Aggregate(Scope* scope, std::string* feature, Type* result, bool fold_paths) {
  // A lone aggregate folds what its path reaches from every row (the SQLite side's LEFT
  // JOIN gives NULL, which the aggregate passes over, where nothing is reached); beside
  // the columns of a group a path would fold each object's successors: no paths there.
  const bool paths = scope->paths;
  // Paths are allowed only if both the scope and the caller agree; the header's default for
  // fold_paths is false, which is what grouped queries use.
  scope->paths = paths && fold_paths;
  ++uses_[kAggregateOverPath];
  Sql aggregate = PlainAggregate(scope, feature, result);
  scope->paths = paths;
  return aggregate;
}

// Besides the text, it reports a name for the tally and the type of the result, which HAVING needs
// to draw a bound of the same type. The shares are 25 COUNT, 20 SUM, 35 MIN or MAX and 20 AVG; AVG
// is numeric even over integers.
Sql Generator::PlainAggregate(Scope* scope, std::string* feature, Type* result) {
  const int n = random_.Below(100);
  if (n < 25) {
    *feature = "count";
    *result = Type::kInteger;
    return Both("COUNT(*)");
  }
  if (n < 45) {
    *feature = "sum";
    *result = random_.Chance(50) ? Type::kInteger : Type::kNumeric;
    return "SUM(" + Expression(scope, *result, 1) + ")";
  }
  if (n < 80) {
    *feature = "min/max";
    const int t = random_.Below(3);
    *result = t == 0 ? Type::kInteger : t == 1 ? Type::kNumeric : Type::kDate;
    return (random_.Chance(50) ? "MIN(" : "MAX(") + Expression(scope, *result, 1) + ")";
  }
  *feature = "avg";
  *result = Type::kNumeric;
  return "AVG(" + Column(scope, random_.Chance(50) ? Type::kInteger : Type::kNumeric) + ")";
}

// ---- Queries -------------------------------------------------------------------------------

void Generator::From(Scope* scope) {
  const int shape = random_.Below(100);
  // The indexes stand for Dept (0), Emp (1) and Task (2). The join texts below spell out the
  // aliases d, e and t, while column prefixes come from the fixture, so the two have to agree.
  auto add = [&](int table, bool main) {
    scope->sources.push_back({table, fixture_.tables[table].alias, main});
  };
  if (shape < 55) {
    const int n = random_.Below(10);
    const int table = n < 5 ? 1 : n < 8 ? 2 : 0;
    add(table, true);
    // Only a single class may go without an alias on the Korvane side; joins keep qualified at
    // true, since their classes may share column names.
    scope->qualified = random_.Chance(65);
    scope->paths = !fixture_.tables[table].links.empty();
    const Table& t = fixture_.tables[table];
    scope->from = {" FROM " + t.name + (scope->qualified ? " " + t.alias : ""),
                   " FROM " + t.name + " " + t.alias};
    return;
  }
  // Joins leave scope->paths off, so Column never adds a path join to them.
  scope->join = true;
  ++uses_[kJoinIsNavigation];
  const char* join = random_.Chance(20) ? " INNER JOIN " : " JOIN ";
  if (shape < 70) {  // each Emp reaches at most one Dept
    add(1, true);
    add(0, false);
    // With the comma form Korvane gets no join condition at all, yet the SQLite text still joins
    // on e.dept = d.id: the listed classes are taken to be linked by their relationship, not
    // crossed.
    const bool comma = random_.Chance(30);
    const std::string on = random_.Chance(50) ? " ON e.dept = d.OID" : " ON d.OID = e.dept";
    scope->from = {comma ? " FROM Emp e, Dept d" : std::string(" FROM Emp e") + join + "Dept d" + on,
                   " FROM Emp e JOIN Dept d ON e.dept = d.id"};
  } else if (shape < 85) {  // each Dept reaches its Emps through the inverse
    add(0, true);
    add(1, false);
    scope->from = {std::string(" FROM Dept d") + join + "Emp e ON e.dept = d.OID",
                   " FROM Dept d JOIN Emp e ON e.dept = d.id"};
  } else if (shape < 93) {
    add(2, true);
    add(1, false);
    add(0, false);
    scope->from = {
        std::string(" FROM Task t") + join + "Emp e ON t.owner = e.OID" + join + "Dept d ON e.dept = d.OID",
        " FROM Task t JOIN Emp e ON t.owner = e.id JOIN Dept d ON e.dept = d.id"};
  } else {
    add(2, true);
    add(1, false);
    scope->from = {" FROM Task t, Emp e", " FROM Task t JOIN Emp e ON t.owner = e.id"};
  }
}

void Generator::PlainSelect(Scope* scope, Statement* st) {
  std::vector<Sql> items;
  const bool distinct = random_.Chance(15);
  const int count = 1 + random_.Below(4);
  for (int i = 0; i < count; ++i) {
    const Type type = generator::SomeType(random_);
    // Distinct items are plain columns of the FROM class, with no paths and no expressions.
    if (distinct) {
      items.push_back(Column(scope, type, true, false));
      continue;
    }
    // An item over a path that reaches no object is NULL as a whole.
    scope->reached_paths.clear();
    Sql item = Expression(scope, type, random_.Below(3));
    if (!scope->reached_paths.empty()) {
      std::string reached;
      for (const std::string& r : scope->reached_paths) reached += (reached.empty() ? "" : " AND ") + r;
      // Without the CASE, an expression that swallows NULL would differ: CONCAT of 'a' and an
      // unreached path would give 'a' on the SQLite side, where the item has to be NULL.
      item.lite = "(CASE WHEN " + reached + " THEN " + item.lite + " END)";
      ++uses_[kPathItemNull];
    }
    items.push_back(item);
  }
  if (distinct) ++uses_[kDistinctItems];
  // Sort keys are columns of the FROM class, selected too so that ties can be told apart.
  std::vector<std::string> order;
  if (random_.Chance(45)) {
    const int keys = 1 + random_.Below(2);
    for (int k = 0; k < keys; ++k) {
      const Sql key = Column(scope, generator::SomeType(random_), true, false);
      int index = -1;
      for (size_t i = 0; i < items.size(); ++i) {
        // Items are matched by their Korvane text; a key not selected yet is appended as an extra
        // result column.
        if (items[i].kv == key.kv) index = static_cast<int>(i);
      }
      if (index < 0) {
        items.push_back(key);
        index = static_cast<int>(items.size()) - 1;
      }
      // A repeated key is skipped before either list grows, so st->keys and order stay parallel;
      // the SQLite ORDER BY below depends on that.
      if (std::find(st->keys.begin(), st->keys.end(), index) != st->keys.end()) continue;
      st->keys.push_back(index);
      order.push_back(key.kv + (random_.Chance(40) ? " DESC" : ""));
    }
    ++uses_[kOrderByItems];
  }
  Sql select = Both(distinct ? "SELECT DISTINCT " : "SELECT ");
  for (size_t i = 0; i < items.size(); ++i) select = select + (i > 0 ? ", " : "") + items[i];
  // Has to run before lite_joins is read, because the condition may add joins of its own.
  const Sql where = Where(scope);
  Sql text = select + scope->from;
  // The path joins go to the SQLite side alone, between FROM and WHERE.
  text.lite += scope->lite_joins;
  text = text + where;
  st->feature = scope->join ? "join" : distinct ? "distinct" : "select";
  if (!order.empty()) {
    std::string by = " ORDER BY ";
    for (size_t i = 0; i < order.size(); ++i) by += (i > 0 ? ", " : "") + order[i];
    // The SQLite side names the same keys by their aliases.
    std::string lite_by = " ORDER BY ";
    // The direction is read back from the end of the matching Korvane key, so both sides sort the
    // same way. The length test keeps the position passed to compare from wrapping below zero.
    for (size_t i = 0; i < st->keys.size(); ++i) {
      lite_by +=
          (i > 0 ? ", " : "") + items[static_cast<size_t>(st->keys[i])].lite +
          (order[i].size() > 5 && order[i].compare(order[i].size() - 5, 5, " DESC") == 0 ? " DESC" : "");
    }
    st->ordered = true;
    // Saved before LIMIT and OFFSET are added, so it returns all rows in order and the window can
    // be placed among them.
    st->full = text.lite + lite_by;
    text.kv += by;
    text.lite += lite_by;
    if (random_.Chance(50)) {
      st->limit = 1 + random_.Below(8);
      text = text + " LIMIT " + std::to_string(st->limit);
      if (random_.Chance(50)) {
        st->offset = random_.Below(6);
        text = text + " OFFSET " + std::to_string(st->offset);
      }
    }
    st->feature += " order";
  }
  st->text = text;
}

void Generator::AggregateSelect(Scope* scope, Statement* st) {
  ++uses_[kOneAggregate];
  std::string feature;
  Type type;
  // The aggregate is the only item, so it may fold over a path. Like the WHERE after it, it has to
  // be written before lite_joins is read.
  const Sql item = Aggregate(scope, &feature, &type, true);
  const Sql where = Where(scope);
  Sql text = "SELECT " + item + scope->from;
  text.lite += scope->lite_joins;
  st->text = text + where;
  st->feature = (scope->join ? "join " : "") + feature;
}

void Generator::GroupedSelect(Scope* scope, Statement* st) {
  ++uses_[kGroupByNavigation];
  std::vector<Sql> groups;
  const int count = 1 + random_.Below(2);
  for (int i = 0; i < count; ++i) {
    const Sql g = Column(scope, generator::SomeType(random_), true, false);
    bool seen = false;
    // A group column drawn twice is kept once, so one or two remain.
    for (const Sql& other : groups) seen = seen || other.kv == g.kv;
    if (!seen) groups.push_back(g);
  }
  // The group columns come first, so group i is also result column i; the sort keys below count on
  // this.
  std::vector<Sql> items = groups;
  std::string feature;
  Type type;
  // Aggregates of a group take columns of the FROM class.
  scope->main_only = true;
  const int aggregates = 1 + random_.Below(2);
  for (int i = 0; i < aggregates; ++i) items.push_back(Aggregate(scope, &feature, &type));
  Sql having;
  if (random_.Chance(40)) {
    const char* op = generator::kComparisons[random_.Below(6)];
    // The HAVING aggregate is drawn anew and need not be among the selected ones. It overwrites
    // feature and type, which then describe it and choose its bound: 0 to 3 for a count, otherwise
    // a literal of the result type.
    Sql aggregate = Aggregate(scope, &feature, &type);
    const Sql bound = feature == "count" ? Both(std::to_string(random_.Below(4))) : Literal(type);
    if (type == Type::kNumeric) {
      // SQLite sums in binary floating point: eight times -63.54 averages a hair below
      // -63.54, and a bound taken from the data would cut that group off.
      aggregate.lite = "ROUND(" + aggregate.lite + ", 6)";
      ++uses_[kNumericScale];
    }
    having = " HAVING " + aggregate + " " + op + " " + bound;
  }
  // The limit applies to aggregates only; WHERE runs before grouping and may use the other classes
  // and paths again.
  scope->main_only = false;
  const Sql where = Where(scope);
  Sql select = Both("SELECT ");
  for (size_t i = 0; i < items.size(); ++i) select = select + (i > 0 ? ", " : "") + items[i];
  Sql text = select + scope->from;
  text.lite += scope->lite_joins;
  text = text + where;
  Sql by = Both(" GROUP BY ");
  for (size_t i = 0; i < groups.size(); ++i) by = by + (i > 0 ? ", " : "") + groups[i];
  text = text + by + having;
  st->text = text;
  st->feature = std::string(scope->join ? "join " : "") + "group";
  if (random_.Chance(35)) {
    Sql order = Both(" ORDER BY ");
    for (size_t i = 0; i < groups.size(); ++i) {
      const bool desc = random_.Chance(40);
      order = order + (i > 0 ? ", " : "") + groups[i] + (desc ? " DESC" : "");
      st->keys.push_back(static_cast<int>(i));
    }
    st->ordered = true;
    // Taken while the text still has no LIMIT, as for plain queries.
    st->full = st->text.lite + order.lite;
    st->text = st->text + order;
    if (random_.Chance(50)) {
      st->limit = 1 + random_.Below(5);
      st->text = st->text + " LIMIT " + std::to_string(st->limit);
      if (random_.Chance(40)) {
        st->offset = random_.Below(3);
        st->text = st->text + " OFFSET " + std::to_string(st->offset);
      }
    }
  }
}

Statement Generator::Query() {
  Scope scope;
  // Comes first, because the builders below draw their columns from the sources it sets.
  From(&scope);
  Statement st;
  const int shape = random_.Below(100);
  if (shape < 60) {
    PlainSelect(&scope, &st);
  } else if (shape < 78) {
    AggregateSelect(&scope, &st);
  } else {
    GroupedSelect(&scope, &st);
  }
  return st;
}

// ---- Data changes ----------------------------------------------------------------------------

Statement Generator::Change() {
  const int n = random_.Below(10);
  const int table = n < 5 ? 1 : n < 8 ? 2 : 0;
  const int kind = random_.Below(10);
  // Three changes in ten are inserts, four updates and three deletes. Kind and table are filled in
  // here for all three.
  Statement st = kind < 3 ? Insert(table) : kind < 7 ? Update(table) : Delete(table);
  st.kind = Statement::kChange;
  st.table = table;
  return st;
}

Statement Generator::Insert(int table) {
  const Table& t = fixture_.tables[table];
  Statement st;
  st.feature = "insert";
  const bool all = random_.Chance(25);
  // Column 0 is always written, since it receives the generated number; the others are optional.
  std::vector<size_t> columns{0};
  for (size_t c = 1; c < t.columns.size(); ++c) {
    if (all || random_.Chance(60)) columns.push_back(c);
  }
  Sql names;
  Sql values;
  for (size_t i = 0; i < columns.size(); ++i) {
    const sqldiff::Column& c = t.columns[columns[i]];
    names = names + (i > 0 ? ", " : "") + c.name;
    // The counter lives as long as the generator, so numbers start at 1001 and do not repeat, even
    // between statements that are rolled back. Other columns are NULL 15 times in 100 or a sampled
    // value.
    Sql value = i == 0               ? Both(std::to_string(1000 + ++inserted_))
                : random_.Chance(15) ? Both("NULL")
                                     : Literal(c.type);
    values = values + (i > 0 ? ", " : "") + value;
  }
  // Korvane may leave out the column names only when all columns are given, for then the values
  // stand in the table's own order. SQLite gets the names in either case.
  st.text = {"INSERT INTO " + t.name + (all && random_.Chance(50) ? "" : " (" + names.kv + ")") +
                 " VALUES (" + values.kv + ")",
             "INSERT INTO " + t.name + " (" + names.lite + ") VALUES (" + values.lite + ")"};
  return st;
}

// The class a change works on, alone or joined to the class its relationship reaches
// (then the change takes the rows whose join finds an object): the Korvane FROM text,
// and in `scope->from.lite` the FROM of the SQLite query that finds the rows.
Sql Generator::ChangeSource(Scope* scope, int table) {
  const Table& t = fixture_.tables[table];
  scope->sources.push_back({table, t.alias, true});
  // A quarter of the changes to a class with relationships join the first one. Here qualified
  // keeps its default of true and paths stays off.
  if (!t.links.empty() && random_.Chance(25)) {
    const Link& link = t.links.front();
    const Table& reached = fixture_.tables[link.target];
    scope->sources.push_back({link.target, reached.alias, false});
    scope->join = true;
    ++uses_[kJoinIsNavigation];
    const std::string on = t.alias + "." + link.name;
    scope->from.lite = t.name + " " + t.alias + " JOIN " + reached.name + " " + reached.alias + " ON " + on +
                       " = " + reached.alias + ".id";
    // Callers use only the Korvane side of the result; the SQLite text names the changed table
    // itself and finds the rows through scope->from.lite.
    return Both(t.name + " " + t.alias +
                (random_.Chance(50) ? ", " + reached.name + " " + reached.alias
                                    : " JOIN " + reached.name + " " + reached.alias + " ON " + on + " = " +
                                          reached.alias + ".OID"));
  }
  scope->qualified = random_.Chance(60);
  scope->paths = !t.links.empty();
  scope->from.lite = t.name + " " + t.alias;
  return {t.name + (scope->qualified ? " " + t.alias : ""), t.name};
}

// The rows a change works on: Korvane's own WHERE; on the SQLite side the ids that a
// SELECT with the same condition (and the joins of its paths) finds.
Sql Generator::ChangeFilter(Scope* scope, int table) {
  const Table& t = fixture_.tables[table];
  // 15 in 100 changes have no condition; unless a join narrows them, they touch the whole class.
  const bool filtered = random_.Chance(85);
  // A join's change takes the rows its join finds, with or without a condition.
  if (!filtered && !scope->join) return {};
  const Sql condition = filtered ? " WHERE " + Condition(scope, 2, false) : Sql{};
  // The subquery lets SQLite use joins in a change. For Emp with a condition on e.dept.x it
  // becomes WHERE id IN (SELECT e.id FROM Emp e LEFT JOIN Dept p1 ON e.dept = p1.id WHERE ...).
  // The condition is built first, so its joins are already in lite_joins.
  return {condition.kv, " WHERE id IN (SELECT " + t.alias + ".id FROM " + scope->from.lite +
                            scope->lite_joins + condition.lite + ")"};
}

Statement Generator::Update(int table) {
  const Table& t = fixture_.tables[table];
  Statement st;
  st.feature = "update";
  // New values from the row's own columns (bare names on both sides).
  Scope values;
  values.sources.push_back({table, t.alias, true});
  // Paths also stay off by default in this scope, so a new value needs no join, for which SET
  // would have no place.
  values.qualified = false;
  values.lite_qualified = false;
  Sql set;
  const int count = 1 + random_.Below(2);
  std::vector<size_t> targets;
  for (int i = 0; i < count; ++i) {
    // Starts at 1, so column 0, which Insert numbers, is never changed.
    const size_t c = 1 + static_cast<size_t>(random_.Below(static_cast<int>(t.columns.size()) - 1));
    // A column may be set only once. The first draw is always kept, so SET has at least one
    // assignment.
    if (std::find(targets.begin(), targets.end(), c) != targets.end()) continue;
    targets.push_back(c);
    const sqldiff::Column& column = t.columns[c];
    Sql value;
    if (random_.Chance(15)) {
      value = Both("NULL");
    } else if (column.type == Type::kNumeric) {
      // Sums and products keep two decimals, as the attribute does.
      const Sql x = Column(&values, Type::kNumeric);
      // Both forms stay exact to two decimals; a division from Expression could give more digits
      // than the attribute keeps.
      value = random_.Chance(50) ? "(" + x + " + " + Literal(Type::kNumeric) + ")" : "(" + x + " * 2)";
    } else {
      value = Expression(&values, column.type, 1);
    }
    set = set + (set.kv.empty() ? "" : ", ") + column.name + " = " + value;
  }
  Scope filter;
  const Sql from = ChangeSource(&filter, table);
  // Depends on the call before it, which fills the filter's sources, its join flag and the FROM
  // text of the subquery.
  const Sql where = ChangeFilter(&filter, table);
  if (filter.join) st.feature = "join update";
  st.text = {"UPDATE " + from.kv + " SET " + set.kv + where.kv,
             "UPDATE " + t.name + " SET " + set.lite + where.lite};
  return st;
}

Statement Generator::Delete(int table) {
  const Table& t = fixture_.tables[table];
  Statement st;
  st.feature = "delete";
  Scope filter;
  // Same order as in Update: the source first, then the filter that reads what it left in the
  // scope.
  const Sql from = ChangeSource(&filter, table);
  const Sql where = ChangeFilter(&filter, table);
  if (filter.join) st.feature = "join delete";
  st.text = {"DELETE FROM " + from.kv + where.kv, "DELETE FROM " + t.name + where.lite};
  return st;
}

// Lists the columns in fixture order, so values can be matched by position. There is no ORDER BY,
// so the two engines may return the rows in different orders.
Sql ReadBack(const Table& table) {
  std::string columns;
  for (size_t i = 0; i < table.columns.size(); ++i) columns += (i > 0 ? ", " : "") + table.columns[i].name;
  return Both("SELECT " + columns + " FROM " + table.name);
}

}  // namespace sqldiff
