// A hint to the processor that memory will soon be read: loops that walk one
// array while touching records all over another ask for those a few steps
// ahead, so that the waits for memory overlap instead of adding up.
#pragma once

namespace jkdefrag {

inline void Prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace jkdefrag
