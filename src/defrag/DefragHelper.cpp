// The elevated helper's side of a relayed pass: the library's callbacks become
// records on the page's pipe (RelayOutbox: what the page shows, gathered); a
// stop request, or the pipe closing, stops the library. The helper has no
// window: the page shows everything.
#include <windows.h>

#include <string>
#include <thread>

#include "defrag/DefragLibrary.h"
#include "defrag/DefragMessages.h"
#include "defrag/DefragRelay.h"
#include "JkDefragDLL.h"
#include "platform/Handles.h"

namespace kx {

namespace {

// JkDefrag.dll from the program's folder, checked and loaded before the pass.
const DefragLibrary* library = nullptr;
HANDLE pagePipe = nullptr;

bool WriteToPage(std::string_view bytes) {
  UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED io{};
  io.hEvent = event.get();
  DWORD written = 0;
  const bool ok = event &&
                  (::WriteFile(pagePipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &io) ||
                   ::GetLastError() == ERROR_IO_PENDING) &&
                  ::GetOverlappedResult(pagePipe, &io, &written, TRUE) && written == bytes.size();
  // The page has gone: nobody to report to, so the pass stops.
  if (!ok && library) library->StopDefrag(0);
  return ok;
}

RelayOutbox page(&WriteToPage, [] { return static_cast<std::uint64_t>(::GetTickCount64()); });

RelayRecord WithVolume(RelayKind kind, const DefragVolumeData* data) {
  RelayRecord record{kind};
  if (data) record.volume = RelayVolume::From(*data);
  return record;
}

// The library's callbacks; nothing thrown reaches the library.
void JKDEFRAG_STDCALL RelayPhase(DefragVolumeData* data) {
  try {
    page.Send(WithVolume(RelayKind::Phase, data));
  } catch (...) {
  }
}
void JKDEFRAG_STDCALL RelayMove(std::int32_t, std::int64_t clusters, std::int64_t source, std::int64_t target) {
  try {
    page.Send({RelayKind::Move, std::nullopt, clusters, source, target});
  } catch (...) {
  }
}
void JKDEFRAG_STDCALL RelayAnalysis(DefragVolumeData* data, void*) {
  try {
    page.Send(WithVolume(RelayKind::Analysis, data));
  } catch (...) {
  }
}
void JKDEFRAG_STDCALL RelayDebug(std::int32_t, std::int32_t, const char* text) {
  try {
    if (text) page.SendDebugText(text);
  } catch (...) {
  }
}
void JKDEFRAG_STDCALL RelayDraw(DefragVolumeData* data, std::int64_t first, std::int64_t end, std::int32_t colour) {
  try {
    RelayRecord record = WithVolume(RelayKind::Draw, data);
    record.first = first;
    record.second = end;
    record.third = colour;
    page.Send(record);
  } catch (...) {
  }
}
std::int32_t JKDEFRAG_STDCALL RelayClear(std::int32_t) {
  try {
    page.Send({RelayKind::Clear});
    return 0;
  } catch (...) {
    return -1;
  }
}

// Reads the page's requests until the pipe closes or quit is set: a stop
// request, or the page going away, stops the library's pass.
void ListenForStop(HANDLE pipe, HANDLE quit) {
  UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  RelayDecoder decoder;
  char chunk[256];
  bool stop = !event;
  while (!stop) {
    OVERLAPPED io{};
    io.hEvent = event.get();
    ::ResetEvent(event.get());
    DWORD got = 0;
    if (!::ReadFile(pipe, chunk, sizeof chunk, nullptr, &io) && ::GetLastError() != ERROR_IO_PENDING) break;
    HANDLE waits[] = {event.get(), quit};
    DWORD woken;
    while ((woken = ::WaitForMultipleObjects(2, waits, FALSE, kRelayHoldMs)) == WAIT_TIMEOUT) page.SendHeld();
    if (woken != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &io);
      ::GetOverlappedResult(pipe, &io, &got, TRUE);
      return;  // the pass is over
    }
    if (!::GetOverlappedResult(pipe, &io, &got, FALSE)) break;
    decoder.Feed(std::string_view(chunk, got));
    while (auto record = decoder.Next()) stop = stop || record->kind == RelayKind::Stop;
    stop = stop || decoder.Broken();
  }
  library->StopDefrag(0);
}

}  // namespace

int RunDefragHelper(const WorkerArguments& arguments) {
  // Identification only: the page may learn who the helper is, never act as it.
  UniqueFileHandle pipe(::CreateFileW(arguments.pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) return 2;
  // The pipe must be the page's that asked for this helper.
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &server) || server != arguments.pageProcessId) return 3;

  pagePipe = pipe.get();
  try {
    library = &ProgramDefragLibrary();
  } catch (const UntrustedDefragLibrary& untrusted) {
    // Nothing of it was loaded; the page says why.
    RelayRecord reason{RelayKind::Reason};
    reason.text = untrusted.what();
    page.Send(reason);
    page.Send({RelayKind::End});
    return 6;
  } catch (...) {
    return 6;  // the page reports a helper that ended unexpectedly
  }
  library->StopDefrag(0);
  library->DefragInitialize(&RelayPhase, &RelayMove, &RelayAnalysis, &RelayDebug, &RelayDraw, &RelayClear,
                            DefragDebugMessages);
  UniqueKernelHandle quit(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!quit) return 5;
  std::thread listener([handle = pipe.get(), done = quit.get()] { ListenForStop(handle, done); });
  library->RunDefrag(arguments.drive.c_str(), 2, 100, 1.0, nullptr);
  page.Send({RelayKind::End});
  ::SetEvent(quit.get());
  listener.join();
  return page.Broken() ? 4 : 0;
}

}  // namespace kx
