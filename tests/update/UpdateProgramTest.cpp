// The online update through the real program: its "Check For Update" button,
// its automatic check, its boxes and progress dialog, against a server on
// 127.0.0.1 that the HKCU update settings point it at, with a copy of the
// program folder that an update may replace and restart.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "FolderSnapshot.h"
#include "ProgramDriver.h"
#include "TestHttpServer.h"
#include "TestSigner.h"
#include "update/UpdateCrypto.h"
#include "update/UpdateInstaller.h"
#include "platform/Utf8.h"
#include "ui/MessageBox.h"

namespace kx::update::test {
namespace {

using namespace kx::test;

constexpr char kInfoPath[] = "/update_4/autoupgrade.inf";
constexpr wchar_t kSettingsKey[] = L"Software\\KestralixFree";
constexpr wchar_t kProgressClass[] = L"KxUpgradeProgress";

constexpr wchar_t kNewerVersion[] = L"A newer version of Kestralix is available.\r\n\r\nDo you want to update now?";
constexpr wchar_t kNoConnection[] = L"Internet Error.., No active internet connection..";
constexpr wchar_t kHostUnreachable[] = L"Internet Error.., Host server unreachable..";
constexpr wchar_t kNoNewUpdates[] = L"No New Updates.., Please try again later.";
constexpr wchar_t kUpdateRefused[] = L"The update could not be verified, nothing was changed.";

// The automatic check comes 10 s after start; this is enough to be sure it came
// or was never going to.
constexpr auto kAfterAutomaticCheck = 13s;

struct Payload {
  std::string name;  // as listed, "\" between parts
  std::string content;
};

std::string Hex(const std::string& content) {
  Sha256Digest digest = Sha256Of(content);
  return ToHex(digest.data(), digest.size());
}

// The program's message box, once one is up.
HWND WaitForBox(DWORD pid, std::chrono::milliseconds timeout = 15s) {
  HWND box = nullptr;
  WaitUntil(
      [&] {
        auto boxes = VisibleTopWindows(ui::kMessageBoxClass, pid);
        box = boxes.empty() ? nullptr : boxes.front();
        return box != nullptr;
      },
      timeout);
  return box;
}

bool NoBoxFor(DWORD pid, std::chrono::milliseconds time) {
  return !WaitUntil([&] { return !VisibleTopWindows(ui::kMessageBoxClass, pid).empty(); }, time);
}

// Answers the box with one of its buttons and waits until it is gone.
void Answer(HWND box, const std::wstring& button) {
  HWND b = FindChild(box, button);
  ASSERT_TRUE(b) << "no button " << Narrow(button);
  Click(b);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(box); }));
}

// What the program's message boxes say, for a failure's message: a step that
// never came may have been stopped by one.
std::string BoxesOf(DWORD pid) {
  std::string shown;
  for (HWND box : VisibleTopWindows(ui::kMessageBoxClass, pid)) {
    shown.append("[").append(Narrow(WindowText(box)));
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM into) {
          const std::wstring text = WindowText(child);
          if (!text.empty()) reinterpret_cast<std::string*>(into)->append(" | ").append(Narrow(text));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&shown));
    shown.append("]");
  }
  return shown.empty() ? "no message box" : shown;
}

// The box shows exactly this text under this caption.
void ExpectBox(HWND box, const std::wstring& caption, const std::wstring& text) {
  ASSERT_TRUE(box) << "no box for " << Narrow(text);
  EXPECT_EQ(WindowText(box), caption);
  EXPECT_TRUE(FindChild(box, text)) << "box does not say " << Narrow(text);
}

// The percentage the progress dialog's gauge shows, or -1.
int ShownPercent(HWND dialog) {
  HWND gauge = FindChildOfClass(dialog, L"KxGauge");
  std::wstring text = gauge ? WindowText(gauge) : L"";
  if (text.empty() || text.back() != L'%') return -1;
  return std::stoi(text);
}

