// Overlay mappings: the opaque handle, undoing only what was handed to the calling process,
// and translating the caller's overlay target addresses to the area's physical addresses.
#include <gtest/gtest.h>

#include "DmaBoard.h"

namespace {

using DmaTest::DmaBoard;

// Maps the area twice and undoes both, so handles and addresses are compared while two mappings
// are live at once.
TEST_F(DmaBoard, OverlayMappingShowsTheAreaAndHidesKernelAddresses) {
  auto o = MapOverlayArea(&a_);
  ASSERT_EQ(o.Status, STATUS_SUCCESS);
  EXPECT_EQ(o.Information, LUMO_OVERLAY_MAP_SIZE);
  EXPECT_EQ(o.Map.Size, 0x6C000u);
  ASSERT_NE(o.Map.UserAddress, 0u);
  EXPECT_NE(o.Map.MappingHandle, 0u);
  const auto kernel = reinterpret_cast<uintptr_t>(b_->OverlayDma.KernelAddress);
  // Both values reach the caller, so neither may fall in the range from kernel up to kernel +
  // Size, nor equal the address in b_ or that of the first OverlayMaps entry.
  for (ULONG value : {o.Map.UserAddress, o.Map.MappingHandle}) {
    EXPECT_FALSE(value >= kernel && value < kernel + b_->OverlayDma.Size);
    EXPECT_FALSE(value == reinterpret_cast<uintptr_t>(b_) || value == reinterpret_cast<uintptr_t>(&b_->OverlayMaps[0]));
  }
  // A byte written through the kernel address must be read back at the same offset through the
  // user address, which shows that both views share memory.
  static_cast<unsigned char*>(b_->OverlayDma.KernelAddress)[0x1234] = 0xC3;
  EXPECT_EQ(At(o.Map.UserAddress)[0x1234], 0xC3);

  // A second mapping gets a handle of its own.
  auto second = MapOverlayArea(&a_);
  ASSERT_EQ(second.Status, STATUS_SUCCESS);
  EXPECT_NE(second.Map.MappingHandle, o.Map.MappingHandle);
  EXPECT_NE(second.Map.UserAddress, o.Map.UserAddress);
  EXPECT_EQ(UnmapOverlayArea(&a_, second.Map.UserAddress, second.Map.MappingHandle), STATUS_SUCCESS);
  EXPECT_EQ(UnmapOverlayArea(&a_, o.Map.UserAddress, o.Map.MappingHandle), STATUS_SUCCESS);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);
}

TEST_F(DmaBoard, OnlyTheOwnersExactMappingIsUndone) {
  const DWORD owner = NewProcess("owner"), stranger = NewProcess("stranger");
  DmaTest::OverlayResult o{};
  {
    // The scope makes owner the current process just for the mapping, so the mapping belongs to it
    // and not to the test's own process.
    Machine::ProcessScope in(owner);
    o = MapOverlayArea(&a_);
  }
  ASSERT_EQ(o.Status, STATUS_SUCCESS);
  const ULONG handle = o.Map.MappingHandle, user = o.Map.UserAddress;
  // Each row departs from the valid process, address and handle in one value only, so that value
  // alone must cause the refusal. With a handle of 0x1201, the forged one is 0x1301 (same low
  // byte), the next slot's 0x1202 and the one past the table 0x12FF.
  struct Case {
    const char* what;
    DWORD process;
    ULONG user;
    ULONG handle;
  } refused[] = {
      {"from another process", stranger, user, handle},
      {"a forged handle", owner, user, handle ^ 0x100},
      {"another slot's handle", owner, user, handle + 1},
      {"handle 0", owner, user, 0},
      {"a handle past the table", owner, user, (handle & ~0xFFu) | 0xFF},
      {"the wrong address", owner, user + 0x1000, handle},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Machine::ProcessScope in(c.process);
    EXPECT_EQ(UnmapOverlayArea(&a_, c.user, c.handle), STATUS_INVALID_PARAMETER);
    // The count must stay at 1 after each refusal, as an error status alone would not show that
    // the mapping survived.
    EXPECT_EQ(Machine::Mm::UserMappingCount(owner), 1u);
  }
  // This scope lasts to the end of the test, so the stale handle below is also tried from the
  // owner's process.
  Machine::ProcessScope in(owner);
  EXPECT_EQ(UnmapOverlayArea(&c_, user, handle), STATUS_SUCCESS);  // any handle of the owner's process
  EXPECT_EQ(Machine::Mm::UserMappingCount(owner), 0u);
  // The handle is stale now, also once the slot is taken again.
  auto again = MapOverlayArea(&a_);
  ASSERT_EQ(again.Status, STATUS_SUCCESS);
  EXPECT_NE(again.Map.MappingHandle, handle);
  // Process and address are both right here, which leaves the old handle as the only ground for
  // refusal.
  EXPECT_EQ(UnmapOverlayArea(&a_, again.Map.UserAddress, handle), STATUS_INVALID_PARAMETER);
}

