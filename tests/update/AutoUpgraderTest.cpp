// The updater component end to end: the real WinHTTP client against a server
// on 127.0.0.1, real files in a temporary program folder, events through the
// component's hidden window on this (the GUI) thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FolderSnapshot.h"
#include "TempTree.h"
#include "TestHttpServer.h"
#include "TestSigner.h"
#include "update/AutoUpgrader.h"
#include "update/UpdateCrypto.h"
#include "platform/Utf8.h"

namespace kx::update::test {
namespace {

// The one path the client asks for the information file on; InfoBody's base line names the prefix
// that ServeFiles serves the payload under.
constexpr char kInfoPath[] = "/update_4/autoupgrade.inf";

// Each call gives a new folder under the temp path, named with the process id and a counter that
// is static for the process, so folders made within one test run never collide; the name ends in a
// backslash so callers append file names directly.
std::wstring MakeTempFolder() {
  wchar_t base[MAX_PATH];
  ::GetTempPathW(MAX_PATH, base);
  static int counter = 0;
  std::wstring folder = std::wstring(base) + L"kxupd-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++counter) + L"\\";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Binary, so the bytes land exactly as given with no line-end translation; an existing file is
// truncated.
void WriteFile(const std::wstring& path, const std::string& content) {
  std::ofstream(std::filesystem::path(path), std::ios::binary) << content;
}

// Reads the whole file as bytes; a file that cannot be opened yields no characters, so it reads as
// an empty string.
std::string ReadFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Runs this thread's message loop until done() or the time is up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
  // The deadline is fixed once, and done() is tested before it, so a condition that already holds
  // returns true at once.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // A quit message is dropped rather than ending the loop, so the test keeps pumping after the
      // component posts one.
      if (msg.message == WM_QUIT) continue;  // the component's default close
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return true;
}

// done() never holds, so this always runs the full time and returns false; it lets late events
// arrive so a test can check that nothing more was logged.
void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// The lowercase or uppercase form is whatever ToHex gives; it is what InfoBody writes as each
// file's listed hash.
std::string HashHex(const std::string& content) {
  Sha256Digest digest = Sha256Of(content);
  return ToHex(digest.data(), digest.size());
}

struct PayloadFile {
  std::string name;     // as listed
  std::string content;  // as served
};

// Each test gets a fresh folder holding an old program and data file, snapshotted in before_;
// every updater event is appended to log_ as a word, and tests compare the joined log to an exact
// sequence.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    WriteFile(folder_ + L"Kestralix.exe", "old program");
    WriteFile(folder_ + L"data.txt", "old data");
    before_ = Snapshot(folder_);
  }

  // The updater is destroyed first, then stalled routes are released, then the folder is deleted.
  void TearDown() override {
    updater_.reset();
    server_.ReleaseStalls();
    DeleteTree(folder_);
  }

