/*
 * Builds the page's controls and ties the button to StartClean, which copies the ticked boxes and
 * starts them on a worker. The worker posts WMAPP_CLEAN_REPORTS_WAITING to the window, and
 * HandleMessage passes it to Deliver, which calls this page's CleanView methods on the window's
 * thread. The worker is made on the first clean and then kept, so stop and wait calls made before
 * any clean have nothing to do.
 */
#include "cleaner/InternetCleanPage.h"

#include <iterator>
#include <vector>

#include "cleaner/Browsers.h"
#include "forms/MainLayout.h"
#include "ui/MessageBox.h"

namespace kx {
namespace {
namespace layout = forms::main;
}  // namespace

InternetCleanPage::InternetCleanPage(HWND page, HWND window, std::wstring appFolder)
    : window_(window), appFolder_(std::move(appFolder)) {
  itemList_ = std::make_unique<ui::CheckGroup>(ui::CheckGroup::CreateArgs{
      page, layout::kCleanList, L"Internet Cleaner..",
      std::vector<std::wstring>(std::begin(kCleanItemCaptions), std::end(kCleanItemCaptions)),
      layout::kCleanListFirstRow, layout::kCleanListRowStep});
  gauge_ = std::make_unique<ui::Gauge>(ui::Gauge::CreateArgs{page, layout::kCleanGauge, 0, 100, 0, true});
  cleanButton_ =
      std::make_unique<ui::Button>(ui::Button::CreateArgs{page, layout::kCleanButton, L"Clean Selected Now"});
  cleanButton_->onClick = [this] { StartClean(); };
  summaryLabel_ = std::make_unique<ui::Label>(
      ui::Label::CreateArgs{page, layout::kCleanSummary, L"", DT_LEFT, false, false, 8, 0xFFFFFFFF, true});
  // Every item starts ticked.
  for (size_t i = 0; i < itemList_->Count(); ++i) itemList_->SetChecked(i, true);
}

InternetCleanPage::~InternetCleanPage() { Shutdown(); }

void InternetCleanPage::StartClean(std::function<void()> finished) {
  // Made on first use and reused for later cleans; until then Shutdown, RequestStop and EndedBy
  // see no worker and return at once.
  if (!worker_) worker_ = std::make_unique<CleanWorker>(window_);
  // A clean under way does what was asked: `finished` waits for its end (a
  // speed-up run started during a clean from the button goes on then).
  if (worker_->Running()) {
    // The running clean keeps the boxes it was started with; this request only adds another
    // callback for its end.
    worker_->AddFinished(std::move(finished));
    return;
  }
  // Shown at once, as before the clean ran on its own thread: the button
  // disabled, the gauge empty, and no figures of an earlier clean.
  SetCleanBtnEnabled(false);
  SetGaugeMax(kCleanItemCount);
  SetGaugeValue(0);
  summaryLabel_->SetText(L"");
  std::array<bool, kCleanItemCount> ticked{};
  // The boxes are read here on the window's thread and copied, so ticking a box during the clean
  // does not change that clean.
  for (int i = 0; i < kCleanItemCount; ++i) ticked[static_cast<size_t>(i)] = IsItemChecked(i);
  worker_->Start(ticked, CleanContext{appFolder_, IsNtFamily(), CurrentUserBrowserRoots(), nullptr},
                 std::move(finished));
}

bool InternetCleanPage::HandleMessage(UINT msg, LRESULT& result) {
  if (msg != WMAPP_CLEAN_REPORTS_WAITING) return false;
  // The message is fully handled here, so the window's procedure returns 0 for it.
  result = 0;
  if (worker_) worker_->Deliver(*this);
  return true;
}

void InternetCleanPage::Shutdown() {
  if (worker_) worker_->Stop();
}

void InternetCleanPage::RequestStop() {
  if (worker_) worker_->RequestStop();
}

bool InternetCleanPage::EndedBy(std::chrono::steady_clock::time_point deadline) {
  // With no worker ever made, no clean ran, so it counts as ended.
  return !worker_ || worker_->EndedBy(deadline);
}

bool InternetCleanPage::IsItemChecked(int index) const { return itemList_->Checked(static_cast<size_t>(index)); }
void InternetCleanPage::SetCleanBtnEnabled(bool enabled) { cleanButton_->SetEnabled(enabled); }
void InternetCleanPage::SetGaugeMax(int maxValue) { gauge_->SetMax(maxValue); }
void InternetCleanPage::SetGaugeValue(int value) { gauge_->SetValue(value); }
void InternetCleanPage::ProcessMessages() { ui::ProcessMessages(); }
void InternetCleanPage::Pause(unsigned milliseconds) { ::Sleep(milliseconds); }
void InternetCleanPage::ReportError(const std::wstring& text) {
  ui::ShowMessage(text, ui::MessageKind::Error, ui::MessageButtons::Ok);
}
void InternetCleanPage::ShowSummary(const std::wstring& text) { summaryLabel_->SetText(text); }

}  // namespace kx
