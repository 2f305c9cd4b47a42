// The editor's command table.
#include "kveditor/editor_commands.h"

#include <array>

namespace kveditor {
namespace {

using R = CommandRule;

// Each row gives the id, the menu path with a slash between levels, the item text, the help text
// and the rule that enables the command. Some help texts carry a second, shorter text after the
// line break. The list of the last query has no menu path or item text, yet can be run by its id.
// An id without a row here counts as disabled.
constexpr std::array kCommands = {
    CommandInfo{kCmdConnect, "&Database", "&Connect", "Display the connection window", R::kNotConnected},
    CommandInfo{kCmdSetTime, "&Database", "Set &Time", "Start a time version access", R::kConnectedNoTransaction},
    CommandInfo{kCmdDisconnect, "&Database", "&Disconnect", "Disconnect from the current database",
                R::kConnectedNoTransaction},
    CommandInfo{kCmdExportOdl, "&Database/&Schema", "&Export to odl file",
                "Generate the current database schema as an ODL file", R::kTransactionsPossible},
    CommandInfo{kCmdImportOdl, "&Database/&Schema", "&Import from odl file",
                "Create a schema into the database by reading from an ODL file", R::kTransactionsPossible},
    CommandInfo{kCmdExit, "&Database", "E&xit", "", R::kAlways},
    CommandInfo{kCmdCut, "&Edit", "Cu&t\tCtrl+X", "", R::kClipboard},
    CommandInfo{kCmdCopy, "&Edit", "&Copy\tCtrl+C", "", R::kClipboard},
    CommandInfo{kCmdPaste, "&Edit", "&Paste\tCtrl+V", "", R::kClipboard},
    CommandInfo{kCmdStatusBar, "&View", "&Status Bar", "", R::kAlways},
    CommandInfo{kCmdToolBar, "&View", "&Tool Bar", "", R::kAlways},
    CommandInfo{kCmdPreferences, "&View", "&User Preferences", "Show the preferences dialog window", R::kAlways},
    CommandInfo{kCmdClearBrowsed, "&View", "&Clear browsed objects", "Clear browsed objects display",
                R::kHistoryNotEmpty},
    CommandInfo{kCmdClassInstances, "&Object", "Class &Instances",
                "Display an instance from a given class stream\nClass Instances", R::kConnected},
    CommandInfo{kCmdEntryPoint, "&Object", "En&try Point", "Display an object by its entry point\nEntry Point",
                R::kConnected},
    CommandInfo{kCmdSqlQuery, "&Object", "&SQL Query", "Query objects using SQL\nSQL Query", R::kConnected},
    CommandInfo{kCmdObjectIdentifier, "&Object", "O&bject Identifier", "Retrieve an object from its identifier",
                R::kConnected},
    CommandInfo{kCmdCreate, "&Object", "&Create", "Create a new object\nCreate", R::kTransactionsPossible},
    CommandInfo{kCmdEdit, "&Object", "&Edit", "Edit an object\nEdit", R::kEditable},
    CommandInfo{kCmdDelete, "&Object", "&Delete", "Delete the current object\nDelete", R::kHistoryAndTransaction},
    CommandInfo{kCmdPrevious, "&Object", "&Previous", "Previous displayed object\nPrevious object",
                R::kHistoryAtLeastTwo},
    CommandInfo{kCmdNext, "&Object", "&Next", "Next displayed object\nNext object", R::kHistoryAtLeastTwo},
    CommandInfo{kCmdAbort, "&Transactions", "&Abort", "Abort the current transaction\nAbort transaction",
                R::kTransactionOpen},
    CommandInfo{kCmdCommit, "&Transactions", "&Commit", "Commit the current transaction\nCommit transaction",
                R::kTransactionOpen},
    CommandInfo{kCmdCommitAndName, "&Transactions", "Commit && &Name",
                "Commit the current transaction and name the resulting version", R::kTransactionOpen},
    CommandInfo{kCmdLastInstances, "&Collections", "Last Class &Instances",
                "Display the list of last objects browsed by class instances", R::kLastInstances},
    CommandInfo{kCmdLastEntryPoint, "&Collections", "Last Entry &Point",
                "Display the list of last objects browsed by entry point", R::kLastEntryPoint},
    CommandInfo{kCmdLastSqlQuery, "", "", "Display the list of last objects browsed by select query",
                R::kLastSqlQuery},
};

// The zeros separate groups of buttons and are not commands. The size is written out, so it must
// change with the entries: a sixteenth would not compile, and a missing one would leave a trailing
// 0.
constexpr std::array<int, 15> kToolBar = {kCmdClassInstances, kCmdPrevious, kCmdNext, 0, kCmdCut, kCmdCopy, kCmdPaste, 0,
                                 kCmdCreate, kCmdEdit, 0, kCmdDelete, 0, kCmdAbort, kCmdCommit};

}  // namespace

// The span views a constant table, so it stays valid for the whole run.
std::span<const CommandInfo> EditorCommands() { return kCommands; }

std::span<const int> ToolBarCommands() { return kToolBar; }

// Returns a pointer into the table, which the caller must not free, or null for an id without a
// row.
const CommandInfo* FindCommand(int id) {
  for (const CommandInfo& info : kCommands) {
    if (info.id == id) return &info;
  }
  return nullptr;
}

// Judges only the snapshot it is given, so the caller must gather a fresh one for each question.
// With two objects in the history and a transaction open, previous, next and delete are allowed
// but edit is not.
bool RuleAllows(CommandRule rule, const CommandState& s) {
  switch (rule) {
    case R::kAlways: return true;
    case R::kNotConnected: return !s.connected;
    case R::kConnected: return s.connected;
    case R::kConnectedNoTransaction: return s.connected && !s.transaction_open;
    case R::kTransactionsPossible: return s.transactions_possible;
    case R::kHistoryNotEmpty: return s.history_count > 0;
    // Editing opens the transaction itself, so one must be possible but not yet open. Deleting, in
    // the next case, needs one that is already open.
    case R::kEditable: return s.history_count > 0 && !s.transaction_open && s.transactions_possible;
    case R::kHistoryAndTransaction: return s.history_count > 0 && s.transaction_open;
    // Previous and next need a second object to move to.
    case R::kHistoryAtLeastTwo: return s.history_count > 1;
    case R::kTransactionOpen: return s.transaction_open;
    case R::kLastInstances: return s.last_instances;
    case R::kLastEntryPoint: return s.last_entry_point;
    case R::kLastSqlQuery: return s.last_sql_query;
    // Refused whatever the state; EditorDocument::Execute has no case for these commands either.
    case R::kClipboard: return false;
  }
  // Reached only by a value outside the listed rules. The switch has no default, so a compiler can
  // warn when a new rule lacks its case.
  return false;
}

// An unknown id is simply disabled. The null test must stay first, as the rule is read through the
// pointer.
bool IsCommandEnabled(int id, const CommandState& state) {
  const CommandInfo* info = FindCommand(id);
  return info != nullptr && RuleAllows(info->rule, state);
}

}  // namespace kveditor
