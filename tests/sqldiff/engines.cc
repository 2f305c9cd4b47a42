/*
 * Runs statements on a Korvane database and on an SQLite database in memory, and brings both
 * answers to one form, an Outcome with rows of cells, so that they can be compared. Load builds
 * the fixture on each side: Korvane gets its classes by DDL and its objects and links through the
 * client interface, SQLite gets CREATE TABLE and INSERT texts. Both keep the fixture's row order,
 * so the r-th object of a class matches the SQLite row with id r. Load must succeed before a
 * caller uses Run, which works on the handles Load opened; the destructors release them.
 */
#include "engines.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "korvane.h"

namespace sqldiff {

namespace engines {

constexpr SqlStatementType kTypeSelect = 2;  // a statement with rows (a CALL of a TABLE method too)

// The precision and scale here must agree with those SetValue passes to KvNumericBuild. Without a
// default case, compilers can warn when a new Type is not handled.
const char* TypeName(Type type) {
  switch (type) {
    case Type::kInteger:
      return "INTEGER";
    case Type::kNumeric:
      return "NUMERIC(10,2)";
    case Type::kText:
      return "VARCHAR(20)";
    case Type::kDate:
      return "DATE";
  }
  return "";
}

// Dates are kept as TEXT so that SQLite does not turn them into numbers; in the form YYYY-MM-DD
// the order of the texts is the order of the dates.
const char* SqliteTypeName(Type type) {
  switch (type) {
    case Type::kInteger:
      return "INTEGER";
    case Type::kNumeric:
      return "REAL";
    case Type::kText:
    case Type::kDate:
      return "TEXT";
  }
  return "";
}

// Takes the message KvError() gives at this moment, so call it straight after the call that
// failed.
std::string Failed(const char* what) { return std::string(what) + ": " + KvError(); }

// Copies instead of casting the pointer, since the buffer need not be aligned for T. At most size
// bytes are taken, and the rest of the value stays zero.
template <typename T>
T Read(const char* bytes, KvSize size) {
  T value{};
  memcpy(&value, bytes, std::min<size_t>(sizeof value, size));
  return value;
}

std::string TimeText(const char* bytes, KvSize size, const char* format) {
  const KvTimestamp ts = Read<KvTimestamp>(bytes, size);
  char text[64] = "";
  KvTimestampPrint(text, sizeof text, format, &ts, 1);
  return text;
}

// A value of the client interface as a cell: dates as "YYYY-MM-DD" texts and timestamps
// with their time, so that one never passes for the other.
Cell KorvaneCell(KvType type, const char* bytes, KvSize size) {
  // Size 0 stands for NULL whatever the type, so this test comes before any byte is read.
  if (size == 0) return Cell::Null();
  switch (type) {
    case KV_BYTE:
      return Cell::Integer(static_cast<uint8_t>(bytes[0]));
    case KV_SHORT:
      return Cell::Integer(Read<int16_t>(bytes, size));
    case KV_INTEGER:
      return Cell::Integer(Read<int32_t>(bytes, size));
    case KV_LONG:
      return Cell::Integer(Read<int64_t>(bytes, size));
    case KV_BOOLEAN:
      // Gives 1 or 0, the integers SQLite uses for truth values.
      return Cell::Integer(Read<int32_t>(bytes, size) != 0);
    case KV_FLOAT:
      return Cell::Real(Read<float>(bytes, size));
    case KV_DOUBLE:
      return Cell::Real(Read<double>(bytes, size));
    case KV_NUMERIC: {
      const KvNumeric numeric = Read<KvNumeric>(bytes, size);
      double d = 0;
      KvNumericToDouble(&d, &numeric);
      return Cell::Real(d);
    }
    case KV_STRING:
    case KV_TEXT:
      // Ends at the first zero byte or after size bytes, so it works whether or not size counts a
      // terminator.
      return Cell::Text(std::string(bytes, strnlen(bytes, size)));
    case KV_DATE:
      return Cell::Text(TimeText(bytes, size, "%Y-%m-%D"));
    case KV_TIMESTAMP:
      return Cell::Text(TimeText(bytes, size, "%Y-%m-%D %H:%M:%S"));
    case KV_INTERVAL: {
      // As the SQLite side holds an interval: its length in microseconds.
      const KvInterval iv = Read<KvInterval>(bytes, size);
      // Widening days first makes the whole sum 64-bit. The sign applies to the total, because a
      // day part of -0 could not carry it: '-0 00:30:00' has 30 minutes, thus 1800 seconds, and
      // becomes -1800000000.
      const int64_t seconds = ((int64_t{iv.days} * 24 + iv.hours) * 60 + iv.minutes) * 60 + iv.seconds;
      return Cell::Integer(iv.sign * (seconds * 1000000 + iv.microseconds));
    }
    default:
      // An unhandled type yields a text with its number, so it shows up in a comparison instead of
      // passing for NULL.
      return Cell::Text("<value of type " + std::to_string(type) + ">");
  }
}

bool SetValue(KvContext* ctx, KvOid oid, const sqldiff::Column& column, const Cell& value,
              std::string* error) {
  // A NULL is not written at all: the attribute of the newly created object is left unset.
  if (value.kind == Cell::kNull) return true;
  KvStatus st = STS_KORVANE_SUCCESS;
  const char* name = column.name.c_str();
  switch (column.type) {
    case Type::kInteger: {
      int32_t v = static_cast<int32_t>(value.integer);
      st = KvCtxSetValue(ctx, oid, name, KV_INTEGER, &v, 0);
      break;
    }
    case Type::kNumeric: {
      KvNumeric v;
      char text[64];
      // Two decimals match the scale of 2 given to KvNumericBuild, so 12.5 is handed over as
      // "12.50".
      snprintf(text, sizeof text, "%.2f", value.real);
      st = KvNumericBuild(&v, text, 10, 2);
      if (KV_STS_SUCCESS(st)) st = KvCtxSetValue(ctx, oid, name, KV_NUMERIC, &v, 0);
      break;
    }
    case Type::kText:
      st = KvCtxSetValue(ctx, oid, name, KV_STRING, const_cast<char*>(value.text.c_str()), 0);
      break;
    case Type::kDate: {
      KvTimestamp v;
      st = KvTimestampBuild(&v, value.text.c_str(), 1);
      if (KV_STS_SUCCESS(st)) st = KvCtxSetValue(ctx, oid, name, KV_DATE, &v, 0);
      break;
    }
  }
  // A value that could not be built skips the set call and arrives here with its own status, so
  // both failures are reported alike.
  if (!KV_STS_SUCCESS(st)) *error = Failed(("setting " + column.name).c_str());
  return KV_STS_SUCCESS(st);
}

// LIKE as Korvane matches: byte by byte ('_' one byte, '%' any run of bytes), letters
// with their case, an optional escape character before a wildcard taken as itself.
bool LikeBytes(const unsigned char* text, size_t n, const unsigned char* pattern, size_t m, int escape) {
  size_t t = 0;
  size_t p = 0;
  // Where to resume after the latest '%'; npos means none has been met. Earlier ones need not be
  // remembered, as the latest can take up any further bytes.
  size_t star_p = std::string::npos;
  size_t star_t = 0;
  while (t < n) {
    if (p < m && escape >= 0 && pattern[p] == escape && p + 1 < m) {
      // With '!' as escape, the pattern a!% matches only the text a%. If the escaped byte differs,
      // the branches below are skipped and the match falls back to the last '%'. An escape at the
      // very end of the pattern is compared as an ordinary byte.
      if (pattern[p + 1] == text[t]) {
        p += 2;
        ++t;
        continue;
      }
    } else if (p < m && pattern[p] == '%') {
      // The '%' starts with an empty run: p moves past it while t stays.
      star_p = ++p;
      star_t = t;
      continue;
    } else if (p < m && (pattern[p] == '_' || pattern[p] == text[t])) {
      ++p;
      ++t;
      continue;
    }
    if (star_p == std::string::npos) return false;
    // Lets the '%' take one more byte and tries again. For abcb against a%b, the b at 1 ends the
    // pattern too early, so the run grows to "b", then to "bc", and the last b matches.
    p = star_p;
    t = ++star_t;
  }
  while (p < m && pattern[p] == '%') ++p;
  return p == m;
}

// like(pattern, text[, escape]): what SQLite's LIKE operator calls.
void SqliteLike(sqlite3_context* call, int argc, sqlite3_value** argv) {
  // A NULL operand makes the result NULL, as in SQLite's own LIKE, and leaves before the texts are
  // read.
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(call);
  }
  // SQLite passes the pattern first: x LIKE y calls like(y, x). The text is fetched before its
  // byte count so that the count is that of the UTF-8 form.
  const auto* pattern = sqlite3_value_text(argv[0]);
  const size_t m = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  const auto* text = sqlite3_value_text(argv[1]);
  const size_t n = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
  // -1 equals no byte, so it switches escapes off; an escape that is not exactly one byte long is
  // treated that way too.
  const int escape = argc == 3 && sqlite3_value_bytes(argv[2]) == 1 ? sqlite3_value_text(argv[2])[0] : -1;
  sqlite3_result_int(call, LikeBytes(text, n, pattern, m, escape) ? 1 : 0);
}

}  // namespace engines

