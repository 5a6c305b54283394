// Built into the scripted stand-in library for the window tests: when the
// program that loads it names a script file in KX_SCRIPT_FILE, the script is
// loaded before the program starts, and a small thread opens gates and writes
// the run information when the test signals the named events.
#include <windows.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "DefragWindowScript.h"

namespace {

namespace ws = kx::test::window_script;

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// The text form, for scripts written by hand (tools/screenshots-dialogs.sh):
// the first line "repeat N" (optional), then one step a line:
//   phase N | finish | move COUNT SOURCE TARGET | analysis FILES DIRS CLUSTERS |
//   draw FIRST END COLOUR DONE TODO TOTAL | clear | gate N [hold] | sleep MS
bool ParseTextScript(const std::string& text, std::vector<ScriptStep>& steps, int& repeat) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string op;
    if (!(words >> op) || op[0] == '#') continue;
    ScriptStep step;
    if (op == "repeat") {
      words >> repeat;
      continue;
    } else if (op == "phase") {
      words >> step.value;
    } else if (op == "finish") {
      step.value = 7;
      step.afterStop = true;
    } else if (op == "move") {
      step.op = ScriptOp::Move;
      words >> step.value >> step.source >> step.target;
    } else if (op == "analysis") {
      step.op = ScriptOp::Analysis;
      words >> step.files >> step.directories >> step.clusters;
    } else if (op == "draw") {
      step.op = ScriptOp::Draw;
      words >> step.value >> step.source >> step.target >> step.done >> step.todo >> step.total;
    } else if (op == "clear") {
      step.op = ScriptOp::Clear;
    } else if (op == "gate") {
      step.op = ScriptOp::Gate;
      std::string hold;
      words >> step.value >> hold;
      step.ignoreStop = step.afterStop = hold == "hold";
      if (step.value < 0 || step.value >= ws::kGates) return false;
    } else if (op == "sleep") {
      step.op = ScriptOp::Sleep;
      words >> step.value;
    } else {
      return false;
    }
    steps.push_back(step);
  }
  return true;
}

bool LoadScript(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  ::CloseHandle(file);

  std::vector<ScriptStep> steps;
  int repeat = 1;
  ws::FileHeader header{};
  if (bytes.size() >= sizeof header) std::memcpy(&header, bytes.data(), sizeof header);
  if (header.magic == ws::kMagic) {
    if (header.count < 0 || bytes.size() != sizeof header + header.count * sizeof(ScriptStep)) return false;
    steps.resize(static_cast<std::size_t>(header.count));
    if (!steps.empty()) std::memcpy(steps.data(), bytes.data() + sizeof header, steps.size() * sizeof(ScriptStep));
    repeat = header.repeat;
  } else if (!ParseTextScript(bytes, steps, repeat)) {
    return false;
  }
  ScriptedLoad(steps.data(), static_cast<std::int32_t>(steps.size()), repeat);
  return true;
}

struct Control {
  std::wstring infoPath;
  HANDLE events[ws::kGates + 1] = {};  // the gates, then the dump request
  HANDLE dumped = nullptr;
};

void WriteInfo(const std::wstring& path) {
  ws::InfoRecord record{};
  ScriptedInfo(&record.info);
  for (int gate = 0; gate < ws::kGates; ++gate) record.arrivals[gate] = ScriptedGateArrivals(gate);
  record.processId = ::GetCurrentProcessId();
  const std::wstring temporary = path + L".tmp";
  HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, &record, sizeof record, &written, nullptr);
  ::CloseHandle(file);
  // Replaced whole, so the test never reads half a record.
  ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

DWORD WINAPI ControlThread(void* parameter) {
  auto* control = static_cast<Control*>(parameter);
  for (;;) {
    const DWORD woken = ::WaitForMultipleObjects(ws::kGates + 1, control->events, FALSE, INFINITE);
    if (woken >= WAIT_OBJECT_0 + ws::kGates + 1) return 0;
    const int index = static_cast<int>(woken - WAIT_OBJECT_0);
    if (index < ws::kGates) {
      ScriptedRelease(index);
    } else {
      WriteInfo(control->infoPath);
      ::SetEvent(control->dumped);
    }
  }
}

void StartControl() {
  const std::wstring script = Environment(L"KX_SCRIPT_FILE");
  const std::wstring tag = Environment(L"KX_SCRIPT_TAG");
  if (script.empty() || tag.empty()) return;
  if (!Environment(ws::kHelperRouteVariable).empty() && !std::wcsstr(::GetCommandLineW(), ws::kHelperSwitch)) return;
  if (!LoadScript(script)) return;
  static Control control;  // lives as long as the process
  control.infoPath = script + L".info";
  for (int gate = 0; gate < ws::kGates; ++gate) {
    control.events[gate] = ::CreateEventW(nullptr, FALSE, FALSE, ws::GateEventName(tag, gate).c_str());
  }
  control.events[ws::kGates] = ::CreateEventW(nullptr, FALSE, FALSE, ws::DumpEventName(tag).c_str());
  control.dumped = ::CreateEventW(nullptr, FALSE, FALSE, ws::DumpedEventName(tag).c_str());
  for (HANDLE event : control.events) {
    if (!event) return;
  }
  // The thread starts running once the loader has finished with this library.
  if (HANDLE thread = ::CreateThread(nullptr, 0, ControlThread, &control, 0, nullptr)) ::CloseHandle(thread);
}

}  // namespace

// Appends this process's id to the file KX_LOAD_RECORD names: the tests that
// put the stand-in where the program must refuse it see whether it was loaded.
void RecordLoad() {
  const std::wstring record = Environment(ws::kLoadRecordVariable);
  if (record.empty()) return;
  HANDLE file = ::CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string line = std::to_string(::GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
}

// Runs after the library's own globals have been constructed.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    RecordLoad();
    StartControl();
  }
  return TRUE;
}