  // The information file listing files (sizes and hashes taken from what is
  // served unless overridden), signed by signer_.
  std::string InfoBody(const std::string& version, const std::vector<PayloadFile>& files,
                       const std::vector<std::string>& listedSizes = {}) {
    // Header, version and the base path; the base matches the prefix ServeFiles uses, so listed
    // names resolve to served routes.
    std::string body = "KXUPDATE 1\r\nversion=" + version + "\r\nbase=/update_4/files/\r\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Overrides apply by index; files past the end of listedSizes get their real size, e.g.
      // listedSizes {"10"} with data.txt and z.txt lists data.txt as 10 and z.txt as 1.
      std::string size = i < listedSizes.size() ? listedSizes[i] : std::to_string(files[i].content.size());
      // One line per file: "file=<size> <sha256 hex> <name>"; the hash is always of the content
      // passed here, so serving other bytes later makes a mismatch.
      body += "file=" + size + " " + HashHex(files[i].content) + " " + files[i].name + "\r\n";
    }
    return body;
  }

  // Signs the listing and serves both it and every payload file, the common case of a consistent,
  // trusted update.
  void Publish(const std::string& version, const std::vector<PayloadFile>& files) {
    server_.Set(kInfoPath, {signer_.Sign(InfoBody(version, files))});
    ServeFiles(files);
  }

  void ServeFiles(const std::vector<PayloadFile>& files) {
    for (const PayloadFile& file : files) {
      // As the client asks for it: "/" between parts, blanks percent-encoded.
      std::string path;
      // Only backslashes and blanks change, e.g. "help\\new page.html" becomes
      // "/update_4/files/help/new%20page.html", the route counted in the download test.
      for (char c : file.name) path += c == '\\' ? "/" : c == ' ' ? "%20" : std::string(1, c);
      server_.Set("/update_4/files/" + path, {file.content});
    }
  }

  // Points the updater at the temp folder and local server, trusts signer_'s key, reports always
  // online, and replaces closing the program with a "close" log entry.
  AutoUpgraderOptions Options() {
    AutoUpgraderOptions options;
    options.programFolder = folder_;
    options.restartExecutable = folder_ + L"Kestralix.exe";
    options.settings.server = HttpServer{L"http", L"127.0.0.1", server_.port()};
    options.settings.publicKey = signer_.publicKey();
    options.settings.publicKeyValid = true;
    options.isOnline = [] { return true; };
    options.closeProgram = [this] { log_.push_back("close"); };
    options.timeouts.receiveMs = 10000;
    return options;
  }

  // Binds every event to the log, answering as the program does by default.
  void Create(AutoUpgraderOptions options) {
    // Replaces any earlier updater, which tests that loop over cases rely on.
    updater_ = std::make_unique<AutoUpgrader>(std::move(options));
    AutoUpgrader& u = *updater_;
    // The creating thread is captured so every event checks it is delivered on that same thread.
    DWORD thread = ::GetCurrentThreadId();
    auto note = [this, thread](const std::string& what) {
      EXPECT_EQ(::GetCurrentThreadId(), thread) << what << " not on the GUI thread";
      log_.push_back(what);
    };
    // Records the listed files and answers with answerYes_, letting a test decline.
    u.onBeginUpgrade = [this, note](BeginUpgradeEvent& e) {
      note("begin");
      beginFiles_ = e.files;
      e.canUpgrade = answerYes_;
    };
    u.onProgress = [this, note](const ProgressEvent& e) {
      // "progress100" is logged only the first time 100 is reached, because maxPercent_ is raised
      // after the test; later events at 100 add nothing to the log.
      if (e.percentsDone == 100 && maxPercent_ < 100) note("progress100");
      maxPercent_ = std::max<int>(maxPercent_, e.percentsDone);
      lastProgress_ = e;
      if (onProgress_) onProgress_(e);
    };
    u.onEndUpgrade = [this, note](EndUpgradeEvent& e) {
      note("end");
      e.restartImmediately = restartNow_;
    };
    // Switching automatic checks off here is what SameOrOlderVersionIsNoUpdate sees through
    // AutoCheck().
    u.onNoUpdateAvailable = [this, note] {
      note("noupdate");
      updater_->SetAutoCheck(false);
    };
    // Every unreachable host is expected to be the local server and is answered by aborting, so
    // "aborted" follows.
    u.onHostUnreachable = [this, note](const HostUnreachableEvent& e) {
      note("unreachable");
      EXPECT_EQ(e.hostname, L"127.0.0.1");
      updater_->Abort();
    };
    u.onConnLost = [this, note] {
      note("connlost");
      updater_->Abort();
    };
    // "refused" marks data the updater rejected, such as a bad signature or hash, "lostfile" a
    // failed download; either way the upgrade is not continued and is aborted.
    u.onLostFile = [this, note](LostFileEvent& e) {
      note(e.refused ? "refused" : "lostfile");
      lostCode_ = e.errorCode;
      e.continueUpgrade = false;
      updater_->Abort();
    };
    u.onAborted = [note] { note("aborted"); };
  }

  bool Logged(const std::string& what) const { return std::find(log_.begin(), log_.end(), what) != log_.end(); }
  // Each entry is followed by a blank, which is why expected sequences end with one, e.g.
  // "noupdate ".
  std::string LogText() const {
    std::string text;
    for (const std::string& entry : log_) text += entry + " ";
    return text;
  }
  // Runs a user check until the updater is idle again or restarting.
  void CheckAndWait(const std::string& lastEvent) {
    // CheckNow must accept the check; after lastEvent appears, 100 ms more of pumping exposes any
    // event that wrongly follows it.
    ASSERT_TRUE(updater_->CheckNow());
    ASSERT_TRUE(PumpUntil([&] { return Logged(lastEvent); })) << LogText();
    PumpFor(100);  // nothing may follow
  }
  // Untouched means the folder equals the setup snapshot and the updater is idle again.
  void ExpectProgramUntouched() {
    EXPECT_EQ(Snapshot(folder_), before_);
    EXPECT_EQ(updater_->state(), AutoUpgrader::State::kIdle);
  }

  TestHttpServer server_;
  TestSigner signer_;
  std::wstring folder_;
  FolderState before_;
  // Declared after server_, so even without TearDown the updater is destroyed before the server.
  std::unique_ptr<AutoUpgrader> updater_;
  std::vector<std::string> log_;
  std::vector<std::wstring> beginFiles_;
  bool answerYes_ = true;
  bool restartNow_ = true;
  // -1 means no progress event yet; CheckNowDoesNothingWhileBusy waits for it to reach 0 or more.
  int maxPercent_ = -1;
  // The code of the last lost file: an HTTP status such as 404, or ERROR_INVALID_DATA for bytes
  // that do not match the listing.
  int lostCode_ = 0;
  ProgressEvent lastProgress_;
  std::function<void(const ProgressEvent&)> onProgress_;
};

