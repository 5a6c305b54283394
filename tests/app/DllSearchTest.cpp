// The program takes no DLL through the standard search, which starts in the
// program's own folder: a DLL planted beside a copy of the program under a
// system DLL's name is never loaded, through start, an update check and a
// defragmentation pass; the system DLLs it uses come from the system, its own
// library from its folder, by full path.
//
// Under Wine a DLL planted beside the program is only preferred to Wine's own
// when Wine is told to (the program's DllOverrides, "native,builtin", set here);
// on Windows the standard search takes it without being told.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "TestHttpServer.h"
#include "TestSigner.h"
#include "update/UpdateCrypto.h"
#include "platform/Utf8.h"
#include "ui/MessageBox.h"
#include "platform/Paths.h"

namespace kx::test {
namespace {

using update::test::TestHttpServer;
using update::test::TestSigner;

// System DLLs that are not on Windows' known-DLL list, so the standard search
// would look beside the program first. The first four are the program's own
// (delay-imported); the others are loaded at run time by system libraries.
// Not planted: version.dll, which Wine's own advapi32 imports and so resolves
// by the standard search before the program's first line runs (on Windows
// advapi32 is a known DLL and takes its imports from the system folder); the
// planted copy, exporting nothing, would end the program there.
constexpr const wchar_t* kPlantedNames[] = {L"winhttp",   L"bcrypt",  L"iphlpapi", L"comctl32", L"uxtheme", L"dwmapi",
                                            L"cryptbase", L"profapi", L"winmm",    L"secur32",  L"wldp",    L"propsys"};

// The DLLs the program imports by name: Windows' known DLLs, which are always
// taken from the system (HKLM\SYSTEM\CurrentControlSet\Control\Session
// Manager\KnownDLLs on Windows 10 and 11), and ntdll, loaded before anything.
constexpr const wchar_t* kKnownDlls[] = {
    L"advapi32.dll", L"clbcatq.dll",  L"combase.dll",  L"comdlg32.dll", L"coml2.dll",   L"gdi32.dll",    L"gdiplus.dll",
    L"imagehlp.dll", L"imm32.dll",    L"kernel32.dll", L"msctf.dll",    L"msvcrt.dll",  L"normaliz.dll", L"nsi.dll",
    L"ole32.dll",    L"oleaut32.dll", L"psapi.dll",    L"rpcrt4.dll",   L"sechost.dll", L"setupapi.dll", L"shcore.dll",
    L"shell32.dll",  L"shlwapi.dll",  L"user32.dll",   L"wldap32.dll",  L"ws2_32.dll",  L"ntdll.dll"};

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring FolderOf(const std::wstring& path) { return Lower(path.substr(0, path.find_last_of(L'\\') + 1)); }

std::wstring TestProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return FolderOf(path);
}

// Files whose names end in ".loaded" in folder: the marks of planted DLLs that were loaded.
std::vector<std::wstring> Marks(const std::wstring& folder) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW fd;
  UniqueFindHandle find(::FindFirstFileW((folder + L"*.loaded").c_str(), &fd));
  if (!find) return found;
  do found.push_back(fd.cFileName);
  while (::FindNextFileW(find.get(), &fd));
  return found;
}

// The modules loaded in process pid: lower-case file name to full path.
std::map<std::wstring, std::wstring> LoadedModules(DWORD pid) {
  std::map<std::wstring, std::wstring> modules;
  UniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return modules;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Module32FirstW(snapshot.get(), &entry); more; more = ::Module32NextW(snapshot.get(), &entry)) {
    modules[Lower(entry.szModule)] = entry.szExePath;
  }
  return modules;
}

