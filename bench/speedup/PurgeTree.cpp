/*
 * Shared helpers for timing a tree purge against the system's "cmd /c rd /s /q". MakeTree lays a
 * nested tree of small files. RdSeconds times rd on it and ends the program if anything is left.
 * AlternateRounds rebuilds the trees before every round and flips which deletion goes first, so
 * drift in machine speed falls on both series. Median then condenses each series.
 */
#include "PurgeTree.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kx::bench {

double Seconds() {
  LARGE_INTEGER now{}, frequency{};
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  // Counter ticks over ticks per second; only differences between two calls mean anything.
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A tree like a temporary folder's: files of a few hundred bytes in folders
// three deep, 50 files a folder.
void MakeTree(const std::wstring& root, int files) {
  ::CreateDirectoryW(root.c_str(), nullptr);
  const std::string content(300, 'x');
  int made = 0;
  // Each app folder holds 10 cache folders of 50 files, so 500 files: files = 1200 fills app0 and
  // app1 and puts 200 files in app2's cache0 to cache3.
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
  // A folder that cannot be listed, or does not exist, counts as not empty.
  if (find == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (empty && ::FindNextFileW(find, &data));
  ::FindClose(find);
  return empty;
}

double RdSeconds(const std::wstring& root) {
  // The quotes keep a root containing spaces as one argument to rd.
  std::wstring command = L"cmd.exe /c rd /s /q \"" + root + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // The clock starts before CreateProcessW, so the cost of starting cmd is part of rd's time.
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
  // The list must not be empty; with an even count this takes the upper middle value, e.g. index 2
  // of 4.
  return v[v.size() / 2];
}

std::wstring BenchFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + name;
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

void AlternateRounds(int rounds, const std::function<void()>& make, const std::function<double()>& runOurs,
                     const std::function<double()>& runRd, std::vector<double>& ours, std::vector<double>& rd) {
  for (int round = 0; round < rounds; ++round) {
    make();
    // Odd rounds run rd first, even rounds run ours first.
    if (round % 2) {
      rd.push_back(runRd());
      ours.push_back(runOurs());
    } else {
      ours.push_back(runOurs());
      rd.push_back(runRd());
    }
  }
}

}  // namespace kx::bench
