// The DMA areas: what device start allocates, what a failure at any step gives back, and
// freeing an area that clients still map.
#include <gtest/gtest.h>

#include "DmaBoard.h"
#include "Kernel/Pool.h"
#include "Win/Verifier.h"

namespace {

using DmaTest::DmaBoard;

// Calls the driver's allocate and free routines directly on the extension the DmaBoard fixture
// keeps in b_, and compares its bookkeeping with what the simulated machine reports. The video
// area and the code table live and die together: the video routines handle both, and the table
// pointer is null once the video area is freed. The audio and overlay areas have their own pairs
// of routines. The failure test frees the three areas and puts them back before it ends.
TEST_F(DmaBoard, AreasAreContiguousLockedAndBelowFourGigabytes) {
  struct {
    const DmaArea* area;
    ULONG size, count, bufferSize;
  } areas[] = {{&b_->VideoDma, 0x182000, 4, 0x60000}, {&b_->AudioDma, 0x49000, 6, 0xC000},
               {&b_->OverlayDma, 0x6C000, 1, 0x6C000}};
  // Size can exceed Count x BufferSize: video is 4 x 0x60000 = 0x180000 in 0x182000 and audio 6 x
  // 0xC000 = 0x48000 in 0x49000, while the single overlay buffer fills its area exactly.
  for (const auto& a : areas) {
    SCOPED_TRACE(a.size);
    EXPECT_EQ(a.area->Size, a.size);
    EXPECT_EQ(a.area->Count, a.count);
    EXPECT_EQ(a.area->BufferSize, a.bufferSize);
    ASSERT_NE(a.area->Mdl, nullptr);
    EXPECT_TRUE(a.area->Mdl->MdlFlags & MDL_PAGES_LOCKED);
    EXPECT_EQ(MmGetMdlByteCount(a.area->Mdl), a.size);
    EXPECT_EQ(a.area->PhysicalAddress.QuadPart, MmGetPhysicalAddress(a.area->KernelAddress).QuadPart);
    // The last byte counts, hence the - 1: an area ending exactly at 4 GB still passes.
    EXPECT_LE(a.area->PhysicalAddress.QuadPart + a.size - 1, 0xFFFFFFFFll);
    EXPECT_TRUE(Machine::IsPhysicalAllocated(a.area->PhysicalAddress.QuadPart, a.size));
  }
  EXPECT_EQ(b_->VideoBufferSize, 0x60000u);
  ASSERT_NE(b_->CodeTable, nullptr);
  // The table stores its own physical address, which has to match the translation of the pointer
  // the driver uses.
  EXPECT_EQ(b_->CodeTable->PhysicalAddress.QuadPart, MmGetPhysicalAddress(b_->CodeTable).QuadPart);
  ASSERT_NE(b_->CodeTable->Mdl, nullptr);
  EXPECT_TRUE(b_->CodeTable->Mdl->MdlFlags & MDL_PAGES_LOCKED);
  for (ULONG slot = 0; slot < CODE_TABLE_SLOTS; ++slot) {
    EXPECT_EQ(b_->CodeTable->SlotBuffer[slot], CODE_TABLE_NO_BUFFER);
    EXPECT_EQ(b_->CodeTable->StatCom[slot], STAT_COM_UNUSED);
  }
  EXPECT_EQ(b_->CodeTable->HardwareOwned[0], 0u);

  FreeVideoDmaBuffer(b_);
  EXPECT_EQ(b_->VideoDma.Size, 0u);
  EXPECT_EQ(b_->CodeTable, nullptr);
  EXPECT_EQ(b_->VideoBufferSize, 0u);
  EXPECT_EQ(FreeVideoDmaBuffer(b_), STATUS_SUCCESS);  // again: nothing left to free
}

// Each area on its own, with one step of its allocation failing: nothing of it stays.
TEST_F(DmaBoard, AFailedAllocationGivesBackWhatItTook) {
  // The fixture's areas go first, so each case starts with its area empty and the null CodeTable
  // check also holds for the audio and overlay cases.
  FreeOverlayDmaBuffer(b_);
  FreeAudioBuffer(b_);
  FreeVideoDmaBuffer(b_);
  enum Fault { Contiguous, Pool, Lock };
  struct Case {
    const char* what;
    NTSTATUS (*allocate)(BoardExtension*);
    NTSTATUS (*release)(BoardExtension*);
    const DmaArea BoardExtension::*area;
    Fault fault;
    // Which call of the fault's kind fails, counted from 1. A video allocation makes two of each
    // kind, the area's and then the code table's, so 2 fails after the area's own step has
    // succeeded.
    unsigned nth;
  } cases[] = {
      {"video memory", AllocateVideoDmaBuffer, FreeVideoDmaBuffer, &BoardExtension::VideoDma, Contiguous, 1},
      {"code table memory", AllocateVideoDmaBuffer, FreeVideoDmaBuffer, &BoardExtension::VideoDma, Contiguous, 2},
      {"video list", AllocateVideoDmaBuffer, FreeVideoDmaBuffer, &BoardExtension::VideoDma, Pool, 1},
      {"code table list", AllocateVideoDmaBuffer, FreeVideoDmaBuffer, &BoardExtension::VideoDma, Pool, 2},
      {"video lock", AllocateVideoDmaBuffer, FreeVideoDmaBuffer, &BoardExtension::VideoDma, Lock, 1},
      {"code table lock", AllocateVideoDmaBuffer, FreeVideoDmaBuffer, &BoardExtension::VideoDma, Lock, 2},
      {"audio memory", AllocateAudioBuffer, FreeAudioBuffer, &BoardExtension::AudioDma, Contiguous, 1},
      {"audio list", AllocateAudioBuffer, FreeAudioBuffer, &BoardExtension::AudioDma, Pool, 1},
      {"audio lock", AllocateAudioBuffer, FreeAudioBuffer, &BoardExtension::AudioDma, Lock, 1},
      {"overlay memory", AllocateOverlayDmaBuffer, FreeOverlayDmaBuffer, &BoardExtension::OverlayDma, Contiguous, 1},
      {"overlay list", AllocateOverlayDmaBuffer, FreeOverlayDmaBuffer, &BoardExtension::OverlayDma, Pool, 1},
      {"overlay lock", AllocateOverlayDmaBuffer, FreeOverlayDmaBuffer, &BoardExtension::OverlayDma, Lock, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The mark precedes the failing call, so whatever the earlier steps took and did not give back
    // shows up in the leak count.
    const Machine::LeakMark before = Machine::TakeLeakMark();
    if (c.fault == Contiguous) Machine::Mm::FailContiguousAllocation(c.nth);
    if (c.fault == Pool) Machine::Pool::FailAllocation(c.nth);
    if (c.fault == Lock) Machine::Mm::FailProbeAndLock(c.nth);
    EXPECT_EQ(c.allocate(b_), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ((b_->*c.area).Size, 0u);
    EXPECT_EQ(b_->CodeTable, nullptr);
    std::string report;
    EXPECT_EQ(Machine::CountLeaksSince(before, &report), 0u) << report;
    // The next attempt succeeds and the area works again.
    EXPECT_EQ(c.allocate(b_), STATUS_SUCCESS);
    c.release(b_);
  }
  // The failures are set back to 0 before the areas are rebuilt, since these allocations have to
  // succeed.
  Machine::Mm::FailContiguousAllocation(0);
  Machine::Pool::FailAllocation(0);
  Machine::Mm::FailProbeAndLock(0);
  ASSERT_EQ(AllocateVideoDmaBuffer(b_), STATUS_SUCCESS);
  ASSERT_EQ(AllocateAudioBuffer(b_), STATUS_SUCCESS);
  ASSERT_EQ(AllocateOverlayDmaBuffer(b_), STATUS_SUCCESS);
}

TEST_F(DmaBoard, StartEmptiesTheClientTable) {
  ASSERT_EQ(Map(&a_, 0, 0).Status, STATUS_SUCCESS);
  ReleaseAllBufferDescriptors(b_);
  FreeVideoDmaBuffer(b_);
  // Planted after the free, so that the zeros checked below can only come from the allocation.
  b_->MappedClients = 7;
  b_->BufferDescriptors[3].Video.UserAddress = 0x1234;  // stale books from an earlier life
  ASSERT_EQ(AllocateVideoDmaBuffer(b_), STATUS_SUCCESS);
  EXPECT_EQ(b_->MappedClients, 0u);
  EXPECT_EQ(b_->BufferDescriptors[3].Video.UserAddress, 0u);
  EXPECT_EQ(b_->VideoHeaders, nullptr);
  EXPECT_EQ(b_->StreamStatus, nullptr);
}

// A device stop while clients still map the areas: their views go before the memory does.
TEST_F(DmaBoard, FreeingAMappedAreaUndoesTheViewsFirst) {
  const DWORD p2 = NewProcess("client");
  {
    // a_ maps inside the client's process and c_ outside it. The frees below run after this scope
    // has ended, so they have to undo views of a process other than the current one.
    Machine::ProcessScope in(p2);
    ASSERT_EQ(Map(&a_, 0, 0).Status, STATUS_SUCCESS);
    ASSERT_EQ(MapOverlayArea(&a_).Status, STATUS_SUCCESS);
  }
  ASSERT_EQ(Map(&c_, 0, 0).Status, STATUS_SUCCESS);
  Verifier::Capture verifier;
  FreeAudioBuffer(b_);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 3u);  // the two video views and the overlay
  // The descriptor outlives the audio area: its audio address is cleared while the client's video
  // view stays mapped.
  EXPECT_EQ(FindBufferDescriptor(b_, &a_)->Audio.UserAddress, 0u);
  FreeOverlayDmaBuffer(b_);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 2u);
  FreeVideoDmaBuffer(b_);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);
  EXPECT_EQ(b_->MappedClients, 0u);
  // Freeing the video area drops the client's descriptor altogether, which freeing the audio area
  // did not.
  EXPECT_EQ(FindBufferDescriptor(b_, &a_), nullptr);
  EXPECT_EQ(verifier.Count(), 0u);
  for (const auto& m : verifier.Messages()) ADD_FAILURE() << m;
}

}  // namespace
