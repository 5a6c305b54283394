// The two tables the program hands to the defragmentation library: the debug
// message formats (DefragInitialize's last argument) and the disk map colours
// indexed by the draw callback's colour index.
#pragma once

#include <cstdint>

#include "JkDefragDLL.h"

namespace kx {

// 47 narrow printf-style formats, indexed 0 to 46; entry 8 repeats entry 2.
extern const char* const DefragDebugMessages[kDefragDebugMessageCount];

struct DiskMapColor {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

inline constexpr int kDiskMapColorCount = 7;

// Indexed by the draw callback's colour index (see DefragColor).
extern const DiskMapColor DiskMapColors[kDiskMapColorCount];

}  // namespace kx
