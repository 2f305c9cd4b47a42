// Schema export and import through the schema tool kv_odl, run as a separate process with
// an error file of its own, and the reading of that file's tail for the Error dialog.
#ifndef KVEDITOR_ODL_TOOL_H
#define KVEDITOR_ODL_TOOL_H

#include <string>
#include <vector>

namespace kveditor {

class EditorUi;

inline constexpr const char* kOdlProgram = "kv_odl";

// The last few hundred characters of a tool's error file, cut at a line start, with
// CR LF line ends. False when the file cannot be opened.
bool ReadErrorFile(const std::string& path, std::string* text);

// kv_odl's arguments (after the program name) for an export (to path) or an import (from
// path) on database at host, with errors written to error_file.
std::vector<std::string> OdlArguments(bool export_schema, const std::string& database, const std::string& host,
                                      const std::string& error_file, const std::string& path);

// What the editor shows the user when the tool fails; the window layer opens the Error
// dialog with the error file's tail.
class OdlReporter {
 public:
  virtual ~OdlReporter() = default;
  virtual void ShowErrorDialog(const std::string& text) = 0;
};

// Runs kv_odl (found on PATH, as program) for an export or import, waits for it, and
// reports its failure: a tool that cannot start, or one that ends with an exit code other
// than 0 (the error file's tail). The error file is removed in every case. True when the
// tool ended with 0.
bool RunOdlTool(EditorUi& ui, OdlReporter& reporter, bool export_schema, const std::string& database,
                const std::string& host, const std::string& path, const std::string& program = kOdlProgram);

}  // namespace kveditor

#endif  // KVEDITOR_ODL_TOOL_H
