/*
 * Builds a map from each file's path, relative to the given folder, to its byte count and SHA-256
 * in hex. Snapshot starts Add with an empty prefix. Add walks the folder and recurses into
 * subfolders, carrying both the absolute folder and the growing relative prefix. Fingerprint reads
 * each file whole before hashing it.
 */
#include "FolderSnapshot.h"

#include <windows.h>

#include "TestSigner.h"
#include "update/UpdateCrypto.h"
#include "platform/Handles.h"

namespace kx::update::test {
namespace {

// Size and hash; the running program's own files are read too, so every
// sharing mode is granted.
std::string Fingerprint(const std::wstring& path) {
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
  if (!file) return "unreadable";
  std::string content;
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
  Sha256Digest digest = Sha256Of(content);
  return std::to_string(content.size()) + " " + ToHex(digest.data(), digest.size());
}

void Add(const std::wstring& folder, const std::wstring& prefix, FolderState& out) {
  WIN32_FIND_DATAW data;
  // The folder must end with a backslash, because the search pattern and child paths are built by
  // plain concatenation; a missing folder adds nothing.
  UniqueFindHandle find(::FindFirstFileW((folder + L"*").c_str(), &data));
  if (!find) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // A subfolder adds no entry of its own, so an empty subfolder leaves no trace in the snapshot.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Add(folder + name + L"\\", prefix + name + L"\\", out);
    else
      out[prefix + name] = Fingerprint(folder + name);
  } while (::FindNextFileW(find.get(), &data));
}

}  // namespace

FolderState Snapshot(const std::wstring& folder) {
  FolderState out;
  Add(folder, L"", out);
  return out;
}

}  // namespace kx::update::test
