/*
 * Turns the system's temporary folder and known folders into plain paths, empty whenever the
 * system gives none.
 */
#include "deletion/SystemFolders.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/Paths.h"

namespace kx {

std::wstring SystemTempFolder() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  // Zero is failure, and a count above the buffer is the size a longer path would need, so that
  // path counts as none.
  if (n == 0 || n > MAX_PATH + 1) return {};
  std::wstring folder(buffer, n);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  DWORD attributes = ::GetFileAttributesW(ToExtendedPath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return folder;
}

std::wstring KnownFolderPath(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  std::wstring path = SUCCEEDED(hr) && raw ? raw : L"";
  ::CoTaskMemFree(raw);
  return path;
}

}  // namespace kx
