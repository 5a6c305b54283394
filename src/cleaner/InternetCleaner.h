// The Internet clean-up: the five items of the "Internet CleanUp" page, run in
// order by RunInternetClean against a small view the page implements.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cleaner/BrowserCleaner.h"

namespace kx {

inline constexpr int kCleanItemCount = 5;
inline constexpr std::array<const wchar_t*, kCleanItemCount> kCleanItemCaptions = {
    L"Erase AutoCompletes - Typed URLs in Browser!",
    L"Erase Windows Secret files that contains Visited Websites!",
    L"Erase Internet Cache Files.",
    L"Erase AutoCompletes - Form Data.",
    L"Erase Internet History Logs.",
};
// The pause after each item is 0 to kCleanPauseRange - 1 milliseconds.
inline constexpr unsigned kCleanPauseRange = 2500;

inline constexpr wchar_t kTypedUrlsKey[] = L"\\Software\\Microsoft\\Internet Explorer\\TypedURLs";
inline constexpr wchar_t kIntelliFormsKey[] = L"\\Software\\Microsoft\\Internet Explorer\\IntelliForms";
inline constexpr wchar_t kShellFoldersKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// An error a clean-up step raises; its text is shown in the error box.
class CleanupError : public std::runtime_error {
 public:
  explicit CleanupError(std::wstring text);
  const std::wstring& Text() const { return text_; }

 private:
  std::wstring text_;
};

// What RunInternetClean needs of the page; InternetCleanPage implements it.
class CleanView {
 public:
  virtual ~CleanView() = default;
  virtual bool IsItemChecked(int index) const = 0;  // the page's five boxes, items 0..4
  virtual void SetCleanBtnEnabled(bool enabled) = 0;
  virtual void SetGaugeMax(int maxValue) = 0;  // the page's gauge
  virtual void SetGaugeValue(int value) = 0;
  virtual void ProcessMessages() = 0;  // let the window system handle pending messages
  virtual void Pause(unsigned milliseconds) = 0;
  virtual void ReportError(const std::wstring& text) = 0;  // the error box
  virtual void ShowSummary(const std::wstring& text) = 0;  // the page's status after a clean
  // Before the summary, when a browser was skipped or a part could not be
  // cleaned: a run without a window reports the clean as done in part.
  virtual void ReportIncomplete() {}
};

struct CleanContext {
  std::wstring appFolder;  // the program's folder, ending in "\"
  bool ntFamily = true;    // IsNtFamily()
  // Where the modern browsers' profiles are looked for; empty: none.
  BrowserRoots browserRoots;
  // Set from another thread to end the clean between files (the pauses end at once).
  const std::atomic<bool>* stop = nullptr;
};

// Disables the button, runs the checked items 0..4 in order with a paced
// gauge (a pseudo-random pause and one gauge step after every item, checked or
// not), and enables the button again. Each item is done for the old browser
// and then for every modern browser found that is not running; a running one
// is left untouched. What was removed and what was skipped goes to
// ShowSummary. An error in a step of the old browser ends the sequence, goes
// to ReportError, and still leaves the button enabled.
void RunInternetClean(CleanView& view, const CleanContext& context);

// The page's status line: the files (caches, visited-links files, and the
// journal and write-ahead files the browsers left that went with the clean),
// megabytes and entries removed, then every browser skipped and every part
// that could not be cleaned, one a line.
std::wstring CleanSummaryText(const PurgeTally& files, std::uint64_t entries,
                              const std::vector<BrowserOutcome>& outcomes);

// When `key` exists below `root`: deletes it with all its values and subkeys
// and, when recreate is 1, creates it again empty. A missing key stays missing.
// Throws CleanupError "Failed to create key %s" when re-creating fails.
void ResetRegistryKey(HKEY root, const std::wstring& key, int recreate);

// Overwrites the content of an existing file with zeros in 255-byte blocks
// and then the remainder; keeps its name, size and attributes. Opened sharing
// read and write access, never through a link. Throws CleanupError "Cannot
// open file "%s". %s".
void WipeFile(const std::wstring& path);

// The same for the file behind `opened` (any access), which is opened again
// for writing as that very file, never by name; `path` is for the error text.
// A file that has gained a second name meanwhile is left alone.
void WipeOpenedFile(HANDLE opened, const std::wstring& path);

// How WipeFile writes a file of `size` bytes.
struct WipePlan {
  std::uint64_t fullBlocks = 0;  // blocks of kWipeBlockSize zero bytes
  std::uint32_t remainder = 0;   // zero bytes written after them
};
inline constexpr std::uint32_t kWipeBlockSize = 255;
WipePlan PlanWipe(std::uint64_t size);

// The finder's match handler: wipes the matched file, named folder +
// "Index.dat" in an error text.
void FindSFileFileMatch(const std::wstring& folder, const WIN32_FIND_DATAW& fileInfo, HANDLE file);

// On the NT family only: deletes the stored form data key, then calls the
// export "NTAMK" of "NTAMK.dll" loaded from appFolder only, when both exist.
// The library stays loaded. Silent on every failure.
void EraseFormData(const std::wstring& appFolder, bool ntFamily);

bool IsNtFamily();

// The current user's Shell Folders values as stored; empty when unreadable.
std::wstring GetDirCache();
std::wstring GetDirCookies();
std::wstring GetDirHistory();

}  // namespace kx