bool OnTop(HWND window) { return (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// A process started by someone else (the restarted program), closed at the end.
class OtherProcess {
 public:
  explicit OtherProcess(DWORD pid) : process_(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)), pid_(pid) {}
  ~OtherProcess() {
    if (!process_) return;
    for (HWND w : FindTopWindows(L"KestralixEx", pid_)) ::PostMessageW(w, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process_.get(), 15000) != WAIT_OBJECT_0) ::TerminateProcess(process_.get(), 1);
  }
  bool Running() const { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

 private:
  UniqueKernelHandle process_;
  DWORD pid_;
};

class UpdateProgram : public testing::Test {
 protected:
  void SetUp() override {
    // A program left running by an earlier failure would take every start over.
    for (HWND w : FindTopWindows(L"KestralixEx")) ::PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([] { return FindTopWindows(L"KestralixEx").empty(); }));
    DeleteKeyTree(kSettingsKey);
    PointProgramAt(server_.port());
    // The program started from here inherits it: online whatever adapters
    // this machine has (the server is on 127.0.0.1 anyway).
    SetNetworkState(L"online");
  }
  void TearDown() override {
    server_.ReleaseStalls();
    DeleteKeyTree(kSettingsKey);
    SetNetworkState(nullptr);
  }

  static void SetNetworkState(const wchar_t* state) { ::SetEnvironmentVariableW(L"KX_NETWORK_STATE", state); }

  static void PointProgramAt(std::uint16_t port) {
    WriteRegString(kSettingsKey, L"UpdateScheme", L"http");
    WriteRegString(kSettingsKey, L"UpdateHost", L"127.0.0.1");
    WriteRegDword(kSettingsKey, L"UpdatePort", port);
  }
  void TrustSigner(const TestSigner& signer) {
    WriteRegString(kSettingsKey, L"UpdatePublicKey", Widen(signer.PublicKeyHex()));
  }

  // The signed information file for version, listing files with the sizes
  // and hashes of `listed`; the server gives `served` for each file.
  void Publish(const std::string& version, const std::vector<Payload>& listed, std::vector<Payload> served = {}) {
    if (served.empty()) served = listed;
    std::string body = "KXUPDATE 1\r\nversion=" + version + "\r\nbase=/update_4/" + version + "/\r\n";
    for (const Payload& file : listed)
      body += "file=" + std::to_string(file.content.size()) + " " + Hex(file.content) + " " + file.name + "\r\n";
    server_.Set(kInfoPath, {signer_.Sign(body)});
    for (const Payload& file : served) server_.Set(UrlPath(version, file.name), {file.content});
  }
  static std::string UrlPath(const std::string& version, std::string name) {
    for (char& c : name)
      if (c == '\\') c = '/';
    return "/update_4/" + version + "/" + name;
  }

  // Starts the program and, unless hidden, waits until its window shows.
  std::unique_ptr<Program> Start(const std::wstring& args = L"") {
    auto program = std::make_unique<Program>(folder_.Exe(), args);
    HWND main = program->MainWindow();
    EXPECT_TRUE(main);
    if (args.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
    }
    return program;
  }
  static void ClickCheckForUpdate(const Program& program) {
    HWND button = FindChild(program.MainWindow(), L"Check For Update");
    ASSERT_TRUE(button);
    Click(button);
  }

  TestHttpServer server_;
  TestSigner signer_;
  ProgramFolder folder_;
};

TEST_F(UpdateProgram, UserCheckWithoutNewerVersionSaysSoAndEndsTheAutomaticCheck) {
  TrustSigner(signer_);
  Publish("4.70", {{"Kestralix.exe", "same version"}});
  auto program = Start();
  ClickCheckForUpdate(*program);
  HWND box = WaitForBox(program->Pid());
  ExpectBox(box, L"Information", kNoNewUpdates);
  Answer(box, L"OK");
  EXPECT_EQ(server_.Requests(kInfoPath), 1);
  // The check switched the automatic one off: it never comes in this run.
  std::this_thread::sleep_for(kAfterAutomaticCheck);
  EXPECT_EQ(server_.Requests(kInfoPath), 1);
  EXPECT_TRUE(NoBoxFor(program->Pid(), 100ms));
  EXPECT_EQ(program->Close(), 0);
}

