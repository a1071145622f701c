// The installable-driver layer of winmm. OpenDriver loads a driver module, finds its exported
// DriverProc and sends, in the system's order, DRV_LOAD and DRV_ENABLE on the module's first
// open and DRV_OPEN for every open; CloseDriver sends DRV_CLOSE and, after the module's last
// close, DRV_DISABLE and DRV_FREE before the module is unloaded. DRV_INSTALL and DRV_REMOVE are
// the installer's, answered by DefDriverProc.
//
// A driver name is first looked up as a value of the section's key (below HKLM, the key
// kSectionKeyParent\<section>, "Drivers32" when none is given): its text is the module's
// file name, and what follows the name after a blank reaches DRV_OPEN as lParam1. A name that is
// not listed there is taken as the module's file name itself.
#pragma once

#include <string>

#include "Win/WinTypes.h"

struct HDRVR__;
typedef HDRVR__* HDRVR;

typedef LRESULT(CALLBACK* DRIVERPROC)(DWORD_PTR driverId, HDRVR hdrvr, UINT message, LPARAM param1,
                                      LPARAM param2);

#define DRV_LOAD 0x0001u
#define DRV_ENABLE 0x0002u
#define DRV_OPEN 0x0003u
#define DRV_CLOSE 0x0004u
#define DRV_DISABLE 0x0005u
#define DRV_FREE 0x0006u
#define DRV_CONFIGURE 0x0007u
#define DRV_QUERYCONFIGURE 0x0008u
#define DRV_INSTALL 0x0009u
#define DRV_REMOVE 0x000Au
#define DRV_RESERVED 0x0800u
#define DRV_USER 0x4000u

#define DRVCNF_CANCEL 0x0000
#define DRVCNF_OK 0x0001
#define DRVCNF_RESTART 0x0002

// NULL when the module cannot be loaded, has no DriverProc, or refuses DRV_LOAD or DRV_OPEN
// (a DRV_OPEN answer of 0); the last error says which.
HDRVR OpenDriver(LPCWSTR driverName, LPCWSTR sectionName, LPARAM param2);
// The driver's DRV_CLOSE answer; 0 for a handle that is not open.
LRESULT CloseDriver(HDRVR hdrvr, LPARAM param1, LPARAM param2);
// The DriverProc's answer, given the driver id that its DRV_OPEN answered; 0 for a handle that
// is not open.
LRESULT SendDriverMessage(HDRVR hdrvr, UINT message, LPARAM param1, LPARAM param2);
// The answers a driver gives the messages it does not handle itself.
LRESULT DefDriverProc(DWORD_PTR driverId, HDRVR hdrvr, UINT message, LPARAM param1, LPARAM param2);

namespace MmDrivers {
// The key of a driver section, below HKEY_LOCAL_MACHINE.
constexpr const char* kSectionKeyParent = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char16_t* kDefaultSection = u"Drivers32";
// The module file and the text after it of a section's entry; false when the section does not
// list the name.
bool FindEntry(LPCWSTR sectionName, LPCWSTR driverName, std::u16string* file, std::u16string* args);
// Handles open on the machine (leak checks in tests).
size_t OpenCount();
}  // namespace MmDrivers
