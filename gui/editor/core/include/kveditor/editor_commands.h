// The editor's commands: identifier, menu path and entry, prompt (its second line is the
// tool tip), and the rule that enables it in a given state of the editor. The window
// layer builds its menus and tool bar from this table and asks IsEnabled on every update.
#ifndef KVEDITOR_EDITOR_COMMANDS_H
#define KVEDITOR_EDITOR_COMMANDS_H

#include <span>
#include <string_view>

namespace kveditor {

enum CommandId : int {
  kCmdConnect = 32771,
  kCmdSetTime = 32772,
  kCmdDisconnect = 32773,
  kCmdClassInstances = 32775,
  kCmdEntryPoint = 32776,
  kCmdSqlQuery = 32777,
  kCmdPrevious = 32778,
  kCmdCreate = 32779,
  kCmdDelete = 32780,
  kCmdEdit = 32781,
  kCmdNext = 32782,
  kCmdLastInstances = 32785,
  kCmdLastEntryPoint = 32786,
  kCmdLastSqlQuery = 32787,
  kCmdCommit = 32791,
  kCmdAbort = 32792,
  kCmdPreferences = 32798,
  kCmdObjectIdentifier = 32799,
  kCmdClearBrowsed = 32800,
  kCmdExportOdl = 32803,
  kCmdImportOdl = 32804,
  kCmdCommitAndName = 32805,
  kCmdExit = 57665,
  kCmdCopy = 57634,
  kCmdCut = 57635,
  kCmdPaste = 57637,
  kCmdStatusBar = 59393,
  kCmdToolBar = 59392,
};

// What the enabling rules look at.
struct CommandState {
  bool connected = false;
  bool transactions_possible = false;  // read-write data access on the latest state
  bool transaction_open = false;       // the editor started one
  int history_count = 0;
  bool last_instances = false;
  bool last_entry_point = false;
  bool last_sql_query = false;
};

enum class CommandRule {
  kAlways,
  kNotConnected,
  kConnected,
  kConnectedNoTransaction,
  kTransactionsPossible,
  kHistoryNotEmpty,
  kEditable,            // history not empty, no transaction open, transactions possible
  kHistoryAndTransaction,
  kHistoryAtLeastTwo,
  kTransactionOpen,
  kLastInstances,
  kLastEntryPoint,
  kLastSqlQuery,
  kClipboard,           // decided by the focused form control
};

struct CommandInfo {
  int id;
  std::string_view menu;   // top menu ("" for none); "Database/&Schema" for a sub-menu
  std::string_view entry;  // menu entry text ("" for none)
  std::string_view prompt; // status-bar prompt, a tool tip after '\n'; "" for the platform's
  CommandRule rule;
};

std::span<const CommandInfo> EditorCommands();
const CommandInfo* FindCommand(int id);
bool RuleAllows(CommandRule rule, const CommandState& state);
// The rule of the command id; false for an unknown one and for clipboard commands.
bool IsCommandEnabled(int id, const CommandState& state);

// The tool bar's commands in order; 0 stands for a separator.
std::span<const int> ToolBarCommands();

}  // namespace kveditor

#endif  // KVEDITOR_EDITOR_COMMANDS_H
