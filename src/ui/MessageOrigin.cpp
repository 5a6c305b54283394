#include "ui/MessageOrigin.h"

#include "platform/Handles.h"

namespace kx::ui {
namespace {

using UniqueHook = UniqueHandle<detail::NullTraits<HHOOK, ::UnhookWindowsHookEx>>;

// Messages Windows sends and never posts, whose lParam points at a structure.
bool IsSentOnlyPointerMessage(UINT message) {
  switch (message) {
    case WM_NCCREATE:
    case WM_CREATE:
    case WM_NOTIFY:
    case WM_DPICHANGED:
    case WM_GETDPISCALEDSIZE:
      return true;
    default:
      return false;
  }
}

// WH_GETMESSAGE sees every message a loop of this thread takes from its queue
// (GetMessage, or PeekMessage with PM_REMOVE), before it is dispatched, and
// may change it.
// https://learn.microsoft.com/windows/win32/winmsg/getmsgproc
LRESULT CALLBACK DropForgedPost(int code, WPARAM removal, LPARAM message) {
  if (code == HC_ACTION && removal == PM_REMOVE) {
    auto* queued = reinterpret_cast<MSG*>(message);
    if (IsSentOnlyPointerMessage(queued->message)) {
      queued->message = WM_NULL;
      queued->wParam = 0;
      queued->lParam = 0;
    }
  }
  return ::CallNextHookEx(nullptr, code, removal, message);
}

}  // namespace

bool SentFromAnotherThread() {
  return (::InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) != 0;
}

void DropForgedPostedMessages() {
  // For the life of the thread that made the program's windows.
  static const UniqueHook hook(::SetWindowsHookExW(WH_GETMESSAGE, DropForgedPost, nullptr, ::GetCurrentThreadId()));
}

}  // namespace kx::ui