// ---- Korvane ---------------------------------------------------------------------------------

KorvaneEngine::~KorvaneEngine() {
  // Without a context there is nothing to release. Otherwise the order is the reverse of Load's:
  // the statement, any open transaction, whose changes are dropped, the connection, and last the
  // context the other calls need.
  if (ctx_ == nullptr) return;
  if (statement_ != 0) KvCtxSQLFreeStmt(ctx_, statement_);
  KvCtxAbortTransaction(ctx_);
  KvCtxDisconnectDatabase(ctx_);
  KvCtxFreeContext(ctx_);
}

// The returns use the comma operator: the message is assigned first, then false is returned. What
// was opened before a failure stays for the destructor.
bool KorvaneEngine::Load(const std::string& database, const Fixture& fixture, std::string* error) {
  if (KvCtxAllocateContext(&ctx_) != STS_KORVANE_SUCCESS) return *error = engines::Failed("context"), false;
  if (KvCtxConnectDatabase(ctx_, "127.0.0.1", database.c_str(), nullptr, nullptr) != STS_KORVANE_SUCCESS) {
    return *error = engines::Failed("connect"), false;
  }
  if (KvCtxSQLAllocStmt(ctx_, &statement_) != STS_KORVANE_SUCCESS)
    return *error = engines::Failed("statement"), false;
  for (const Table& t : fixture.tables) {
    std::string ddl = "CREATE TABLE " + t.name + " (";
    for (size_t c = 0; c < t.columns.size(); ++c) {
      ddl += (c > 0 ? ", " : "") + t.columns[c].name + " " + engines::TypeName(t.columns[c].type);
    }
    for (const Link& link : t.links)
      ddl += ", " + link.name + " REFERENCES (" + fixture.tables[link.target].name + ")";
    const Outcome made = Run(ddl + ")");
    if (!made.ok) return *error = ddl + ": " + made.error, false;
  }
  // Ends the work done through SQL, so that the classes are committed before the objects are made
  // in a transaction of their own.
  const Outcome committed = Run("COMMIT");
  if (!committed.ok) return *error = "COMMIT: " + committed.error, false;
  if (KvCtxStartTransaction(ctx_, 0) != STS_KORVANE_SUCCESS)
    return *error = engines::Failed("transaction"), false;
  std::vector<std::vector<KvOid>> oids(fixture.tables.size());
  for (size_t i = 0; i < fixture.tables.size(); ++i) {
    const Table& t = fixture.tables[i];
    for (const Row& row : t.rows) {
      KvOid oid = 0;
      if (KvCtxCreateObject(ctx_, &oid, t.name.c_str()) != STS_KORVANE_SUCCESS) {
        return *error = engines::Failed(t.name.c_str()), false;
      }
      for (size_t c = 0; c < t.columns.size(); ++c) {
        if (!engines::SetValue(ctx_, oid, t.columns[c], row[c], error)) return false;
      }
      oids[i].push_back(oid);
      // The number is taken after the push, so it starts at 1: the first Emp is "Emp 1", the text
      // SQLite builds from 'Emp ' || id.
      fixture_objects_[oid] = t.name + " " + std::to_string(oids[i].size());
    }
  }
  // Links need a second pass, since a target may be a later row or belong to a later class, whose
  // OID is known only once all objects exist.
  for (size_t i = 0; i < fixture.tables.size(); ++i) {
    const Table& t = fixture.tables[i];
    for (size_t r = 0; r < t.rows.size(); ++r) {
      for (size_t l = 0; l < t.links.size(); ++l) {
        const int target = t.targets[r][l];
        if (target < 0) continue;
        const KvOid to = oids[static_cast<size_t>(t.links[l].target)][static_cast<size_t>(target)];
        if (KvCtxAddSuccessor(ctx_, oids[i][r], t.links[l].name.c_str(), to, KVAPPEND) !=
            STS_KORVANE_SUCCESS) {
          return *error = engines::Failed(t.links[l].name.c_str()), false;
        }
      }
    }
  }
  if (KvCtxCommitTransaction(ctx_, nullptr, nullptr) != STS_KORVANE_SUCCESS) {
    return *error = engines::Failed("commit"), false;
  }
  return true;
}

