// The install journal and what a start makes of it, over an in-memory program
// folder that can lose power after any operation. Runs in both builds.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "update/InstallJournal.h"

namespace kx::update {
namespace {

struct PowerCut {};

using Folder = std::map<std::string, std::string>;

// A program folder in memory. Every operation that changes it counts; with a
// limit set, the one after the limit never happens and throws instead, as a
// power cut would stop the process between two operations. Files in `inUse`
// are running images: renamed freely, never deleted or replaced.
class MemoryFiles : public UpdateFiles {
 public:
  Folder files;
  std::set<std::string> inUse;
  std::set<std::string> unmovable;  // renames from here fail (a locked file)
  int busyAppends = 0;              // this many appends fail first (a reader holds the file)
  // Every read and change is refused this many times in a row, as when a
  // scanner holds the file for a moment, then goes through.
  int heldTries = 0;
  std::vector<unsigned> pauses;  // the waits between tries, never slept
  int changes = 0;
  int limit = -1;  // changes allowed before the cut; -1: none

  bool Exists(const std::string& path) override { return files.count(path) != 0; }
  std::optional<std::string> Read(const std::string& path) override {
    if (Held()) return std::nullopt;
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  bool Write(const std::string& path, const std::string& content) override {
    if (Held()) return false;
    Change();
    files[path] = content;
    return true;
  }
  bool Append(const std::string& path, const std::string& text) override {
    if (Held()) return false;
    if (busyAppends > 0) {
      --busyAppends;
      return false;
    }
    Change();
    files[path] += text;
    return true;
  }
  bool Move(const std::string& from, const std::string& to, bool replace) override {
    if (Held()) return false;
    if (!Exists(from) || unmovable.count(from) || (Exists(to) && (!replace || inUse.count(to)))) return false;
    Change();
    files[to] = files[from];
    files.erase(from);
    if (inUse.erase(from)) inUse.insert(to);
    return true;
  }
  bool Copy(const std::string& from, const std::string& to) override {
    if (Held()) return false;
    if (!Exists(from) || inUse.count(to)) return false;
    Change();
    files[to] = files[from];
    return true;
  }
  bool Remove(const std::string& path) override {
    if (Held()) return false;
    if (inUse.count(path)) return false;
    if (!Exists(path)) return true;
    Change();
    files.erase(path);
    return true;
  }
  bool RemoveTree(const std::string& folder) override {
    if (Held()) return false;
    bool gone = true;
    for (auto it = files.lower_bound(folder + "\\"); it != files.end() && it->first.starts_with(folder + "\\");) {
      if (inUse.count(it->first)) {
        gone = false;
        ++it;
        continue;
      }
      Change();
      it = files.erase(it);
    }
    return gone;
  }
  void RemoveFolderIfEmpty(const std::string&) override {}
  bool LastFailureWasHeld() override { return lastHeld_; }
  void PauseBeforeRetry(unsigned milliseconds) override { pauses.push_back(milliseconds); }

  // The folder without the staging folder: what the user runs.
  Folder Program() const {
    Folder program;
    for (const auto& [path, content] : files)
      if (!path.starts_with("~update\\")) program[path] = content;
    return program;
  }
  Folder Staging() const {
    Folder staging;
    for (const auto& [path, content] : files)
      if (path.starts_with("~update\\")) staging[path] = content;
    return staging;
  }

 private:
  bool Held() {
    lastHeld_ = heldInARow_ < heldTries;
    heldInARow_ = lastHeld_ ? heldInARow_ + 1 : 0;
    return lastHeld_;
  }
  int heldInARow_ = 0;
  bool lastHeld_ = false;

  void Change() {
    if (limit >= 0 && changes >= limit) throw PowerCut{};
    ++changes;
  }
};

const Folder kOld = {{"Kestralix.exe", "old exe"},
                     {"JkDefrag.dll", "old dll"},
                     {"help\\index.html", "old help"},
                     {"readme.txt", "not in the update"}};
const Folder kNew = {{"Kestralix.exe", "new exe"},
                     {"JkDefrag.dll", "old dll"},
                     {"help\\index.html", "new help"},
                     {"help\\added.html", "added page"},
                     {"readme.txt", "not in the update"}};
const std::vector<std::string> kNames = {"Kestralix.exe", "help\\index.html", "help\\added.html"};

// The old version with the new one staged, as a finished download leaves it.
MemoryFiles Downloaded() {
  MemoryFiles folder;
  folder.files = kOld;
  folder.files["~update\\new\\Kestralix.exe"] = "new exe";
  folder.files["~update\\new\\help\\index.html"] = "new help";
  folder.files["~update\\new\\help\\added.html"] = "added page";
  return folder;
}

// The program's install: the old program moves the files it may move and
// ends; the new one, started from the staging folder, swaps itself in.
bool InstallAndSwap(MemoryFiles& folder, const StepHook& step = nullptr) {
  folder.inUse = {"Kestralix.exe"};
  if (!InstallStaged(folder, kNames, "Kestralix.exe", nullptr, step)) return false;
  folder.inUse = {"~update\\new\\Kestralix.exe"};
  return FinishSwap(folder, step);
}

// Starts the program as a user would after a cut: the image that runs is the
// executable in place at that moment.
Recovery StartProgram(MemoryFiles& folder) {
  folder.inUse.clear();
  if (folder.Exists("Kestralix.exe")) folder.inUse.insert("Kestralix.exe");
  return RecoverAtStart(folder);
}

TEST(InstallJournalFormat, ListThenPhasesAndACutLineIsNotWritten) {
  using Kind = JournalEntry::Kind;
  std::vector<JournalEntry> entries = {
      {"Kestralix.exe", Kind::kSwap}, {"JkDefrag.dll", Kind::kKeep}, {"help\\new page.html", Kind::kAdd}};
  std::string text = FormatJournal(entries);
  EXPECT_EQ(text, "KXJOURNAL 1\nswap Kestralix.exe\nkeep JkDefrag.dll\nadd help\\new page.html\nend\n");
  struct Case {
    std::string suffix;
    bool installed, started;
  } cases[] = {{"", false, false},
               {"installed\n", true, false},
               {"installed\nstarted\n", true, true},
               {"installed\nsta", true, false},  // the append was cut short
               {"instal", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    std::optional<Journal> journal = ParseJournal(text + c.suffix);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->entries, entries);
    EXPECT_EQ(journal->installed, c.installed);
    EXPECT_EQ(journal->started, c.started);
  }
}

TEST(InstallJournalFormat, AnythingButACompleteListIsNoJournal) {
  for (const char* text : {"", "KXJOURNAL 1\nkeep a\n", "KXJOURNAL 1\nkeep a\nend", "KXJOURNAL 2\nend\n",
                           "KXJOURNAL 1\nmove a\nend\n", "KXJOURNAL 1\nkeep \nend\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseJournal(text));
  }
}

TEST(InstallJournal, InstallPutsTheNewFilesInPlaceAndKeepsTheOldOnesUntilConfirmed) {
  MemoryFiles folder = Downloaded();
  std::vector<int> steps;
  std::string failed = "x";
  folder.inUse = {"Kestralix.exe"};
  ASSERT_TRUE(InstallStaged(folder, kNames, "Kestralix.exe", &failed, [&](int step) { steps.push_back(step); }));
  EXPECT_EQ(failed, "");
  // Journal, the running program copied, the help page moved aside and in, the
  // added page in.
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5}));
  std::string running;
  EXPECT_TRUE(SwapPending(folder, &running));
  EXPECT_EQ(running, "Kestralix.exe");
  EXPECT_EQ(folder.files.at("Kestralix.exe"), "old exe");
  // Windows replaces no running image: the swap waits for the old program's end.
  EXPECT_FALSE(FinishSwap(folder));
  EXPECT_EQ(folder.files.at("Kestralix.exe"), "old exe");