TEST_F(DmaBoard, OverlayMappingsRunOutAndFailCleanly) {
  for (ULONG i = 0; i < OVERLAY_MAPPINGS; ++i) ASSERT_EQ(MapOverlayArea(&a_).Status, STATUS_SUCCESS) << i;
  auto full = MapOverlayArea(&a_);
  EXPECT_EQ(full.Status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(full.Information, 0u);
  // The mappings must go before the next steps, because those failures return the same status as a
  // full table.
  ReleaseAllBufferDescriptors(b_);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);

  Machine::Mm::FailUserMapping(1);
  auto refused = MapOverlayArea(&a_);
  EXPECT_EQ(refused.Status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);

  // With the area itself freed there is nothing to map, even though no mappings are outstanding.
  FreeOverlayDmaBuffer(b_);
  EXPECT_EQ(MapOverlayArea(&a_).Status, STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(DmaBoard, OverlayTargetsTranslateOnlyInsideTheRequestingHandlesMapping) {
  const DWORD stranger = NewProcess("stranger");
  auto o = MapOverlayArea(&a_);
  ASSERT_EQ(o.Status, STATUS_SUCCESS);
  const ULONG base = o.Map.UserAddress, size = o.Map.Size, physical = b_->OverlayDma.PhysicalAddress.LowPart;
  // The end is exclusive: 4 bytes at base + size - 4 just fit, 5 do not, and a start at base +
  // size is refused even for length 0. In the wrapping row, base + 16 + 0xFFFFFFF8 comes to base +
  // 8 in 32 bits, which a plain check of the end would accept.
  struct Case {
    ULONG user;
    ULONG length;
    bool inside;
  } cases[] = {
      {base, size, true},
      {base + 0x800, 640 * 2 * 100, true},
      {base + size - 4, 4, true},
      {base + size - 4, 5, false},
      {base + size, 0, false},
      {base - 4, 8, false},
      {base + 16, 0xFFFFFFF8, false},  // the end would wrap
      {0, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user - base);
    // Seeded with a recognisable value so that a success which stores no address fails the
    // comparison below.
    ULONG answer = 0xEEEEEEEE;
    EXPECT_EQ(TranslateOverlayAddress(b_, &a_, c.user, c.length, &answer) != FALSE, c.inside);
    if (c.inside) {
      EXPECT_EQ(answer, physical + (c.user - base));
    }
  }
  {
    // A request started from the DPC runs in whatever process is current: its handle decides.
    Machine::ProcessScope in(stranger);
    ULONG answer = 0;
    EXPECT_TRUE(TranslateOverlayAddress(b_, &a_, base, 16, &answer));
    EXPECT_FALSE(TranslateOverlayAddress(b_, &c_, base, 16, &answer));
  }
  ULONG answer = 0;
  EXPECT_FALSE(TranslateOverlayAddress(b_, &c_, base, 16, &answer));  // another handle of the caller
  EXPECT_FALSE(TranslateOverlayAddress(b_, nullptr, base, 16, &answer));
  // The call that succeeded earlier with the same handle and range must fail once the mapping is
  // gone.
  ASSERT_EQ(UnmapOverlayArea(&a_, base, o.Map.MappingHandle), STATUS_SUCCESS);
  EXPECT_FALSE(TranslateOverlayAddress(b_, &a_, base, 16, &answer));
}

}  // namespace
