/*
 * Checks memory-mapped register access against a fake device registered over a physical address
 * range. A test maps part of that range, reads and writes through the returned pointer with the
 * register macros, and compares the device's log or the verifier's captured messages with what it
 * expects. The device has to be registered before a mapping can succeed, and each window obtained
 * is unmapped before the registration ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kernel/LeakCheck.h"
#include "Kernel/Wdm.h"
#include "Win/Verifier.h"

namespace {

constexpr uint64_t kWindowBase = 0xF4000000;
constexpr ULONG kWindowLength = 0x1000;

// A register file that logs every access.
struct LoggingDevice : Machine::IoSpaceDevice {
  std::vector<std::string> log;
  ULONG value = 0x12345678;
  ULONG Read32(ULONG offset) override {
    log.push_back("r32 " + std::to_string(offset));
    return value;
  }
  void Write32(ULONG offset, ULONG v) override {
    log.push_back("w32 " + std::to_string(offset) + "=" + std::to_string(v));
    value = v;
  }
  UCHAR Read8(ULONG offset) override {
    log.push_back("r8 " + std::to_string(offset));
    return 0x42;
  }
};

struct Registered {
  // The registration holds a pointer to this member. The destructor body unregisters the range
  // before members are destroyed, so the range never refers to a dead device.
  LoggingDevice device;
  Registered() { Machine::RegisterIoSpace(kWindowBase, kWindowLength, &device); }
  ~Registered() { Machine::UnregisterIoSpace(kWindowBase); }
};

PHYSICAL_ADDRESS At(uint64_t address) {
  PHYSICAL_ADDRESS p;
  p.QuadPart = static_cast<LONGLONG>(address);
  return p;
}

TEST(IoSpaceTest, RegisterCallsReachTheDeviceAtTheirOffset) {
  Registered r;
  // The window starts 0x100 into the device, so the device sees window offset plus 0x100: 0x18
  // becomes 0x118 (280), and the last byte 0x1FF becomes 0x2FF (767).
  auto* regs = static_cast<PUCHAR>(MmMapIoSpace(At(kWindowBase + 0x100), 0x200, MmNonCached));
  ASSERT_NE(regs, nullptr);
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(regs + 0x18), 7);
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(regs + 0x18)), 7u);
  EXPECT_EQ(READ_REGISTER_UCHAR(regs + 0x1FF), 0x42);
  EXPECT_EQ(r.device.log, (std::vector<std::string>{"w32 280=7", "r32 280", "r8 767"}));
  EXPECT_EQ(Machine::Mm::IoSpaceMappingCount(), 1u);
  MmUnmapIoSpace(regs, 0x200);
  EXPECT_EQ(Machine::Mm::IoSpaceMappingCount(), 0u);
}

TEST(IoSpaceTest, MappingNeedsADeviceAndCanBeRefused) {
  Registered r;
  // 0xF00 + 0x200 is 0x1100, beyond the 0x1000 bytes registered.
  EXPECT_EQ(MmMapIoSpace(At(kWindowBase + 0xF00), 0x200, MmNonCached), nullptr);  // runs past the range
  EXPECT_EQ(MmMapIoSpace(At(0xF8000000), 0x100, MmNonCached), nullptr);           // nothing decodes it
  // One failure is armed, so the next mapping is refused and the identical call after it succeeds.
  Machine::Mm::FailIoSpaceMapping(1);
  EXPECT_EQ(MmMapIoSpace(At(kWindowBase), 0x100, MmNonCached), nullptr);
  PVOID regs = MmMapIoSpace(At(kWindowBase), 0x100, MmNonCached);
  EXPECT_NE(regs, nullptr);
  MmUnmapIoSpace(regs, 0x100);
}

TEST(IoSpaceTest, BadAccessesAreReported) {
  Registered r;
  auto* regs = static_cast<PUCHAR>(MmMapIoSpace(At(kWindowBase), 0x100, MmNonCached));
  Verifier::Capture capture;
  READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(regs + 2));
  EXPECT_TRUE(capture.Saw("misaligned register access"));
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(regs + 0x100), 1);
  EXPECT_TRUE(capture.Saw("outside every mapped register window"));
  WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(regs), 1);
  EXPECT_TRUE(capture.Saw("16-bit write at register offset 0, which the device does not decode"));
  // None of the three bad accesses may reach the device, so its log stays empty.
  EXPECT_TRUE(r.device.log.empty());
  MmUnmapIoSpace(regs, 0x100);
  READ_REGISTER_UCHAR(regs);
  EXPECT_EQ(capture.Count(), 4u);  // a window that is gone is outside every window
  MmUnmapIoSpace(regs, 0x100);
  EXPECT_TRUE(capture.Saw("not a mapped register window"));
}

TEST(IoSpaceTest, WindowStillMappedIsALeak) {
  Registered r;
  Machine::LeakMark mark = Machine::TakeLeakMark();
  PVOID regs = MmMapIoSpace(At(kWindowBase), 0x100, MmNonCached);
  std::string report;
  EXPECT_EQ(Machine::CountLeaksSince(mark, &report), 1u);
  // The report gives the window as physical base plus length, both in hexadecimal.
  EXPECT_NE(report.find("register window f4000000+100"), std::string::npos);
  MmUnmapIoSpace(regs, 0x100);
  EXPECT_EQ(Machine::CountLeaksSince(mark, nullptr), 0u);
}

}  // namespace
