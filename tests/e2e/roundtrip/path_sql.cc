// SQL through the client's statement calls: INSERT with a literal, then COMMIT; SELECT of
// each class, its rows read with KvCtxSQLMGetRowTypeValue (type, encoding and value), the
// element rows of a list put together again.
#include <map>
#include <optional>
#include <vector>

#include "connection.h"
#include "paths.h"
#include "sql_text.h"

namespace roundtrip {
namespace {

// A statement handle of a context, freed with it.
class Statement {
 public:
  explicit Statement(KvContext* ctx) : ctx_(ctx) { ok_ = KvCtxSQLAllocStmt(ctx, &handle_) == STS_KORVANE_SUCCESS; }
  ~Statement() {
    if (ok_) KvCtxSQLFreeStmt(ctx_, handle_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The statement's failure text, or empty on success.
  std::string Run(const std::string& text) {
    if (!ok_) return "no statement handle";
    return KvCtxSQLExecDirect(ctx_, handle_, text.c_str()) == STS_KORVANE_SUCCESS ? "" : std::string(KvError());
  }
  KvStmt handle() const { return handle_; }

 private:
  KvContext* ctx_;
  KvStmt handle_ = 0;
  bool ok_ = false;
};

// The value of a row's column as the allocating call gives it.
Value RowValue(KvType type, int32_t encoding, const void* memory, KvSize size, const Column& column) {
  const bool utf16 = encoding == 9;
  if (type == KV_NULL || memory == nullptr) return Value{type == KV_NULL ? KV_NULL : type, {}, {}};
  if (IsByteListType(type) || type == KV_BYTE_ARRAY) {
    Value value = FromCaller(type, memory, {size}, false, column.precision, column.scale);
    return value;
  }
  if (IsListType(type) || IsArrayType(type)) {
    // Rows give string lists by element count, other lists by bytes; no dimensions.
    const uint32_t element = CallerElementSize(ElementType(type));
    const uint32_t count = ElementType(type) == KV_STRING ? size : (element != 0 ? size / element : 0);
    return FromCaller(type, memory, {count}, utf16, column.precision, column.scale);
  }
  return FromCaller(type, memory, {}, utf16, column.precision, column.scale);
}

class SqlPath : public Path {
 public:
  explicit SqlPath(const Setting& setting) : setting_(setting) {}

  std::vector<Outcome> Write(const std::vector<WriteJob>& jobs) override {
    std::vector<Outcome> outcomes(jobs.size());
    Connection connection(setting_);
    if (!connection.ok()) {
      for (Outcome& outcome : outcomes) outcome.error = connection.error();
      return outcomes;
    }
    Statement statement(connection.ctx());
    for (size_t i = 0; i < jobs.size(); ++i) {
      const Row& row = *jobs[i].row;
      if (SqlLiteral(row).empty()) {
        outcomes[i].error = "SQL has no literal for an array of more than one dimension";
        continue;
      }
      std::string error = statement.Run(SqlInsert(row, jobs[i].tag));
      if (error.empty()) error = statement.Run("COMMIT");
      outcomes[i].ok = error.empty();
      outcomes[i].error = error;
      connection.EndWork();
    }
    return outcomes;
  }

  std::vector<Outcome> Read(const std::vector<Target>& targets) override {
    std::vector<Outcome> outcomes(targets.size());
    Connection connection(setting_);
    std::map<const Column*, std::map<KvOid, Outcome>> by_class;
    for (const Target& target : targets) by_class[target.row->column];
    for (auto& [column, rows] : by_class) {
      if (!connection.ok()) break;
      ReadClass(connection.ctx(), *column, &rows);
    }
    for (size_t i = 0; i < targets.size(); ++i) {
      auto& rows = by_class[targets[i].row->column];
      auto it = rows.find(targets[i].oid);
      if (it == rows.end()) {
        outcomes[i].error = connection.ok() ? rows[0].error : connection.error();
        if (outcomes[i].error.empty()) outcomes[i].error = "no row for the object";
        continue;
      }
      outcomes[i] = it->second;
    }
    return outcomes;
  }

 private:
  // Reads every row of the class; rows[0] holds a failure of the whole statement. A list
  // comes as a row per element (an empty list as one row of itself): the rows of an object
  // are put together again. A list of one NULL element cannot be told from a NULL this way,
  // and the table has none.
  static void ReadClass(KvContext* ctx, const Column& column, std::map<KvOid, Outcome>* rows) {
    Statement statement(ctx);
    const std::string error = statement.Run("SELECT v FROM " + column.cls);
    if (!error.empty()) {
      (*rows)[0].error = error;
      return;
    }
    KvStream stream = 0;
    if (KvCtxSQLOpenStream(ctx, &stream, statement.handle()) != STS_KORVANE_SUCCESS) {
      (*rows)[0].error = KvError();
      return;
    }
    std::map<KvOid, std::vector<Value>> values;
    KvStatus next = STS_KORVANE_SUCCESS;
    while ((next = KvCtxSQLNext(ctx, stream)) == STS_KORVANE_SUCCESS) {
      KvOid oid = 0;
      KvType oid_type = 0;
      KvSize oid_size = sizeof oid;
      KvCtxSQLGetRowValue(ctx, stream, 0, &oid_type, &oid, &oid_size);
      Outcome& outcome = (*rows)[oid];
      KvType type = KV_NULL;
      int32_t encoding = 0;
      void* memory = nullptr;
      KvSize size = 0;
      const KvStatus st = KvCtxSQLMGetRowTypeValue(ctx, stream, 1, &type, &encoding, &memory, &size);
      if (st != STS_KORVANE_SUCCESS) {
        outcome.error = "status " + std::to_string(st) + ": " + KvError();
      } else {
        outcome.ok = true;
        values[oid].push_back(RowValue(type, encoding, memory, size, column));
      }
      KvMFree(memory);
    }
    if (next != STS_KORVANE_ENDOFSTREAM) (*rows)[0].error = "the rows ended with " + std::string(KvError());
    KvCtxCloseStream(ctx, stream);
    for (auto& [oid, object_rows] : values) (*rows)[oid].value = Joined(object_rows, column);
  }

  // An object's value from its rows: one row of a scalar, a whole list or a NULL is the
  // value; the element rows of a list (of a list column, or several rows of a KV_ANY one)
  // are its elements.
  static Value Joined(const std::vector<Value>& object_rows, const Column& column) {
    const Value& first = object_rows.front();
    const bool elements = object_rows.size() > 1 || (IsListType(column.type) && !first.IsNull() &&
                                                     !IsListType(first.type));
    if (!elements) return first;
    Value list;
    list.type = IsListType(column.type) ? column.type : first.type + 1;  // a list's code follows its element's
    for (const Value& row : object_rows) {
      if (row.IsNull()) {
        list.items.emplace_back(std::nullopt);
      } else {
        list.items.push_back(row.items.empty() ? std::optional<std::string>() : row.items.front());
        if (!IsListType(column.type)) list.type = row.type + 1;
      }
    }
    list.dims = {static_cast<uint32_t>(list.items.size())};
    return list;
  }

  Setting setting_;
};

}  // namespace

std::unique_ptr<Path> MakeSqlPath(const Setting& setting) { return std::make_unique<SqlPath>(setting); }

}  // namespace roundtrip
