#include "setup_dialog.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "kvsetup/installer.h"
#include "kvui/about_box.h"
#include "kvui/top_windows.h"

namespace kvsetup {

namespace {

constexpr const char* kTitle = "KORVANE Setup";
// The caption of the installation's own message boxes.
constexpr const char* kMessageCaption = "Korvane Setup";

MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}

// The texts keep their CR LF pairs; the window shows one line break for each.
wxString Shown(const std::string& text) {
  wxString shown = wxString::FromUTF8(text);
  shown.Replace("\r\n", "\n");
  return shown;
}

int MessageBox(wxWindow* parent, const std::string& caption, const std::string& text, long style) {
  if (Hook()) return Hook()(caption, text, style);
  return wxMessageBox(Shown(text), wxString::FromUTF8(caption), style, parent);
}

}  // namespace

void SetMessageHook(MessageHook hook) { Hook() = std::move(hook); }

SetupDialog::SetupDialog(wxWindow* parent, const std::string& log) : wxDialog(parent, wxID_ANY, kTitle) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* text = new wxTextCtrl(this, kIdLog, Shown(log), wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY);
  // Room for the log of a whole installation; a longer one (a failed step's output) scrolls.
  text->SetMinSize(wxSize(60 * text->GetCharWidth(), 18 * text->GetCharHeight()));
  text->SetInsertionPoint(0);
  top->Add(text, 1, wxEXPAND | wxALL, 8);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kIdAbout, "&About svcinstall..."), 0, wxALL, 4);
  buttons->AddStretchSpacer();
  auto* close = new wxButton(this, wxID_CLOSE, "Close");
  buttons->Add(close, 0, wxALL, 4);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
  SetSizerAndFit(top);
  kvui::WidenForCaption(this);
  CentreOnScreen();

  // Close, the Escape key and the window's close box all end the dialog.
  close->SetDefault();
  close->SetFocus();
  SetAffirmativeId(wxID_CLOSE);
  SetEscapeId(wxID_CLOSE);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndDialog(wxID_CLOSE); }, wxID_CLOSE);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowAbout(); }, kIdAbout);
  kvui::ComeForwardWhenShown(this);
}

void SetupDialog::ShowAbout() {
  kvui::AboutBox box(this, kAboutTitle, kAboutText);
  box.ShowModal();
  // The About button took the focus when it was pressed; Return is to press Close again,
  // not to open the box once more.
  FindWindow(wxID_CLOSE)->SetFocus();
}

int InstallWithDialog(const std::string& directory) {
  InstallationHooks hooks;
  hooks.warn = [](const std::string& warning) {
    MessageBox(nullptr, kMessageCaption, warning, wxOK | wxICON_EXCLAMATION);
  };
  const InstallationReport report = RunInstallation(directory, hooks);
  SetupDialog dialog(nullptr, report.log);
  dialog.ShowModal();
  return report.failed ? 1 : 0;
}

}  // namespace kvsetup