// Each version published here is one the updater must report as no update: the same as 4.70,
// written as "4.70" or "4.7", or older, as "4.69" or "3".
TEST_F(UpdaterTest, SameOrOlderVersionIsNoUpdate) {
  for (const char* version : {"4.70", "4.7", "4.69", "3"}) {
    log_.clear();
    Publish(version, {{"Kestralix.exe", "new program"}});
    Create(Options());
    CheckAndWait("noupdate");
    EXPECT_EQ(LogText(), "noupdate ") << version;
    EXPECT_FALSE(updater_->AutoCheck());
    // No payload file may be requested when there is nothing newer.
    EXPECT_EQ(server_.Requests("/update_4/files/Kestralix.exe"), 0);
    ExpectProgramUntouched();
  }
}

TEST_F(UpdaterTest, NewerVersionIsDownloadedInstalledAndRestartedHidden) {
  // The new program is the fake executable with bytes appended, so it still runs but differs from
  // the installed copy.
  std::string newProgram = ReadFile(Widen(KX_FAKE_PROGRAM)) + "version 4.71";
  std::vector<PayloadFile> files = {
      {"Kestralix.exe", newProgram}, {"data.txt", std::string(300000, 'd')}, {"help\\new page.html", "<p>new</p>"}};
  // The installed program is the fake too, so a roll-back would start it.
  WriteFile(folder_ + L"Kestralix.exe", ReadFile(Widen(KX_FAKE_PROGRAM)));
  Publish("4.71", files);
  Create(Options());
  // Closing the program is the last step before a restart, so the check is waited on until
  // "close".
  CheckAndWait("close");

  EXPECT_EQ(LogText(), "begin progress100 end close ");
  EXPECT_EQ(beginFiles_, (std::vector<std::wstring>{L"Kestralix.exe", L"data.txt", L"help\\new page.html"}));
  EXPECT_EQ(lastProgress_.totalPercentsDone, 100);
  // The last progress event reports the last listed file, which shows files are fetched in listing
  // order.
  EXPECT_EQ(lastProgress_.bytesRead, files[2].content.size());
  EXPECT_EQ(updater_->state(), AutoUpgrader::State::kRestarting);
  EXPECT_TRUE(updater_->RestartPending());
  EXPECT_EQ(server_.Requests("/update_4/files/help/new%20page.html"), 1);
  // In place, with the replaced files kept until the new program has started;
  // the program itself waits staged, a copy of the old one kept.
  EXPECT_EQ(ReadFile(folder_ + L"data.txt"), files[1].content);
  EXPECT_EQ(ReadFile(folder_ + L"help\\new page.html"), files[2].content);
  // Replaced files are kept under ~update\\old, the new program under ~update\\new, and the
  // journal records the steps for a roll-back.
  EXPECT_EQ(ReadFile(folder_ + L"~update\\old\\data.txt"), "old data");
  EXPECT_TRUE(ReadFile(folder_ + L"~update\\new\\Kestralix.exe") == newProgram);
  EXPECT_TRUE(ReadFile(folder_ + L"~update\\old\\Kestralix.exe") == ReadFile(folder_ + L"Kestralix.exe"));
  EXPECT_TRUE(Exists(folder_ + L"~update\\journal"));

  // The staged program swaps itself in and starts the installed one hidden,
  // which confirms and clears what the old one left.
  EXPECT_TRUE(updater_->CompleteRestart());
  // ~update disappearing means the new program confirmed its start and cleared the leftovers.
  EXPECT_TRUE(PumpUntil([&] { return !Exists(folder_ + L"~update"); }, 15000));
  // The fake program appends its switch on each start; one "-MINI" line means it was started
  // exactly once, with that switch.
  EXPECT_EQ(ReadFile(folder_ + L"started.log"), "-MINI\n");
  EXPECT_TRUE(ReadFile(folder_ + L"Kestralix.exe") == newProgram);
}

