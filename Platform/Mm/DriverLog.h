// What the machine's recording drivers were handed: the system's AVI MCI driver and the drivers
// tests load record every DriverProc call here, with the text a parameter carried at the time
// (the DRV_OPEN parameters, the element of an MCI open).
#pragma once

#include <string>
#include <vector>

#include "Mm/InstallableDriver.h"
#include "Win/WinTypes.h"

namespace MmDriverLog {

struct Call {
  std::string driver;  // the recording driver's module name
  DWORD_PTR driverId;
  UINT message;
  LPARAM param1;
  LPARAM param2;
  std::string text;
};

// The text of a call that the log keeps: the parameters of DRV_OPEN, the element of
// MCI_OPEN_DRIVER, the text of MCI_WINDOW, the rectangle of MCI_PUT ("left top right bottom").
std::string TextOf(UINT message, LPARAM param1, LPARAM param2);
// Records a DriverProc call with its text.
void Record(const std::string& driver, DWORD_PTR driverId, UINT message, LPARAM param1, LPARAM param2);
// Every call recorded since the last Clear, oldest first; only those of `driver` when given.
std::vector<Call> Calls(const std::string& driver = {});
void Clear();

}  // namespace MmDriverLog
