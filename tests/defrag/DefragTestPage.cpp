/*
 * Builds a hidden window that plays the page for the defrag tests and routes its messages to a
 * DefragPass running the scripted library. The constructor registers the class once with
 * DefWindowProcW, creates the window, then stores `this` in GWLP_USERDATA before swapping in
 * WindowProc, so every later message can find the page. The DefragView overrides only record what
 * the controls were told. WM_DESTROY shuts the pass down and clears the pointer, which is why the
 * destructor calls Close before releasing the pass and then the map. PumpUntil and PumpPending
 * drive the thread's queue from the tests.
 */
#include "DefragTestPage.h"

#include <chrono>
#include <stdexcept>

#include "ScriptedDefrag.h"
#include "defrag/DefragCallbacks.h"

namespace kx::test {

namespace {

constexpr wchar_t kClassName[] = L"KxDefragTestPage";
constexpr UINT_PTR kTimerId = 1;

void RegisterPageClass() {
  // The static lambda runs once per process; if registration failed the zero atom makes every
  // later construction throw too.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProcW(h, m, w, l); };
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc);
  }();
  if (!atom) throw std::runtime_error("RegisterClassEx failed");
}

// The scripted stand-in this test program links, in place of the program's JkDefrag.dll.
const DefragLibrary& ScriptedLibrary() {
  static const DefragLibrary library{&DefragInitialize, &RunDefrag, &StopDefrag};
  return library;
}

}  // namespace

DefragTestPage::DefragTestPage(std::wstring text, VolumeFacts (*probeVolume)(const std::wstring&))
    : selectedText(std::move(text)) {
  RegisterPageClass();
  window_ = ::CreateWindowExW(0, kClassName, L"HardDisk SpeedUp", WS_OVERLAPPEDWINDOW, 0, 0, 491, 300, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (!window_) throw std::runtime_error("CreateWindowEx failed");
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  map_ = std::make_unique<DiskMapBitmap>(200, 165);
  // The pass keeps the page and the map, so both must outlive it; the destructor releases pass_
  // before map_.
  pass_ = std::make_unique<DefragPass>(*this, *map_, window_, &ScriptedLibrary, probeVolume);
}

DefragTestPage::~DefragTestPage() {
  // Destroying the window first runs WM_DESTROY, which shuts the pass down while it still exists.
  Close();
  // As the main window does: the pass has stopped with the window, then the map goes.
  pass_.reset();
  map_.reset();
}

void DefragTestPage::Close() {
  if (window_) ::DestroyWindow(window_);
  window_ = nullptr;
}

LRESULT CALLBACK DefragTestPage::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* page = reinterpret_cast<DefragTestPage*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Null before construction finishes wiring the window and after WM_DESTROY clears it.
  if (!page) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_TIMER:
      if (wParam == kTimerId) page->pass_->RefreshMap();
      return 0;
    case WM_DESTROY:
      page->pass_->Shutdown();
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
    default:
      break;
  }
  // Records the raw wParam before the pass sees the message, so postedProgress has every value
  // even if the pass consumes it.
  if (message == WMAPP_DEFRAG_GAUGE_VALUE) page->postedProgress.push_back(static_cast<std::int64_t>(wParam));
  LRESULT result = 0;
  if (page->pass_ && page->pass_->HandleMessage(message, wParam, lParam, result)) return result;
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

void DefragTestPage::SetStatusText(std::wstring_view text) {
  statusText = text;
  statusTexts.emplace_back(text);
}

void DefragTestPage::SetGaugeText(std::wstring_view text) {
  gaugeText = text;
  gaugeTexts.emplace_back(text);
}

void DefragTestPage::SetGaugeValue(int value) {
  gaugeValue = value;
  gaugeValues.push_back(value);
}

void DefragTestPage::SetTimerEnabled(bool enabled) {
  timerEnabled = enabled;
  if (enabled) {
    ::SetTimer(window_, kTimerId, kDefragTimerIntervalMs, nullptr);
  } else {
    ::KillTimer(window_, kTimerId);
  }
}

void DefragTestPage::ShowDiskMap(UniqueBitmap copy) {
  picture = std::move(copy);
  ++pictures;
}

// Checks done after each drain, so a condition already true returns true even past the deadline;
// between polls it waits up to 2 ms for new input so messages posted from other threads wake it.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    PumpPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  }
}

void PumpPending() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace kx::test
