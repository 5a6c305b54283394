#include "defrag/DefragRelay.h"

#include <bcrypt.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "defrag/DefragCallbacks.h"
#include "platform/Handles.h"

namespace kx {

namespace {

constexpr char kReasonNotStarted[] = "the elevated helper could not be started";
constexpr char kReasonLost[] = "the elevated helper ended unexpectedly";

// From the end of the consent prompt until the helper has connected.
constexpr DWORD kConnectTimeoutMs = 60000;
// From a stop request until the helper's pass has ended.
constexpr DWORD kStopGraceMs = 15000;

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

std::wstring TestElevationSetting() {
  wchar_t value[16] = {};
  const DWORD length = ::GetEnvironmentVariableW(kElevationTestVariable, value, 16);
  return length > 0 && length < 16 ? std::wstring(value, length) : std::wstring();
}

// 128 random bits in hex: the pipe's name cannot be guessed by another program.
std::wstring RandomToken() {
  unsigned char bytes[16] = {};
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

// Full access for this user and for elevated administrators (a standard user's
// consent prompt asks for an administrator's account, whose helper runs as
// that account); nobody else, the local system included.
std::unique_ptr<void, LocalFreer> PipeSecurity() {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return nullptr;
  UniqueKernelHandle token(rawToken);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return nullptr;
  wchar_t* rawSid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &rawSid)) return nullptr;
  std::unique_ptr<void, LocalFreer> sid(rawSid);
  const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(rawSid) + L")(A;;GA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Ends the page's pass: the reason (if any) first, then "Finished" unless the
// helper already reported it.
void EndPassHere(const char* reason, bool finishedReported) {
  if (finishedReported) {
    if (reason) AddDefragPassReason(reason);
    return;
  }
  EndPassWithReason(reason ? reason : "");
}

void Replay(const RelayRecord& record, bool& finished) {
  DefragVolumeData data{};
  DefragVolumeData* passed = nullptr;
  if (record.volume) {
    record.volume->CopyTo(data);
    passed = &data;
  }
  switch (record.kind) {
    case RelayKind::Phase:
      if (passed && passed->Phase == 7) finished = true;
      DefragPhaseCallback(passed);
      break;
    case RelayKind::Move:
      DefragMoveCallback(0, record.first, record.second, record.third);
      break;
    case RelayKind::Analysis:
      DefragAnalysisCallback(passed, nullptr);
      break;
    case RelayKind::Debug:
      DefragDebugCallback(static_cast<std::int32_t>(record.first), 0, record.text.c_str());
      break;
    case RelayKind::Draw:
      DefragDrawCallback(passed, record.first, record.second, static_cast<std::int32_t>(record.third));
      break;
    case RelayKind::Clear:
      DefragClearCallback(0);
      break;
    case RelayKind::Reason:
      AddDefragPassReason(record.text);
      break;
    case RelayKind::MoveRefused:
      NoteMoveRefused();
      break;
    case RelayKind::End:
    case RelayKind::Stop:
      break;
  }
}

// One overlapped operation on the pipe, with its own event.
struct Overlapped {
  Overlapped() : event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) { io.hEvent = event.get(); }
  void Reset() {
    io = OVERLAPPED{};
    ::ResetEvent(event.get());
    io.hEvent = event.get();
  }
  OVERLAPPED io{};
  UniqueKernelHandle event;
};

bool WriteAll(HANDLE pipe, const std::string& bytes) {
  Overlapped write;
  if (!write.event) return false;
  DWORD written = 0;
  if (!::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write.io) &&
      ::GetLastError() != ERROR_IO_PENDING)
    return false;
  return ::GetOverlappedResult(pipe, &write.io, &written, TRUE) && written == bytes.size();
}

// Starts the helper through the elevation request; the process, or the
// system's error (ERROR_CANCELLED for a declined prompt).
DWORD StartHelper(const WorkerArguments& arguments, HWND owner, UniqueKernelHandle& process) {
  if (TestElevationSetting() == L"declined") return ERROR_CANCELLED;
  const std::wstring program = ProgramPath();
  const std::wstring parameters = WorkerParameters(arguments);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.hwnd = owner;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (program.empty() || !::ShellExecuteExW(&info)) {
    const DWORD error = ::GetLastError();
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
  }
  process.reset(info.hProcess);
  return process ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

enum class Connected { Yes, HelperGone, Failed };

// Waits for the helper to connect and checks it is the process started: a
// random name keeps others out, the process id makes sure.
Connected AwaitHelper(HANDLE pipe, HANDLE process) {
  Overlapped connect;
  if (!connect.event) return Connected::Failed;
  if (!::ConnectNamedPipe(pipe, &connect.io)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      HANDLE waits[] = {connect.event.get(), process};
      const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, kConnectTimeoutMs);
      if (woken != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &connect.io);
        DWORD ignored = 0;
        ::GetOverlappedResult(pipe, &connect.io, &ignored, TRUE);
        return woken == WAIT_OBJECT_0 + 1 ? Connected::HelperGone : Connected::Failed;
      }
      DWORD ignored = 0;
      if (!::GetOverlappedResult(pipe, &connect.io, &ignored, FALSE)) return Connected::Failed;
    } else if (error != ERROR_PIPE_CONNECTED) {
      return Connected::Failed;
    }
  }
  ULONG client = 0;
  if (!::GetNamedPipeClientProcessId(pipe, &client) || client != ::GetProcessId(process)) return Connected::Failed;
  return Connected::Yes;
}