TEST_F(UpdaterTest, NewProgramThatDoesNotComeUpIsRolledBack) {
  std::string oldProgram = ReadFile(Widen(KX_FAKE_PROGRAM));
  WriteFile(folder_ + L"Kestralix.exe", oldProgram);
  before_ = Snapshot(folder_);
  Publish("4.71", {{"Kestralix.exe", oldProgram + "broken 4.71"}, {"added.dll", "added"}});
  AutoUpgraderOptions options = Options();
  // A longer wait for confirmation than the default, for slower machines.
  options.restartConfirmTimeoutMs = 20000;
  Create(std::move(options));
  CheckAndWait("close");

  // The staged program swaps itself in and starts it; it never confirms.
  ::SetEnvironmentVariableW(L"KX_FAKE_NO_CONFIRM", L"1");
  // The environment variable tells the fake program not to confirm, so the updater must roll back
  // after the confirm timeout.
  EXPECT_TRUE(updater_->CompleteRestart());
  ::SetEnvironmentVariableW(L"KX_FAKE_NO_CONFIRM", nullptr);
  // The restored program was started again, hidden, and the folder is as it was.
  EXPECT_TRUE(PumpUntil([&] { return ReadFile(folder_ + L"started.log") == "-MINI\n-MINI\n"; }, 60000));
  // The failed image is renamed aside while it runs; the restored program's
  // clean-up (its timer, in the real program) removes it once it has ended.
  EXPECT_TRUE(PumpUntil([&] { return ConfirmUpdateStarted(folder_); }, 15000));
  // started.log is written by the fake program's starts, so it is left out of the comparison.
  auto after = Snapshot(folder_);
  after.erase(L"started.log");
  EXPECT_EQ(after, before_);
}

