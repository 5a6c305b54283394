// Base of every window of the UI layer: a real Win32 window whose messages reach
// a virtual WndProc. Custom classes are created through Create(); standard
// controls (BUTTON, COMBOBOX, msctls_progress32, ...) through CreateStandard(),
// which subclasses them so that the skin can paint them while Windows keeps
// their behaviour (keyboard, accessibility, BM_CLICK, ...).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace kx::ui {

struct Bounds {
  int x = 0, y = 0, width = 0, height = 0;
};

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  HWND hwnd() const { return hwnd_; }
  std::wstring Text() const;
  void SetText(const std::wstring& text);
  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Visible() const;
  void SetVisible(bool visible);
  void Invalidate() const;
  void SetBounds(const Bounds& b);  // in 96-DPI units, like every layout
  void Focus() const;

  // The DPI the window is laid out at: its top-level window's, taken from its
  // parent when it is made and kept in step by the form.
  int Dpi() const { return dpi_; }
  // A length or bounds of a layout (96 DPI) in pixels at the window's DPI.
  int Scale(int v) const;
  Bounds Scale(const Bounds& b) const;
  // Where the layout puts the window, in 96-DPI units.
  const Bounds& DesignBounds() const { return design_; }
  // Takes dpi and the size (for a child, also the place) its design bounds
  // have at it: from the design, never from the present size, so that no
  // rounding adds up when the window goes from one DPI to another and back.
  void LayOutAt(int dpi);

  // The window object behind a handle made by this layer, or null.
  static Window* FromHandle(HWND hwnd);

  // Background colour children paint behind themselves.
  virtual COLORREF Background() const;

  // Notifications a parent reflects back to the child control that sent them.
  virtual void OnCommand(WORD /*code*/) {}
  virtual LRESULT OnNotify(NMHDR* /*hdr*/) { return 0; }

 protected:
  virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp);
  // A top-level window's DPI, when its monitor's changes (its children follow
  // through LayOutAt).
  void TakeDpi(int dpi) { dpi_ = dpi; }

  // Registers (once per process) and creates a window of a custom class.
  void Create(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& text, HWND parent,
              const Bounds& b, UINT classStyle = CS_DBLCLKS, HMENU id = nullptr);
  // Creates and subclasses a window of a system class.
  void CreateStandard(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& text, HWND parent,
                      const Bounds& b, HMENU id = nullptr);

  // Containers call this: it reflects WM_COMMAND / WM_NOTIFY to the child that
  // sent them. Returns true when the message was one of those.
  static bool ReflectToChild(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

  // The paint hook: a window draws itself here, every pixel of client. The
  // base calls it for WM_PAINT through an off-screen buffer, so nothing
  // flickers, and answers WM_ERASEBKGND with nothing to erase: for windows of
  // a custom class in DefaultProc, for system controls in SkinPaintedProc. The
  // default paints the parent's background.
  virtual void OnPaint(HDC dc, const RECT& client);

  // For system controls the skin paints: answers erase and paint itself (the
  // paint hook), leaves every other message to the system's procedure, and
  // repaints after those for which repaintAfter says the system may have drawn
  // at once through its own device context.
  LRESULT SkinPaintedProc(UINT msg, WPARAM wp, LPARAM lp, bool (*repaintAfter)(UINT msg));

  // Paints the parent's background colour into rc (for controls without one).
  void PaintParentBackground(HDC dc, const RECT& rc) const;

 private:
  // WM_ERASEBKGND and WM_PAINT answered through the paint hook; false for
  // every other message.
  bool PaintThroughHook(UINT msg, LRESULT& result);
  // Cuts the window off from this object: its messages go to the system's
  // procedure from then on.
  void Detach();
  static LRESULT CALLBACK ClassProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK SubclassProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  LRESULT Dispatch(UINT msg, WPARAM wp, LPARAM lp);

  // The DPI a new window starts at: its parent's, or the system's for a
  // top-level window (which Create then checks against its monitor's).
  static int StartDpi(DWORD style, HWND parent);

  HWND hwnd_ = nullptr;
  bool subclassed_ = false;
  Bounds design_;
  int dpi_ = 96;
};

// Handles WM_PAINT through an off-screen buffer so controls never flicker.
void PaintBuffered(HWND hwnd, const std::function<void(HDC dc, const RECT& client)>& paint);

// Pumps every pending message of this thread, as a long action on the GUI
// thread must do to keep the window alive. Returns false after WM_QUIT (which
// it puts back for the main loop).
bool ProcessMessages();

// The top-level window whose dialog navigation (Tab, arrows, Enter) the message
// loop applies; set by forms when they become active.
void SetActiveDialogWindow(HWND hwnd);
HWND ActiveDialogWindow();

// The program's icon (resource 1) for the classes of top-level windows, loaded
// on first use.
HICON ProgramIcon();

}  // namespace kx::ui
