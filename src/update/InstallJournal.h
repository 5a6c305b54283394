// The crash-safe half of installing an update: a journal written to disk
// before the first file moves, the moves themselves, and what a later start
// makes of a journal it finds (finish the trial of the new version, or put the
// old version back). Platform-neutral: every file operation goes through
// UpdateFiles, so the same sequence runs on the program folder and on the
// in-memory folder of the tests, which can cut it short after any operation.
//
// Journal, "~update\journal" (text, each line ends with "\n"):
//   KXJOURNAL 1
//   keep <name>   <name> was in the program folder; ~update\old\<name> keeps it
//   add <name>    <name> is new to the program folder
//   swap <name>   <name> is the running program: ~update\old\<name> keeps a
//                 copy, and the new one replaces it in one rename once the old
//                 program has ended (FinishSwap, by the new program started
//                 from ~update\new), so there is always a program to start
//   end           the list is complete
//   installed     appended once every file is in place
//   started       appended by the first start of the installed files, before
//                 its windows; removing the journal is that start's sign of life
// The list is written to "~update\journal.tmp", flushed and then renamed, so a
// journal in place always holds its whole list. A last line without its "\n"
// was cut short by a power loss and counts as not written.
//
// What a start does with a journal:
//   no "installed", started    the new program finishing the install
//   as ~update\new\<swapped>   (FinishSwap)
//   no "installed"             the install was cut short: roll back
//   "installed", no "started"  the new version's first start: append
//                              "started", confirm once the program runs
//   "started"                  that first start died before confirming: roll back
// Roll-back and install are each safe to cut short at any point: every step
// is one rename or one flushed write, and roll-back looks at what is on disk
// for each file, so running it again finishes what an earlier run began.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::update {

// The program folder, as the installer sees it. Paths are relative to the
// folder, with "\" between parts.
class UpdateFiles {
 public:
  virtual ~UpdateFiles() = default;
  virtual bool Exists(const std::string& path) = 0;  // a file
  virtual std::optional<std::string> Read(const std::string& path) = 0;
  // Creates or replaces the file (and its folders), flushed to disk on return.
  virtual bool Write(const std::string& path, const std::string& content) = 0;
  // Appends to the file, flushed to disk on return.
  virtual bool Append(const std::string& path, const std::string& text) = 0;
  // Renames a file, creating the folders `to` needs; on disk on return. An
  // existing `to` is replaced only when asked.
  virtual bool Move(const std::string& from, const std::string& to, bool replace) = 0;
  // Copies a file (replacing `to`), creating the folders it needs; on disk on
  // return.
  virtual bool Copy(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;        // true when gone
  virtual bool RemoveTree(const std::string& folder) = 0;  // true when gone
  virtual void RemoveFolderIfEmpty(const std::string& folder) = 0;

  // True when the operation that failed last was refused only because
  // another program held the file for a moment: on Windows a virus scanner
  // or the indexer opens a freshly written file or the journal behind the
  // program (a sharing violation, or access denied).
  virtual bool LastFailureWasHeld() { return false; }
  // Waits before an operation refused that way is tried again.
  virtual void PauseBeforeRetry(unsigned milliseconds) { static_cast<void>(milliseconds); }
};

// The pauses between the tries of an operation refused because the file was
// held for a moment: growing from 25 ms to 1 s, about 6 s in all, then the
// failure stands.
inline constexpr unsigned kFirstRetryPauseMs = 25;
inline constexpr unsigned kLongestRetryPauseMs = 1000;
inline constexpr unsigned kRetryPatienceMs = 6000;

// The program folder with every operation tried again, with growing pauses,
// while another program holds the file for a moment.
class PatientFiles final : public UpdateFiles {
 public:
  explicit PatientFiles(UpdateFiles& files) : files_(files) {}

