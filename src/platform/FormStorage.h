// The registry-backed settings store of the main window: a list of stored
// properties saved under HKEY_CURRENT_USER\<path> with a version number, and
// restored when the stored version is recent enough.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class FormStorage {
 public:
  struct BoolItem {
    std::wstring valueName;  // "<component>_<property>"
    std::function<bool()> get;
    std::function<void(bool)> set;
  };
  struct TextItem {
    std::wstring valueName;
    std::function<std::wstring()> get;
    std::function<void(const std::wstring&)> set;
    // Set for a value another copy of the program may write while this one
    // runs (a run without a window writes the last-run stamp). A stored text
    // that changed since this store last read or wrote it is taken over when
    // the control still holds what it held then; when both changed, settle
    // (own, stored) says which to keep.
    std::function<std::wstring(const std::wstring& own, const std::wstring& stored)> settle;
  };

  FormStorage(HKEY root, std::wstring path, DWORD version);

  // Items are saved and restored in the order they are added.
  void Add(BoolItem item);
  void Add(TextItem item);

  // Writes "FormVersion" first, then every item, also those at their design
  // value; a value another copy changed meanwhile is taken over first
  // (TakeOverChanges), never written back over.
  void Save();
  // Applies the stored values when the stored version is at least ours; a
  // missing value, or a flag that is neither a true nor a false word, leaves
  // its control as it is. Returns whether the stored version allowed it.
  bool Restore();
  // Applies what another copy wrote since this store last read or wrote an
  // item that has a settle rule (nothing before the first Restore).
  void TakeOverChanges();

  // "TRUE"/"YES"/"Y" and "FALSE"/"NO"/"N" in any letter case; anything else is no answer.
  static std::optional<bool> ParseFlag(const std::wstring& text);

 private:
  struct Item {
    std::wstring valueName;
    std::function<std::wstring()> save;
    std::function<void(const std::wstring&)> restore;
    std::function<std::wstring(const std::wstring&, const std::wstring&)> settle;
    // With settle: the text as this store last read or wrote it.
    std::optional<std::wstring> synced;
  };
  void TakeOverChanges(HKEY key);
  HKEY root_;
  std::wstring path_;
  DWORD version_;
  std::vector<Item> items_;
};

}  // namespace kx
