// A browser's large disk cache emptied by the Internet clean-up's cache box
// (profile found, lock checked, every entry link-safe and scope-checked,
// files and bytes counted) against the system's own "cmd /c rd /s /q" on an
// identical tree, in the same run, as files per second and a ratio.
//
//   bench_browser_cache [files] [rounds]   (default 30000 files, 3 rounds)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PurgeTree.h"
#include "cleaner/BrowserCleaner.h"

namespace {

using kx::bench::IsEmptyFolder;
using kx::bench::MakeTree;
using kx::bench::Median;
using kx::bench::RdSeconds;
using kx::bench::Seconds;

double CleanSeconds(const kx::BrowserRoots& roots, const std::wstring& cache, int files) {
  const double start = Seconds();
  std::vector<kx::Browser> browsers = kx::FindBrowsers(roots);
  kx::BrowserOutcome outcome;
  for (const kx::Browser& browser : browsers)
    if (!kx::IsBrowserRunning(browser)) kx::CleanBrowserItem(browser, 2, outcome);
  const double elapsed = Seconds() - start;
  if (!IsEmptyFolder(cache) || outcome.files.files != static_cast<std::uint64_t>(files)) {
    std::fwprintf(stderr, L"the clean left files in %ls (counted %llu of %d)\n", cache.c_str(),
                  static_cast<unsigned long long>(outcome.files.files), files);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::max(100, std::atoi(argv[1])) : 30000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::wstring base = kx::bench::BenchFolder(L"kx-cache-bench");
  const kx::BrowserRoots roots{base + L"\\Local", base + L"\\Roaming"};
  const std::wstring profile = roots.localAppData + L"\\Google\\Chrome\\User Data\\Default";
  for (const std::wstring& folder :
       {base, roots.localAppData, roots.roamingAppData, roots.localAppData + L"\\Google",
        roots.localAppData + L"\\Google\\Chrome", roots.localAppData + L"\\Google\\Chrome\\User Data", profile})
    ::CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring cache = profile + L"\\Cache", system = base + L"\\rd";

  std::vector<double> clean, rd;
  kx::bench::AlternateRounds(
      rounds,
      [&] {
        MakeTree(cache, files);
        MakeTree(system, files);
      },
      [&] { return CleanSeconds(roots, cache, files); }, [&] { return RdSeconds(system); }, clean, rd);
  RdSeconds(base);  // the emptied profile folders
  std::printf("%d cache files in nested folders, %d rounds, medians\n", files, rounds);
  std::printf("browser cache clean %8.0f files/s (%.3f s)\n", files / Median(clean), Median(clean));
  std::printf("cmd rd /s /q        %8.0f files/s (%.3f s)\n", files / Median(rd), Median(rd));
  std::printf("ratio (clean / rd, higher is faster) %.2f\n", Median(rd) / Median(clean));
  return 0;
}