// The names of the DLLs a PE file imports through its ordinary import table.
std::vector<std::string> ImportedDllNames(const std::string& image) {
  auto at = [&](std::size_t offset, std::size_t size) {
    if (offset + size > image.size()) throw std::runtime_error("truncated image");
    return image.data() + offset;
  };
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, at(0, sizeof dos), sizeof dos);
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, at(static_cast<std::size_t>(dos.e_lfanew), sizeof nt), sizeof nt);
  if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    throw std::runtime_error("not a 64-bit image");
  const std::size_t sections = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                               nt.FileHeader.SizeOfOptionalHeader;
  auto fileOffset = [&](DWORD rva) -> std::size_t {
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER s;
      std::memcpy(&s, at(sections + i * sizeof s, sizeof s), sizeof s);
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    throw std::runtime_error("address outside every section");
  };
  std::vector<std::string> names;
  const DWORD importRva = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  if (importRva == 0) return names;
  for (std::size_t d = fileOffset(importRva);; d += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, at(d, sizeof descriptor), sizeof descriptor);
    if (descriptor.Name == 0) break;
    names.emplace_back(at(fileOffset(descriptor.Name), 1));
  }
  return names;
}

// The program's own message box, once one shows.
HWND WaitForBox(DWORD pid, std::chrono::milliseconds timeout = 15s) {
  HWND box = nullptr;
  WaitUntil(
      [&] {
        for (HWND w : FindTopWindows(ui::kMessageBoxClass, pid))
          if (::IsWindowVisible(w)) box = w;
        return box != nullptr;
      },
      timeout);
  return box;
}

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Under Wine, its HTTP library delay-loads crypt32 by the standard search as a
// request is made, and crypt32 imports bcrypt: a bcrypt planted beside the
// program is taken there, before the program's own first use of it.
bool ExcusedUnderWine(const std::wstring& name) { return UnderWine() && Lower(name) == L"bcrypt"; }

class DllSearch : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    WriteRegString(kSettingsKey, L"UpdateScheme", L"http");
    WriteRegString(kSettingsKey, L"UpdateHost", L"127.0.0.1");
    WriteRegDword(kSettingsKey, L"UpdatePort", server_.port());
    WriteRegString(kSettingsKey, L"UpdatePublicKey", Widen(signer_.PublicKeyHex()));
    // The same version as the program's: the check ends with "No New Updates".
    const std::string file = "same version";
    const update::Sha256Digest digest = update::Sha256Of(file);
    server_.Set(
        "/update_4/autoupgrade.inf",
        {signer_.Sign("KXUPDATE 1\r\nversion=4.70\r\nbase=/update_4/4.70/\r\nfile=" + std::to_string(file.size()) +
                      " " + update::test::ToHex(digest.data(), digest.size()) + " Kestralix.exe\r\n")});
  }
  // Copies of the marker DLL beside the program under the system names, and
  // Wine told to prefer them to its own for this program (its per-program
  // setting: an environment variable set here would not reach the program).
  void PlantDlls() {
    const std::wstring marker = TestProgramFolder() + L"PlantedDll.dll";
    ASSERT_TRUE(FileExists(marker));
    for (const wchar_t* name : kPlantedNames) {
      if (ExcusedUnderWine(name)) continue;
      ASSERT_TRUE(::CopyFileW(marker.c_str(), (folder.Path() + name + L".dll").c_str(), FALSE));
      if (UnderWine()) WriteRegString(kWineOverridesKey, name, L"native,builtin");
    }
  }
  void TearDown() override {
    DeleteKeyTree(kSettingsKey);
    if (UnderWine()) DeleteKeyTree(kWineProgramKey);
  }

  static constexpr wchar_t kWineProgramKey[] = L"Software\\Wine\\AppDefaults\\Kestralix.exe";
  static constexpr wchar_t kWineOverridesKey[] = L"Software\\Wine\\AppDefaults\\Kestralix.exe\\DllOverrides";
  TestHttpServer server_;
  TestSigner signer_;
};

