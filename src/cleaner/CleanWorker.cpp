#include "cleaner/CleanWorker.h"

#include <chrono>

namespace kx {

// The page as the worker thread sees it: every change becomes a report for
// the window's thread; a pause is a wait that a stop ends.
class CleanWorker::WorkerView : public CleanView {
 public:
  WorkerView(CleanWorker& owner, const std::array<bool, kCleanItemCount>& ticked) : owner_(owner), ticked_(ticked) {}
  bool IsItemChecked(int index) const override { return ticked_.at(static_cast<size_t>(index)); }
  void SetCleanBtnEnabled(bool enabled) override { owner_.Post({Report::ButtonEnabled, enabled ? 1 : 0, {}}); }
  void SetGaugeMax(int maxValue) override { owner_.Post({Report::GaugeMax, maxValue, {}}); }
  void SetGaugeValue(int value) override { owner_.Post({Report::GaugeValue, value, {}}); }
  void ProcessMessages() override {}  // the window's thread answers by itself
  void Pause(unsigned milliseconds) override {
    std::unique_lock lock(owner_.mutex_);
    owner_.wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return owner_.stop_.load(); });
  }
  void ReportError(const std::wstring& text) override { owner_.Post({Report::Error, 0, text}); }
  void ShowSummary(const std::wstring& text) override { owner_.Post({Report::Summary, 0, text}); }

 private:
  CleanWorker& owner_;
  std::array<bool, kCleanItemCount> ticked_;
};

void CleanWorker::Start(const std::array<bool, kCleanItemCount>& ticked, CleanContext context,
                        std::function<void()> finished) {
  if (Running()) return;
  stop_ = false;
  threadEnded_ = false;
  AddFinished(std::move(finished));
  context.stop = &stop_;
  thread_ = std::thread([this, ticked, context = std::move(context)] {
    WorkerView view(*this, ticked);
    try {
      RunInternetClean(view, context);
    } catch (...) {
      // RunInternetClean reports its own errors; nothing else may end the thread.
    }
    Post({Report::Finished, 0, {}});
    std::lock_guard lock(mutex_);
    threadEnded_ = true;
    wake_.notify_all();
  });
}

void CleanWorker::AddFinished(std::function<void()> finished) {
  if (finished) finished_.push_back(std::move(finished));
}

void CleanWorker::Post(Report report) {
  {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
  }
  ::PostMessageW(window_, WMAPP_CLEAN_REPORTS_WAITING, 0, 0);
}

void CleanWorker::Deliver(CleanView& page) {
  // Reports wait while an error box is up, so they reach the page in order.
  if (delivering_) return;
  delivering_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{delivering_};
  for (;;) {
    Report report;
    {
      std::lock_guard lock(mutex_);
      if (reports_.empty() || stop_) return;
      report = std::move(reports_.front());
      reports_.pop_front();
    }
    switch (report.kind) {
      case Report::ButtonEnabled:
        page.SetCleanBtnEnabled(report.value != 0);
        break;
      case Report::GaugeMax:
        page.SetGaugeMax(report.value);
        break;
      case Report::GaugeValue:
        page.SetGaugeValue(report.value);
        break;
      case Report::Error:
        page.ReportError(report.text);  // a modal box: more reports may come meanwhile
        break;
      case Report::Summary:
        page.ShowSummary(report.text);
        break;
      case Report::Finished:
        if (thread_.joinable()) thread_.join();
        delivering_ = false;
        // A finished callback may start the next clean, which has callers of its own.
        for (auto& finished : std::exchange(finished_, {})) finished();
        return;
    }
  }
}

void CleanWorker::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    reports_.clear();
  }
  wake_.notify_all();
}

bool CleanWorker::EndedBy(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_until(lock, deadline, [this] { return threadEnded_; })) return false;
  }
  thread_.join();
  return true;
}

void CleanWorker::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
  finished_.clear();
  std::lock_guard lock(mutex_);
  reports_.clear();
}

}  // namespace kx
