// The six functions handed to the defragmentation library. They run on the
// library's thread, paint the disk map under its lock and reach the window only
// through two messages: texts sent (the text waits in this module's mailbox,
// the message carries only its ticket), gauge values posted.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "defrag/DiskMapBitmap.h"
#include "JkDefragDLL.h"
#include "ui/WindowMessages.h"

namespace kx {

// Which control a WMAPP_DEFRAG_TEXT_TICKET's text is for (its lParam).
inline constexpr LPARAM kDefragTextGauge = 0;
inline constexpr LPARAM kDefragTextLabel = 1;

// Where the callbacks report: the window that handles the two messages and the
// map they paint. Either may be null (nothing sent, nothing painted). The map
// must outlive every running pass: clear the target only after the worker ended.
// Setting it starts a new pass's record (no gauge value posted yet, no moves,
// no reasons).
void SetDefragCallbackTarget(HWND window, DiskMapBitmap* map);

// What the pass so far reported for its end: how many of the moves the
// library announced it carried out (those its refusal text, IsMoveRefusedText,
// did not follow), and why volumes were left alone (NotDefragmentedReason of
// its debug texts; kReasonNothingMoved when moves were announced and none was
// carried out). Taking it empties the record.
struct DefragPassOutcome {
  std::int64_t moves = 0;
  std::vector<std::string> reasons;
};
DefragPassOutcome TakeDefragPassOutcome();
// Adds a reason the pass itself found (the elevated helper declined or lost),
// in the status label's words.
void AddDefragPassReason(std::string reason);
HWND DefragCallbackWindow();

// The move announced last was refused by the file system (the helper's word
// for the library's refusal text).
void NoteMoveRefused();

// Ends a pass that never reached the library: the reason (if not empty) for
// the status label, then "Finished" through the phase callback.
void EndPassWithReason(std::string_view reason);

// The text a WMAPP_DEFRAG_TEXT_TICKET with this ticket and target announces, taken out of
// the mailbox; false (and text untouched) for any message the callbacks did
// not send: an unknown or spent ticket, or another target.
bool TakeDefragText(WPARAM ticket, LPARAM where, std::string& text);

// Every failure is caught inside; none reaches the library.
void JKDEFRAG_STDCALL DefragPhaseCallback(DefragVolumeData* data);
void JKDEFRAG_STDCALL DefragMoveCallback(std::int32_t unused, std::int64_t clusters, std::int64_t source,
                                         std::int64_t target);
void JKDEFRAG_STDCALL DefragAnalysisCallback(DefragVolumeData* data, void* unused);
void JKDEFRAG_STDCALL DefragDebugCallback(std::int32_t level, std::int32_t unused, const char* text);
void JKDEFRAG_STDCALL DefragDrawCallback(DefragVolumeData* data, std::int64_t first, std::int64_t end,
                                         std::int32_t colour);
// 0, or -1 when painting failed.
std::int32_t JKDEFRAG_STDCALL DefragClearCallback(std::int32_t unused);

}  // namespace kx