TEST_F(DllSearch, PlantedSystemDllsAreNeverLoaded) {
  PlantDlls();
  Program program(folder.Exe());
  // A planted DLL taken at the start (it exports nothing) may keep the window from showing.
  auto taken = [&] {
    std::string names;
    for (const std::wstring& mark : Marks(folder.Path())) names.append(" ").append(Narrow(mark));
    return names;
  };
  HWND main = program.MainWindow();
  ASSERT_TRUE(main) << "loaded from beside the program:" << taken();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }))
      << "loaded from beside the program:" << taken();

  // The automatic check, 10 s after the start, asks whether the machine is
  // online: the IP helper library. Then the user's check: the HTTP and
  // cryptography libraries.
  EXPECT_TRUE(WaitUntil([&] { return LoadedModules(program.Pid()).count(L"iphlpapi.dll") > 0; }, 20s));
  HWND check = FindChild(main, L"Check For Update");
  ASSERT_TRUE(check);
  Click(check);
  HWND box = WaitForBox(program.Pid(), 20s);
  ASSERT_TRUE(box);
  EXPECT_TRUE(FindChild(box, L"No New Updates.., Please try again later.")) << Narrow(ChildTexts(box).front());
  Click(FindChild(box, L"OK"));

  // A pass: the defragmentation library.
  HWND start = FindChild(main, L"Speedup HardDisk Now");
  ASSERT_TRUE(start);
  Click(start);
  ASSERT_TRUE(WaitUntil([&] { return FindChild(main, L"Finished") != nullptr && ::IsWindowEnabled(start); }, 60s));

  EXPECT_TRUE(program.Running());
  EXPECT_EQ(taken(), "") << "loaded from beside the program";

  // They were loaded, and from the system; the program's own library from its folder.
  const auto modules = LoadedModules(program.Pid());
  const std::wstring programFolder = Lower(folder.Path());
  for (const wchar_t* name : {L"winhttp.dll", L"bcrypt.dll", L"iphlpapi.dll", L"comctl32.dll"}) {
    auto found = modules.find(name);
    ASSERT_NE(found, modules.end()) << Narrow(name) << " was never loaded";
    EXPECT_NE(FolderOf(found->second), programFolder) << Narrow(found->second);
  }
  auto library = modules.find(L"jkdefrag.dll");
  ASSERT_NE(library, modules.end());
  EXPECT_EQ(FolderOf(library->second), programFolder);
  EXPECT_EQ(program.Close(), 0);
}

// Only known DLLs are imported the ordinary way: any other DLL imported by name
// would be looked for beside the program before the program's first line runs.
TEST_F(DllSearch, ProgramImportsOnlyKnownDllsByName) {
  const std::vector<std::string> imported = ImportedDllNames(ReadFile(folder.Exe()));
  ASSERT_FALSE(imported.empty());
  for (const std::string& name : imported) {
    const std::wstring lower = Lower(Widen(name));
    EXPECT_NE(std::find(std::begin(kKnownDlls), std::end(kKnownDlls), lower), std::end(kKnownDlls))
        << name << " is imported by name but is not a known DLL";
  }
}

// The library is looked for beside the program only and only when a pass
// starts: without it the program still starts, and the pass says what is
// missing and leaves the page as it was.
TEST_F(DllSearch, WithoutItsDefragLibraryTheProgramRunsAndThePassSaysSo) {
  ASSERT_TRUE(::DeleteFileW((folder.Path() + L"JkDefrag.dll").c_str()));
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(main);
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  HWND start = FindChild(main, L"Speedup HardDisk Now");
  HWND cancel = FindChild(main, L"Cancel", L"Button");
  ASSERT_TRUE(start && cancel);
  Click(start);
  HWND error = WaitForBox(program.Pid());
  ASSERT_TRUE(error);
  const std::vector<std::wstring> texts = ChildTexts(error);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::wstring& t) { return t.find(L"JkDefrag.dll") != std::wstring::npos; }));
  Click(FindChild(error, L"OK"));
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(error); }));
  EXPECT_TRUE(::IsWindowEnabled(start));
  EXPECT_FALSE(::IsWindowEnabled(cancel));
  EXPECT_EQ(FindChild(main, L"Finished"), nullptr);
  EXPECT_EQ(LoadedModules(program.Pid()).count(L"jkdefrag.dll"), 0u);
  EXPECT_EQ(program.Close(), 0);
}

}  // namespace
}  // namespace kx::test
