// The errors of the CPU-usage sampler: one exception type carrying one of the
// sampler's fixed messages, shown by the program's error box as they stand.
#pragma once

#include <stdexcept>

namespace kx {

// The texts are fixed and reach the user as they stand through what().
inline constexpr const char kVersionErrorMessage[] = "Can't get the Windows version";
inline constexpr const char kCpuIndexErrorMessage[] = "CPU index out of bounds";
inline constexpr const char kProcessorObjectErrorMessage[] = "Unable to locate the \"Processor\" performance object";
inline constexpr const char kCpuCounterErrorMessage[] = "Unable to locate the \"% of CPU usage\" performance counter";
inline constexpr const char kStartMonitoringErrorMessage[] = "Unable to start performance monitoring";
inline constexpr const char kReadPerfDataErrorMessage[] = "Unable to read performance data";

// Callers can tell failures apart by kind() instead of comparing message texts.
class CpuUsageError : public std::runtime_error {
 public:
  enum class Kind {
    WindowsVersion,
    CpuIndex,
    ProcessorObjectMissing,
    CpuCounterMissing,
    StartMonitoring,
    ReadPerformanceData,
  };

  // The message comes from MessageOf, so what() and kind() always name the same failure.
  explicit CpuUsageError(Kind kind) : std::runtime_error(MessageOf(kind)), kind_(kind) {}

  Kind kind() const { return kind_; }

  // Maps each Kind to its constant; the pointers refer to static arrays, so they outlive any
  // exception.
  static const char* MessageOf(Kind kind) {
    switch (kind) {
      case Kind::WindowsVersion:
        return kVersionErrorMessage;
      case Kind::CpuIndex:
        return kCpuIndexErrorMessage;
      case Kind::ProcessorObjectMissing:
        return kProcessorObjectErrorMessage;
      case Kind::CpuCounterMissing:
        return kCpuCounterErrorMessage;
      case Kind::StartMonitoring:
        return kStartMonitoringErrorMessage;
      case Kind::ReadPerformanceData:
        return kReadPerfDataErrorMessage;
    }
    // A value outside the enumerators, reachable only through a cast, falls through the switch and
    // gets the read-performance-data message.
    return kReadPerfDataErrorMessage;
  }

 private:
  Kind kind_;
};

}  // namespace kx
