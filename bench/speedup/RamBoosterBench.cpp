// Time of a full RAM-booster pass (1024 blocks of 1 MB committed, written and
// released through RamBooster, progress handler bound) next to the same memory
// committed, written and released by a plain loop, in the same run, as a
// ratio. Rounds alternate the two so drift in machine speed hits both.
//
//   bench_maxmem [rounds]   (default 5)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "speedup/RamBooster.h"

namespace {

double Seconds() {
  LARGE_INTEGER now{}, frequency{};
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

constexpr int kBlocks = kx::RamBooster::kMaxBlocks;
constexpr std::size_t kBlockSize = kx::RamBooster::kBlockSize;

double PassSeconds(kx::RamBooster& maxMem) {
  const double start = Seconds();
  maxMem.DefragMemory(kBlocks);
  return Seconds() - start;
}

// The same work without the component: commit, zero, release.
double PlainLoopSeconds() {
  std::vector<void*> blocks(kBlocks);
  const double start = Seconds();
  for (auto& block : blocks) {
    block = ::VirtualAlloc(nullptr, kBlockSize, MEM_COMMIT, PAGE_READWRITE | PAGE_NOCACHE);
    if (block) std::fill_n(static_cast<std::uint32_t*>(block), kBlockSize / 4, 0u);
  }
  for (void* block : blocks)
    if (block) ::VirtualFree(block, 0, MEM_RELEASE);
  return Seconds() - start;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  kx::RamBooster maxMem(kx::WindowsRamBoosterSystem());
  int lastProgress = 0, reports = 0;
  maxMem.OnProgress = [&](kx::RamBooster&, int progress) {
    lastProgress = progress;
    ++reports;
  };
  std::printf("total memory %lld MB, free %lld MB, %d blocks of %zu bytes\n",
              static_cast<long long>(maxMem.TotalMemory() / 1048576),
              static_cast<long long>(maxMem.FreeMemory() / 1048576), kBlocks, kBlockSize);

  PassSeconds(maxMem);  // warm up both
  PlainLoopSeconds();
  std::vector<double> pass, plain, ratio;
  for (int round = 0; round < rounds; ++round) {
    reports = 0;
    pass.push_back(PassSeconds(maxMem));
    plain.push_back(PlainLoopSeconds());
    ratio.push_back(pass.back() / plain.back());
    std::printf("round %d: pass %8.1f ms  plain loop %8.1f ms  ratio %.3f  (%d progress reports, last %d)\n", round + 1,
                pass.back() * 1e3, plain.back() * 1e3, ratio.back(), reports, lastProgress);
  }
  std::printf("median of %d rounds: pass %.1f ms, plain loop %.1f ms, ratio pass/plain %.3f\n", rounds,
              Median(pass) * 1e3, Median(plain) * 1e3, Median(ratio));
  return 0;
}
