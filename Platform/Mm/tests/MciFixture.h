// A fresh registry with the test driver's MCI entries: device type "lumotest" (mcitest.dll with
// the parameters "params", files *.ltv) and "lumoplain" (a device of type other). Every device
// and driver is closed again, and the thread's queue emptied, around each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Mm/DriverLog.h"
#include "Mm/InstallableDriver.h"
#include "Mm/Mci.h"
#include "Testing/RegistrySandbox.h"
#include "User/WinUser.h"
#include "Win/Strings.h"

namespace MciTesting {

class MciFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    MmMci::RegisterDeviceType("lumotest", "mcitest.dll params");
    MmMci::RegisterDeviceType("lumoplain", "mcitest.dll other");
    MmMci::RegisterExtension("ltv", "lumotest");
    MmDriverLog::Clear();
    DrainQueue();
  }
  void TearDown() override {
    mciSendCommandA(MCI_ALL_DEVICE_ID, MCI_CLOSE, 0, 0);
    EXPECT_EQ(0u, MmMci::OpenDeviceCount());
    EXPECT_EQ(0u, MmDrivers::OpenCount());
    DrainQueue();
  }

  static void DrainQueue() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  void SetDriverEntry(const std::u16string& section, const std::string& name, const std::string& text) {
    registry_.SetString(u"\\Registry\\Machine\\" + WinStrings::Widen(MmDrivers::kSectionKeyParent) + u"\\" + section,
                        WinStrings::Widen(name), WinStrings::Widen(text));
  }
  void SetMciEntry(const std::string& type, const std::string& text) { MmMci::RegisterDeviceType(type, text); }

  // Opens a "lumotest" device under an alias; 0 when that fails.
  MCIDEVICEID OpenLumo(const char* alias, const char* type = "lumotest") {
    MCI_OPEN_PARMSA open{};
    open.lpstrDeviceType = type;
    open.lpstrAlias = alias;
    MCIERROR error =
        mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ALIAS, reinterpret_cast<DWORD_PTR>(&open));
    EXPECT_EQ(0u, error) << alias;
    return error ? 0 : open.wDeviceID;
  }

 private:
  LumoTesting::RegistrySandbox registry_;
};

}  // namespace MciTesting
