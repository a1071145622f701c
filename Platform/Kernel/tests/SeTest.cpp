/*
 * Checks that privilege and administrator queries answer for the process made current by
 * ProcessScope, and that a KernelMode caller skips the privilege test.
 */
#include <gtest/gtest.h>

#include "Kernel/Process.h"
#include "Kernel/Wdm.h"

namespace {

TEST(SeTest, PrivilegesFollowTheCallersToken) {
  LUID loadDriver = RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE);
  LUID changeNotify = RtlConvertLongToLuid(SE_CHANGE_NOTIFY_PRIVILEGE);
  DWORD admin = Machine::CreateProcessContext("admin", true);
  DWORD user = Machine::CreateProcessContext("user", false);
  {
    Machine::ProcessScope scope(admin);
    EXPECT_TRUE(SeSinglePrivilegeCheck(loadDriver, UserMode));
    EXPECT_TRUE(SeTokenIsAdmin(nullptr));
  }
  {
    Machine::ProcessScope scope(user);
    EXPECT_FALSE(SeSinglePrivilegeCheck(loadDriver, UserMode));
    // An ordinary user does hold this privilege, so the refusal above concerns loading drivers,
    // not privileges in general.
    EXPECT_TRUE(SeSinglePrivilegeCheck(changeNotify, UserMode));
    EXPECT_TRUE(SeSinglePrivilegeCheck(loadDriver, KernelMode));  // the kernel itself always passes
    EXPECT_FALSE(SeTokenIsAdmin(nullptr));
    EXPECT_NE(IoGetCurrentProcess(), nullptr);
  }
}

}  // namespace