TEST_F(UpdaterTest, NewProgramThatCannotStartIsRolledBack) {
  // "new program" is no executable: the start fails at once.
  Publish("4.71", {{"Kestralix.exe", "new program"}, {"data.txt", "new data"}});
  Create(Options());
  CheckAndWait("close");
  EXPECT_EQ(ReadFile(folder_ + L"data.txt"), "new data");
  // The start fails, so CompleteRestart reports false and the folder, data.txt included, is
  // already back to its setup state.
  EXPECT_FALSE(updater_->CompleteRestart());
  EXPECT_EQ(Snapshot(folder_), before_);
}

TEST_F(UpdaterTest, StartClearsWhatAnEarlierUpdateLeft) {
  ::CreateDirectoryW((folder_ + L"~update").c_str(), nullptr);
  ::CreateDirectoryW((folder_ + L"~update\\old").c_str(), nullptr);
  ::CreateDirectoryW((folder_ + L"~update\\new").c_str(), nullptr);
  WriteFile(folder_ + L"~update\\old\\Kestralix.exe", "previous version");
  WriteFile(folder_ + L"~update\\new\\data.txt.part", "half a download");
  Create(Options());
  // Automatic checks are off before Start, so Start does only its clean-up and never asks the
  // server.
  updater_->SetAutoCheck(false);
  updater_->Start();
  EXPECT_EQ(Snapshot(folder_), before_);
  EXPECT_FALSE(Exists(folder_ + L"~update"));
  EXPECT_EQ(server_.Requests(kInfoPath), 0);
}

// A link to another folder, as any program of the user can make one: a Unix
// link under Wine, a junction on Windows. Removed again by RemoveFolderLink.
bool MakeFolderLink(const std::wstring& target, const std::wstring& link) {
  // Under Wine a Unix symbolic link; on Windows a junction made by cmd's mklink, run without a
  // window and waited on for up to 10 seconds.
  if (kx::test::RunningOnWine()) return kx::test::MakeUnixSymlink(target, link);
  std::wstring command = L"cmd.exe /c mklink /J \"" + link + L"\" \"" + target + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, hence the non-const buffer from data().
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process))
    return false;
  ::WaitForSingleObject(process.hProcess, 10000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Success is judged by the link existing, not by cmd's exit code.
  return Exists(link);
}

void RemoveFolderLink(const std::wstring& link) {
  if (kx::test::RunningOnWine())
    kx::test::RemoveUnixLink(link);
  else
    ::RemoveDirectoryW(link.c_str());
}

// Another program puts links where the update keeps its files: a folder of
// ~update made a link to a folder outside, or a journal naming files through
// a link in the program folder. The next start and a roll-back empty, delete
// and move nothing outside the program folder.
TEST_F(UpdaterTest, NoStartFollowsALinkOutOfTheProgramFolder) {
  const std::wstring outside = MakeTempFolder();
  WriteFile(outside + L"victim.txt", "not the update's");
  WriteFile(outside + L"x.dll", "another program's library");
  const FolderState outsideBefore = Snapshot(outside);
  // The link target is the outside folder without its trailing backslash.
  const std::wstring target = outside.substr(0, outside.size() - 1);
  ::CreateDirectoryW((folder_ + L"~update").c_str(), nullptr);
  // Each staged folder in turn is replaced by a link to outside; Start's clean-up must then leave
  // outside unchanged.
  for (const wchar_t* staged : {L"~update\\new", L"~update\\old", L"~update\\failed"}) {
    SCOPED_TRACE(Narrow(staged));
    ASSERT_TRUE(MakeFolderLink(target, folder_ + staged));
    Create(Options());
    updater_->SetAutoCheck(false);
    updater_->Start();
    // Destroyed before the comparison, and the link removed before the next staged folder is
    // tried.
    updater_.reset();
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    RemoveFolderLink(folder_ + staged);
  }

  ASSERT_TRUE(MakeFolderLink(target, folder_ + L"link"));
  ::CreateDirectoryW((folder_ + L"~update\\old").c_str(), nullptr);
  ::CreateDirectoryW((folder_ + L"~update\\old\\link").c_str(), nullptr);
  WriteFile(folder_ + L"~update\\old\\link\\x.dll", "planted");
  // The journal names files through the link: removing the added link\\victim.txt and restoring
  // the kept link\\x.dll would reach outside.
  WriteFile(folder_ + L"~update\\journal",
            "KXJOURNAL 1\nadd link\\victim.txt\nkeep link\\x.dll\nend\ninstalled\nstarted\n");
  // The roll-back is run directly, without an updater, on the planted journal.
  UpdateInstaller(folder_).RollBack();
  EXPECT_EQ(Snapshot(outside), outsideBefore);
  RemoveFolderLink(folder_ + L"link");
  DeleteTree(outside);
}

