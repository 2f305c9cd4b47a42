// Printing of the log view: its text on as many pages as it needs, in the view's font
// scaled to the printer, each line broken at the page width (at a blank where one fits).
#ifndef KVDBA_APP_LOG_PRINTOUT_H
#define KVDBA_APP_LOG_PRINTOUT_H

#include <wx/font.h>
#include <wx/print.h>

#include <functional>
#include <string>
#include <vector>

namespace kvdba_app {

// Breaks `text` into printed lines no wider than `width` as `measure` tells the width
// of a piece. A text line wider than the page is broken after the last blank that fits,
// or between characters when none does; tabs become blanks up to the next multiple of 8.
std::vector<std::wstring> BreakIntoLines(const std::wstring& text, int width,
                                         const std::function<int(const std::wstring&)>& measure);

class LogPrintout : public wxPrintout {
 public:
  explicit LogPrintout(const wxString& text);

  void OnPreparePrinting() override;
  bool HasPage(int page) override;
  void GetPageInfo(int* min_page, int* max_page, int* from, int* to) override;
  bool OnPrintPage(int page) override;

  const std::vector<std::vector<std::wstring>>& pages() const { return pages_; }
  int lines_per_page() const { return lines_per_page_; }
  const wxString& text() const { return text_; }

 private:
  wxString text_;
  wxFont font_;
  int margin_ = 0;
  int line_height_ = 1;
  int lines_per_page_ = 1;
  std::vector<std::vector<std::wstring>> pages_;
};

}  // namespace kvdba_app

#endif  // KVDBA_APP_LOG_PRINTOUT_H
