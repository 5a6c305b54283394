// Shared by the purge benchmarks: a nested tree like a temporary folder's or a
// browser cache's, a clock, and the system's own "cmd /c rd /s /q" on a tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kx::bench {

double Seconds();
// Files of a few hundred bytes in folders three deep, 50 files a folder.
void MakeTree(const std::wstring& root, int files);
bool IsEmptyFolder(const std::wstring& folder);
// Deletes root with "cmd /c rd /s /q"; ends the program when it could not.
double RdSeconds(const std::wstring& root);
double Median(std::vector<double> v);
// A folder of that name in the temporary folder, created.
std::wstring BenchFolder(const wchar_t* name);
// Rounds alternate which of the two goes first; each round `make` lays both
// trees anew. The times go to `ours` and `rd`.
void AlternateRounds(int rounds, const std::function<void()>& make, const std::function<double()>& runOurs,
                     const std::function<double()>& runRd, std::vector<double>& ours, std::vector<double>& rd);

}  // namespace kx::bench
