// The "HardDisk SpeedUp" page of the main window: its controls as the pass
// sees them (DefragView), and the wiring of the buttons, the map timer, the
// callbacks' two messages and the shutdown when the window closes.
#include "app/Main.h"
#include "defrag/DefragCallbacks.h"
#include "defrag/DefragPass.h"
#include "speedup/Warn.h"

namespace kx {

struct TMainForm::DefragPage final : DefragView {
  explicit DefragPage(TMainForm& owner) : form(owner) {}

  // The pass needs the disk map, which FormCreate makes after the wiring.
  DefragPass* Pass() {
    if (!pass && DiskMap) pass = std::make_unique<DefragPass>(*this, *DiskMap, form.hwnd());
    return pass.get();
  }

  void SetStatusText(std::wstring_view text) override { form.DefragLabel1->SetText(std::wstring(text)); }
  void SetGaugeText(std::wstring_view text) override { form.DefragProg->SetShownText(std::wstring(text)); }
  void SetGaugeValue(int value) override { form.DefragProg->SetValue(value); }
  void SetStartEnabled(bool enabled) override { form.DefragStart->SetEnabled(enabled); }
  void SetCancelEnabled(bool enabled) override { form.DefragCancel->SetEnabled(enabled); }
  void SetTimerEnabled(bool enabled) override { form.DefragTimer->SetEnabled(enabled); }
  std::wstring SelectedDriveText() const override {
    return form.DefragComboBox->ItemText(form.DefragComboBox->SelectedIndex());
  }
  void ShowDiskMap(UniqueBitmap picture) override { form.DefragImage->SetBitmap(std::move(picture)); }
  void OfferCompanionScan() override { form.OfferCompanionScan(); }

  TMainForm& form;
  std::unique_ptr<DefragPass> pass;
};

void TMainForm::DefragPageDeleter::operator()(DefragPage* page) const { std::default_delete<DefragPage>{}(page); }

void TMainForm::WireDefragPage() {
  defragPage_.reset(std::make_unique<DefragPage>(*this).release());
  DefragStart->onClick = [this] { DefragStartClick(); };
  DefragCancel->onClick = [this] { DefragCancelClick(); };

  // The pass must be over before the window and the map go: its callbacks
  // reach both.
  auto closeQuery = onCloseQuery;
  onCloseQuery = [this, closeQuery] {
    // A close that arrives while the advice dialog is up (it may be answering
    // the end of a pass, whose worker waits on it) is taken up again once the
    // dialog has gone.
    if (FormWarn && FormWarn->IsModal()) {
      FormWarn->EndModal(IDCANCEL);
      ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
      return false;
    }
    return closeQuery ? closeQuery() : true;
  };
  auto close = onClose;
  onClose = [this, close] {
    ShutdownDefragPage();
    if (close) close();
  };
  auto destroy = onDestroy;
  onDestroy = [this, destroy] {
    ShutdownDefragPage();
    if (destroy) destroy();
  };
}

void TMainForm::DefragStartClick() {
  if (DefragPass* pass = defragPage_->Pass()) pass->DefragStartClick();
}

void TMainForm::DefragCancelClick() {
  if (DefragPass* pass = defragPage_->Pass()) pass->DefragCancelClick();
}

void TMainForm::DefragTimerTimer() {
  if (DefragPass* pass = defragPage_ ? defragPage_->Pass() : nullptr) pass->DefragTimerTimer();
}

bool TMainForm::HandleDefragMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WMAPP_DEFRAG_TEXT_TICKET && msg != WMAPP_DEFRAG_GAUGE_VALUE) return false;
  result = 0;
  if (defragPage_ && defragPage_->pass) defragPage_->pass->HandleMessage(msg, wp, lp, result);
  return true;
}

void TMainForm::ShutdownDefragPage() {
  if (defragPage_ && defragPage_->pass) defragPage_->pass->Shutdown();
}

}  // namespace kx
