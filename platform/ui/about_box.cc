// The About box.
#include "kvui/about_box.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "kvui/top_windows.h"

namespace kvui {

AboutBox::AboutBox(wxWindow* parent, const std::string& title, const std::string& text)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(text), wxDefaultPosition, wxDefaultSize,
                            wxALIGN_CENTRE_HORIZONTAL),
           0, wxEXPAND | wxALL, 12);
  auto* ok = new wxButton(this, wxID_OK, "OK");
  top->Add(ok, 0, wxALIGN_CENTRE_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizerAndFit(top);
  // The order counts: widening starts from the size the sizer has just fitted, and centring comes
  // last so that it works with the final width.
  WidenForCaption(this);
  CentreOnParent();
  ok->SetDefault();
  ok->SetFocus();
  // There is no Cancel button, so Escape counts as OK and ShowModal returns wxID_OK.
  SetEscapeId(wxID_OK);
  ComeForwardWhenShown(this);
}

}  // namespace kvui
