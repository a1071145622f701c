// What the command-string parser asks of the device table.
#pragma once

#include <string>

#include "Mm/Mci.h"

namespace MmMciDevices {
// The open device of a name (its alias, else its element or type), 0 when none.
MCIDEVICEID Find(const std::u16string& name);
// Whether the MCI entries list a device type of that name.
bool IsDeviceType(const std::u16string& name);
}  // namespace MmMciDevices