TEST_F(UpdaterTest, DeclinedUpgradeDownloadsNothing) {
  answerYes_ = false;
  Publish("4.71", {{"Kestralix.exe", "new program"}});
  Create(Options());
  ASSERT_TRUE(updater_->CheckNow());
  // Only the begin event may happen: declining stops before any download.
  ASSERT_TRUE(PumpUntil([&] { return Logged("begin"); }));
  PumpFor(300);
  EXPECT_EQ(LogText(), "begin ");
  EXPECT_EQ(server_.Requests("/update_4/files/Kestralix.exe"), 0);
  ExpectProgramUntouched();
}

TEST_F(UpdaterTest, UntrustedInformationFileIsRefused) {
  TestSigner stranger;
  std::string body = InfoBody("4.71", {{"Kestralix.exe", "evil"}});
  std::string good = signer_.Sign(body);
  std::string tampered = good;
  // The signed version is changed after signing, so the body no longer matches its signature.
  tampered.replace(tampered.find("4.71"), 4, "4.72");
  std::string flipped = good;
  // One character near the end of the signed text is switched between '0' and '1' (any other
  // becomes '0').
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == '0' ? '1' : '0';
  const std::pair<const char*, std::string> cases[] = {
      {"other key", stranger.Sign(body)},      {"changed after signing", tampered},
      {"signature altered", flipped},          {"no signature", body},
      {"HTML page", "<html>not found</html>"},
  };
  // Each case gets a new updater; each must be refused before the begin event, with the payload
  // never requested.
  for (const auto& [what, content] : cases) {
    log_.clear();
    server_.Set(kInfoPath, {content});
    ServeFiles({{"Kestralix.exe", "evil"}});
    Create(Options());
    CheckAndWait("aborted");
    EXPECT_EQ(LogText(), "refused aborted ") << what;
    EXPECT_EQ(server_.Requests("/update_4/files/Kestralix.exe"), 0) << what;
    ExpectProgramUntouched();
  }
}

TEST_F(UpdaterTest, BrokenKeySettingAcceptsNothing) {
  Publish("4.71", {{"Kestralix.exe", "new program"}});
  AutoUpgraderOptions options = Options();
  // With the key marked invalid, even a correctly signed listing is refused.
  options.settings.publicKeyValid = false;
  Create(std::move(options));
  CheckAndWait("aborted");
  EXPECT_EQ(LogText(), "refused aborted ");
  ExpectProgramUntouched();
}

TEST_F(UpdaterTest, FileThatDoesNotMatchItsListingIsLost) {
  const std::string content = "0123456789AB";
  struct Case {
    const char* what;
    std::string listedSize;
    std::string served;
  } cases[] = {
      {"longer than listed", "10", content},
      {"shorter than listed", "14", content},
      {"same size, other bytes", "12", "0123456789AC"},
  };
  for (const Case& c : cases) {
    log_.clear();
    // Listed with the hash of `content`, served as `c.served`.
    std::string body = InfoBody("4.71", {{"data.txt", content}, {"z.txt", "z"}}, {c.listedSize});
    server_.Set(kInfoPath, {signer_.Sign(body)});
    ServeFiles({{"data.txt", c.served}, {"z.txt", "z"}});
    Create(Options());
    CheckAndWait("aborted");
    // A file of the right size reaches 100 % before its hash is compared.
    log_.erase(std::remove(log_.begin(), log_.end(), "progress100"), log_.end());
    EXPECT_EQ(LogText(), "begin refused aborted ") << c.what;
    EXPECT_EQ(lostCode_, ERROR_INVALID_DATA) << c.what;
    // The abort stops the update before the second file is asked for.
    EXPECT_EQ(server_.Requests("/update_4/files/z.txt"), 0) << c.what;
    ExpectProgramUntouched();
  }
}

