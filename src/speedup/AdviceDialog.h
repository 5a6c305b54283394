// The advice dialog: after a run, and when a defragmentation pass
// has finished, it offers the companion diagnostic program when that is
// installed beside the program. Its buttons' modal results are all it does;
// OfferCompanionScan makes the offer.
#pragma once

#include <memory>
#include <string>

#include "ui/Controls.h"
#include "ui/Form.h"

namespace kx {

// Window class of the advice dialog, so tools and tests can find it. The name
// is older than the class's and stays: tools find the window by it.
inline constexpr wchar_t kAdviceDialogClass[] = L"KxFormWarn";

// The companion program, relative to the program's folder.
inline constexpr wchar_t kCompanionProgram[] = L"Diagnova\\Diagnova.exe";

class AdviceDialog : public ui::Form {
 public:
  AdviceDialog();
  ~AdviceDialog() override;

  // Shown only modally: ShowModal gives IDYES, IDNO, or IDCANCEL when the
  // dialog was closed otherwise (Escape, the system's close).
  std::unique_ptr<ui::RichLabel> adviceLabel;
  std::unique_ptr<ui::Button> yesButton;  // "Yes, make my PC even faster. " (default)
  std::unique_ptr<ui::Button> noButton;   // " No, thank you"
};

// True when a file (not a folder) stands at path.
bool CompanionInstalled(const std::wstring& path);

// Shows the dialog modally when the companion program is installed in
// appFolder (ending in "\"), and starts the program when the answer is Yes.
void OfferCompanionScan(AdviceDialog& dialog, const std::wstring& appFolder);

}  // namespace kx
