#include "ui/NotifyIconShell.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/Registry.h"

namespace kx::ui {
namespace {

constexpr wchar_t kKeyVariable[] = L"KX_TEST_TRAY_KEY";
constexpr UINT kRestartPollMs = 100;

class SystemShell final : public NotifyIconShell {
 public:
  BOOL Notify(DWORD message, NOTIFYICONDATAW& data) override { return ::Shell_NotifyIconW(message, &data); }
};

// The notification area of Windows 10/11, for one icon, as Microsoft documents it:
// - Shell_NotifyIconW (https://learn.microsoft.com/windows/win32/api/shellapi/nf-shellapi-shell_notifyiconw):
//   at log-on the shell is often too busy and NIM_ADD fails, with ERROR_TIMEOUT
//   among others (the call waits up to 4 s on the taskbar); the answer is to
//   wait and try again. NIM_SETVERSION must follow every NIM_ADD; NIM_ADD of an
//   icon the shell holds fails; NIM_SETFOCUS hands the focus back once the
//   icon's own UI is done.
// - NOTIFYICONDATAW (https://learn.microsoft.com/windows/win32/api/shellapi/ns-shellapi-notifyicondataw),
//   NIF_SHOWTIP: under NOTIFYICON_VERSION_4 the standard tooltip is suppressed
//   unless the icon asks for it with NIF_SHOWTIP. Taken here at its strictest:
//   every NIM_ADD and NIM_MODIFY says again whether it wants the tip.
// - Taskbar creation notification
// (https://learn.microsoft.com/windows/win32/shell/taskbar#taskbar-creation-notification):
//   a restarted taskbar has forgotten every icon and sends the registered
//   message "TaskbarCreated" to every top-level window.
class SimulatedShell final : public NotifyIconShell {
 public:
  explicit SimulatedShell(std::wstring keyPath) : keyPath_(std::move(keyPath)) {
    seenStarts_ = Read(L"ShellStarts").value_or(0);
    Publish();
    ::SetTimer(nullptr, 0, kRestartPollMs, PollRestart);
  }

  BOOL Notify(DWORD message, NOTIFYICONDATAW& data) override {
    switch (message) {
      case NIM_ADD:
        if (shown_) return Fail(ERROR_ALREADY_EXISTS);
        if (const DWORD refusals = Read(L"RefuseAdds").value_or(0); refusals > 0) {
          Write(L"RefuseAdds", refusals - 1);
          return Fail(ERROR_TIMEOUT);
        }
        shown_ = true;
        version_ = 0;
        Take(data);
        // Counted once the icon is published: a test that waits for the count
        // then finds the icon as the shell shows it.
        Publish();
        Write(L"Adds", Read(L"Adds").value_or(0) + 1);
        return TRUE;
      case NIM_MODIFY:
        if (!shown_) return Fail(ERROR_FILE_NOT_FOUND);
        Take(data);
        break;
      case NIM_DELETE:
        if (!shown_) return Fail(ERROR_FILE_NOT_FOUND);
        shown_ = false;
        break;
      case NIM_SETVERSION:
        if (!shown_) return Fail(ERROR_FILE_NOT_FOUND);
        version_ = data.uVersion;
        break;
      case NIM_SETFOCUS:
        if (!shown_) return Fail(ERROR_FILE_NOT_FOUND);
        Write(L"FocusReturns", Read(L"FocusReturns").value_or(0) + 1);
        break;
      default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    Publish();
    return TRUE;
  }

 private:
  static void CALLBACK PollRestart(HWND, UINT, UINT_PTR, DWORD);

  void RestartIfAsked() {
    const DWORD starts = Read(L"ShellStarts").value_or(0);
    if (starts == seenStarts_) return;
    seenStarts_ = starts;
    shown_ = false;
    Publish();
    const UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM message) {
          ::PostMessageW(window, static_cast<UINT>(message), 0, 0);
          return TRUE;
        },
        taskbarCreated);
  }

  void Take(const NOTIFYICONDATAW& data) {
    if (data.uFlags & NIF_TIP) tip_ = data.szTip;
    showTip_ = (data.uFlags & NIF_SHOWTIP) != 0;
  }

  void Publish() {
    Write(L"IconShown", shown_ ? 1 : 0);
    const bool tipShown = shown_ && (version_ < NOTIFYICON_VERSION_4 || showTip_);
    reg::WriteString(reg::Create(HKEY_CURRENT_USER, keyPath_).get(), L"ShownTip", tipShown ? tip_ : L"");
  }

  static BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
  }
  std::optional<DWORD> Read(const wchar_t* name) const {
    return reg::ReadDword(reg::Open(HKEY_CURRENT_USER, keyPath_).get(), name);
  }
  void Write(const wchar_t* name, DWORD value) const {
    reg::WriteDword(reg::Create(HKEY_CURRENT_USER, keyPath_).get(), name, value);
  }

  const std::wstring keyPath_;
  DWORD seenStarts_ = 0;
  bool shown_ = false;
  UINT version_ = 0;
  bool showTip_ = false;
  std::wstring tip_;
};

SimulatedShell* g_simulated = nullptr;

void CALLBACK SimulatedShell::PollRestart(HWND, UINT, UINT_PTR, DWORD) {
  if (g_simulated) g_simulated->RestartIfAsked();
}

std::optional<std::wstring> TestKeyPath() {
  wchar_t value[512] = {};
  const DWORD n = ::GetEnvironmentVariableW(kKeyVariable, value, 512);
  if (n == 0 || n >= 512) return std::nullopt;
  return std::wstring(value, n);
}

}  // namespace

NotifyIconShell& ProgramNotifyIconShell() {
  static const std::unique_ptr<NotifyIconShell> shell = []() -> std::unique_ptr<NotifyIconShell> {
    if (auto key = TestKeyPath()) {
      auto simulated = std::make_unique<SimulatedShell>(*key);
      g_simulated = simulated.get();
      return simulated;
    }
    return std::make_unique<SystemShell>();
  }();
  return *shell;
}

}  // namespace kx::ui
