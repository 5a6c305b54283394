// The skinned message box: modal, with a kind and a button set. Results are the
// system's IDOK, IDYES and IDNO.
#pragma once

#include <windows.h>

#include <string>

namespace kx::ui {

// Plain: no icon, captioned with the application's title.
enum class MessageKind { Warning, Confirmation, Error, Information, Plain };
enum class MessageButtons { Ok, YesNo };

// Window class of the box, so tools and tests can find it.
inline constexpr wchar_t kMessageBoxClass[] = L"KxMessageBox";

int ShowMessage(const std::wstring& text, MessageKind kind, MessageButtons buttons);

}  // namespace kx::ui
