/*
 * Checks the drive and volume queries against a scratch directory that is mapped as drive E while
 * a ScratchDrive object lives. The first test reads what the mapping reports by itself and
 * compares it with the unmapped letter Q. The second lays overrides over the mapping, then drops
 * them with Reset and expects the plain values back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Testing/ScratchDrive.h"
#include "User/FileApi.h"
#include "User/Volume.h"

namespace {

TEST(Volume, MappedDirectoryIsAFixedDriveWithTheHostFileSystem) {
  LumoTesting::ScratchDrive drive('E');
  EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("e:"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_NE(GetLogicalDrives() & (1u << ('E' - 'A')), 0u);
  EXPECT_EQ(GetLogicalDrives() & (1u << ('Q' - 'A')), 0u);

  char label[256], fs[32];
  DWORD serial = 0, maxName = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationA("E:\\", label, sizeof label, &serial, &maxName, &flags, fs, sizeof fs));
  EXPECT_GT(strlen(fs), 0u);
  EXPECT_STRNE(fs, "UNKNOWN");
  EXPECT_GE(maxName, 255u);
  // The volume query needs the closing backslash, which GetDriveTypeA does without.
  EXPECT_FALSE(GetVolumeInformationA("E:", label, sizeof label, &serial, &maxName, &flags, fs, sizeof fs));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_FALSE(GetVolumeInformationA("Q:\\", label, sizeof label, &serial, &maxName, &flags, fs, sizeof fs));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(Volume, OverridesWinAndNamesMustFit) {
  LumoTesting::ScratchDrive drive('E');
  UserVolumes::SetDriveType('e', DRIVE_CDROM);
  UserVolumes::SetVolumeLabel('E', "CAPTURE");
  UserVolumes::SetFileSystemName('E', "FAT32");
  EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_CDROM);
  // Both buffers fit exactly: 7 characters and a terminator make 8, 5 and a terminator make 6.
  // With 7 bytes the label fails instead of being cut.
  char label[8], fs[6];
  ASSERT_TRUE(GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, fs, sizeof fs));
  EXPECT_STREQ(label, "CAPTURE");
  EXPECT_STREQ(fs, "FAT32");
  EXPECT_FALSE(GetVolumeInformationA("E:\\", label, 7, nullptr, nullptr, nullptr, fs, sizeof fs));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  UserVolumes::Reset();
  EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_FIXED);
}

}  // namespace
