// Where a window message came from. A few messages carry a pointer in their
// parameters (WM_NCCREATE, WM_NOTIFY, WM_DPICHANGED, WM_GETDPISCALEDSIZE): any program of the same
// user can send or post them to our windows, and Windows does not check or
// copy what such a pointer points at. Their handlers read the pointer only
// when the message came from this thread or from the system working for it.
#pragma once

#include <windows.h>

namespace kx::ui {

// True when the message being handled was sent by another thread or process
// (SendMessage, SendMessageTimeout, SendNotifyMessage or a callback from
// there). A message this thread sent itself, which includes every message the
// system sends while this thread creates, moves or resizes a window, says
// false; so does a posted one, which DropForgedPostedMessages deals with.
// https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-insendmessageex
bool SentFromAnotherThread();

// Installs, once, on the calling (GUI) thread a filter that turns a posted
// copy of a message Windows only ever sends (those that carry pointers) into
// WM_NULL before any message loop of the thread dispatches it, the system's
// modal loops (message boxes, menus, moving a window) included. Windows never
// posts these; a post can only come from another program.
void DropForgedPostedMessages();

}  // namespace kx::ui