// Executes on the one statement handle shared by all runs. The outcome is a row with the method's
// value for a CALL without a result set, rows from a stream for a query, and no rows for other
// statements.
Outcome KorvaneEngine::Run(const std::string& text) {
  Outcome out;
  if (const KvStatus st = KvCtxSQLExecDirect(ctx_, statement_, text.c_str()); st != STS_KORVANE_SUCCESS) {
    char code[16];
    snprintf(code, sizeof code, "%x", static_cast<unsigned>(st));
    out.ok = false;
    out.error = std::string(KvError()) + " [status " + code + "]";
    return out;
  }
  SqlStatementType type = 0;
  KvCtxSQLGetStmtType(ctx_, statement_, &type);
  const bool rows = type == engines::kTypeSelect;
  if (!rows && strncasecmp(text.c_str(), "CALL", 4) == 0) {
    // The value the method returned, as a row of one column.
    std::vector<char> buffer(1 << 16);
    KvType type = 0;
    // On entry the size is the room in the buffer, afterwards the length of the value.
    KvSize size = buffer.size() - 1;
    if (KvCtxSQLGetParamValue(ctx_, statement_, 0, &type, buffer.data(), &size) == STS_KORVANE_SUCCESS) {
      out.rows.push_back({engines::KorvaneCell(type, buffer.data(), size)});
    }
    return out;
  }
  if (!rows) return out;
  int32_t columns = 0;
  KvStream stream = 0;
  if (KvCtxSQLNumResultCols(ctx_, statement_, &columns) != STS_KORVANE_SUCCESS ||
      KvCtxSQLOpenStream(ctx_, &stream, statement_) != STS_KORVANE_SUCCESS) {
    out.ok = false;
    out.error = engines::Failed("reading the rows");
    return out;
  }
  std::vector<char> buffer(1 << 16);
  for (KvStatus next = KvCtxSQLNext(ctx_, stream); next != STS_KORVANE_ENDOFSTREAM;
       next = KvCtxSQLNext(ctx_, stream)) {
    if (next != STS_KORVANE_SUCCESS) {
      out.ok = false;
      out.error = KvError();
      break;
    }
    Row row;
    for (int32_t c = 1; c <= columns; ++c) {
      KvType type = 0;
      KvSize size = buffer.size() - 1;
      // The buffer serves every column, so its head is cleared to keep bytes of the previous value
      // out of a short one.
      memset(buffer.data(), 0, 64);
      if (KvCtxSQLGetRowValue(ctx_, stream, c, &type, buffer.data(), &size) != STS_KORVANE_SUCCESS) {
        out.ok = false;
        out.error = engines::Failed("column value");
        break;
      }
      // An OID too short to be one, such as an empty relationship's NULL of size 0, goes to
      // KorvaneCell instead.
      row.push_back(type == KV_OID && size >= sizeof(KvOid) ? ObjectCell(engines::Read<KvOid>(buffer.data(), size))
                                                             : engines::KorvaneCell(type, buffer.data(), size));
    }
    out.rows.push_back(std::move(row));
    // The break above leaves only the column loop; this one ends the reading. Both are breaks, not
    // returns, so that the stream is still closed below.
    if (!out.ok) break;
  }
  KvCtxCloseStream(ctx_, stream);
  return out;
}

