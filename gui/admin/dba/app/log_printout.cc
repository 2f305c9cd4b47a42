// Printing of the log view.
#include "log_printout.h"

#include <wx/dc.h>

#include <algorithm>

namespace kvdba_app {

namespace {

constexpr int kFontPoints = 8;
constexpr int kTabWidth = 8;
// Half an inch on every side.
constexpr double kMarginInches = 0.5;

// A tab pads to the next multiple of 8, counted in characters already put out: in "a\tb" one
// character stands before the tab, so 7 blanks follow and b lands at index 8. Carriage returns are
// dropped, so CRLF text gives clean lines.
std::wstring ExpandTabs(const std::wstring& line) {
  std::wstring out;
  for (wchar_t c : line) {
    if (c == L'\t') {
      out.append(kTabWidth - out.size() % kTabWidth, L' ');
    } else if (c != L'\r') {
      out += c;
    }
  }
  return out;
}

// How many leading characters of `line` fit in `width` (at least one).
size_t Fitting(const std::wstring& line, int width, const std::function<int(const std::wstring&)>& measure) {
  // Binary search, which relies on longer pieces never measuring narrower. The low bound of 1 is
  // never measured, so even a character wider than the page is cut off and the caller's loop moves
  // on.
  size_t low = 1;
  size_t high = line.size();
  while (low < high) {
    // Rounding up matters: with low 1 and high 2, rounding down would give mid 1 and loop forever.
    const size_t mid = (low + high + 1) / 2;
    if (measure(line.substr(0, mid)) <= width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

}  // namespace

std::vector<std::wstring> BreakIntoLines(const std::wstring& text, int width,
                                         const std::function<int(const std::wstring&)>& measure) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  // The <= lets an empty text through once, giving a single empty line.
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring rest = ExpandTabs(text.substr(start, end - start));
    if (end == text.size() && rest.empty() && start > 0) break;  // the text's last line feed
    do {
      if (measure(rest) <= width) {
        lines.push_back(rest);
        break;
      }
      size_t cut = Fitting(rest, width, measure);
      // The blank stays at the end of its piece, so the pieces join up to the whole line. With
      // room for 7 characters, "abc def ghi" has its last fitting blank at index 3, so cut becomes
      // 4. A blank at index 0 is passed over, as it would leave a piece of just that blank.
      const size_t blank = rest.rfind(L' ', cut - 1);
      if (blank != std::wstring::npos && blank > 0) cut = blank + 1;
      lines.push_back(rest.substr(0, cut));
      rest.erase(0, cut);
    } while (!rest.empty());
    start = end + 1;
  }
  return lines;
}

LogPrintout::LogPrintout(const wxString& text) : wxPrintout("kv_dba log"), text_(text) {}

// Has to run before the page queries and OnPrintPage, which use the pages and metrics set here.
void LogPrintout::OnPreparePrinting() {
  wxDC* dc = GetDC();
  if (dc == nullptr) return;
  int ppi_x = 0;
  int ppi_y = 0;
  GetPPIPrinter(&ppi_x, &ppi_y);
  if (ppi_x <= 0 || ppi_y <= 0) ppi_x = ppi_y = 72;
  int page_width = 0;
  int page_height = 0;
  GetPageSizePixels(&page_width, &page_height);
  if (page_width <= 0 || page_height <= 0) dc->GetSize(&page_width, &page_height);
  margin_ = static_cast<int>(kMarginInches * ppi_x);
  font_ = wxFont(wxFontInfo(1).Family(wxFONTFAMILY_SWISS).Weight(wxFONTWEIGHT_MEDIUM));
  font_.SetPixelSize(wxSize(0, std::max(1, kFontPoints * ppi_y / 72)));
  // Set before measuring, so that line height and breaks match the font OnPrintPage draws with.
  dc->SetFont(font_);
  line_height_ = std::max(1, static_cast<int>(dc->GetCharHeight()));
  // At least 1, since the paging loop below steps by this number.
  lines_per_page_ = std::max(1, (page_height - 2 * margin_) / line_height_);
  const int width = std::max(1, page_width - 2 * margin_);
  const std::vector<std::wstring> lines = BreakIntoLines(text_.ToStdWstring(), width, [dc](const std::wstring& piece) {
    return dc->GetTextExtent(piece).GetWidth();
  });
  pages_.clear();
  for (size_t i = 0; i < lines.size(); i += lines_per_page_) {
    const size_t end = std::min(lines.size(), i + static_cast<size_t>(lines_per_page_));
    pages_.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(end));
  }
  if (pages_.empty()) pages_.emplace_back();  // an empty log prints one empty page
}

bool LogPrintout::HasPage(int page) { return page >= 1 && page <= static_cast<int>(pages_.size()); }

void LogPrintout::GetPageInfo(int* min_page, int* max_page, int* from, int* to) {
  *min_page = *from = 1;
  *max_page = *to = static_cast<int>(pages_.size());
}

// Pages count from 1, while pages_ is indexed from 0.
bool LogPrintout::OnPrintPage(int page) {
  wxDC* dc = GetDC();
  if (dc == nullptr || !HasPage(page)) return false;
  dc->SetFont(font_);
  dc->SetTextForeground(*wxBLACK);
  int y = margin_;
  for (const std::wstring& line : pages_[static_cast<size_t>(page - 1)]) {
    dc->DrawText(wxString(line), margin_, y);
    y += line_height_;
  }
  return true;
}

}  // namespace kvdba_app
