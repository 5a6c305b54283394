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

#include "speedup/FolderPurge.h"

namespace {

double Seconds() {
  LARGE_INTEGER now{}, frequency{};
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A tree like a temporary folder's: files of a few hundred bytes in folders
// three deep, 50 files a folder.
void MakeTree(const std::wstring& root, int files) {
  ::CreateDirectoryW(root.c_str(), nullptr);
  const std::string content(300, 'x');
  int made = 0;
  for (int a = 0; made < files; ++a) {
    std::wstring level1 = root + L"\\app" + std::to_wstring(a);
    ::CreateDirectoryW(level1.c_str(), nullptr);
    for (int b = 0; b < 10 && made < files; ++b) {
      std::wstring level2 = level1 + L"\\cache" + std::to_wstring(b);
      ::CreateDirectoryW(level2.c_str(), nullptr);
      for (int c = 0; c < 50 && made < files; ++c, ++made) {
        std::wstring file = level2 + L"\\tmp" + std::to_wstring(c) + L".dat";
        HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
          std::fwprintf(stderr, L"cannot create %ls\n", file.c_str());
          std::exit(1);
        }
        DWORD written = 0;
        ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        ::CloseHandle(h);
      }
    }
  }
}

bool IsEmptyFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (empty && ::FindNextFileW(find, &data));
  ::FindClose(find);
  return empty;
}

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

double RdSeconds(const std::wstring& root) {
  std::wstring command = L"cmd.exe /c rd /s /q \"" + root + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  const double start = Seconds();
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
    std::fwprintf(stderr, L"cannot start cmd (error %lu)\n", ::GetLastError());
    std::exit(1);
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  const double elapsed = Seconds() - start;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  if (::GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::fwprintf(stderr, L"rd left %ls behind\n", root.c_str());
    std::exit(1);
  }
  return elapsed;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  wchar_t temp[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring base = std::wstring(temp) + L"kx-purge-bench";
  ::CreateDirectoryW(base.c_str(), nullptr);
  const std::wstring ours = base + L"\\purge", system = base + L"\\rd";

  std::vector<double> purge, rd;
  for (int round = 0; round < rounds; ++round) {
    MakeTree(ours, files);
    MakeTree(system, files);
    if (round % 2) {
      rd.push_back(RdSeconds(system));
      purge.push_back(PurgeSeconds(ours));
    } else {
      purge.push_back(PurgeSeconds(ours));
      rd.push_back(RdSeconds(system));
    }
  }
  ::RemoveDirectoryW(ours.c_str());
  ::RemoveDirectoryW(base.c_str());

  const double purgeRate = files / Median(purge), rdRate = files / Median(rd);
  std::printf("%d files in nested folders, %d rounds, medians\n", files, rounds);
  std::printf("purge          %8.0f files/s (%.3f s)\n", purgeRate, Median(purge));
  std::printf("cmd rd /s /q   %8.0f files/s (%.3f s)\n", rdRate, Median(rd));
  std::printf("ratio (purge / rd, higher is faster) %.2f\n", purgeRate / rdRate);
  return 0;
}