TEST_F(UpdateProgram, AutomaticCheckWithoutNewerVersionIsSilentWhileAUserCheckIsNot) {
  TrustSigner(signer_);
  Publish("4.70", {{"Kestralix.exe", "same version"}});
  auto program = Start(L"-MINI");
  ASSERT_TRUE(WaitUntil([&] { return server_.Requests(kInfoPath) == 1; }, 20s)) << "no automatic check";
  EXPECT_TRUE(NoBoxFor(program->Pid(), 1s));
  EXPECT_FALSE(program->MainVisible());

  ASSERT_TRUE(::PostMessageW(program->MainWindow(), 0x6D69, ::GlobalAddAtomW(L"ShowMain"), 0));
  ASSERT_TRUE(WaitUntil([&] { return program->MainVisible(); }));
  ClickCheckForUpdate(*program);
  HWND box = WaitForBox(program->Pid());
  ExpectBox(box, L"Information", kNoNewUpdates);
  Answer(box, L"OK");
  EXPECT_EQ(server_.Requests(kInfoPath), 2);
  EXPECT_EQ(program->Close(), 0);
}

TEST_F(UpdateProgram, AutomaticCheckWaitsWhileOfflineButAUserCheckGoesAhead) {
  TrustSigner(signer_);
  Publish("4.70", {{"Kestralix.exe", "same version"}});
  SetNetworkState(L"offline");
  auto program = Start();
  std::this_thread::sleep_for(kAfterAutomaticCheck);
  EXPECT_EQ(server_.Requests(kInfoPath), 0) << "an automatic check while offline";
  EXPECT_TRUE(NoBoxFor(program->Pid(), 100ms));
  ClickCheckForUpdate(*program);
  HWND box = WaitForBox(program->Pid());
  ExpectBox(box, L"Information", kNoNewUpdates);
  Answer(box, L"OK");
  EXPECT_EQ(server_.Requests(kInfoPath), 1);
  EXPECT_EQ(program->Close(), 0);
}

TEST_F(UpdateProgram, UserCheckWithServerDownReportsItForEveryCheck) {
  TrustSigner(signer_);
  PointProgramAt(ClosedPort());
  auto program = Start();
  for (int check = 0; check < 2; ++check) {
    ClickCheckForUpdate(*program);
    HWND box = WaitForBox(program->Pid());
    ExpectBox(box, L"Error", kHostUnreachable);
    Answer(box, L"OK");
    EXPECT_TRUE(NoBoxFor(program->Pid(), 500ms)) << "the failure is shown once per check";
  }
  EXPECT_EQ(program->Close(), 0);
}

TEST_F(UpdateProgram, NewerVersionFoundWhileHiddenBringsTheWindowForwardAndNoDownloadsNothing) {
  TrustSigner(signer_);
  Publish("4.71", {{"Kestralix.exe", "new program"}, {"help\\index.html", "<p>4.71</p>"}});
  auto before = Snapshot(folder_.Path());
  auto program = Start(L"-MINI");
  EXPECT_FALSE(program->MainVisible());
  // The automatic check finds the update and asks, with the window in front.
  HWND box = WaitForBox(program->Pid(), 25s);
  ExpectBox(box, L"Confirm", kNewerVersion);
  EXPECT_TRUE(program->MainVisible());
  Answer(box, L"No");

  EXPECT_TRUE(NoBoxFor(program->Pid(), 1s));
  EXPECT_TRUE(VisibleTopWindows(kProgressClass, program->Pid()).empty());
  EXPECT_EQ(server_.Requests(UrlPath("4.71", "Kestralix.exe")), 0);
  EXPECT_EQ(Snapshot(folder_.Path()), before);
  EXPECT_EQ(program->Close(), 0);
}

