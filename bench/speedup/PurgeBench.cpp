// Emptying a temporary folder: the program's purge (link-safe, never leaving
// the folder) against the system's own "cmd /c rd /s /q" on an identical tree,
// in the same run, as files per second and a ratio. Rounds alternate the two.
//
//   bench_purge [files] [rounds]   (default 20000 files, 3 rounds)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PurgeTree.h"
#include "deletion/FolderPurge.h"

namespace {

using kx::bench::IsEmptyFolder;
using kx::bench::MakeTree;
using kx::bench::Median;
using kx::bench::RdSeconds;
using kx::bench::Seconds;

double PurgeSeconds(const std::wstring& root) {
  const double start = Seconds();
  kx::DeleteFolderTree(root);
  const double elapsed = Seconds() - start;
  if (!IsEmptyFolder(root)) {
    std::fwprintf(stderr, L"the purge left files in %ls\n", root.c_str());
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::wstring base = kx::bench::BenchFolder(L"kx-purge-bench");
  const std::wstring ours = base + L"\\purge", system = base + L"\\rd";

  std::vector<double> purge, rd;
  kx::bench::AlternateRounds(
      rounds,
      [&] {
        MakeTree(ours, files);
        MakeTree(system, files);
      },
      [&] { return PurgeSeconds(ours); }, [&] { return RdSeconds(system); }, purge, rd);
  ::RemoveDirectoryW(ours.c_str());
  ::RemoveDirectoryW(base.c_str());

  const double purgeRate = files / Median(purge), rdRate = files / Median(rd);
  std::printf("%d files in nested folders, %d rounds, medians\n", files, rounds);
  std::printf("purge          %8.0f files/s (%.3f s)\n", purgeRate, Median(purge));
  std::printf("cmd rd /s /q   %8.0f files/s (%.3f s)\n", rdRate, Median(rd));
  std::printf("ratio (purge / rd, higher is faster) %.2f\n", purgeRate / rdRate);
  return 0;
}
