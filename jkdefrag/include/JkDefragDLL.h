// The defragmentation library's exports, callback types and pass record.
// Shared by the program (which loads the library and looks the exports up) and
// by the library itself (jkdefrag/), which implements them. Plain C types only, so
// the native Linux build of the engine can include it too.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define JKDEFRAG_CDECL __cdecl
#define JKDEFRAG_STDCALL __stdcall
#if defined(JKDEFRAG_BUILDING_DLL)
#define JKDEFRAG_API extern "C" __declspec(dllexport)
#else
#define JKDEFRAG_API extern "C" __declspec(dllimport)
#endif
#else
#define JKDEFRAG_CDECL
#define JKDEFRAG_STDCALL
#define JKDEFRAG_API extern "C"
#endif

// The pass record. Only the fields below are part of the contract; the rest of
// the record belongs to the library. Offsets are fixed: the program reads them
// by position.
struct DefragVolumeData {
  std::int32_t Phase;  // 0x000: 1..6 the named steps, 7 end of pass
  std::uint8_t Reserved0[0x0C8 - 0x004];
  std::int64_t TotalClusters;  // 0x0C8: the map's scale
  std::uint8_t Reserved1[0x108 - 0x0D0];
  std::int64_t CountDirectories;  // 0x108
  std::int64_t CountAllFiles;     // 0x110
  std::uint8_t Reserved2[0x128 - 0x118];
  std::int64_t CountAllClusters;  // 0x128
  std::uint8_t Reserved3[0x148 - 0x130];
  std::int64_t PhaseTodo;  // 0x148: work to do in the current phase
  std::int64_t PhaseDone;  // 0x150: work done in the current phase
  std::uint8_t Reserved4[0x200 - 0x158];
};
static_assert(offsetof(DefragVolumeData, Phase) == 0x000);
static_assert(offsetof(DefragVolumeData, TotalClusters) == 0x0C8);
static_assert(offsetof(DefragVolumeData, CountDirectories) == 0x108);
static_assert(offsetof(DefragVolumeData, CountAllFiles) == 0x110);
static_assert(offsetof(DefragVolumeData, CountAllClusters) == 0x128);
static_assert(offsetof(DefragVolumeData, PhaseTodo) == 0x148);
static_assert(offsetof(DefragVolumeData, PhaseDone) == 0x150);

// Number of entries of the debug message table handed to DefragInitialize.
// The library picks entries by index; jkdefrag/DebugMessages.h names every
// index and lists the arguments the library fills in.
inline constexpr int kDefragDebugMessageCount = 47;

// Callbacks: the library calls them on the thread that runs RunDefrag.
using DefragPhaseCallbackFn = void(JKDEFRAG_STDCALL*)(DefragVolumeData* data);
using DefragMoveCallbackFn = void(JKDEFRAG_STDCALL*)(std::int32_t unused, std::int64_t clusters, std::int64_t fromLcn,
                                                     std::int64_t toLcn);
using DefragAnalysisCallbackFn = void(JKDEFRAG_STDCALL*)(DefragVolumeData* data, void* unused);
using DefragDebugCallbackFn = void(JKDEFRAG_STDCALL*)(std::int32_t level, std::int32_t unused, const char* text);
using DefragDrawCallbackFn = void(JKDEFRAG_STDCALL*)(DefragVolumeData* data, std::int64_t firstLcn, std::int64_t endLcn,
                                                     std::int32_t color);
using DefragClearCallbackFn = std::int32_t(JKDEFRAG_STDCALL*)(std::int32_t unused);

// Colour indexes the library passes to the draw callback (index into the
// program's DiskMapColors table).
enum DefragColor : std::int32_t {
  kDefragColorEmpty = 0,         // black: free cluster
  kDefragColorAllocated = 1,     // lime: file in one piece
  kDefragColorUnfragmented = 2,  // dark green: file this pass has put in place, in one piece
  kDefragColorFragmented = 3,    // red: file in several pieces
  kDefragColorBusy = 4,          // yellow: target of the move under way
  kDefragColorUnmovable = 5,     // white: system or locked file, a file a move failed for, or
                                 // clusters the file system holds for itself; never moved
  kDefragColorDirectory = 6,     // magenta: directory
};

// The three exports as the program calls them: it loads the library by full
// path and looks them up (DefragLibrary.h).
using DefragInitializeFn = void(JKDEFRAG_CDECL*)(DefragPhaseCallbackFn, DefragMoveCallbackFn, DefragAnalysisCallbackFn,
                                                 DefragDebugCallbackFn, DefragDrawCallbackFn, DefragClearCallbackFn,
                                                 const char* const*);
using RunDefragFn = void(JKDEFRAG_CDECL*)(const wchar_t*, std::int32_t, std::int32_t, double, const wchar_t* const*);
using StopDefragFn = void(JKDEFRAG_CDECL*)(std::int32_t);

// Declared for the library itself and for tests that link it directly.
#if defined(_WIN32) || defined(JKDEFRAG_DECLARE_EXPORTS)
JKDEFRAG_API void JKDEFRAG_CDECL DefragInitialize(DefragPhaseCallbackFn phase, DefragMoveCallbackFn move,
                                                  DefragAnalysisCallbackFn analysis, DefragDebugCallbackFn debug,
                                                  DefragDrawCallbackFn draw, DefragClearCallbackFn clear,
                                                  const char* const* debugMessages);
// path: "x:\" of one volume, the path of a FAT image file, or null for every
// fixed volume. mode, speed, freeSpace and excludes are accepted for the
// program's sake (2, 100, 1.0, null).
JKDEFRAG_API void JKDEFRAG_CDECL RunDefrag(const wchar_t* path, std::int32_t mode, std::int32_t speed, double freeSpace,
                                           const wchar_t* const* excludes);
JKDEFRAG_API void JKDEFRAG_CDECL StopDefrag(std::int32_t waitForFinish);
#endif
