/*
 * Records what a defragmentation pass reports through the library's callbacks into the vectors of
 * one live PassRecorder, for tests to inspect afterwards. The callbacks are plain functions, so
 * they reach the recorder through a single global pointer: the constructor sets it, the destructor
 * clears it, and Initialize hands the callbacks and the message table to the library. Every
 * callback and every query takes the recorder's mutex, so recording and reading may overlap across
 * threads.
 */
#include "PassRecorder.h"

#include <stdexcept>

namespace jkdefrag::test {
namespace {

// Dereferenced unchecked by every callback, so the library may call them only while a recorder
// exists.
PassRecorder* g_recorder = nullptr;

void JKDEFRAG_STDCALL OnPhase(DefragVolumeData* data) {
  std::lock_guard lock(g_recorder->mutex);
  g_recorder->phases.push_back(data->Phase);
}

// The first argument is ignored; the count is read under the lock so it matches this very move.
void JKDEFRAG_STDCALL OnMove(std::int32_t, std::int64_t clusters, std::int64_t from, std::int64_t to) {
  std::size_t count = 0;
  {
    std::lock_guard lock(g_recorder->mutex);
    g_recorder->moves.push_back({clusters, from, to});
    count = g_recorder->moves.size();
  }
  // Called after the lock is released: the handler may call HasDebugText or ClustersMoved, which
  // lock the same non-recursive mutex.
  if (g_recorder->onMove) g_recorder->onMove(count);
}

void JKDEFRAG_STDCALL OnAnalysis(DefragVolumeData* data, void*) {
  std::lock_guard lock(g_recorder->mutex);
  // Copies the whole struct, so later changes the library makes to its data do not alter what was
  // recorded.
  g_recorder->analyses.push_back(*data);
}

void JKDEFRAG_STDCALL OnDebug(std::int32_t, std::int32_t, const char* text) {
  std::lock_guard lock(g_recorder->mutex);
  g_recorder->debugTexts.emplace_back(text);
}

void JKDEFRAG_STDCALL OnDraw(DefragVolumeData* data, std::int64_t first, std::int64_t end, std::int32_t color) {
  std::lock_guard lock(g_recorder->mutex);
  // Snapshots the progress totals at the moment of drawing, since the volume data keeps changing
  // during the pass.
  g_recorder->draws.push_back({first, end, color, data->TotalClusters, data->PhaseTodo, data->PhaseDone});
}

std::int32_t JKDEFRAG_STDCALL OnClear(std::int32_t) {
  std::lock_guard lock(g_recorder->mutex);
  ++g_recorder->clears;
  // Always answers 0.
  return 0;
}

}  // namespace

// The table holds exactly kDefragDebugMessageCount format strings and is handed to the library as
// its message table.
const char* const kTestMessages[kDefragDebugMessageCount] = {
    "Looking for perfect-fit %I64d[%I64d]",
    "Looking for best-fit %I64d[%I64d]",
    "Returning perfect fit: %I64d[%I64d]",
    "No files fit the gap.",
    "Returning best fit: %I64d[%I64d]",
    "Partial fit: %I64d[%I64d]",
    "Out of depth.",
    "Out of time.",
    "Returning perfect fit: %I64d[%I64d]",
    "Trying files smaller than %I64d",
    "Getting cluster bitmap: %S",
    "Extent: Lcn=%I64u, Vcn=%I64u, NextVcn=%I64u",
    "ERROR: could not get volume bitmap: %s",
    "Gap found: LCN=%I64d, Size=%I64d",
    "Starting defragmenter for '%S'",
    "Could not open '%S': %s",
    "%I64d clusters at %I64d, %I64d bytes",
    "Special file attribute: Compressed",
    "Special file attribute: Encrypted",
    "Special file attribute: Offline",
    "Special file attribute: Read-only",
    "Special file attribute: Sparse-file",
    "Special file attribute: Temporary",
    "Analyzing: %S",
    "FreeSpaceTop=%I64d",
    "Cannot move file away because no gap is big enough: %I64d[%I64d]",
    "Don't know which file is at the end of the gap: %I64d[%I64d]",
    "Enlarging gap %I64d[%I64d] by moving %I64d[%I64d]",
    "Skipping gap, cannot fill: %I64d[%I64d]",
    "Opening volume '%S' at mountpoint '%S'",
    "Error while opening volume '%S' at mountpoint '%S': %s",
    "Volume '%S' at mountpoint '%S' is not mounted.",
    "Cannot defragment volume '%S' at mountpoint '%S'",
    "MftStartLcn=%I64d, MftZoneStart=%I64d, MftZoneEnd=%I64d, Mft2StartLcn=%I64d, MftValidDataLength=%I64d",
    "MftExcludes[%u].Start=%I64d, MftExcludes[%u].End=%I64d",
    "Ignoring disk '%S' because it is a removable disk.",
    "Ignoring disk '%S' because it is read-only.",
    "Analyzing disk '%S'",
    "Finished.",
    "Could not get list of volumes: %s",
    "Cannot find volume name for mountpoint: %S",
    "Cannot enlarge gap at %I64d[%I64d] because of unmovable data.",
    "Windows could not move the file, trying alternative method.",
    "Cannot process clustermap of '%S': %s",
    "Disk is full, cannot defragment.",
    "Alternative method failed, leaving file where it is.",
    "Extent (virtual): Vcn=%I64u, NextVcn=%I64u",
};

PassRecorder::PassRecorder() {
  // A second recorder would take over the callbacks' pointer, so making one while another lives
  // throws.
  if (g_recorder != nullptr) throw std::logic_error("one recorder at a time");
  g_recorder = this;
}

// Clearing the pointer lets the next recorder be constructed.
PassRecorder::~PassRecorder() { g_recorder = nullptr; }

void PassRecorder::Initialize(DefragInitializeFn initialize) const {
  initialize(OnPhase, OnMove, OnAnalysis, OnDebug, OnDraw, OnClear, kTestMessages);
}

// Substring match against each recorded text; true on the first hit, false when none is recorded.
bool PassRecorder::HasDebugText(const std::string& part) const {
  std::lock_guard lock(mutex);
  for (const std::string& text : debugTexts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string PassRecorder::AllDebugTexts() const {
  std::lock_guard lock(mutex);
  std::string all;
  // Each text ends with a newline; with no texts the result is empty.
  for (const std::string& text : debugTexts) all += text + "\n";
  return all;
}

std::int64_t PassRecorder::ClustersMoved() const {
  std::lock_guard lock(mutex);
  std::int64_t clusters = 0;
  // Sums the cluster counts of all moves: moves of 3 and 5 clusters give 8.
  for (const MoveRecord& move : moves) clusters += move.clusters;
  return clusters;
}

}  // namespace jkdefrag::test
