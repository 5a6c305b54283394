#include "speedup/AdviceDialog.h"

#include <shellapi.h>

#include "forms/AdviceLayout.h"
#include "platform/Paths.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Skin.h"

namespace kx {

namespace {

namespace layout = forms::warn;

// IMPORTANT in bold red, the rest in black; the second line begins with a blank.
constexpr wchar_t kAdvice[] =
    L"<b><font color=\"red\">IMPORTANT</font></b><font color=\"black\">: We highly recommend you scan your PC for "
    L"hidden errors\r\n with Diagnova as this can be another cause for slow performance.\r\n\r\n"
    L"Would you like to improve your PC performance even more?</font>";

}  // namespace

AdviceDialog::AdviceDialog()
    : ui::Form({L"Congratulations your PC has been optimized by Kestralix.", kAdviceDialogClass, layout::kClientWidth,
                layout::kClientHeight, ui::Application::Instance().Handle(), false, ui::skin::kPage}) {
  HWND body = Body().hwnd();
  adviceLabel = std::make_unique<ui::RichLabel>(
      ui::RichLabel::CreateArgs{body, layout::kRichLabel, kAdvice, layout::kRichLabelPoints});
  yesButton = std::make_unique<ui::Button>(
      ui::Button::CreateArgs{body, layout::kYesButton, L"Yes, make my PC even faster. ", true});
  noButton = std::make_unique<ui::Button>(ui::Button::CreateArgs{body, layout::kNoButton, L" No, thank you"});
  yesButton->onClick = [this] { EndModal(IDYES); };
  noButton->onClick = [this] { EndModal(IDNO); };

  onShow = [this] {
    CenterOnScreen();
    yesButton->Focus();
  };
  onMessage = [this](UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // Enter and Escape as the dialog manager reports them when no button has
    // the focus: Enter presses the default button, Escape closes the dialog.
    if (msg != WM_COMMAND || lp != 0 || !IsModal()) return false;
    if (LOWORD(wp) == IDOK) {
      EndModal(IDYES);
    } else if (LOWORD(wp) == IDCANCEL) {
      EndModal(IDCANCEL);
    } else {
      return false;
    }
    result = 0;
    return true;
  };
}

AdviceDialog::~AdviceDialog() = default;

bool CompanionInstalled(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(ToExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void OfferCompanionScan(AdviceDialog& dialog, const std::wstring& appFolder) {
  const std::wstring path = appFolder + kCompanionProgram;
  if (!CompanionInstalled(path)) return;
  if (dialog.ShowModal() != IDYES) return;
  // "." is the process's current folder at this moment; the result is not examined.
  ::ShellExecuteW(ui::Application::Instance().Handle(), L"open", path.c_str(), L"", L".", SW_SHOWNORMAL);
}

}  // namespace kx
