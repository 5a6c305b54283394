// Test helpers for real folders in the Wine prefix (or on Windows): throwaway
// folders, files with attributes, snapshots of a tree, and Unix symbolic
// links made through the host when running under Wine.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace kx::test {

std::wstring TempRoot();  // the user's temporary folder, without trailing "\"

// A fresh folder below the temporary folder, removed with its contents.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& prefix = L"kx");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

 private:
  std::wstring path_;
};

void MakeFolders(const std::wstring& path);  // with its parents
void WriteBytes(const std::wstring& path, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL);
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
DWORD Attributes(const std::wstring& path);
std::wstring CurrentFolder();

// Relative path -> attributes and content (folders: "<dir>"), of everything
// below root, links not followed.
std::map<std::wstring, std::string> Snapshot(const std::wstring& root);

// Removes a tree left by a test (read-only entries included); Unix symbolic
// links in it must have been removed with RemoveUnixLink first.
void RemoveTree(const std::wstring& path);

bool RunningOnWine();
std::string UnixPathOf(const std::wstring& windowsPath);
// Runs a host program (under Wine) and waits; true when it could be started.
bool RunHost(const std::string& program, const std::vector<std::string>& args);
bool MakeUnixSymlink(const std::wstring& target, const std::wstring& link);
void RemoveUnixLink(const std::wstring& link);

}  // namespace kx::test