TEST_F(UpdateProgram, YesInstallsTheUpdateAndRestartsTheNewVersionHidden) {
  TrustSigner(signer_);
  // The new version is this build with a mark of its own appended: it runs the
  // same, and the file tells which version is installed.
  const std::string newExe = ReadFile(folder_.Exe()) + std::string("\0kestralix 4.71", 15);
  const std::string newHelp = "<html><body>Help for 4.71</body></html>";
  Publish("4.71", {{"Kestralix.exe", newExe}, {"help\\index.html", newHelp}});
  // Only the user's checks in this test: the automatic one, 10 s after the
  // start, would ask again as soon as nothing else runs.
  SetNetworkState(L"offline");
  auto program = Start();
  WriteFile(folder_.Path() + L"Note.html", "<p>release notes</p>");

  ClickCheckForUpdate(*program);
  HWND box = WaitForBox(program->Pid());
  ExpectBox(box, L"Confirm", kNewerVersion);
  Answer(box, L"Yes");

  // "Note.html" goes before the restart, while this program still runs.
  ASSERT_TRUE(WaitUntil([&] { return !FileExists(folder_.Path() + L"Note.html"); }, 20s))
      << BoxesOf(program->Pid()) << "; progress dialogs: " << VisibleTopWindows(kProgressClass, program->Pid()).size()
      << "; requests of the program file: " << server_.Requests(UrlPath("4.71", "Kestralix.exe"));
  EXPECT_TRUE(program->Running());
  EXPECT_EQ(program->WaitExit(60s), 0);

  std::vector<HWND> restarted;
  ASSERT_TRUE(WaitUntil([&] { return (restarted = FindTopWindows(L"KestralixEx")).size() == 1; }, 20s));
  DWORD newPid = 0;
  ::GetWindowThreadProcessId(restarted[0], &newPid);
  OtherProcess newProgram(newPid);
  EXPECT_NE(newPid, program->Pid());
  // Started with "-MINI": the window stays hidden.
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(::IsWindowVisible(restarted[0]));
  EXPECT_TRUE(newProgram.Running());

  EXPECT_TRUE(ReadFile(folder_.Exe()) == newExe);
  EXPECT_EQ(ReadFile(folder_.Path() + L"help\\index.html"), newHelp);
  // The new version confirmed its start and cleared the kept old files.
  EXPECT_TRUE(WaitUntil([&] { return !FileExists(folder_.Path() + L"~update"); }, 20s));
  EXPECT_EQ(server_.Requests(kInfoPath), 1);
}

TEST_F(UpdateProgram, CancelDuringTheDownloadRemovesThePartialFileAndRestartsNothing) {
  TrustSigner(signer_);
  const std::string big(400000, 'k');
  Publish("4.71", {{"data.bin", big}});
  server_.Set(UrlPath("4.71", "data.bin"), {big, 200, Route::Mode::kStall, 200000});
  // Only the user's checks in this test: the automatic one, 10 s after the
  // start, would ask again as soon as nothing else runs.
  SetNetworkState(L"offline");
  auto before = Snapshot(folder_.Path());
  auto program = Start();

  ClickCheckForUpdate(*program);
  Answer(WaitForBox(program->Pid()), L"Yes");
  std::vector<HWND> dialogs;
  ASSERT_TRUE(WaitUntil([&] { return (dialogs = VisibleTopWindows(kProgressClass, program->Pid())).size() == 1; }));
  HWND dialog = dialogs[0];
  EXPECT_EQ(WindowText(dialog), L"Kestralix - On-Line Update");
  EXPECT_TRUE(FindChild(dialog, L"Updating to the latest version, please wait ..."));
  EXPECT_TRUE(OnTop(dialog));
  // Not modal: the main window still takes input.
  EXPECT_TRUE(::IsWindowEnabled(program->MainWindow()));
  // Part of the file has come (the server stops half-way).
  EXPECT_TRUE(WaitUntil([&] { return ShownPercent(dialog) > 0; })) << ShownPercent(dialog);
  EXPECT_LE(ShownPercent(dialog), 50);
  EXPECT_TRUE(FileExists(folder_.Path() + L"~update\\new\\data.bin.part"));

  Click(FindChild(dialog, L"Cancel"));
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(dialog); }));
  EXPECT_TRUE(WaitUntil([&] { return !FileExists(folder_.Path() + L"~update"); }));
  server_.ReleaseStalls();
  EXPECT_TRUE(NoBoxFor(program->Pid(), 1s));
  EXPECT_TRUE(program->Running());
  EXPECT_EQ(FindTopWindows(L"KestralixEx").size(), 1u);
  EXPECT_EQ(Snapshot(folder_.Path()), before);

  // A later check starts afresh.
  server_.Set(UrlPath("4.71", "data.bin"), {big});
  ClickCheckForUpdate(*program);
  Answer(WaitForBox(program->Pid()), L"No");
  EXPECT_EQ(program->Close(), 0);
}