// Objects made after Load, by an INSERT for example, are not in the map and show their raw OID.
Cell KorvaneEngine::ObjectCell(uint32_t oid) const {
  const auto found = fixture_objects_.find(oid);
  return Cell::Text(found != fixture_objects_.end() ? found->second : "object " + std::to_string(oid));
}

// ---- SQLite ----------------------------------------------------------------------------------

SqliteEngine::~SqliteEngine() { sqlite3_close(db_); }

bool SqliteEngine::Load(const Fixture& fixture, std::string* error) {
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK) return *error = "sqlite3_open failed", false;
  // SQLite overrides a function per argument count: two arguments serve plain LIKE, three serve
  // LIKE with ESCAPE.
  for (int arguments : {2, 3}) {
    if (sqlite3_create_function(db_, "like", arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                engines::SqliteLike, nullptr, nullptr) != SQLITE_OK) {
      return *error = sqlite3_errmsg(db_), false;
    }
  }
  Outcome out;
  for (const Table& t : fixture.tables) {
    if (!out.ok) break;
    std::string ddl = "CREATE TABLE " + t.name + " (id INTEGER PRIMARY KEY";
    for (const sqldiff::Column& c : t.columns) ddl += ", " + c.name + " " + engines::SqliteTypeName(c.type);
    for (const Link& link : t.links) ddl += ", " + link.name + " INTEGER";
    out = Run(ddl + ")");
    for (size_t r = 0; r < t.rows.size() && out.ok; ++r) {
      // The INSERT names no columns, so its values must follow the order of the DDL: id, columns,
      // links.
      std::string insert = "INSERT INTO " + t.name + " VALUES (" + std::to_string(r + 1);
      for (size_t c = 0; c < t.columns.size(); ++c)
        insert += ", " + SqliteLiteral(t.rows[r][c], t.columns[c].type);
      for (size_t l = 0; l < t.links.size(); ++l) {
        const int target = t.targets[r][l];
        // Targets are row indexes from 0 and ids start at 1, so target 0 is stored as 1; a
        // negative target means no link.
        insert += ", " + (target < 0 ? std::string("NULL") : std::to_string(target + 1));
      }
      out = Run(insert + ")");
    }
  }
  if (!out.ok) *error = out.error;
  return out.ok;
}

// Only the first statement in the text is compiled, as the pointer to the remainder is not asked
// for.
Outcome SqliteEngine::Run(const std::string& text) {
  Outcome out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    out.ok = false;
    out.error = sqlite3_errmsg(db_);
    return out;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          row.push_back(Cell::Integer(sqlite3_column_int64(stmt, c)));
          break;
        case SQLITE_FLOAT:
          row.push_back(Cell::Real(sqlite3_column_double(stmt, c)));
          break;
        case SQLITE_NULL:
          row.push_back(Cell::Null());
          break;
        default: {
          // The text is fetched before its length, because the conversion to UTF-8 can change the
          // length; the explicit length also keeps embedded zero bytes.
          const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.push_back(Cell::Text(std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, c)))));
        }
      }
    }
    out.rows.push_back(std::move(row));
  }
  // Any end other than SQLITE_DONE is an error, and rows read before it stay in the outcome. The
  // message is copied before the statement is finalized.
  if (rc != SQLITE_DONE) {
    out.ok = false;
    out.error = sqlite3_errmsg(db_);
  }
  sqlite3_finalize(stmt);
  return out;
}

}  // namespace sqldiff
