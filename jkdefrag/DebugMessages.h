// Indexes into the program's table of 47 debug format texts (handed over with
// DefragInitialize), named by what each text says, and the levels the library
// passes with every debug text.
//
// The texts are printf-like: %I64d / %I64u take a 64-bit number, %u a number,
// %S and %s a text (the library passes UTF-8). The library formats them itself
// and only ever consumes the arguments it passed, so a table entry with other
// conversions, a missing entry or no table at all gives a shorter text, never a
// read beyond the arguments.
#pragma once

namespace jkdefrag {

enum class DebugLevel : int {
  Error = 0,     // the volume cannot be processed: the pass ends for it
  Warning = 1,   // something was skipped or left where it is
  Progress = 2,  // start, phase summaries, end
  Detail = 3,    // per-file and per-gap detail
};

enum class DebugMessage : int {
  LookingForPerfectFit = 0,    // lcn[clusters] of the gap being filled
  LookingForBestFit = 1,       // lcn[clusters]
  ReturningPerfectFit = 2,     // lcn[clusters] of the file chosen
  NoFilesFitGap = 3,           //
  ReturningBestFit = 4,        // lcn[clusters]
  PartialFit = 5,              // (unused)
  OutOfDepth = 6,              // (unused)
  OutOfTime = 7,               // (unused)
  ReturningPerfectFit2 = 8,    // same text as 2 (unused)
  TryingFilesSmallerThan = 9,  // (unused)
  GettingClusterBitmap = 10,   // volume name
  ExtentLine = 11,             // lcn, vcn, next vcn of one extent
  CouldNotGetBitmap = 12,      // reason
  GapFound = 13,               // lcn, clusters
  StartingDefragmenter = 14,   // path handed to RunDefrag
  CouldNotOpen = 15,           // path, reason
  ClustersAtBytes = 16,        // clusters, first lcn, bytes of one file
  AttributeCompressed = 17,
  AttributeEncrypted = 18,
  AttributeOffline = 19,
  AttributeReadOnly = 20,
  AttributeSparse = 21,
  AttributeTemporary = 22,
  AnalyzingFile = 23,           // file path
  FreeSpaceTop = 24,            // first cluster above which everything is free
  NoGapBigEnough = 25,          // lcn[clusters] of the file that cannot be moved
  UnknownFileAtGapEnd = 26,     // (unused)
  EnlargingGap = 27,            // (unused)
  SkippingGap = 28,             // lcn[clusters] of the gap nothing fits
  OpeningVolume = 29,           // volume name, mount point
  ErrorOpeningVolume = 30,      // volume name, mount point, reason
  VolumeNotMounted = 31,        // volume name, mount point
  CannotDefragmentVolume = 32,  // volume name, mount point (+ reason appended)
  MftZone = 33,                 // reserved zone of an NTFS volume
  MftExclude = 34,              // one reserved range
  IgnoringRemovable = 35,       // mount point
  IgnoringReadOnly = 36,        // mount point
  AnalyzingDisk = 37,           // mount point or image path
  Finished = 38,                //
  CouldNotListVolumes = 39,     // reason
  NoVolumeForMountPoint = 40,   // mount point
  UnmovableData = 41,           // (unused)
  MoveFailedTryingAlternative = 42,
  CannotProcessClusterMap = 43,  // volume or image, reason (corrupt FAT image)
  DiskFull = 44,
  AlternativeFailed = 45,
  VirtualExtentLine = 46,  // vcn, next vcn of a hole in a sparse file
};

inline constexpr int kDebugMessageCount = 47;

}  // namespace jkdefrag
