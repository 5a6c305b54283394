#include "deletion/SystemFolders.h"

#include <windows.h>

#include "platform/Paths.h"

namespace kx {

std::wstring SystemTempFolder() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return {};
  std::wstring folder(buffer, n);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  DWORD attributes = ::GetFileAttributesW(ToExtendedPath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return folder;
}

}  // namespace kx
