// The "Internet CleanUp" page of the main window: the five boxes, the gauge,
// the button and the summary of the last clean. The clean runs on its worker
// thread; the page is the view its reports are applied to, on this thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cleaner/CleanWorker.h"
#include "cleaner/InternetCleaner.h"
#include "ui/Controls.h"

namespace kx {

class InternetCleanPage final : public CleanView {
 public:
  // page: the page's window; window: the one that receives the worker's
  // WMAPP_CLEAN_REPORTS_WAITING. appFolder: the program's folder, ending in "\".
  InternetCleanPage(HWND page, HWND window, std::wstring appFolder);
  InternetCleanPage(const InternetCleanPage&) = delete;
  InternetCleanPage& operator=(const InternetCleanPage&) = delete;
  ~InternetCleanPage() override;

  // Starts the clean on its worker and returns; `finished` runs on this
  // thread when it is over (not when the window closes first). While a clean
  // runs, no second one starts: `finished` runs when the running one is over.
  void StartClean(std::function<void()> finished = {});
  // WMAPP_CLEAN_REPORTS_WAITING; true when msg was it.
  bool HandleMessage(UINT msg, LRESULT& result);
  // Stops a running clean between files and waits for its worker.
  void Shutdown();
  // Shutdown in two halves, for the end of a session, which may not wait
  // long: the stop request, then a wait for the worker until the deadline
  // (true when it has ended). The page shows nothing of the clean after the
  // request; Shutdown still waits for a worker that had not ended.
  void RequestStop();
  bool EndedBy(std::chrono::steady_clock::time_point deadline);

  // CleanView.
  bool IsItemChecked(int index) const override;
  void SetCleanBtnEnabled(bool enabled) override;
  void SetGaugeMax(int maxValue) override;
  void SetGaugeValue(int value) override;
  void ProcessMessages() override;
  void Pause(unsigned milliseconds) override;
  void ReportError(const std::wstring& text) override;
  void ShowSummary(const std::wstring& text) override;

 private:
  HWND window_;
  std::wstring appFolder_;
  std::unique_ptr<ui::CheckGroup> itemList_;
  std::unique_ptr<ui::Gauge> gauge_;
  std::unique_ptr<ui::Button> cleanButton_;
  std::unique_ptr<ui::Label> summaryLabel_;  // what the last clean removed and skipped
  std::unique_ptr<CleanWorker> worker_;
};

}  // namespace kx
