// A skinned top-level window: it draws its own frame and caption (with a
// minimise button when asked), so it looks the same on Windows and under a bare
// X server. Controls go on Body(), whose origin is the top-left of the client
// area the layouts describe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/Controls.h"
#include "ui/Window.h"

namespace kx::ui {

class Form : public Window {
 public:
  struct CreateArgs {
    std::wstring caption;
    const wchar_t* className = L"KxForm";
    int clientWidth = 400;
    int clientHeight = 300;
    HWND owner = nullptr;
    bool minimizeButton = false;
    COLORREF background = RGB(240, 244, 250);
  };
  explicit Form(const CreateArgs& args);
  ~Form() override;

  Panel& Body() { return *body_; }
  COLORREF Background() const override;

  // Makes the window visible (onShow runs first when it was hidden), or hides it.
  void Show();
  void Hide();
  void BringToFront();
  void CenterOnScreen();
  // Runs the window modally: other windows of the program are disabled until
  // EndModal. Returns the result given to EndModal.
  int ShowModal();
  void EndModal(int result);
  bool IsModal() const { return modal_; }

  std::function<void()> onShow;        // each time the window becomes visible
  std::function<bool()> onCloseQuery;  // false keeps the window open
  std::function<void()> onClose;       // the window is closing
  std::function<void()> onDestroy;     // the window is being destroyed
  std::function<void()> onMinimize;    // the minimise button
  // Messages the form's owner wants to handle itself (WM_APP, custom ids, ...).
  std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> onMessage;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint(HDC dc, const RECT& client) override;  // the frame and the caption

 private:
  void Rescale(int dpi, const RECT& suggested);
  void TakeMonitorDpi();
  std::unique_ptr<Panel> body_;
  std::unique_ptr<Button> minimize_;
  bool modal_ = false;
  bool modalDone_ = false;
  int modalResult_ = 0;
  COLORREF background_;
};

}  // namespace kx::ui