  folder.inUse = {"~update\\new\\Kestralix.exe"};
  ASSERT_TRUE(FinishSwap(folder, [&](int step) { steps.push_back(step); }));
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(SwapPending(folder));
  EXPECT_EQ(folder.Program(), kNew);
  EXPECT_EQ(folder.Staging(), (Folder{{"~update\\old\\Kestralix.exe", "old exe"},
                                      {"~update\\old\\help\\index.html", "old help"},
                                      {"~update\\journal",
                                       "KXJOURNAL 1\nswap Kestralix.exe\nkeep help\\index.html\n"
                                       "add help\\added.html\nend\ninstalled\n"}}));
  EXPECT_FALSE(TrialPending(folder));

  EXPECT_EQ(StartProgram(folder).action, StartAction::kTrial);
  EXPECT_TRUE(TrialPending(folder));
  EXPECT_TRUE(ConfirmInstalled(folder));
  EXPECT_EQ(folder.files, kNew);
  // Nothing left for a later start to do.
  EXPECT_EQ(StartProgram(folder).action, StartAction::kNone);
  EXPECT_EQ(folder.files, kNew);
}

// The new program tries the swap again while the journal is busy; the steps
// keep their numbers, so the one that writes "installed" is always the last.
TEST(InstallJournal, ASwapTriedAgainNumbersItsStepsAsTheFirstTry) {
  MemoryFiles folder = Downloaded();
  folder.inUse = {"Kestralix.exe"};
  ASSERT_TRUE(InstallStaged(folder, kNames, "Kestralix.exe", nullptr));
  folder.inUse = {"~update\\new\\Kestralix.exe"};
  folder.busyAppends = 1;
  std::vector<int> steps;
  auto record = [&](int step) { steps.push_back(step); };
  EXPECT_FALSE(FinishSwap(folder, record));
  EXPECT_EQ(folder.files.at("Kestralix.exe"), "new exe");
  ASSERT_TRUE(FinishSwap(folder, record));
  EXPECT_EQ(steps, (std::vector<int>{6, 6, 7}));
  EXPECT_EQ(folder.Program(), kNew);
}

// A start of the program as far as updates go: recovery before the windows, a
// hand-over to the restored version after a roll-back, and the confirmation (or,
// without a journal, the clean-up of what an earlier update left) once running.
void RunProgram(MemoryFiles& folder) {
  if (StartProgram(folder).action == StartAction::kRolledBack) StartProgram(folder);
  ConfirmInstalled(folder);
}

// The power goes after any number of operations of the install; the program
// is started again, and the power may go after any number of operations of that
// start too. What is left is exactly the old version or exactly the new one.
// The program's own install swaps the running program in one rename, so there
// is a program file to start at every point; the plain moves are what any
// other file of the update gets.
TEST(InstallJournal, ACutAtAnyPointOfTheInstallLeavesTheOldOrTheNewVersionWhole) {
  for (bool swap : {true, false}) {
    auto install = [swap](MemoryFiles& folder) {
      if (swap) return InstallAndSwap(folder);
      folder.inUse = {"Kestralix.exe"};
      return InstallStaged(folder, kNames, "", nullptr);
    };
    MemoryFiles full = Downloaded();
    ASSERT_TRUE(install(full));
    const int installChanges = full.changes;
    ASSERT_GT(installChanges, 7);

    int oldCount = 0, newCount = 0;
    for (int cut = 0; cut <= installChanges; ++cut) {
      for (int startCut = 0; startCut <= 16; ++startCut) {
        SCOPED_TRACE(std::string(swap ? "swap" : "moves") + ": install cut after " + std::to_string(cut) +
                     " changes, start cut after " + std::to_string(startCut));
        MemoryFiles folder = Downloaded();
        folder.limit = cut;
        bool installed = false;
        try {
          installed = install(folder);
        } catch (const PowerCut&) {
        }
        EXPECT_EQ(installed, cut == installChanges);
        if (swap) {
          EXPECT_TRUE(folder.Exists("Kestralix.exe")) << "no program to start";
        }
        folder.changes = 0;
        folder.limit = startCut;
        try {
          RunProgram(folder);
        } catch (const PowerCut&) {
        }
        folder.limit = -1;
        RunProgram(folder);
        if (folder.files == kNew) {
          ++newCount;
          continue;
        }
        ++oldCount;
        EXPECT_EQ(folder.Program(), kOld);
        // Only downloads may be left, which the program's start removes.
        for (const auto& [path, content] : folder.Staging()) EXPECT_TRUE(path.starts_with("~update\\new\\")) << path;
      }
    }
    // Both outcomes occur: a finished install is kept, an unfinished one undone.
    EXPECT_GT(oldCount, 0);
    EXPECT_GT(newCount, 0);
  }
}

TEST(InstallJournal, ANewVersionThatDiesBeforeConfirmingIsRolledBackAtTheNextStart) {
  MemoryFiles folder = Downloaded();
  ASSERT_TRUE(InstallAndSwap(folder));
  EXPECT_EQ(StartProgram(folder).action, StartAction::kTrial);
  // That start dies without confirming; the next one runs the new image too.
  Recovery recovery = StartProgram(folder);
  EXPECT_EQ(recovery.action, StartAction::kRolledBack);
  EXPECT_TRUE(recovery.rollBack.complete);
  EXPECT_EQ(recovery.rollBack.restored, (std::vector<std::string>{"help\\index.html", "Kestralix.exe"}));
  EXPECT_EQ(folder.Program(), kOld);
  // The running new image could only be renamed aside.
  EXPECT_EQ(folder.Staging(), (Folder{{"~update\\failed\\Kestralix.exe", "new exe"}}));
  // Once it has ended, the restored program clears it.
  folder.inUse.clear();
  EXPECT_EQ(StartProgram(folder).action, StartAction::kNone);
  EXPECT_TRUE(ConfirmInstalled(folder));
  EXPECT_EQ(folder.files, kOld);
}

TEST(InstallJournal, AFileThatCannotBePutInPlaceUndoesTheInstall) {
  MemoryFiles folder = Downloaded();
  folder.inUse = {"Kestralix.exe"};
  folder.unmovable = {"help\\index.html"};  // opened by someone without sharing
  std::string failed;
  EXPECT_FALSE(InstallStaged(folder, kNames, "Kestralix.exe", &failed));
  EXPECT_EQ(failed, "help\\index.html");
  EXPECT_EQ(folder.Program(), kOld);
  EXPECT_FALSE(folder.Exists(kJournalPath));
  EXPECT_FALSE(folder.Exists("~update\\new\\Kestralix.exe"));
}

TEST(InstallJournal, NoSecondInstallWhileOneWaitsForItsStart) {
  MemoryFiles folder = Downloaded();
  ASSERT_TRUE(InstallStaged(folder, kNames, "", nullptr));
  Folder before = folder.files;
  folder.files["~update\\new\\Kestralix.exe"] = "newer exe";
  std::string failed = "x";
  EXPECT_FALSE(InstallStaged(folder, {"Kestralix.exe"}, "", &failed));
  EXPECT_EQ(failed, "");
  folder.files.erase("~update\\new\\Kestralix.exe");
  EXPECT_EQ(folder.files, before);
}

// On Windows a virus scanner or the indexer opens a fresh file, or the
// journal, behind the program: every read, write, append, move, copy and
// deletion of the install and of the starts after it is refused twice before
// it goes through. The update still ends installed and confirmed.
TEST(InstallJournal, FilesHeldForAMomentAtEveryStepStillEndWithTheNewVersionInstalled) {
  MemoryFiles folder = Downloaded();
  folder.heldTries = 2;
  ASSERT_TRUE(InstallAndSwap(folder));
  EXPECT_EQ(folder.Program(), kNew);
  EXPECT_EQ(StartProgram(folder).action, StartAction::kTrial);
  EXPECT_TRUE(ConfirmInstalled(folder));
  EXPECT_EQ(folder.files, kNew);
  // Each refused step waited, longer the second time; nothing slept.
  ASSERT_GE(folder.pauses.size(), 2u);
  EXPECT_EQ(folder.pauses[0], kFirstRetryPauseMs);
  EXPECT_EQ(folder.pauses[1], 2 * kFirstRetryPauseMs);
}

// A lock that outlasts the retries when the first start marks the journal:
// the new version runs untried and the next start marks it; nothing is rolled
// back.
TEST(InstallJournal, AFirstStartThatCannotMarkTheJournalKeepsTheNewVersion) {
  MemoryFiles folder = Downloaded();
  ASSERT_TRUE(InstallAndSwap(folder));
  folder.busyAppends = 1;
  EXPECT_EQ(StartProgram(folder).action, StartAction::kNone);
  EXPECT_EQ(folder.Program(), kNew);
  EXPECT_EQ(StartProgram(folder).action, StartAction::kTrial);
  EXPECT_TRUE(ConfirmInstalled(folder));
  EXPECT_EQ(folder.files, kNew);
}

// A journal planted by another program names files outside the program
// folder, or in the staging folder: no start deletes, moves or restores
// anything for it.
TEST(InstallJournal, AJournalNamingFilesOutsideTheProgramFolderIsNoJournal) {
  for (const char* line :
       {"add ..\\victim.txt", "add help\\..\\..\\victim.txt", "add C:\\victim.txt", "add \\victim.txt",
        "add help\\\\index.html", "keep ..\\victim.txt", "keep ~update\\old\\x.dll", "swap ../victim.txt"}) {
    SCOPED_TRACE(line);
    MemoryFiles folder;
    folder.files = kOld;
    folder.files["..\\victim.txt"] = "outside";
    folder.files["C:\\victim.txt"] = "outside";
    folder.files["\\victim.txt"] = "outside";
    folder.files["~update\\old\\..\\victim.txt"] = "outside, kept";
    folder.files["~update\\old\\~update\\old\\x.dll"] = "kept";
    Folder before = folder.files;
    folder.files[kJournalPath] = std::string("KXJOURNAL 1\n") + line + "\nend\ninstalled\nstarted\n";
    EXPECT_FALSE(ParseJournal(folder.files[kJournalPath]));
    StartProgram(folder);
    EXPECT_EQ(folder.files, before);
  }
}

TEST(InstallJournal, AStartLeavesAForeignOrDraftJournalNoBlockToLaterUpdates) {
  for (const char* path : {kJournalPath, kJournalDraftPath}) {
    SCOPED_TRACE(path);
    MemoryFiles folder;
    folder.files = kOld;
    folder.files[path] = "KXJOURNAL 1\nkeep Kestralix.exe\n";
    EXPECT_EQ(StartProgram(folder).action, StartAction::kNone);
    EXPECT_EQ(folder.files, kOld);
  }
}

}  // namespace
}  // namespace kx::update
