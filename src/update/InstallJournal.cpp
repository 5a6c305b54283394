#include "update/InstallJournal.h"

#include <algorithm>

#include "update/UpdateInfo.h"

namespace kx::update {
namespace {

constexpr std::string_view kHeader = "KXJOURNAL 1";

std::string Staged(const std::string& name) { return std::string(kStagedFolder) + "\\" + name; }
std::string Kept(const std::string& name) { return std::string(kKeptFolder) + "\\" + name; }
std::string Failed(const std::string& name) { return std::string(kFailedFolder) + "\\" + name; }

// Gets a file out of the way of the old one: deleted, or renamed aside when it
// is the running image of the failed version (which can only be renamed).
bool Displace(PatientFiles& files, const std::string& name) {
  return files.RemoveOnce(name) || files.Move(name, Failed(name), true);
}

std::optional<Journal> ReadJournal(PatientFiles& files) {
  std::optional<std::string> text = files.Read(kJournalPath);
  if (!text) return std::nullopt;
  return ParseJournal(*text);
}

}  // namespace

bool PatientFiles::Retry(const std::function<bool()>& operation) {
  unsigned waited = 0;
  for (unsigned pause = kFirstRetryPauseMs;; pause = std::min(pause * 2, kLongestRetryPauseMs)) {
    if (operation()) return true;
    if (!files_.LastFailureWasHeld() || waited >= kRetryPatienceMs) return false;
    files_.PauseBeforeRetry(pause);
    waited += pause;
  }
}

std::string FormatJournal(const std::vector<JournalEntry>& entries) {
  std::string text = std::string(kHeader) + "\n";
  for (const JournalEntry& entry : entries) {
    const char* kind = entry.kind == JournalEntry::Kind::kKeep   ? "keep "
                       : entry.kind == JournalEntry::Kind::kSwap ? "swap "
                                                                 : "add ";
    text += kind + entry.name + "\n";
  }
  return text + "end\n";
}

std::optional<Journal> ParseJournal(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // cut short: never written
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.empty() || lines[0] != kHeader) return std::nullopt;
  Journal journal;
  std::size_t i = 1;
  for (; i < lines.size() && lines[i] != "end"; ++i) {
    std::string_view line = lines[i];
    JournalEntry::Kind kind = JournalEntry::Kind::kAdd;
    if (line.starts_with("keep "))
      kind = JournalEntry::Kind::kKeep;
    else if (line.starts_with("swap "))
      kind = JournalEntry::Kind::kSwap;
    else if (!line.starts_with("add "))
      return std::nullopt;
    std::string_view name = line.substr(line.find(' ') + 1);
    // Only names this program would have written: the update information's.
    std::optional<std::string> checked = NormalizeRelativeName(name);
    if (!checked || *checked != name) return std::nullopt;
    journal.entries.push_back({std::string(name), kind});
  }
  if (i == lines.size()) return std::nullopt;  // no "end": not a journal this program wrote
  for (++i; i < lines.size(); ++i) {
    if (lines[i] == "installed") journal.installed = true;
    if (lines[i] == "started") journal.started = true;
  }
  return journal;
}

bool InstallStaged(UpdateFiles& given, const std::vector<std::string>& names, const std::string& running,
                   std::string* failed, const StepHook& step) {
  PatientFiles files(given);
  if (failed) failed->clear();
  if (files.Exists(kJournalPath)) return false;
  int steps = 0;
  auto done = [&] {
    if (step) step(++steps);
  };
  // Left-overs of an earlier update are not the files this one replaces.
  files.RemoveTree(kKeptFolder);
  files.RemoveTree(kFailedFolder);

  std::vector<JournalEntry> entries;
  bool swap = false;
  for (const std::string& name : names) {
    JournalEntry::Kind kind = JournalEntry::Kind::kAdd;
    if (files.Exists(name)) kind = name == running ? JournalEntry::Kind::kSwap : JournalEntry::Kind::kKeep;
    swap = swap || kind == JournalEntry::Kind::kSwap;
    entries.push_back({name, kind});
  }
  if (!files.Write(kJournalDraftPath, FormatJournal(entries)) || !files.Move(kJournalDraftPath, kJournalPath, true)) {
    files.Remove(kJournalDraftPath);
    if (failed && !names.empty()) *failed = names.front();
    return false;
  }
  done();

  for (const JournalEntry& entry : entries) {
    bool moved = true;
    if (entry.kind == JournalEntry::Kind::kSwap) {
      // Whole or not at all: a roll-back must never put back half a copy.
      const std::string part = Kept(entry.name) + ".part";
      moved = files.Copy(entry.name, part) && files.Move(part, Kept(entry.name), true);
    } else {
      if (entry.kind == JournalEntry::Kind::kKeep) {
        moved = files.Move(entry.name, Kept(entry.name), false);
        if (moved) done();
      }
      if (moved) moved = files.Move(Staged(entry.name), entry.name, false);
    }
    if (!moved) {
      if (failed) *failed = entry.name;
      RollBackJournal(files);
      return false;
    }
    done();
  }
  if (swap) return true;  // FinishSwap completes it
  if (!files.Append(kJournalPath, "installed\n")) {
    if (failed) *failed = kJournalPath;
    RollBackJournal(files);
    return false;
  }
  done();
  files.RemoveTree(kStagedFolder);
  return true;
}

