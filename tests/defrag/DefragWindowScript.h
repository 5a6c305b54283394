// How a test drives the scripted stand-in library inside the real program,
// where it cannot call the library's test exports itself: the script is handed
// over in a file named by KX_SCRIPT_FILE, gates are opened and the run
// information asked for through named events under KX_SCRIPT_TAG.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ScriptSteps.h"
#include "ScriptedDefrag.h"

namespace kx::test::window_script {

inline constexpr int kGates = 8;

using kx::test::AnalysisStep;
using kx::test::DrawStep;
using kx::test::FinishStep;
using kx::test::GateStep;
using kx::test::MoveStep;
using kx::test::PhaseStep;

// The script file: this header, then `count` ScriptStep records.
struct FileHeader {
  std::uint32_t magic;  // kMagic
  std::int32_t repeat;
  std::int32_t count;
};
inline constexpr std::uint32_t kMagic = 0x4B585331;  // "KXS1"

// What the library writes to "<script file>.info" when asked.
struct InfoRecord {
  ScriptedRunInfo info;
  std::int32_t arrivals[kGates];
  std::uint32_t processId;  // the process that runs the passes
};

// Set by tests that take the elevated helper's route: the program and its
// helper then both load the library, and only the helper runs the script.
inline constexpr wchar_t kHelperRouteVariable[] = L"KX_DEFRAG_ELEVATION";
inline constexpr wchar_t kHelperSwitch[] = L"/defragworker";
// Names a file the library appends its process's id to when it is loaded.
inline constexpr wchar_t kLoadRecordVariable[] = L"KX_LOAD_RECORD";

inline std::wstring GateEventName(const std::wstring& tag, int gate) {
  return L"Local\\KxScript." + tag + L".Gate" + std::to_wstring(gate);
}
inline std::wstring DumpEventName(const std::wstring& tag) { return L"Local\\KxScript." + tag + L".Dump"; }
inline std::wstring DumpedEventName(const std::wstring& tag) { return L"Local\\KxScript." + tag + L".Dumped"; }

}  // namespace kx::test::window_script

namespace kx::test::window_script {}  // namespace kx::test::window_script
