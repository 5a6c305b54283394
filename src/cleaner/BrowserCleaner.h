// The clean-up items applied to a modern browser's profiles: cache folders and
// the visited-links file go through the purge; history, typed addresses and
// form entries are deleted as rows inside the databases that also hold what
// is kept (bookmarks, cards, addresses), never by deleting those files.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cleaner/Browsers.h"

namespace kx {

// What one browser lost, measured from what was deleted, and anything that
// could not be done.
struct BrowserOutcome {
  std::wstring browser;
  PurgeTally files;
  std::uint64_t entries = 0;  // database rows deleted or typed flags cleared
  std::wstring skipped;       // why the browser was not (further) cleaned; empty when it was
  std::vector<std::wstring> problems;
};

// The item numbers are the page's (0 typed addresses, 1 visited links,
// 2 cache, 3 form data, 4 history). Works on every profile of the browser;
// stops before the next folder or database when `stop` turns true.
void CleanBrowserItem(const Browser& browser, int item, BrowserOutcome& outcome,
                      const std::atomic<bool>* stop = nullptr);

// The plain sentence the page shows for a browser found running.
std::wstring RunningBrowserText(const Browser& browser);

}  // namespace kx
