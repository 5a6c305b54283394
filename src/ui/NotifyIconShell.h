// The notification area as the tray icon talks to it: Shell_NotifyIcon under a
// seam, with a simulation of the shell of Windows 10/11 for tests of the real
// program (Wine's tray accepts every icon at once and draws any tip).
#pragma once

#include <windows.h>
#include <shellapi.h>

namespace kx::ui {

class NotifyIconShell {
 public:
  virtual ~NotifyIconShell() = default;
  // Shell_NotifyIconW: TRUE when the shell took the request.
  virtual BOOL Notify(DWORD message, NOTIFYICONDATAW& data) = 0;
};

// The shell the program's tray icon uses: the system's, unless the environment
// variable KX_TEST_TRAY_KEY names a key under HKEY_CURRENT_USER at start-up;
// then a simulated shell, steered and watched through that key:
//   RefuseAdds   DWORD in   NIM_ADD requests to refuse (counted down, each one
//                           as a time-out)
//   ShellStarts  DWORD in   raised by the test: the shell restarts, forgets
//                           every icon and sends "TaskbarCreated"
//   IconShown    DWORD out  1 while the shell holds the icon
//   ShownTip     SZ    out  the tip a pointer over the icon shows ("" for none)
//   Adds         DWORD out  NIM_ADD requests taken
//   FocusReturns DWORD out  NIM_SETFOCUS requests
NotifyIconShell& ProgramNotifyIconShell();

}  // namespace kx::ui
