// Every private window message and timer id of the program, named by what it
// carries. The numbers are fixed: another instance of the program (a second
// start, the elevated defragmentation helper's relay) and older versions send
// them, so a number never changes meaning.
#pragma once

#include <windows.h>

namespace kx {

// --- To the main window ---

// A second start asks the running instance to show itself. wParam: a global
// atom named "ShowMain", which the receiver deletes; lParam 0.
inline constexpr UINT WMAPP_SHOWMAIN_ATOM = 0x6D69;
// A text of a defragmentation pass is waiting. wParam: its ticket in the
// callbacks' mailbox, never a pointer (any process may send this message);
// lParam: kDefragTextGauge or kDefragTextLabel, the control it is for. Sent.
inline constexpr UINT WMAPP_DEFRAG_TEXT_TICKET = WM_USER + 123;
// A gauge value of a defragmentation pass. wParam: the value (may exceed 100);
// lParam 0. Posted.
inline constexpr UINT WMAPP_DEFRAG_GAUGE_VALUE = WM_USER + 124;
// The Internet clean-up's worker has reports waiting. No data: the window's
// thread takes them from the worker. Posted.
inline constexpr UINT WMAPP_CLEAN_REPORTS_WAITING = WM_USER + 125;

// --- To the UI layer's and the updater's own hidden windows ---

// The notification area's callback for the tray icon. lParam: the mouse or
// keyboard event (WM_LBUTTONDBLCLK, WM_RBUTTONUP, ...).
inline constexpr UINT WMAPP_TRAY_ICON_EVENT = WM_APP + 1;
// The updater's worker has events waiting. wParam: the id of the check or
// download that posted them (events of an abandoned one are dropped).
inline constexpr UINT WMAPP_UPDATE_EVENTS_WAITING = WM_APP + 1;

// --- Timer ids (per window) ---

inline constexpr UINT_PTR kIdleIndicatorBlinkTimer = 1;  // the idle indicator's blink
inline constexpr UINT_PTR kUpdateAutoCheckTimer = 1;     // the updater's next automatic check
inline constexpr UINT_PTR kUpdateCleanupTimer = 2;       // the updater's retry at removing old files
// The first start of installed files confirms them at this timer's first tick:
// a tick comes only from a running message loop, so a version that dies while
// it sets up is not confirmed and is rolled back.
inline constexpr UINT_PTR kUpdateConfirmTimer = 3;
// What a start leaves until the main window has painted (the tray icon, the
// defragmentation library) is done at this timer's one tick.
inline constexpr UINT_PTR kAfterFirstPaintTimer = 1;
// The main window goes once the handler of the session's end has returned,
// when a worker it stopped had not ended within its share of the time.
inline constexpr UINT_PTR kSessionEndCloseTimer = 2;
// The tray icon's next attempt at an icon the shell refused (at log-on the
// shell is often too busy to take it).
inline constexpr UINT_PTR kTrayIconRetryTimer = 1;

}  // namespace kx
