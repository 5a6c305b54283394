// The application object: the hidden application window that owns the forms,
// the main form, the message loop, minimise/restore of the whole program, and
// the default report of an error that ends an event handler.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace kx::ui {

class Form;

class Application {
 public:
  static Application& Instance();

  // The hidden application window; forms are owned by it.
  HWND Handle();
  // The application's title (the text of its window).
  std::wstring Title();
  void SetMainForm(Form* form) { mainForm_ = form; }
  Form* MainForm() const { return mainForm_; }
  // Cleared by a start that keeps the main window hidden.
  bool ShowMainForm = true;

  // Shows the main form (unless ShowMainForm is false), then runs the message
  // loop until the main form is gone. Returns the exit code.
  int Run();
  // Hides every window of the program (minimise to the tray).
  void Minimize();
  // Undoes Minimize: the windows it hid are shown again, all but the main
  // form, which its owner shows (so that its onShow runs).
  void Restore();
  bool Minimized() const { return minimized_; }
  // The program hid or showed this window itself since Minimize: Restore
  // leaves it as the program left it.
  void ForgetHiddenWindow(HWND window);
  void BringToFront();
  // Shows an error's message in the program's error box.
  void HandleException(const std::wstring& message);
  // The error box; set by the main form (its skinned message box).
  std::function<void(const std::wstring&)> onException;

 private:
  Application() = default;
  HWND handle_ = nullptr;
  Form* mainForm_ = nullptr;
  bool minimized_ = false;
  std::vector<HWND> hiddenByMinimize_;
  std::vector<HWND> restored_;  // brought above the main form by BringToFront
};

// Text of an exception for the error box (UTF-8 what() to UTF-16).
std::wstring ExceptionText(const std::exception& e);

}  // namespace kx::ui
