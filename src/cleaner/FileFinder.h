// Finds files by name pattern in a list of folder trees (the browser's index
// files below the history, cache and cookie folders).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace kx {

class FileFinder {
 public:
  // folder: where the file was found, ending in "\"; fileInfo: its listing
  // entry; file: the match itself as the finder opened and checked it (read
  // attributes only, every sharing), valid during the call. Work on the file
  // through this handle: reopening it by name could reach another file.
  using TFileMatchEvent =
      std::function<void(const std::wstring& folder, const WIN32_FIND_DATAW& fileInfo, HANDLE file)>;

  std::wstring FileName;  // pattern, the file system's wildcard match, any letter case
  std::wstring Location;  // folders separated by ";", searched in this order
  TFileMatchEvent OnFileMatch;

  // Searches synchronously. In each folder every matching file is reported
  // first, then each subfolder is searched, depth first, in listing order.
  // Folders never match. Empty and relative entries are skipped: an empty
  // folder name never means the current folder, and folders outside the
  // purge scope are not searched. Links are not followed; a match that is a
  // link, resolves outside its folder or has more than one name (another name
  // may lie anywhere on the volume) is not reported. An exception
  // from OnFileMatch ends the search and passes on.
  void Execute() const;
};

}  // namespace kx
