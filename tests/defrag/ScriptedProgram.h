// The test's side of the scripted stand-in library inside the real program
// (DefragWindowScript.h): the script handed over in its file, gates opened and
// the run information asked for by name.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "DefragWindowScript.h"
#include "ProgramDriver.h"

namespace kx::test::window_script {

// The test programs' folder, where the stand-in libraries are built.
inline std::wstring TestsFolder() {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Puts the stand-in in place of JkDefrag.dll in a copy of the program folder,
// with the build of the program that trusts it (the shipped one loads only
// the library it was built with).
inline bool UseStandInLibrary(const std::wstring& programFolder) {
  return ::CopyFileW((TestsFolder() + L"JkDefragScriptedWindow.dll").c_str(), (programFolder + L"JkDefrag.dll").c_str(),
                     FALSE) &&
         ::CopyFileW((TestsFolder() + L"trusting-stand-in\\Kestralix.exe").c_str(),
                     (programFolder + L"Kestralix.exe").c_str(), FALSE);
}

// Read by the library when the program loads it: write it before the start.
inline void WriteScript(const std::wstring& script, const std::vector<ScriptStep>& steps, int repeat = 1) {
  FileHeader header{kMagic, repeat, static_cast<std::int32_t>(steps.size())};
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(steps.data()), steps.size() * sizeof(ScriptStep));
  kx::test::WriteFile(script, bytes);
}

inline bool ReleaseGate(const std::wstring& tag, int gate) {
  UniqueKernelHandle event(::CreateEventW(nullptr, FALSE, FALSE, GateEventName(tag, gate).c_str()));
  return event && ::SetEvent(event.get());
}

// What the library has seen so far; zeros when it does not answer.
inline InfoRecord AskInfo(const std::wstring& script, const std::wstring& tag) {
  UniqueKernelHandle ask(::CreateEventW(nullptr, FALSE, FALSE, DumpEventName(tag).c_str()));
  UniqueKernelHandle answered(::CreateEventW(nullptr, FALSE, FALSE, DumpedEventName(tag).c_str()));
  InfoRecord record{};
  if (!ask || !answered) return record;
  ::SetEvent(ask.get());
  if (::WaitForSingleObject(answered.get(), 10000) != WAIT_OBJECT_0) return record;
  const std::string bytes = kx::test::ReadFile(script + L".info");
  if (bytes.size() == sizeof record) std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

}  // namespace kx::test::window_script
