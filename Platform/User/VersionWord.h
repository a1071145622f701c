// GetVersion, the packed form of the version that GetVersionEx (User/VersionApi.h) answers:
// low byte major, next byte minor, high word the build with bit 15 set on the 9x platform.
#pragma once

#include "Win/WinTypes.h"

DWORD GetVersion();