TEST_F(UpdateProgram, MinimiseTakesTheProgressDialogAlongAndShowingBringsItBack) {
  TrustSigner(signer_);
  const std::string big(400000, 'k');
  Publish("4.71", {{"data.bin", big}});
  server_.Set(UrlPath("4.71", "data.bin"), {big, 200, Route::Mode::kStall, 200000});
  auto program = Start();
  ClickCheckForUpdate(*program);
  Answer(WaitForBox(program->Pid()), L"Yes");
  std::vector<HWND> dialogs;
  ASSERT_TRUE(WaitUntil([&] { return (dialogs = VisibleTopWindows(kProgressClass, program->Pid())).size() == 1; }));
  HWND dialog = dialogs[0];
  HWND main = program->MainWindow();

  Click(FindChild(main, L"Minimize"));
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(main) && !::IsWindowVisible(dialog); }));
  auto tray = FindTopWindows(L"KxTrayBar", program->Pid());
  ASSERT_EQ(tray.size(), 1u);
  ::PostMessageW(tray[0], WM_APP + 1, 0, MAKELPARAM(WM_LBUTTONDBLCLK, 1));  // the show-main routine
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) && ::IsWindowVisible(dialog); }));

  server_.ReleaseStalls();
  EXPECT_EQ(program->Close(), 0);
}

TEST_F(UpdateProgram, RefusedUpdateSaysSoAndAFileTheServerLacksIsAnInternetError) {
  TestSigner stranger;
  const Payload listed{"Kestralix.exe", "new program"};
  struct Case {
    const char* what;
    const TestSigner* trusted;
    Payload served;
    bool asks;  // the information file holds, so the question comes first
    const wchar_t* text;
  } cases[] = {
      // First: later cases serve the listed file.
      {"file missing on the server", &signer_, {"Other.exe", "new program"}, true, kNoConnection},
      {"file differs from its listing", &signer_, {"Kestralix.exe", "evil program"}, true, kUpdateRefused},
      {"file shorter than listed", &signer_, {"Kestralix.exe", "new"}, true, kUpdateRefused},
      {"information file signed by another key", &stranger, listed, false, kUpdateRefused},
  };
  // Only the user's checks in this test: the automatic one, 10 s after the
  // start, would ask again as soon as nothing else runs.
  SetNetworkState(L"offline");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrustSigner(*c.trusted);
    Publish("4.71", {listed}, {c.served});
    auto before = Snapshot(folder_.Path());
    auto program = Start();
    ClickCheckForUpdate(*program);
    HWND box = WaitForBox(program->Pid());
    if (c.asks) {
      ExpectBox(box, L"Confirm", kNewerVersion);
      Answer(box, L"Yes");
      box = WaitForBox(program->Pid());
      // The box comes before the abort that closes the progress dialog, which
      // must not cover it meanwhile.
      auto dialogs = VisibleTopWindows(kProgressClass, program->Pid());
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_FALSE(OnTop(dialogs[0]));
    }
    ExpectBox(box, L"Error", c.text);
    Answer(box, L"OK");
    EXPECT_TRUE(WaitUntil([&] { return VisibleTopWindows(kProgressClass, program->Pid()).empty(); }));
    EXPECT_EQ(Snapshot(folder_.Path()), before);
    EXPECT_EQ(program->Close(), 0);
  }
}

// An update stopped for good after a step of its install, as by a power cut
// (the failure point of test builds ends the process there at once), and then
// the program started again by the user.
class UpdateProgramStopped : public UpdateProgram, public testing::WithParamInterface<int> {
 protected:
  static constexpr int kOldProgramSteps = 4;

  static void StopAfter(int step) {
    ::SetEnvironmentVariableW(L"KX_TEST_UPDATE_STOP_AFTER", step ? std::to_wstring(step).c_str() : nullptr);
  }
  void TearDown() override {
    StopAfter(0);
    UpdateProgram::TearDown();
  }

