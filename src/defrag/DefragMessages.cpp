/*
 * Defines the two tables the header declares. DefragDebugMessages is handed to DefragInitialize as
 * its last argument by both the in-process pass (DefragWorker) and the elevated helper
 * (RunDefragHelper), so both paths format debug text from the same strings. DiskMapColors gives
 * the RGB value of each disk map colour index.
 */
#include "defrag/DefragMessages.h"

namespace kx {

// Each entry's position is its index, so inserting or removing a line shifts every later format.
// If kDefragDebugMessageCount exceeds the 47 initialisers, the remaining entries are null
// pointers; if it is smaller, this does not compile. The formats follow the Microsoft C runtime:
// %I64d and %I64u are 64-bit integers, %S is a wide string and %s a narrow one. An argument list
// that does not match its format, for example a narrow string passed for %S, corrupts the
// formatted text.
const char* const DefragDebugMessages[kDefragDebugMessageCount] = {
    "Looking for perfect-fit %I64d[%I64d]",                              // 0
    "Looking for best-fit %I64d[%I64d]",                                 // 1
    "Returning perfect fit: %I64d[%I64d]",                               // 2
    "No files fit the gap.",                                             // 3
    "Returning best fit: %I64d[%I64d]",                                  // 4
    "Partial fit: %I64d[%I64d]",                                         // 5
    "Out of depth.",                                                     // 6
    "Out of time.",                                                      // 7
    "Returning perfect fit: %I64d[%I64d]",                               // 8 (same as 2)
    "Trying files smaller than %I64d",                                   // 9
    "Getting cluster bitmap: %S",                                        // 10
    "Extent: Lcn=%I64u, Vcn=%I64u, NextVcn=%I64u",                       // 11
    "ERROR: could not get volume bitmap: %s",                            // 12
    "Gap found: LCN=%I64d, Size=%I64d",                                  // 13
    "Starting defragmenter for '%S'",                                    // 14
    "Could not open '%S': %s",                                           // 15
    "%I64d clusters at %I64d, %I64d bytes",                              // 16
    "Special file attribute: Compressed",                                // 17
    "Special file attribute: Encrypted",                                 // 18
    "Special file attribute: Offline",                                   // 19
    "Special file attribute: Read-only",                                 // 20
    "Special file attribute: Sparse-file",                               // 21
    "Special file attribute: Temporary",                                 // 22
    "Analyzing: %S",                                                     // 23
    "FreeSpaceTop=%I64d",                                                // 24
    "Cannot move file away because no gap is big enough: %I64d[%I64d]",  // 25
    "Don't know which file is at the end of the gap: %I64d[%I64d]",      // 26
    "Enlarging gap %I64d[%I64d] by moving %I64d[%I64d]",                 // 27
    "Skipping gap, cannot fill: %I64d[%I64d]",                           // 28
    "Opening volume '%S' at mountpoint '%S'",                            // 29
    "Error while opening volume '%S' at mountpoint '%S': %s",            // 30
    "Volume '%S' at mountpoint '%S' is not mounted.",                    // 31
    "Cannot defragment volume '%S' at mountpoint '%S'",                  // 32
    ("MftStartLcn=%I64d, MftZoneStart=%I64d, MftZoneEnd=%I64d, Mft2StartLcn=%I64d, "
     "MftValidDataLength=%I64d"),                                     // 33
    "MftExcludes[%u].Start=%I64d, MftExcludes[%u].End=%I64d",         // 34
    "Ignoring disk '%S' because it is a removable disk.",             // 35
    "Ignoring disk '%S' because it is read-only.",                    // 36
    "Analyzing disk '%S'",                                            // 37
    "Finished.",                                                      // 38
    "Could not get list of volumes: %s",                              // 39
    "Cannot find volume name for mountpoint: %S",                     // 40
    "Cannot enlarge gap at %I64d[%I64d] because of unmovable data.",  // 41
    "Windows could not move the file, trying alternative method.",    // 42
    "Cannot process clustermap of '%S': %s",                          // 43
    "Disk is full, cannot defragment.",                               // 44
    "Alternative method failed, leaving file where it is.",           // 45
    "Extent (virtual): Vcn=%I64u, NextVcn=%I64u",                     // 46
};

// The draw callback's colour index selects an entry by position, with each channel in the range 0
// to 255. For example, index 3 paints (255, 0, 0) and index 5 paints (255, 255, 255). The array
// has exactly kDiskMapColorCount entries, so a new colour needs both the count and a row here.
const DiskMapColor DiskMapColors[kDiskMapColorCount] = {
    {0, 0, 0},        // 0 black
    {0, 255, 0},      // 1 lime
    {0, 128, 0},      // 2 dark green
    {255, 0, 0},      // 3 red
    {255, 255, 0},    // 4 yellow
    {255, 255, 255},  // 5 white
    {255, 0, 255},    // 6 magenta
};

}  // namespace kx
