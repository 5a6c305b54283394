/*
 * Walks each full folder named in Location, depth first, and reports every matching file that is
 * an ordinary file with one name. Execute splits Location, opens each root through the purge's
 * walk and hands it to a Search. The Search keeps an explicit stack of frames, each holding a
 * folder's handle, its shown path and an open listing of all its entries. Entering a folder
 * reports its matches first, through a second listing filtered by the pattern, and then pushes its
 * frame. Run takes the next subfolder from the top frame's listing, so each parent stays open
 * while its children are walked.
 */
#include "cleaner/FileFinder.h"

#include <vector>

#include "platform/Handles.h"
#include "platform/Paths.h"
#include "deletion/FolderPurge.h"

namespace kx {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Subfolders are held without delete sharing, so no one else can open a folder for deletion while
// the walk is inside it.
constexpr DWORD kShareWalked = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Splits on every ";" without trimming: "a;;b" gives "a", "", "b", and an empty Location gives one
// empty entry; Execute's full-path check drops the empty ones.
std::vector<std::wstring> SplitLocations(const std::wstring& location) {
  std::vector<std::wstring> entries;
  size_t start = 0;
  for (;;) {
    size_t end = location.find(L';', start);
    entries.push_back(location.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return entries;
    start = end + 1;
  }
}

struct SearchFrame {
  SearchFrame(WalkFolder walked, std::wstring shown)
      : folder(std::move(walked)), shownPath(std::move(shown)), listing(folder, L"*") {}
  WalkFolder folder;
  std::wstring shownPath;  // as reported, ending in "\"
  FolderListing listing;
};

class Search {
 public:
  explicit Search(const FileFinder& finder) : finder_(finder) {}

  void Run(WalkFolder root, std::wstring shownPath) {
    std::vector<SearchFrame> stack;
    Enter(stack, std::move(root), std::move(shownPath));
    WIN32_FIND_DATAW data;
    while (!stack.empty()) {
      SearchFrame& frame = stack.back();
      // A listing that has run out pops its frame, which closes that folder and goes back to the
      // parent's listing where it stopped.
      if (!frame.listing.Next(data)) {
        stack.pop_back();
        continue;
      }
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      WalkEntry sub = OpenWalkEntry(frame.folder, name, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareWalked);
      // A subfolder that is a link or resolves elsewhere is passed over, so the walk never leaves
      // the tree it started in.
      if (sub.kind != EntryKind::Plain || !(sub.attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      std::wstring shown = frame.shownPath + name + L'\\';
      Enter(stack, std::move(sub).AsFolder(), std::move(shown));
    }
  }

 private:
  // Reports the folder's matches, then queues its subfolders for the walk.
  void Enter(std::vector<SearchFrame>& stack, WalkFolder folder, std::wstring shownPath) {
    ReportMatches(folder, shownPath);
    stack.emplace_back(std::move(folder), std::move(shownPath));
  }

  void ReportMatches(const WalkFolder& folder, const std::wstring& shownPath) {
    WIN32_FIND_DATAW data;
    FolderListing matches(folder, finder_.FileName);
    while (matches.Next(data)) {
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      // Only a file that really lies in this folder and nowhere else: a link
      // or a second name would take the wipe outside the searched trees.
      WalkEntry match = OpenWalkEntry(folder, data.cFileName, 0, kShareAll);
      if (match.kind != EntryKind::Plain || match.links != 1) continue;
      if (finder_.OnFileMatch) finder_.OnFileMatch(shownPath, data, match.handle.get());
    }
  }

  const FileFinder& finder_;
};

}  // namespace

void FileFinder::Execute() const {
  if (FileName.empty()) return;
  for (const std::wstring& entry : SplitLocations(Location)) {
    // Relative entries are skipped, so a path is never resolved against the current folder.
    if (!IsFullPath(entry)) continue;
    std::wstring full = FullPathOf(entry);
    if (full.empty()) continue;
    WalkFolder root;
    if (!OpenWalkRoot(full, root)) continue;
    Search(*this).Run(std::move(root), AddTrailingBackslash(full));
  }
}

}  // namespace kx
