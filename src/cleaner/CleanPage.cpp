// The "Internet CleanUp" page of the main window: its controls as the clean-up
// sees them.
#include "app/Main.h"
#include "cleaner/InternetCleaner.h"
#include "ui/MessageBox.h"

namespace kx {
namespace {

class MainCleanView : public CleanView {
 public:
  explicit MainCleanView(TMainForm& form) : form_(form) {}
  bool IsItemChecked(int index) const override { return form_.CleanList->Checked(static_cast<size_t>(index)); }
  void SetCleanBtnEnabled(bool enabled) override { form_.CleanBtn->SetEnabled(enabled); }
  void SetGaugeMax(int maxValue) override { form_.ClearGauge->SetMax(maxValue); }
  void SetGaugeValue(int value) override { form_.ClearGauge->SetValue(value); }
  void ProcessMessages() override { ui::ProcessMessages(); }
  void Pause(unsigned milliseconds) override { ::Sleep(milliseconds); }
  void ReportError(const std::wstring& text) override {
    ui::ShowMessage(text, ui::MessageKind::Error, ui::MessageButtons::Ok);
  }

 private:
  TMainForm& form_;
};

}  // namespace

void TMainForm::CleanBtnClick() {
  MainCleanView view(*this);
  ::kx::CleanBtnClick(view, CleanContext{AppFolder, IsNtFamily()});
}

}  // namespace kx