  // Publishes the new version and lets the program install it up to its
  // failure point, where it ends without restarting anything.
  void InstallUntilStopped(int step) {
    Publish("4.71", {{"Kestralix.exe", newExe_}, {"help\\index.html", newHelp_}});
    StopAfter(step);
    auto program = Start();
    ClickCheckForUpdate(*program);
    HWND box = WaitForBox(program->Pid());
    ExpectBox(box, L"Confirm", kNewerVersion);
    Answer(box, L"Yes");
    if (step <= kOldProgramSteps) {
      EXPECT_EQ(program->WaitExit(60s), static_cast<long>(kStoppedForTestExitCode));
    } else {
      // The old program ends as usual; the new one, started from the staging
      // folder to swap itself in, is the one that stops (it has no window).
      EXPECT_EQ(program->WaitExit(60s), 0);
      const std::wstring journal = folder_.Path() + L"~update\\journal";
      EXPECT_TRUE(WaitUntil(
          [&] { return step == 5 ? ReadFile(folder_.Exe()) == newExe_ : ReadFile(journal).ends_with("installed\n"); },
          40s));
      std::this_thread::sleep_for(1s);  // it ends in the same call
    }
    StopAfter(0);
    EXPECT_TRUE(FindTopWindows(L"KestralixEx").empty()) << "the stopped install restarted a program";
  }

  // Starts the program as the user would and waits for the one main window,
  // whichever process shows it (a start that puts the old version back hands
  // over to it). The window's process is closed at the end of the test.
  HWND StartAgain() {
    started_ = std::make_unique<Program>(folder_.Exe());
    std::vector<HWND> windows;
    EXPECT_TRUE(WaitUntil(
        [&] { return (windows = FindTopWindows(L"KestralixEx")).size() == 1 && ::IsWindowVisible(windows[0]); }, 30s));
    if (windows.size() != 1) return nullptr;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(windows[0], &pid);
    running_ = std::make_unique<OtherProcess>(pid);
    return windows[0];
  }

  // The old version is back whole and the update is offered again.
  void ExpectOldVersionOfferingTheUpdate(HWND main) {
    ASSERT_TRUE(main);
    EXPECT_TRUE(WaitUntil([&] { return !FileExists(folder_.Path() + L"~update"); }, 30s));
    EXPECT_EQ(Snapshot(folder_.Path()), before_);
    Click(FindChild(main, L"Check For Update"));
    DWORD pid = 0;
    ::GetWindowThreadProcessId(main, &pid);
    HWND box = WaitForBox(pid);
    ExpectBox(box, L"Confirm", kNewerVersion);
    Answer(box, L"No");
  }

  void SetUp() override {
    UpdateProgram::SetUp();
    TrustSigner(signer_);
    // This build with a mark of its own appended: it runs the same, and the
    // file tells which version is installed.
    newExe_ = ReadFile(folder_.Exe()) + std::string("\0kestralix 4.71", 15);
    before_ = Snapshot(folder_.Path());
  }

  std::string newExe_;
  const std::string newHelp_ = "<html><body>Help for 4.71</body></html>";
  FolderState before_;
  std::unique_ptr<Program> started_;
  std::unique_ptr<OtherProcess> running_;
};

// The install's steps: by the old program 1 the journal, 2 a copy of the
// program kept, 3 the help page moved aside and 4 the new one in; by the new
// program once the old has ended, 5 the program swapped in (one rename) and
// 6 "installed".
TEST_P(UpdateProgramStopped, StartingAgainLeavesExactlyTheOldOrTheNewVersion) {
  const int step = GetParam();
  InstallUntilStopped(step);
  HWND main = StartAgain();
  if (step < 6) {
    ExpectOldVersionOfferingTheUpdate(main);
    return;
  }
  // Installed in full: the new version runs, confirms and clears the old files.
  EXPECT_TRUE(WaitUntil([&] { return !FileExists(folder_.Path() + L"~update"); }, 30s));
  EXPECT_TRUE(ReadFile(folder_.Exe()) == newExe_);
  EXPECT_EQ(ReadFile(folder_.Path() + L"help\\index.html"), newHelp_);
}

INSTANTIATE_TEST_SUITE_P(AfterStep, UpdateProgramStopped, testing::Values(1, 2, 3, 4, 5, 6));

TEST_F(UpdateProgramStopped, ANewVersionThatDiesBeforeItRunsIsRolledBackAtTheNextStart) {
  InstallUntilStopped(6);
  // The new version's first start ends right after it took up its trial.
  StopAfter(1);
  Program trial(folder_.Exe());
  EXPECT_EQ(trial.WaitExit(30s), static_cast<long>(kStoppedForTestExitCode));
  StopAfter(0);
  EXPECT_TRUE(ReadFile(folder_.Exe()) == newExe_);
  ExpectOldVersionOfferingTheUpdate(StartAgain());
}

}  // namespace
}  // namespace kx::update::test