// Nothing but the listing is served, so data.txt answers 404, reported as the lost file's code.
TEST_F(UpdaterTest, MissingFileOnServerIsLostWithItsStatus) {
  std::string body = InfoBody("4.71", {{"data.txt", "new data"}});
  server_.Set(kInfoPath, {signer_.Sign(body)});
  Create(Options());
  CheckAndWait("aborted");
  EXPECT_EQ(LogText(), "begin lostfile aborted ");
  EXPECT_EQ(lostCode_, 404);
  ExpectProgramUntouched();
}

TEST_F(UpdaterTest, ServerDownIsHostUnreachable) {
  AutoUpgraderOptions options = Options();
  options.settings.server.port = ClosedPort();
  Create(std::move(options));
  CheckAndWait("aborted");
  EXPECT_EQ(LogText(), "unreachable aborted ");
  ExpectProgramUntouched();
  // A user check is not retried on its own.
  PumpFor(300);
  EXPECT_EQ(LogText(), "unreachable aborted ");
}

TEST_F(UpdaterTest, DroppedConnectionIsConnectionLost) {
  std::string big(200000, 'b');
  Publish("4.71", {{"data.txt", big}});
  // The file's connection is dropped after 50000 bytes.
  server_.Set("/update_4/files/data.txt", {big, 200, Route::Mode::kDrop, 50000});
  Create(Options());
  CheckAndWait("aborted");
  EXPECT_EQ(LogText(), "begin connlost aborted ");
  ExpectProgramUntouched();

  log_.clear();
  // The same updater checks again; this time the listing itself is dropped after 20 bytes, so the
  // loss comes before any begin event.
  server_.Set(kInfoPath, {signer_.Sign(InfoBody("4.71", {{"data.txt", big}})), 200, Route::Mode::kDrop, 20});
  CheckAndWait("aborted");
  EXPECT_EQ(LogText(), "connlost aborted ");
}

TEST_F(UpdaterTest, AbortDuringTransferRemovesPartialFilesBeforeItReturns) {
  std::string big(400000, 'b');
  Publish("4.71", {{"a.txt", "first file"}, {"data.txt", big}});
  // The big file stalls after 100000 bytes, keeping the transfer busy while the test aborts.
  server_.Set("/update_4/files/data.txt", {big, 200, Route::Mode::kStall, 100000});
  Create(Options());
  bool aborted = false;
  onProgress_ = [&](const ProgressEvent& e) {
    // Acts once, on the first progress of the big file with bytes read; by then a.txt is complete
    // and data.txt is still a .part file.
    if (aborted || e.fileSize != big.size() || e.bytesRead == 0) return;
    aborted = true;
    ASSERT_TRUE(Exists(folder_ + L"~update\\new\\data.txt.part"));
    ASSERT_TRUE(Exists(folder_ + L"~update\\new\\a.txt"));
    // Abort is called inside the progress event and must have cleared ~update and returned to idle
    // by the time it returns.
    updater_->Abort();
    log_.push_back("returned");
    EXPECT_FALSE(Exists(folder_ + L"~update"));
    EXPECT_EQ(updater_->state(), AutoUpgrader::State::kIdle);
  };
  ASSERT_TRUE(updater_->CheckNow());
  ASSERT_TRUE(PumpUntil([&] { return aborted; })) << LogText();
  server_.ReleaseStalls();  // the worker's read now ends; it must stay silent
  PumpFor(500);
  // "aborted" is logged from within Abort, before "returned".
  EXPECT_EQ(LogText(), "begin progress100 aborted returned ");
  ExpectProgramUntouched();
  // The next check starts afresh.
  log_.clear();
  // The route is served again without a stall, and the same updater completes a full update.
  server_.Set("/update_4/files/data.txt", {big});
  CheckAndWait("close");
  EXPECT_EQ(ReadFile(folder_ + L"data.txt"), big);
}

