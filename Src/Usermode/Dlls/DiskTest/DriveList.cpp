/*
 * Builds the list of fixed drives at load and empties it at unload, on the single state object
 * that the exported calls share.
 */
#include "DriveList.h"

#include "Language.h"
#include "User/Volume.h"

DiskTestState& DiskTest() {
  static DiskTestState state;
  return state;
}

BOOL SpindraAttach(HINSTANCE instance) {
  DiskTestState& s = DiskTest();
  g_Language.Init();
  s.SystemSpeed = std::make_unique<CSystemSpeed>();
  s.Drives.clear();
  s.Selected = nullptr;
  s.Iteration = 0;
  for (int index = kFirstListedDrive; index < CDriveInfo::kDriveCount; ++index) {
    auto drive = std::make_unique<CDriveInfo>(index, 0, s.SystemSpeed->FreeSpaceEx());
    if (drive->DriveType() == DRIVE_FIXED) s.Drives.push_back(std::move(drive));
  }
  s.SystemSpeed->MeasureMemorySpeed();
  s.Instance = instance;
  return TRUE;
}

void SpindraDetach() {
  DiskTestState& s = DiskTest();
  // Has to precede clear(), which destroys the objects that know the file counts.
  for (auto& drive : s.Drives) drive->DeleteTestFiles(kLeftoverTestFile);
  s.Drives.clear();
  // Selected points into Drives and would dangle after clear().
  s.Selected = nullptr;
  s.Iteration = 0;
  s.SystemSpeed.reset();
}