  bool Exists(const std::string& path) override { return files_.Exists(path); }
  std::optional<std::string> Read(const std::string& path) override {
    std::optional<std::string> text;
    Retry([&] { return static_cast<bool>(text = files_.Read(path)); });
    return text;
  }
  bool Write(const std::string& path, const std::string& content) override {
    return Retry([&] { return files_.Write(path, content); });
  }
  bool Append(const std::string& path, const std::string& text) override {
    return Retry([&] { return files_.Append(path, text); });
  }
  bool Move(const std::string& from, const std::string& to, bool replace) override {
    return Retry([&] { return files_.Move(from, to, replace); });
  }
  bool Copy(const std::string& from, const std::string& to) override {
    return Retry([&] { return files_.Copy(from, to); });
  }
  bool Remove(const std::string& path) override {
    return Retry([&] { return files_.Remove(path); });
  }
  bool RemoveTree(const std::string& folder) override {
    return Retry([&] { return files_.RemoveTree(folder); });
  }
  void RemoveFolderIfEmpty(const std::string& folder) override { files_.RemoveFolderIfEmpty(folder); }
  // Once tried, without waiting: the running image of a failed version is
  // refused for as long as it runs, and is renamed aside instead.
  bool RemoveOnce(const std::string& path) { return files_.Remove(path); }

 private:
  bool Retry(const std::function<bool()>& operation);

  UpdateFiles& files_;
};

inline constexpr char kJournalPath[] = "~update\\journal";
inline constexpr char kJournalDraftPath[] = "~update\\journal.tmp";
inline constexpr char kStagedFolder[] = "~update\\new";
inline constexpr char kKeptFolder[] = "~update\\old";
// New files that a roll-back could not delete (the running image of a failed
// version can only be renamed); removed by a later start.
inline constexpr char kFailedFolder[] = "~update\\failed";

struct JournalEntry {
  enum class Kind { kAdd, kKeep, kSwap };
  std::string name;
  Kind kind = Kind::kAdd;
  bool operator==(const JournalEntry&) const = default;
};

struct Journal {
  std::vector<JournalEntry> entries;
  bool installed = false;
  bool started = false;
};

std::string FormatJournal(const std::vector<JournalEntry>& entries);
// Nothing for a text that is not a complete journal, or that names a file the
// update information could not name (NormalizeRelativeName: relative, no "..",
// nothing in the staging folder), so a planted journal cannot reach outside
// the program folder.
std::optional<Journal> ParseJournal(std::string_view text);

// Called after each step of an install or a start that changed the disk, with
// the step's number counted from 1: the tests' failure point.
using StepHook = std::function<void(int step)>;

// Moves the staged files (~update\new\<name>) into place, in this order,
// except `running` (the running program's file, empty for none), which is only
// copied to ~update\old when the update replaces it: FinishSwap puts it in. On
// a failure puts back what was moved, sets *failed to the file that could not
// be put in place and returns false. Refuses (false, *failed empty) while a
// journal of an earlier install is still waiting for its start.
bool InstallStaged(UpdateFiles& files, const std::vector<std::string>& names, const std::string& running,
                   std::string* failed, const StepHook& step = nullptr);

// True when an install waits for FinishSwap; *running gets the file to swap.
bool SwapPending(UpdateFiles& files, std::string* running = nullptr);

// Replaces the running program's file with the staged one in one rename and
// marks the install complete. Call once the old program has ended (Windows
// replaces no running image); false while the rename is refused. Its steps
// count on from the install's.
bool FinishSwap(UpdateFiles& files, const StepHook& step = nullptr);

struct RollBackResult {
  bool complete = false;              // the old version is whole, the journal gone
  std::vector<std::string> restored;  // files whose kept copy went back
};
// Puts the old version back from the journal. An incomplete roll-back keeps
// the journal, so the next start goes on with it.
RollBackResult RollBackJournal(UpdateFiles& files);

enum class StartAction {
  kNone,        // no journal
  kTrial,       // first start of installed files: confirm once running
  kRolledBack,  // an interrupted install or a failed start was undone
};
struct Recovery {
  StartAction action = StartAction::kNone;
  RollBackResult rollBack;  // for kRolledBack
};
// What a start does before anything reads the program's files. A first start
// of installed files that cannot mark the journal "started" (it stays held)
// runs without the trial and leaves the journal for the next start: a good
// update is never rolled back for a moment's lock.
Recovery RecoverAtStart(UpdateFiles& files, const StepHook& step = nullptr);

// True while the journal waits for the new version's sign of life.
bool TrialPending(UpdateFiles& files);

// The new version runs: removes the journal (the commit), then the kept old
// files and what a roll-back left. False while some of them are still in use;
// call again later. Downloads under ~update\new are left alone.
bool ConfirmInstalled(UpdateFiles& files);

}  // namespace kx::update
