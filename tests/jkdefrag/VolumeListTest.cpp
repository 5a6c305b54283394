// Both ways of listing volumes find the system drive with its volume name.
#include "win/VolumeList.h"

#include <gtest/gtest.h>

#include <cwctype>

namespace jkdefrag {
namespace {

// True only for an entry whose mount point is exactly three characters, a C in either case
// followed by ":\", and whose volume name starts with "\\?\Volume{"; "c:\" passes, while "C:\mnt\"
// fails on its length.
bool HasSystemDrive(const std::vector<MountedVolume>& volumes) {
  for (const MountedVolume& volume : volumes) {
    if (volume.mountPoint.size() == 3 && std::towupper(volume.mountPoint[0]) == L'C' &&
        volume.mountPoint.substr(1) == L":\\" && volume.volumeName.rfind(L"\\\\?\\Volume{", 0) == 0) {
      return true;
    }
  }
  return false;
}

TEST(VolumeList, ByNameAndByDriveLetterBothFindTheSystemDrive) {
  DWORD error = 0;
  // One error variable serves all three calls, and it is printed only when an expectation fails.
  EXPECT_TRUE(HasSystemDrive(ListVolumesByName(error))) << error;
  EXPECT_TRUE(HasSystemDrive(ListVolumesByDriveLetter(error))) << error;
  EXPECT_TRUE(HasSystemDrive(ListVolumes(error))) << error;
}

TEST(VolumeList, VolumeNameOfWhatIsNoMountPointIsEmpty) {
  EXPECT_EQ(VolumeNameOf(L"C:\\windows\\no-such-folder\\"), L"");
  EXPECT_NE(VolumeNameOf(L"C:\\"), L"");
}

}  // namespace
}  // namespace jkdefrag