TEST_F(UpdaterTest, CheckNowDoesNothingWhileBusy) {
  std::string big(400000, 'b');
  Publish("4.71", {{"data.txt", big}});
  // Stalled after 1000 bytes so the download stays in progress.
  server_.Set("/update_4/files/data.txt", {big, 200, Route::Mode::kStall, 1000});
  Create(Options());
  ASSERT_TRUE(updater_->CheckNow());
  EXPECT_FALSE(updater_->CheckNow());
  ASSERT_TRUE(PumpUntil([&] { return maxPercent_ >= 0; }));
  EXPECT_EQ(updater_->state(), AutoUpgrader::State::kDownloading);
  EXPECT_FALSE(updater_->CheckNow());
  EXPECT_EQ(server_.Requests(kInfoPath), 1);
  updater_->Abort();
  // Once aborted, a new check is accepted again.
  EXPECT_TRUE(updater_->CheckNow());
  updater_->Abort();
}

TEST_F(UpdaterTest, AutomaticCheckWaitsForNetworkThenRunsOnce) {
  Publish("4.70", {{"Kestralix.exe", "same"}});
  AutoUpgraderOptions options = Options();
  options.firstCheckDelayMs = 50;
  int onlineAsks = 0;
  // Offline for the first three asks, so the check waits for the fourth.
  options.isOnline = [&] { return ++onlineAsks >= 4; };  // offline for three ticks
  Create(std::move(options));
  updater_->Start();
  ASSERT_TRUE(PumpUntil([&] { return Logged("noupdate"); }, 5000));
  PumpFor(400);
  // Exactly four asks: the network is polled until online, then no more after the single check.
  EXPECT_EQ(onlineAsks, 4);
  EXPECT_EQ(server_.Requests(kInfoPath), 1);
  EXPECT_EQ(LogText(), "noupdate ");
}

TEST_F(UpdaterTest, AutomaticCheckRetriesAfterHostUnreachableOnly) {
  AutoUpgraderOptions options = Options();
  std::uint16_t livePort = options.settings.server.port;
  options.settings.server.port = ClosedPort();
  options.firstCheckDelayMs = 50;
  options.retryDelayMs = 400;
  Create(std::move(options));
  updater_->Start();
  ASSERT_TRUE(PumpUntil([&] { return Logged("unreachable"); }, 5000));
  auto first = std::chrono::steady_clock::now();
  // The second unreachable must come at least 350 ms after the first, a margin below the 400 ms
  // retry delay and well above the 50 ms first delay.
  ASSERT_TRUE(PumpUntil([&] { return std::count(log_.begin(), log_.end(), "unreachable") == 2; }, 5000));
  // Re-armed with the longer delay, not the first one.
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(350));
  EXPECT_TRUE(updater_->AutoCheck());
  (void)livePort;
}

TEST_F(UpdaterTest, UserCheckNeverLeadsToAutomaticRetry) {
  Publish("4.70", {{"Kestralix.exe", "same"}});
  AutoUpgraderOptions options = Options();
  options.settings.server.port = ClosedPort();
  // The first automatic check is far off, and the 50 ms retry delay would show any retry within
  // the 300 ms pumped afterwards.
  options.firstCheckDelayMs = 60000;
  options.retryDelayMs = 50;
  Create(std::move(options));
  updater_->Start();
  CheckAndWait("aborted");
  PumpFor(300);
  EXPECT_EQ(LogText(), "unreachable aborted ");
}

}  // namespace
}  // namespace kx::update::test