bool SwapPending(UpdateFiles& given, std::string* running) {
  PatientFiles files(given);
  std::optional<Journal> journal = ReadJournal(files);
  if (!journal || journal->installed) return false;
  for (const JournalEntry& entry : journal->entries) {
    if (entry.kind != JournalEntry::Kind::kSwap) continue;
    if (running) *running = entry.name;
    return true;
  }
  return false;
}

bool FinishSwap(UpdateFiles& given, const StepHook& step) {
  PatientFiles files(given);
  std::optional<Journal> journal = ReadJournal(files);
  if (!journal || journal->installed) return false;
  // Numbered on from the install: the journal, one step per add and swap,
  // two per keep.
  int steps = 1;
  for (const JournalEntry& entry : journal->entries) steps += entry.kind == JournalEntry::Kind::kKeep ? 2 : 1;
  auto done = [&] {
    if (step) step(++steps);
  };
  // A retry (the journal was busy, say) finds the swap done already; it still
  // counts, so that a step keeps its number however often it is tried.
  for (const JournalEntry& entry : journal->entries) {
    if (entry.kind != JournalEntry::Kind::kSwap) continue;
    if (files.Exists(Staged(entry.name)) && !files.Move(Staged(entry.name), entry.name, true)) return false;
    done();
  }
  if (!files.Append(kJournalPath, "installed\n")) return false;
  done();
  files.RemoveTree(kStagedFolder);
  return true;
}

RollBackResult RollBackJournal(UpdateFiles& given) {
  PatientFiles files(given);
  RollBackResult result;
  std::optional<Journal> journal = ReadJournal(files);
  if (!journal) {
    result.complete = !files.Exists(kJournalPath);
    return result;
  }
  bool ok = true;
  // Newest first, so that a file named twice along the way ends as it began.
  for (auto it = journal->entries.rbegin(); it != journal->entries.rend(); ++it) {
    const std::string& name = it->name;
    if (it->kind != JournalEntry::Kind::kAdd) {
      // No kept copy: the old file never left, or is back already.
      if (!files.Exists(Kept(name))) continue;
      if (files.Exists(name) && !Displace(files, name)) {
        ok = false;
        continue;
      }
      if (files.Move(Kept(name), name, false))
        result.restored.push_back(name);
      else
        ok = false;
    } else if (files.Exists(name) && !files.Exists(Staged(name))) {
      // Added by the update: nothing to restore, so it goes.
      ok = Displace(files, name) && ok;
    }
  }
  if (ok) ok = files.Remove(kJournalPath);
  if (ok) {
    files.RemoveTree(kStagedFolder);
    files.RemoveTree(kKeptFolder);
    files.RemoveFolderIfEmpty(kStagingFolderName);
  }
  result.complete = ok;
  return result;
}

Recovery RecoverAtStart(UpdateFiles& given, const StepHook& step) {
  PatientFiles files(given);
  Recovery recovery;
  // A draft never renamed into place: the install had not moved a file yet.
  files.Remove(kJournalDraftPath);
  std::optional<std::string> text = files.Read(kJournalPath);
  if (!text) return recovery;
  std::optional<Journal> journal = ParseJournal(*text);
  if (!journal) {
    // Only a complete list is ever put in place, so this is no journal of an
    // install: there is nothing to go back to, and it would block every update.
    files.Remove(kJournalPath);
    return recovery;
  }
  if (journal->installed && !journal->started) {
    // Not marked: the installed version runs untried, and the next start
    // tries again. Rolling back here would undo a good update.
    if (!files.Append(kJournalPath, "started\n")) return recovery;
    if (step) step(1);
    recovery.action = StartAction::kTrial;
    return recovery;
  }
  recovery.action = StartAction::kRolledBack;
  recovery.rollBack = RollBackJournal(files);
  return recovery;
}

bool TrialPending(UpdateFiles& given) {
  PatientFiles files(given);
  std::optional<Journal> journal = ReadJournal(files);
  return journal && journal->installed && journal->started;
}

bool ConfirmInstalled(UpdateFiles& given) {
  PatientFiles files(given);
  if (!files.Remove(kJournalPath)) return false;
  bool gone = files.RemoveTree(kKeptFolder);
  gone = files.RemoveTree(kFailedFolder) && gone;
  files.RemoveFolderIfEmpty(kStagingFolderName);
  return gone;
}

}  // namespace kx::update
