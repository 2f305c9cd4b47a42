// kv_monitor's windows: the connection dialog, the Refresh Interval dialog and the
// property sheet whose pages show what the monitor core collects.
#ifndef KVMONITOR_MONITOR_WINDOWS_H
#define KVMONITOR_MONITOR_WINDOWS_H

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

#include "kvmonitor/monitor_pages.h"

namespace kvmonitor {

// Control and command ids of the windows. The sheet's own buttons are 64233 to 64235 less
// 34000: window ids stop at 32767.
enum WindowId : int {
  kNameEdit = 1007,
  kHostEdit = 1008,
  kIntervalCommand = 64233 - 34000,
  kFreezeBox = 64234 - 34000,
  kRefreshCommand = 64235 - 34000,
  kRefreshMessage = 1027,  // a queued request to refresh the current page at once
};

// "Korvane Connection": database name and host name.
class ConnectionDialog : public wxDialog {
 public:
  ConnectionDialog(wxWindow* parent, const std::string& database, const std::string& host);
  std::string database() const;
  std::string host() const;
};

// "Provide the following information": the refresh interval, 1 to 999 seconds.
class IntervalDialog : public wxDialog {
 public:
  IntervalDialog(wxWindow* parent, int interval);
  int interval() const { return interval_; }
  // Reads the typed interval; false (with a message) when it is not 1 to 999.
  bool Accept();

 private:
  int interval_;
};

// One page: the header texts, the numeric fields and the lists, by control id.
class MonitorPage : public wxPanel {
 public:
  MonitorPage(wxWindow* parent, Page page);
  Page page() const { return page_; }
  void Show(const PageView& view);
  wxListCtrl* list(int control) const;

 private:
  Page page_;
  bool columns_set_ = false;
};

// "Korvane Monitor": the pages, Close, Refresh Interval, Freeze and Refresh.
class MonitorSheet : public wxDialog {
 public:
  MonitorSheet(wxWindow* parent, MonitorSession* session);
  ~MonitorSheet() override;

  wxNotebook* notebook() const { return notebook_; }
  MonitorPage* current() const;
  int interval() const { return interval_; }
  bool frozen() const { return frozen_; }
  // Refreshes the current page now; a failed collection closes the sheet.
  void RefreshPage();
  // Adds the Threads and Events pages, or removes them when they are there.
  void ToggleExtraPages();
  void SetFreeze(bool frozen);
  void ChangeInterval(int seconds);

 private:
  void OnPageChanged(wxBookCtrlEvent& event);
  void OnIntervalCommand(wxCommandEvent& event);
  void OnRightDoubleClick(wxMouseEvent& event);
  void BindDoubleClick(wxWindow* window);

  MonitorSession* session_;
  wxNotebook* notebook_ = nullptr;
  wxCheckBox* freeze_ = nullptr;
  wxTimer timer_;
  int interval_ = 5;
  bool frozen_ = false;
  bool busy_ = false;
  bool closing_ = false;
};

// The program's start: the command line (or the connection dialog), the server check and
// the connection, the retries a failure allows, then the sheet. Returns the exit status.
// `message` shows a status text.
int RunMonitor(const std::vector<std::string>& arguments, const std::string& environment_password,
               const std::function<void(const std::string&)>& message);

}  // namespace kvmonitor

#endif  // KVMONITOR_MONITOR_WINDOWS_H
