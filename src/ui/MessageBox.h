// The skinned message box: modal, with a kind and a button set. Results follow
// the system's: Yes = 6, No = 7, OK = 1.
#pragma once

#include <windows.h>

#include <string>

namespace kx::ui {

// Plain: no icon, captioned with the application's title.
enum class MessageKind { Warning, Confirmation, Error, Information, Plain };
enum class MessageButtons { Ok, YesNo };

inline constexpr int kResultOk = 1;
inline constexpr int kResultYes = 6;
inline constexpr int kResultNo = 7;

// Window class of the box, so tools and tests can find it.
inline constexpr wchar_t kMessageBoxClass[] = L"KxMessageBox";

int ShowMessage(const std::wstring& text, MessageKind kind, MessageButtons buttons);

}  // namespace kx::ui
