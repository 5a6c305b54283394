// Runs the Internet clean-up on a thread of its own so the window keeps
// answering: the worker reports to the window with one posted message, and the
// window's thread applies each report to the page.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cleaner/InternetCleaner.h"
#include "ui/WindowMessages.h"

namespace kx {

class CleanWorker {
 public:
  explicit CleanWorker(HWND window) : window_(window) {}
  ~CleanWorker() { Stop(); }
  CleanWorker(const CleanWorker&) = delete;
  CleanWorker& operator=(const CleanWorker&) = delete;

  bool Running() const { return thread_.joinable(); }

  // Starts the clean with the boxes as ticked now; `finished` runs on the
  // window's thread after the last report. Does nothing while one runs.
  void Start(const std::array<bool, kCleanItemCount>& ticked, CleanContext context, std::function<void()> finished);
  // `finished` runs on the window's thread when the running clean is over,
  // after those given before it.
  void AddFinished(std::function<void()> finished);

  // On the window's thread, for WMAPP_CLEAN_REPORTS_WAITING: hands the reports to the page.
  void Deliver(CleanView& page);

  // Ends a running clean between two files (a pause ends at once) and waits
  // for its thread. No report reaches the page after this; `finished` does
  // not run.
  void Stop();
  // Stop in two halves, for an end of the session that may not wait long:
  // the request (no report reaches the page after it), then a wait for the
  // thread until the deadline. True when the thread has ended.
  void RequestStop();
  bool EndedBy(std::chrono::steady_clock::time_point deadline);

 private:
  struct Report {
    enum Kind { ButtonEnabled, GaugeMax, GaugeValue, Error, Summary, Finished } kind;
    int value = 0;
    std::wstring text;
  };
  class WorkerView;

  void Post(Report report);

  HWND window_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Report> reports_;
  bool threadEnded_ = false;  // the thread has left the clean (under mutex_)
  // Who waits for the end of the running clean, in the order they came.
  std::vector<std::function<void()>> finished_;
  bool delivering_ = false;  // an error box's own message loop may call Deliver again
};

}  // namespace kx
