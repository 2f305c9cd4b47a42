// The SQL console's runner: help topics from the SQL help file, statement splitting, one
// statement after the other through the client's statement interface, and the result of
// the last statement written into a result display. It keeps the editor's transaction
// state in step with statements that start or end transactions.
//
// Threading: the user-interface thread only.
#ifndef KVEDITOR_SQL_RUNNER_H
#define KVEDITOR_SQL_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "korvane.h"

namespace kveditor {

class EditorUi;
class EditorState;
class ObjectDescriber;

// Where results go (the SQL Query dialog, or a test's recorder).
class ResultDisplay {
 public:
  virtual ~ResultDisplay() = default;
  // column from 1; width in characters.
  virtual void AddColumn(int column, const std::string& title, int width, bool right_aligned) = 0;
  // Column 1 starts a new row carrying object (0 for none); a higher column sets that
  // column of the last row.
  virtual void AddCell(int column, const std::string& text, KvOid object) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
};

// What the runner asks of the document about transactions.
struct TransactionHooks {
  // Starts a transaction for a retried statement; true when it started (the document then
  // sets its transaction-open flag).
  std::function<bool()> start_transaction;
  // After COMMIT or ROLLBACK: back to the latest state, transaction-open flag cleared.
  std::function<void()> back_to_latest;
};

// Display width in characters of a column of value type; 255 for types without one.
int SqlTypeWidth(KvType type);
// The identifier a first-column string names ("0x1a2b ..."), or 0.
KvOid ObjectIdFromText(const std::string& text);

class SqlRunner {
 public:
  SqlRunner(EditorUi& ui, EditorState& state, const ObjectDescriber& describer, TransactionHooks hooks);

  void Run(const std::string& text, ResultDisplay& display);
  // The objects of the last selection for the list chooser; the number of items.
  int CollectInstances(std::vector<std::string>* items, std::vector<KvOid>* ids);
  // The last SQL-query list; its count.
  int LastList(std::vector<std::string>* items, std::vector<KvOid>* ids);
  bool HasLastSelection() const;
  bool HasLastList() const;

 private:
  void Help(std::string topic);
  void ReportResult(KvStmt statement, SqlStatementType type);
  bool KeepAsLastSelection(KvStmt* statement, bool last);
  void ReportError(KvStmt statement, SqlStatementType type, KvStatus status, bool with_statement);
  void ShowRows(KvStmt statement);
  bool ShowRow(KvStream stream, const std::vector<int>& widths);
  std::string FormatValue(KvType type, const void* value, KvSize size, KvSize capacity, int width);
  void ShowReturnedValue(KvStmt statement);
  std::string Info(KvStmt statement, int number);

  EditorUi* ui_;
  EditorState* state_;
  const ObjectDescriber* describer_;
  TransactionHooks hooks_;
  ResultDisplay* display_ = nullptr;
  // The statement a SELECT without INTO left as the last selection; 0 when that is a
  // named selection.
  KvStmt kept_statement_ = 0;
};

}  // namespace kveditor

#endif  // KVEDITOR_SQL_RUNNER_H
