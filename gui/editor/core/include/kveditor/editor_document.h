// The editor's document: the work with one database (connection names, browse history,
// the transaction-open flag, the SQL console's text) and the commands of the menu and
// tool bar. It reaches the panes and dialogs through DocumentViews, so that its logic
// runs without a window.
//
// Threading: the user-interface thread only.
#ifndef KVEDITOR_EDITOR_DOCUMENT_H
#define KVEDITOR_EDITOR_DOCUMENT_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane.h"
#include "kveditor/browse_history.h"
#include "kveditor/editor_commands.h"
#include "kveditor/odl_tool.h"
#include "kveditor/sql_runner.h"
#include "kveditor/status_reporter.h"

namespace kveditor {

class DisplayedObject;
class EditorState;
class ObjectDescriber;

struct ConnectionFields {
  std::string host, database, user, password;
  bool choose_version = false;
};

// Refresh modes.
enum RefreshMode : int { kRefreshAll = 0, kRefreshForm = 1, kRefreshTree = 2 };

// The panes and dialogs the document drives.
class DocumentViews : public OdlReporter {
 public:
  // Form pane: a record to show, or null for none.
  virtual void ShowObject(std::unique_ptr<DisplayedObject> record) = 0;
  // The form's pending check; true when a modification is still pending afterwards.
  virtual bool PendingCheck(bool applying) = 0;
  virtual void DropPending() = 0;
  // Tree pane.
  virtual void TreeShowDatabase(const std::string& name) = 0;
  virtual void TreeEmpty() = 0;
  virtual void TreeAddBrowsed(KvOid object) = 0;
  virtual void TreeClearBrowsed() = 0;
  virtual void TreeRefresh() = 0;
  // Posts the refresh to run after the current command; text may be empty.
  virtual void RequestRefresh(int mode, const std::string& text) = 0;

  // Dialogs: each answers whether it ended with OK.
  virtual std::optional<int> ChooseFromList(const std::string& title, const std::string& label,
                                            const std::vector<std::string>& items) = 0;
  virtual bool ConnectionDialog(ConnectionFields* fields) = 0;
  // The value typed and the chosen dictionary's text (empty when none).
  virtual bool EntryPointDialog(std::string* value, std::string* dictionary) = 0;
  // The identifier read by the dialog.
  virtual bool ObjectIdDialog(KvOid* object) = 0;
  virtual bool VersionNameDialog(std::string* typed) = 0;
  // True when the SQL dialog ended with OK (Escape or its close box).
  virtual bool SqlQueryDialog() = 0;
  virtual std::optional<std::string> ChooseOdlFile(bool save) = 0;
  virtual void Beep() = 0;
  virtual void SetTitle(const std::string& title) = 0;
};

class EditorDocument : public DocumentHooks {
 public:
  // The application registers the document with its status reporter (DocumentHooks).
  EditorDocument(EditorUi& ui, EditorState& state, const ObjectDescriber& describer, DocumentViews& views);

  // ---- Commands ----
  CommandState State() const;
  bool IsEnabled(int id) const { return IsCommandEnabled(id, State()); }
  // Runs a command when its rule allows it; false when it did not run.
  bool Execute(int id);

  // ---- Operations of the other panes ----
  void Browse(KvOid object);
  void Display(KvOid object);
  void Refresh(int mode, const std::string& text);
  void Reset();
  // Closing the main window: disconnects without a question.
  void CloseWindow();
  // Run from idle time when the database has a newer state.
  void NewVersionNotification();
  // The document's start: opens the connection dialog.
  void Initialize() { Connect(); }

  bool transaction_open() const { return transaction_open_; }
  void set_transaction_open(bool open) { transaction_open_ = open; }
  const BrowseHistory& history() const { return history_; }
  std::string& sql_text() { return sql_text_; }
  SqlRunner& sql_runner() { return runner_; }
  const ConnectionFields& last_connection() const { return last_; }

  // DocumentHooks.
  void ResetAfterFatal() override;
  void BackToVersionAccess() override;

 private:
  // The object's class can be read.
  bool ObjectExists(KvOid object) const;
  bool LeaveCurrent() { return !views_->PendingCheck(false); }
  void ChooseAndBrowse(const std::string& title, const std::string& label, const std::vector<std::string>& items,
                       const std::vector<KvOid>& ids);
  void Connect();
  void Disconnect();
  void SetTime();
  void ClassInstances();
  void EntryPoint();
  void SqlQuery();
  void ObjectIdentifier();
  void LastList(int id);
  void Create();
  void Edit();
  void Delete();
  void Commit(const std::optional<std::string>& name);
  void CommitAndName();
  void Abort();
  void Clear();
  void Odl(bool export_schema);
  std::optional<int> ChooseClass(std::vector<std::string>* names);
  void Title();

  EditorUi* ui_;
  EditorState* state_;
  const ObjectDescriber* describer_;
  DocumentViews* views_;
  SqlRunner runner_;
  BrowseHistory history_;
  ConnectionFields last_;
  std::string sql_text_;
  bool transaction_open_ = false;
};

}  // namespace kveditor

#endif  // KVEDITOR_EDITOR_DOCUMENT_H
