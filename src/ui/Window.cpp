#include "ui/Window.h"

#include <commctrl.h>

#include <set>

#include "platform/Handles.h"
#include "ui/Application.h"
#include "ui/Dpi.h"
#include "ui/MessageOrigin.h"

namespace kx::ui {
namespace {
// A window of a class of this layer keeps its object in its first extra
// slot, read without leaving the process; a subclassed system control keeps
// it in this property, which the system looks up in the server under Wine.
constexpr wchar_t kSelfProp[] = L"KxWindow";
constexpr int kSelfSlot = 0;
constexpr UINT_PTR kSubclassId = 0x4B58;  // "KX"
HWND g_dialogWindow = nullptr;

// No window here listens for WM_PARENTNOTIFY: a child made without it spares
// its parent a message as it is made and as it goes, which adds up over the
// controls of a page at a start.
DWORD ChildExStyle(DWORD style, DWORD exStyle) { return style & WS_CHILD ? exStyle | WS_EX_NOPARENTNOTIFY : exStyle; }
}  // namespace

Window::~Window() {
  if (hwnd_ && ::IsWindow(hwnd_)) {
    HWND h = hwnd_;
    // The messages of its destruction no longer reach this object.
    Detach();
    hwnd_ = nullptr;
    ::DestroyWindow(h);
  }
}

Window* Window::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  // Only a window of this process holds an object of it.
  DWORD process = 0;
  ::GetWindowThreadProcessId(hwnd, &process);
  if (process != ::GetCurrentProcessId()) return nullptr;
  if (reinterpret_cast<WNDPROC>(::GetClassLongPtrW(hwnd, GCLP_WNDPROC)) == ClassProc)
    return reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, kSelfSlot));
  return static_cast<Window*>(::GetPropW(hwnd, kSelfProp));
}

void Window::Detach() {
  if (subclassed_) {
    ::RemovePropW(hwnd_, kSelfProp);
    ::RemoveWindowSubclass(hwnd_, SubclassProc, kSubclassId);
  } else {
    ::SetWindowLongPtrW(hwnd_, kSelfSlot, 0);
  }
}

std::wstring Window::Text() const {
  int n = ::GetWindowTextLengthW(hwnd_);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = ::GetWindowTextW(hwnd_, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return s;
}

void Window::SetText(const std::wstring& text) {
  if (Text() != text) {
    ::SetWindowTextW(hwnd_, text.c_str());
    Invalidate();
  }
}

bool Window::Enabled() const { return ::IsWindowEnabled(hwnd_) != FALSE; }
void Window::SetEnabled(bool enabled) {
  ::EnableWindow(hwnd_, enabled);
  Invalidate();
}
bool Window::Visible() const { return (::GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0; }
void Window::SetVisible(bool visible) { ::ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE); }
void Window::Invalidate() const { ::InvalidateRect(hwnd_, nullptr, FALSE); }
void Window::SetBounds(const Bounds& layout) {
  design_ = layout;
  Bounds b = Scale(layout);
  ::SetWindowPos(hwnd_, nullptr, b.x, b.y, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
}
void Window::Focus() const { ::SetFocus(hwnd_); }

int Window::Scale(int v) const { return ui::Scale(v, dpi_); }
Bounds Window::Scale(const Bounds& b) const { return ui::Scale(b, dpi_); }

void Window::LayOutAt(int dpi) {
  dpi_ = dpi;
  const Bounds b = Scale(design_);
  // A top-level window is placed by the form (the rectangle Windows suggests).
  const bool child = (::GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CHILD) != 0;
  ::SetWindowPos(hwnd_, nullptr, b.x, b.y, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE | (child ? 0 : SWP_NOMOVE));
}

int Window::StartDpi(DWORD style, HWND parent) {
  if (style & WS_CHILD) {
    if (Window* p = FromHandle(parent)) return p->dpi_;
    return WindowDpi(parent);
  }
  return WindowDpi(nullptr);
}

COLORREF Window::Background() const {
  if (Window* parent = FromHandle(::GetParent(hwnd_))) return parent->Background();
  return ::GetSysColor(COLOR_BTNFACE);
}

void Window::PaintParentBackground(HDC dc, const RECT& rc) const {
  COLORREF c = RGB(255, 255, 255);
  if (Window* parent = FromHandle(::GetParent(hwnd_))) c = parent->Background();
  COLORREF old = ::SetBkColor(dc, c);
  ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
  ::SetBkColor(dc, old);
}

LRESULT Window::WndProc(UINT msg, WPARAM wp, LPARAM lp) { return DefaultProc(msg, wp, lp); }

void Window::OnPaint(HDC dc, const RECT& client) { PaintParentBackground(dc, client); }

bool Window::PaintThroughHook(UINT msg, LRESULT& result) {
  if (msg == WM_ERASEBKGND) {
    result = 1;  // the hook paints every pixel: nothing to erase
    return true;
  }
  if (msg != WM_PAINT) return false;
  PaintBuffered(hwnd_, [this](HDC dc, const RECT& client) { OnPaint(dc, client); });
  result = 0;
  return true;
}

LRESULT Window::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (subclassed_) return ::DefSubclassProc(hwnd_, msg, wp, lp);
  LRESULT result = 0;
  if (PaintThroughHook(msg, result)) return result;
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT Window::SkinPaintedProc(UINT msg, WPARAM wp, LPARAM lp, bool (*repaintAfter)(UINT)) {
  LRESULT result = 0;
  if (PaintThroughHook(msg, result)) return result;
  LRESULT r = DefaultProc(msg, wp, lp);
  if (repaintAfter(msg)) Invalidate();
  return r;
}

LRESULT Window::Dispatch(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT r = 0;
  // An error ends the handler it came from and is reported; it never crosses
  // back into the system's code.
  try {
    r = WndProc(msg, wp, lp);
  } catch (const std::exception& e) {
    Application::Instance().HandleException(ExceptionText(e));
  }
  if (msg == WM_NCDESTROY) {
    Detach();
    hwnd_ = nullptr;
  }
  return r;
}

LRESULT CALLBACK Window::ClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, kSelfSlot));
  if (!self && msg == WM_NCCREATE && !SentFromAnotherThread()) {
    // The object comes through the creation parameters; keep it on the
    // window. Only from the CreateWindowEx of this thread: the slot is taken
    // once, and a WM_NCCREATE another program sends carries its own pointer.
    self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, kSelfSlot, reinterpret_cast<LONG_PTR>(self));
  }
  return self ? self->Dispatch(msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Window::SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
  auto* self = reinterpret_cast<Window*>(ref);
  return self ? self->Dispatch(msg, wp, lp) : ::DefSubclassProc(hwnd, msg, wp, lp);
}

