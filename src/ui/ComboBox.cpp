/*
 * Wraps a drop-down-list COMBOBOX: items are added and read back by index through CB_ messages,
 * the selection is set and read the same way, and only a CBN_SELCHANGE reaching OnCommand fires
 * onChange, so user picks raise the event.
 */
#include "ui/Controls.h"
#include "ui/Skin.h"

namespace kx::ui {

ComboBox::ComboBox(const CreateArgs& a) {
  Bounds b = a.bounds;
  b.height = 200;  // the height of a combo box includes its dropped-down list
  CreateStandard(L"COMBOBOX", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, a.text, a.parent,
                 b);
  ::SendMessageW(hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(skin::FontAt(Dpi(), 9)), FALSE);
}

void ComboBox::Add(const std::wstring& item) {
  ::SendMessageW(hwnd(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

int ComboBox::Count() const { return static_cast<int>(::SendMessageW(hwnd(), CB_GETCOUNT, 0, 0)); }

std::wstring ComboBox::ItemText(int index) const {
  // A bad index yields CB_ERR and an empty string; otherwise n excludes the terminator, so one
  // extra character is allocated for it and trimmed after.
  LRESULT n = ::SendMessageW(hwnd(), CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n == CB_ERR) return {};
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  ::SendMessageW(hwnd(), CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(n));
  return s;
}

int ComboBox::IndexOf(const std::wstring& item) const {
  // Linear, case-sensitive search returning the first match, or -1 when none matches.
  for (int i = 0; i < Count(); ++i) {
    if (ItemText(i) == item) return i;
  }
  return -1;
}

// With nothing selected this returns CB_ERR, which is -1.
int ComboBox::SelectedIndex() const { return static_cast<int>(::SendMessageW(hwnd(), CB_GETCURSEL, 0, 0)); }
// A programmatic selection does not send CBN_SELCHANGE, so onChange does not fire; -1 clears the
// selection.
void ComboBox::SetSelectedIndex(int index) { ::SendMessageW(hwnd(), CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

void ComboBox::OnCommand(WORD code) {
  if (code == CBN_SELCHANGE && onChange) onChange();
}

}  // namespace kx::ui
