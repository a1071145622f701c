// The library-wide state of the disk test: the system speed, the fixed drives found at load,
// the selection, and the library's own instance (for its string resources).
#pragma once

#include <memory>
#include <vector>

#include "DriveInfo.h"
#include "SystemSpeed.h"
#include "User/Module.h"
#include "User/Resources.h"

struct DiskTestState {
  std::unique_ptr<CSystemSpeed> SystemSpeed;
  std::vector<std::unique_ptr<CDriveInfo>> Drives;  // fixed drives in drive-letter order
  size_t Iteration = 0;
  CDriveInfo* Selected = nullptr;
  HINSTANCE Instance = nullptr;
};

DiskTestState& DiskTest();

// Load: the drive list of C: .. Z:, the memory speed, the language; unload: leftover test files
// removed and the list emptied.
BOOL SpindraAttach(HINSTANCE instance);
void SpindraDetach();

// The library's string resources, as the loader reads them.
extern "C" const StringTable* LumoModuleResources();

constexpr int kFirstListedDrive = 2;  // C:
constexpr const char* kLeftoverTestFile = "Tovrin.avi";