void Window::Create(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& text, HWND parent,
                    const Bounds& layout, UINT classStyle, HMENU id) {
  design_ = layout;
  dpi_ = StartDpi(style, parent);
  Bounds b = Scale(layout);
  static std::set<std::wstring> registered;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  if (registered.insert(className).second) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = classStyle;
    wc.lpfnWndProc = ClassProc;
    wc.cbWndExtra = sizeof(Window*);
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = className;
    // Child windows show no icon: loading it for their classes only costs the start.
    if (!(style & WS_CHILD)) wc.hIcon = ProgramIcon();
    ::RegisterClassExW(&wc);
  }
  ::CreateWindowExW(ChildExStyle(style, exStyle), className, text.c_str(), style, b.x, b.y, b.width, b.height, parent,
                    id, instance, this);
  // A top-level window is made before its monitor is known; where that
  // monitor's DPI is not the system's, it takes the size it has there.
  if (hwnd_ && !(style & WS_CHILD)) {
    const int shown = WindowDpi(hwnd_);
    if (shown != dpi_) LayOutAt(shown);
  }
}

void Window::CreateStandard(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& text, HWND parent,
                            const Bounds& layout, HMENU id) {
  design_ = layout;
  dpi_ = StartDpi(style, parent);
  Bounds b = Scale(layout);
  hwnd_ = ::CreateWindowExW(ChildExStyle(style, exStyle), className, text.c_str(), style, b.x, b.y, b.width, b.height,
                            parent, id, ::GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return;
  ::SetPropW(hwnd_, kSelfProp, this);
  subclassed_ = true;
  ::SetWindowSubclass(hwnd_, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

bool Window::ReflectToChild(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_COMMAND && lp) {
    if (Window* child = FromHandle(reinterpret_cast<HWND>(lp))) {
      child->OnCommand(HIWORD(wp));
      result = 0;
      return true;
    }
  }
  // A control of ours notifies from this thread; another program's
  // WM_NOTIFY points wherever it likes, so it is never read.
  if (msg == WM_NOTIFY && lp && !SentFromAnotherThread()) {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (Window* child = FromHandle(hdr->hwndFrom)) {  // a window of this process only
      result = child->OnNotify(hdr);
      return true;
    }
  }
  return false;
}

void PaintBuffered(HWND hwnd, const std::function<void(HDC dc, const RECT& client)>& paint) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd, &ps);
  RECT rc;
  ::GetClientRect(hwnd, &rc);
  UniqueMemDc mem(::CreateCompatibleDC(dc));
  UniqueBitmap bmp(::CreateCompatibleBitmap(dc, std::max<LONG>(rc.right, 1), std::max<LONG>(rc.bottom, 1)));
  if (mem && bmp) {
    SelectGuard sel(mem.get(), bmp.get());
    paint(mem.get(), rc);
    ::BitBlt(dc, 0, 0, rc.right, rc.bottom, mem.get(), 0, 0, SRCCOPY);
  } else {
    paint(dc, rc);
  }
  ::EndPaint(hwnd, &ps);
}

bool ProcessMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (!g_dialogWindow || !::IsDialogMessageW(g_dialogWindow, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return true;
}

void SetActiveDialogWindow(HWND hwnd) { g_dialogWindow = hwnd; }
HWND ActiveDialogWindow() { return g_dialogWindow; }

HICON ProgramIcon() {
  static const HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  return icon;
}

}  // namespace kx::ui
