#include "defrag/DefragRelay.h"

#include <bcrypt.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>

#include <winioctl.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "defrag/DefragCallbacks.h"
#include "defrag/DefragStatus.h"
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

// Set by tests only: the name of an event the helper's start waits for, as a
// consent prompt left open does.
constexpr wchar_t kHoldStartVariable[] = L"KX_DEFRAG_ELEVATION_HOLD";

void WaitWhileTestHoldsTheStart() {
  wchar_t name[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(kHoldStartVariable, name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  UniqueKernelHandle held(::OpenEventW(SYNCHRONIZE, FALSE, name));
  if (held) ::WaitForSingleObject(held.get(), INFINITE);
}

// Starts the helper through the elevation request, which returns only once
// the consent prompt has been answered; the process, or the system's error
// (ERROR_CANCELLED for a declined prompt). quiet: the system shows no error
// box of its own (a run without a window).
DWORD StartElevated(const std::wstring& program, const std::wstring& parameters, HWND owner, bool quiet,
                    UniqueKernelHandle& process) {
  WaitWhileTestHoldsTheStart();
  if (TestElevationSetting() == L"declined") return ERROR_CANCELLED;
  // The shell's elevation request wants a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | (quiet ? SEE_MASK_FLAG_NO_UI : 0);
  info.hwnd = owner;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  DWORD error = ERROR_SUCCESS;
  if (program.empty() || !::ShellExecuteExW(&info)) {
    error = ::GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
  } else {
    process.reset(info.hProcess);
    if (!process) error = ERROR_GEN_FAILURE;
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return error;
}

// One start of the helper, shared by the pass and the thread that starts it:
// the pass may give up on it (a stop while the prompt is open) and end at
// once; the thread then finishes the start alone, and a helper it started
// finds the page's pipe gone and ends.
struct HelperStart {
  UniqueKernelHandle done;  // set once the start has returned
  DWORD error = ERROR_GEN_FAILURE;
  UniqueKernelHandle process;
};

std::shared_ptr<HelperStart> StartHelper(const WorkerArguments& arguments, HWND owner, bool quiet) {
  auto start = std::make_shared<HelperStart>();
  start->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!start->done) return nullptr;
  try {
    std::thread([start, program = ProgramPath(), parameters = WorkerParameters(arguments), owner, quiet] {
      start->error = StartElevated(program, parameters, owner, quiet, start->process);
      ::SetEvent(start->done.get());
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return start;
}

enum class Connected { Yes, HelperGone, Failed, Stopped };

// Waits for the helper to connect and checks it is the process started: a
// random name keeps others out, the process id makes sure.
Connected AwaitHelper(HANDLE pipe, HANDLE process, HANDLE stop) {
  Overlapped connect;
  if (!connect.event) return Connected::Failed;
  if (!::ConnectNamedPipe(pipe, &connect.io)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      HANDLE waits[] = {connect.event.get(), process, stop};
      const DWORD woken = ::WaitForMultipleObjects(3, waits, FALSE, kConnectTimeoutMs);
      if (woken != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &connect.io);
        DWORD ignored = 0;
        ::GetOverlappedResult(pipe, &connect.io, &ignored, TRUE);
        if (woken == WAIT_OBJECT_0 + 2) return Connected::Stopped;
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

VolumeFacts ProbeVolume(const std::wstring& drive) {
  VolumeFacts facts;
  switch (::GetDriveTypeW(drive.c_str())) {
    case DRIVE_FIXED:
      break;
    case DRIVE_REMOVABLE:
      facts.kind = DriveKind::Removable;
      return facts;
    case DRIVE_CDROM:
      facts.kind = DriveKind::ReadOnlyMedia;
      return facts;
    case DRIVE_UNKNOWN:
    case DRIVE_NO_ROOT_DIR:
      facts.kind = DriveKind::Missing;
      return facts;
    default:
      facts.kind = DriveKind::Other;
      return facts;
  }
  wchar_t volumeName[64] = {};
  facts.volumeFound = ::GetVolumeNameForVolumeMountPointW(drive.c_str(), volumeName, 64) != FALSE;
  DWORD flags = 0;
  wchar_t fileSystem[MAX_PATH + 1] = {};
  if (::GetVolumeInformationW(drive.c_str(), nullptr, 0, nullptr, nullptr, &flags, fileSystem, MAX_PATH + 1)) {
    facts.readOnly = (flags & FILE_READ_ONLY_VOLUME) != 0;
    facts.fileSystem = fileSystem;
  }
  // A handle with no access to the volume is enough for the storage
  // property query, and needs no rights: "IOCTL_STORAGE_QUERY_PROPERTY",
  // https://learn.microsoft.com/windows/win32/api/winioctl/ni-winioctl-ioctl_storage_query_property
  // (and "DEVICE_SEEK_PENALTY_DESCRIPTOR" for the answer).
  const std::wstring device = L"\\\\.\\" + drive.substr(0, 2);
  UniqueFileHandle volume(
      ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (volume) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
    DWORD returned = 0;
    if (::DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty, sizeof penalty,
                          &returned, nullptr) &&
        returned >= sizeof penalty)
      facts.seekPenalty = penalty.IncursSeekPenalty != FALSE;
  }
  return facts;
}

void RunElevatedPass(const std::wstring& drive, HWND owner, HANDLE stop, const ElevationOptions& options) {
  // Asked for only when the pass could defragment: one that would only
  // analyse or refuse the volume says why now.
  if (auto reason = ReasonNotWorthElevating(options.probeVolume(drive))) return EndPassHere(reason->c_str(), false);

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

  const std::shared_ptr<HelperStart> start = StartHelper(arguments, owner, options.quiet);
  if (!start) return EndPassHere(kReasonNotStarted, false);
  // The consent prompt may stay open for as long as nobody answers it: a stop
  // (Cancel, closing, signing off) ends the pass now, and closing the pipe on
  // the way out turns away a helper started later.
  HANDLE waits[] = {start->done.get(), stop};
  if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return EndPassHere(nullptr, false);
  if (start->error == ERROR_CANCELLED) return EndPassHere(kReasonDeclined, false);
  if (start->error != ERROR_SUCCESS) return EndPassHere(kReasonNotStarted, false);

  switch (AwaitHelper(pipe.get(), start->process.get(), stop)) {
    case Connected::Yes:
      break;
    case Connected::Stopped:
      return EndPassHere(nullptr, false);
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