enum class Relayed { Ended, Lost, StopTimedOut };

// Replays the helper's records until its pass has ended or the pipe broke.
Relayed RelayFromHelper(HANDLE pipe, HANDLE stop, bool& finished) {
  Overlapped read;
  if (!read.event) return Relayed::Lost;
  RelayDecoder decoder;
  std::string chunk(64 * 1024, '\0');
  bool stopSent = false;
  ULONGLONG stopSentAt = 0;
  for (;;) {
    read.Reset();
    DWORD got = 0;
    if (!::ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, &read.io) &&
        ::GetLastError() != ERROR_IO_PENDING)
      return Relayed::Lost;
    for (;;) {
      HANDLE waits[] = {read.event.get(), stop};
      const DWORD count = stopSent ? 1 : 2;
      DWORD timeout = INFINITE;
      if (stopSent) {
        const ULONGLONG waited = ::GetTickCount64() - stopSentAt;
        timeout = waited >= kStopGraceMs ? 0 : static_cast<DWORD>(kStopGraceMs - waited);
      }
      const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
      if (woken == WAIT_OBJECT_0) break;
      if (woken == WAIT_OBJECT_0 + 1 && !stopSent) {
        std::string bytes;
        EncodeRelayRecord({RelayKind::Stop}, bytes);
        WriteAll(pipe, bytes);  // a helper already gone shows in the read
        stopSent = true;
        stopSentAt = ::GetTickCount64();
        continue;
      }
      ::CancelIoEx(pipe, &read.io);
      ::GetOverlappedResult(pipe, &read.io, &got, TRUE);
      return Relayed::StopTimedOut;
    }
    if (!::GetOverlappedResult(pipe, &read.io, &got, FALSE) && ::GetLastError() != ERROR_MORE_DATA)
      return Relayed::Lost;
    decoder.Feed(std::string_view(chunk.data(), got));
    while (auto record = decoder.Next()) {
      if (record->kind == RelayKind::End) return Relayed::Ended;
      if (record->kind != RelayKind::Stop) Replay(*record, finished);
    }
    if (decoder.Broken()) return Relayed::Lost;
  }
}

}  // namespace

std::optional<WorkerArguments> HelperArgumentsOfThisProcess() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return std::nullopt;
  std::unique_ptr<void, LocalFreer> hold(argv);
  return ParseWorkerArguments(argc, argv);
}

bool ProcessIsElevated() {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
  UniqueKernelHandle token(rawToken);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

bool PassNeedsElevatedHelper(std::wstring_view drive) {
  if (!IsVolumeRoot(drive)) return false;
  const std::wstring setting = TestElevationSetting();
  if (setting == L"helper" || setting == L"declined") return true;
  return !ProcessIsElevated();
}

void RunElevatedPass(const std::wstring& drive, HWND owner, HANDLE stop) {
  // The shell's elevation request wants a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  struct ComScope {
    bool initialised;
    ~ComScope() {
      if (initialised) ::CoUninitialize();
    }
  } comScope{SUCCEEDED(com)};

  const std::wstring token = RandomToken();
  auto security = PipeSecurity();
  if (token.empty() || !security) return EndPassHere(kReasonNotStarted, false);
  WorkerArguments arguments{std::wstring(kRelayPipePrefix) + token, drive, ::GetCurrentProcessId()};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.get(), FALSE};
  UniqueFileHandle pipe(::CreateNamedPipeW(arguments.pipeName.c_str(),
                                           PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                           1, 64 * 1024, 64 * 1024, 0, &attributes));
  if (!pipe) return EndPassHere(kReasonNotStarted, false);

  UniqueKernelHandle process;
  const DWORD started = StartHelper(arguments, owner, process);
  if (started == ERROR_CANCELLED) return EndPassHere(kReasonDeclined, false);
  if (started != ERROR_SUCCESS) return EndPassHere(kReasonNotStarted, false);

  switch (AwaitHelper(pipe.get(), process.get())) {
    case Connected::Yes:
      break;
    case Connected::HelperGone:
      return EndPassHere(kReasonLost, false);
    case Connected::Failed:
      return EndPassHere(kReasonNotStarted, false);
  }
  bool finished = false;
  const Relayed relayed = RelayFromHelper(pipe.get(), stop, finished);
  // Closing the pipe is what ends a helper that has not ended yet.
  pipe.reset();
  if (relayed == Relayed::Lost && !finished) return EndPassHere(kReasonLost, false);
  EndPassHere(nullptr, finished);
}

}  // namespace kx
