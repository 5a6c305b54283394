// Program entry: hands a second start over to the running instance, or becomes
// the running instance with its windows and the message loop.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "defrag/DefragLibrary.h"
#include "DefragLibraryDigest.h"
#include "update/UpdateInstaller.h"
#include "defrag/DefragRelay.h"
#include "monitor/CpuUsageSampler.h"
#include "platform/Handles.h"
#include "platform/Libraries.h"
#include "platform/ProductInfo.h"
#include "ui/Application.h"
#include "ui/Skin.h"
#include "ui/WindowMessages.h"
#include "unattended/UnattendedRun.h"

namespace {

std::vector<std::wstring> ArgumentsOfThisProcess() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::wstring> arguments;
  for (int i = 1; argv && i < argc; ++i) arguments.emplace_back(argv[i]);
  if (argv) ::LocalFree(argv);
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace kx;
  // Before any DLL is loaded by name: the system DLLs that are not known DLLs
  // are delay-imported and come from the system folder only, never from a copy
  // planted beside the program.
  RestrictDllSearchToSystemFolder();
  // JkDefrag.dll is loaded only when it is the library built with this program.
  TrustDefragLibraryDigest(kBuiltDefragLibraryDigest);
  // The elevated helper of a defragmentation pass: no window, no instance of
  // its own; it serves the page that started it and ends with its pass.
  if (auto helper = HelperArgumentsOfThisProcess()) return RunDefragHelper(*helper);
  // The new version started from the staging folder to put itself in place
  // once the old one has ended: no window, no instance of its own.
  if (auto finished = update::RunUpdateFinisher()) return *finished;
  // A run without a window (switches, "/?" or a command line not understood)
  // never reaches the single-instance hand-over: it works beside a copy in
  // the tray. A plain start and "-MINI" go on as they always did.
  const CommandLine commandLine = ParseCommandLine(ArgumentsOfThisProcess());
  if (commandLine.mode != StartMode::Window && commandLine.mode != StartMode::Mini) return RunCommandLine(commandLine);

  // Two starts at the same instant could both miss each other's window; the
  // lock makes the search and the creation of the main window one step.
  UniqueKernelHandle startLock(::CreateMutexW(nullptr, FALSE, L"Local\\KestralixFree.Start"));
  if (startLock) ::WaitForSingleObject(startLock.get(), 10000);
  auto releaseLock = [&startLock] {
    if (startLock) {
      ::ReleaseMutex(startLock.get());
      startLock.reset();
    }
  };

  if (HWND running = ::FindWindowW(kMainWindowClass, nullptr)) {
    ATOM atom = ::GlobalAddAtomW(L"ShowMain");
    ::PostMessageW(running, WMAPP_SHOWMAIN_ATOM, atom, 0);
    releaseLock();
    return 0;
  }

  // An update cut short, or whose new version died before its loop ran, is
  // finished or undone before anything reads the program's files; when this
  // very file was put back, the restored version takes over.
  if (update::RecoverInterruptedUpdate()) {
    releaseLock();
    return update::HandOverToRestoredVersion() ? 0 : 1;
  }

  // The processor sampler starts before any window; without the system's
  // version the program cannot run.
  try {
    StartCpuUsage();
  } catch (const std::exception& e) {
    releaseLock();
    ::MessageBoxW(nullptr, ui::ExceptionText(e).c_str(), kProductName, MB_OK | MB_ICONERROR);
    return 1;
  }

  // A start to the tray shows nothing but its icon: the icon is added before
  // the common controls are loaded and any other window is made.
  std::unique_ptr<ui::TrayBar> trayIcon;
  if (commandLine.mode == StartMode::Mini) {
    trayIcon = MainWindow::MakeTrayIcon();
    trayIcon->SetIconVisible(true);
  }

  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&icc);

  auto& app = ui::Application::Instance();
  HWND appWindow = app.Handle();
  // A tool window has no task-bar button; the forms it owns show none either.
  ::SetWindowLongPtrW(appWindow, GWL_EXSTYLE, ::GetWindowLongPtrW(appWindow, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);

  int exitCode = 0;
  // Outlives the windows: an installed update starts the new version only once
  // no window of this one is left for it to hand over to.
  std::unique_ptr<update::AutoUpgrader> upgrader;
  {
    // The main window with its pages, the optimisation window and the advice dialog.
    MainWindow mainWindow(std::move(trayIcon));
    app.SetMainForm(&mainWindow);
    releaseLock();
    exitCode = app.Run();
    upgrader = mainWindow.TakeUpdater();
    app.SetMainForm(nullptr);
  }
  if (upgrader) upgrader->CompleteRestart();
  ShutdownCpuUsage();
  return exitCode;
}
