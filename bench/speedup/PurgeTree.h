// Shared by the purge benchmarks: a nested tree like a temporary folder's or a
// browser cache's, a clock, and the system's own "cmd /c rd /s /q" on a tree.
#pragma once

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

}  // namespace kx::bench
