// The "Internet CleanUp" page of the main window: its controls as the clean-up
// sees them, the worker that runs the clean, and its stop when the window
// closes or the session ends.
#include "app/Main.h"
#include "cleaner/CleanWorker.h"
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
  void ShowSummary(const std::wstring& text) override { form_.CleanStatus->SetText(text); }

 private:
  TMainForm& form_;
};

}  // namespace

void TMainForm::CleanWorkerDeleter::operator()(CleanWorker* worker) const {
  std::default_delete<CleanWorker>{}(worker);
}

void TMainForm::WireCleanPage() {
  CleanBtn->onClick = [this] { CleanBtnClick(); };
  auto close = onClose;
  onClose = [this, close] {
    ShutdownCleanPage();
    if (close) close();
  };
  auto destroy = onDestroy;
  onDestroy = [this, destroy] {
    ShutdownCleanPage();
    if (destroy) destroy();
  };
}

void TMainForm::CleanBtnClick(std::function<void()> finished) {
  if (!cleanWorker_) cleanWorker_.reset(std::make_unique<CleanWorker>(hwnd()).release());
  if (cleanWorker_->Running()) return;
  // Shown at once, as before the clean ran on its own thread: the button
  // disabled, the gauge empty, and no figures of an earlier clean.
  MainCleanView view(*this);
  view.SetCleanBtnEnabled(false);
  view.SetGaugeMax(kCleanItemCount);
  view.SetGaugeValue(0);
  CleanStatus->SetText(L"");
  std::array<bool, kCleanItemCount> ticked{};
  for (int i = 0; i < kCleanItemCount; ++i) ticked[static_cast<size_t>(i)] = view.IsItemChecked(i);
  cleanWorker_->Start(ticked, CleanContext{AppFolder, IsNtFamily(), CurrentUserBrowserRoots(), nullptr},
                      std::move(finished));
}

bool TMainForm::HandleCleanMessage(UINT msg, LRESULT& result) {
  if (msg != WMAPP_CLEAN_REPORTS_WAITING) return false;
  result = 0;
  if (cleanWorker_) {
    MainCleanView view(*this);
    cleanWorker_->Deliver(view);
  }
  return true;
}

void TMainForm::ShutdownCleanPage() {
  if (cleanWorker_) cleanWorker_->Stop();
}

}  // namespace kx
