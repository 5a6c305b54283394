#include "ui/Application.h"

#include "ui/Form.h"
#include "ui/MessageOrigin.h"
#include "ui/Window.h"

namespace kx::ui {

Application& Application::Instance() {
  static Application app;
  return app;
}

HWND Application::Handle() {
  if (!handle_) {
    // Before the first window of the program: from here on no posted message
    // plants a pointer in one.
    DropForgedPostedMessages();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KxApplication";
    wc.hIcon = ProgramIcon();
    ::RegisterClassExW(&wc);
    // A zero-size, never-shown top-level window: the owner of every form.
    handle_ = ::CreateWindowExW(0, wc.lpszClassName, L"Kestralix Free", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                wc.hInstance, nullptr);
  }
  return handle_;
}

std::wstring Application::Title() {
  wchar_t title[256] = {};
  ::GetWindowTextW(Handle(), title, 256);
  return title;
}

int Application::Run() {
  if (mainForm_ && ShowMainForm) mainForm_->Show();
  MSG msg;
  BOOL got;
  while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    HWND dialog = ActiveDialogWindow();
    if (dialog && ::IsWindow(dialog) && ::IsDialogMessageW(dialog, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

void Application::Minimize() {
  // Every visible top-level window of the program: the main form, and what
  // stands beside it (the update's progress dialog, for one).
  std::vector<HWND> shown;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM list) -> BOOL {
        if (::IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&shown));
  if (mainForm_) mainForm_->Hide();
  for (HWND w : shown) {
    if (mainForm_ && w == mainForm_->hwnd()) continue;
    ::ShowWindow(w, SW_HIDE);
    hiddenByMinimize_.push_back(w);
  }
  minimized_ = true;
}

void Application::ForgetHiddenWindow(HWND window) { std::erase(hiddenByMinimize_, window); }

void Application::Restore() {
  minimized_ = false;
  restored_.clear();
  for (HWND w : hiddenByMinimize_) {
    if (!::IsWindow(w)) continue;  // closed while hidden
    ::ShowWindow(w, SW_SHOWNA);
    restored_.push_back(w);
  }
  hiddenByMinimize_.clear();
}

void Application::BringToFront() {
  if (mainForm_ && mainForm_->Visible()) mainForm_->BringToFront();
  // What was hidden with the main form comes back above it, as it stood.
  for (HWND w : restored_) {
    if (::IsWindow(w) && ::IsWindowVisible(w))
      ::SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  restored_.clear();
}

void Application::HandleException(const std::wstring& message) {
  if (onException) {
    onException(message);
  } else {
    ::MessageBoxW(mainForm_ ? mainForm_->hwnd() : nullptr, message.c_str(), L"Error", MB_OK | MB_ICONERROR);
  }
}

std::wstring ExceptionText(const std::exception& e) {
  const char* what = e.what();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, what, -1, nullptr, 0);
  if (n <= 1) return L"Error";
  std::wstring s(static_cast<size_t>(n - 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, what, -1, s.data(), n);
  return s;
}

}  // namespace kx::ui
