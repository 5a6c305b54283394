// The exported C functions. Nothing may leave them as an exception.
#include "JkDefragDLL.h"

#include "Api.h"

JKDEFRAG_API void JKDEFRAG_CDECL DefragInitialize(DefragPhaseCallbackFn phase, DefragMoveCallbackFn move,
                                                  DefragAnalysisCallbackFn analysis, DefragDebugCallbackFn debug,
                                                  DefragDrawCallbackFn draw, DefragClearCallbackFn clear,
                                                  const char* const* debugMessages) {
  try {
    jkdefrag::Initialize({phase, move, analysis, debug, draw, clear, debugMessages});
  } catch (...) {
  }
}

// mode, speed, freeSpace and excludes are accepted for the program's sake; a
// pass always analyses, defragments and optimises.
JKDEFRAG_API void JKDEFRAG_CDECL RunDefrag(const wchar_t* path, std::int32_t /*mode*/, std::int32_t /*speed*/,
                                           double /*freeSpace*/, const wchar_t* const* /*excludes*/) {
  try {
    jkdefrag::Run(path);
  } catch (...) {
  }
}

JKDEFRAG_API void JKDEFRAG_CDECL StopDefrag(std::int32_t waitForFinish) {
  try {
    jkdefrag::Stop(waitForFinish != 0);
  } catch (...) {
  }
}
