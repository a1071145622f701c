// The interrupt service routine and the DPC dispatch called directly: the field id read from the
// board latch, what an interrupt that is not the board's leaves alone, the field ids noted for
// a settings-aware client, and the pending requests the interrupt side completes.
#include <gtest/gtest.h>

#include "Board/BoardLatch.h"
#include "Board/FieldClock.h"
#include "DpcIsr.h"
#include "DriverDevice.h"
#include "Kernel/KeDpc.h"
#include "Kernel/MachineClock.h"
#include "Pending.h"
#include "VexilLOW.h"

namespace {

using DriverTest::DriverDevice;

class InterruptSide : public ::testing::Test {
 protected:
  InterruptSide() {
    IoInitializeDpcRequest(b_->DeviceObject, DpcForIsr);
    table_.StatCom[0] = table_.StatCom[1] = table_.StatCom[2] = table_.StatCom[3] = STAT_COM_UNUSED;
    for (ULONG& slot : table_.SlotBuffer) slot = CODE_TABLE_NO_BUFFER;
    b_->CodeTable = &table_;
  }
  ~InterruptSide() override { b_->CodeTable = nullptr; }

  SimBoard::Bridge& Bridge() { return d_.Chips().Board().GetBridge(); }
  SimBoard::BoardLatch& Latch() { return d_.Chips().Board().Latch(); }

  // Moves the clock until the latch reads `wanted` (bit 0 field, bit 1 sync), inside the field
  // so that the read that follows still sees it.
  void LatchAt(ULONG wanted) {
    for (int step = 0; step < 1600; ++step) {
      const Machine::Time now = Machine::Peek();
      if ((Latch().ValueAt(now) & 3u) == wanted && (Latch().ValueAt(now + 500) & 3u) == wanted) return;
      Machine::Stall(250);
    }
    FAIL() << "the latch never read " << wanted;
  }

  // One field interrupt, taken by the routine as the interrupt line would deliver it.
  BOOLEAN Interrupt() {
    Bridge().RaiseInterrupt(VEXIL_INT_GIRQ1);
    return LumoIRQRoutine(nullptr, b_);
  }

  DriverDevice d_;
  BoardExtension* b_ = d_.Board();
  LumoCodeTable table_{};
};

TEST_F(InterruptSide, TheFieldIdFollowsTheLatchByDecoder) {
  struct Case {
    ULONG decoder;
    ULONG latch;
    ULONG id;
  } cases[] = {
      {LUMO_DECODER_SAA7110, 3, LUMO_BUFFER_FIELD_2}, {LUMO_DECODER_SAA7110, 2, LUMO_BUFFER_FIELD_1},
      {LUMO_DECODER_SAA7110, 0, LUMO_BUFFER_FIELD_2}, {LUMO_DECODER_SAA7110, 1, LUMO_BUFFER_FIELD_1},
      {0, 3, LUMO_BUFFER_FIELD_2},                    {0, 1, LUMO_BUFFER_FIELD_1},
      {LUMO_DECODER_VPX, 1, LUMO_BUFFER_FIELD_2},     {LUMO_DECODER_VPX, 3, LUMO_BUFFER_FIELD_2},
      {LUMO_DECODER_VPX, 2, LUMO_BUFFER_FIELD_1},     {LUMO_DECODER_VPX | LUMO_DECODER_SAA7110, 1, LUMO_BUFFER_FIELD_2},
      {LUMO_DECODER_VPX | LUMO_DECODER_SAA7110, 0, LUMO_BUFFER_FIELD_1},
  };
  const ULONG flags = b_->BoardFlags & ~(LUMO_DECODER_VPX | LUMO_DECODER_SAA7110);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "decoder " << c.decoder << " latch " << c.latch);
    b_->BoardFlags = flags | c.decoder;
    LatchAt(c.latch);
    ULONG id = 0;
    EXPECT_EQ(GetBufferFieldId(b_, &id), 1u);
    EXPECT_EQ(id, c.id);
  }
  // The latch does not answer: id 1, and the caller is told.
  Latch().SetPresent(false);
  ULONG id = 0;
  EXPECT_EQ(GetBufferFieldId(b_, &id), 0u);
  EXPECT_EQ(id, LUMO_BUFFER_FIELD_1);
}

TEST_F(InterruptSide, AnInterruptWithoutStreamIsNotTheBoardsAndLeavesTheBridgeAlone) {
  b_->Mode = LUMO_MODE_CAPTURE;
  b_->IrqMask = 0;
  const size_t writes = Bridge().Writes().Size();
  EXPECT_FALSE(Interrupt());
  EXPECT_EQ(Bridge().Writes().Size(), writes);  // neither acknowledged nor the pin touched
  EXPECT_NE(Bridge().Stored(VEXIL_INT_STATUS) & VEXIL_INT_GIRQ1, 0u);
  EXPECT_EQ(Machine::PendingDpcCount(), 0u);
  EXPECT_EQ(b_->InterruptCount, 0u);
}

TEST_F(InterruptSide, ASettingsAwareClientGetsTheFieldIdOfEachInterrupt) {
  b_->Mode = LUMO_MODE_CAPTURE;
  b_->IrqMask = DPCISR_FIELD_IRQ;
  b_->SettingsAware = 1;
  b_->BoardFlags = (b_->BoardFlags & ~LUMO_DECODER_SAA7110) | LUMO_DECODER_VPX;
  for (ULONG& id : b_->FieldIds) id = LUMO_BUFFER_FIELD_1;
  b_->CurrentSlot = 2;  // VPX boards note the id at the slot the DPC examines
  LatchAt(1);
  {
    Machine::DispatchLevelScope dispatch;  // the DPC runs after the routine, as on the target
    EXPECT_TRUE(Interrupt());
    EXPECT_EQ(b_->FieldIds[2], LUMO_BUFFER_FIELD_2);
    EXPECT_EQ(b_->IsrFieldIndex, 1u);
    EXPECT_EQ(b_->DpcPending, 1u);
    EXPECT_EQ(b_->InterruptCount, 1u);
    EXPECT_EQ(Bridge().Stored(VEXIL_INT_STATUS) & VEXIL_INT_GIRQ1, 0u);  // acknowledged
    EXPECT_NE(Bridge().Stored(VEXIL_INT_CONTROL) & VEXIL_INT_PIN_ENABLE, 0u);
    EXPECT_EQ(Machine::PendingDpcCount(), 1u);
    // A latch that does not answer: the id alternates with the entry before.
    Latch().SetPresent(false);
    b_->CurrentSlot = 3;
    b_->FieldIds[2] = LUMO_BUFFER_FIELD_1;
    EXPECT_TRUE(Interrupt());
    EXPECT_EQ(b_->FieldIds[3], LUMO_BUFFER_FIELD_2);
    EXPECT_EQ(b_->IsrFieldIndex, 2u);
    b_->IrqMask = 0;  // the queued DPC finds no stream to work on
    b_->Mode = LUMO_MODE_NONE;
  }
  // A client that did not announce itself: no ids are noted.
  b_->Mode = LUMO_MODE_CAPTURE;
  b_->IrqMask = DPCISR_FIELD_IRQ;
  b_->SettingsAware = 0;
  b_->FieldIds[3] = LUMO_BUFFER_FIELD_1;
  Machine::DispatchLevelScope dispatch;
  EXPECT_TRUE(Interrupt());
  EXPECT_EQ(b_->FieldIds[3], LUMO_BUFFER_FIELD_1);
  EXPECT_EQ(b_->IsrFieldIndex, 2u);
  b_->IrqMask = 0;
  b_->Mode = LUMO_MODE_NONE;
}

TEST_F(InterruptSide, TheDpcCompletesAPendingPlaybackStopAndPauseAndStartsTheNextRequest) {
  b_->Mode = LUMO_MODE_PLAY;
  b_->IrqMask = DPCISR_FIELD_IRQ;
  b_->RunState = LUMO_RUN_RUNNING;
  ASSERT_FALSE(d_.Send(IOCTL_LUMO_STREAM_STOP, nullptr, 0, 0).Finished);
  LumoModeParams params{};
  ASSERT_FALSE(d_.Send(IOCTL_LUMO_GET_PARAMS, &params, 0, LUMO_MODE_PARAMS_SIZE).Finished);
  EXPECT_TRUE(Interrupt());  // queues the DPC, which runs as the routine's caller returns
  Machine::RunPendingDpcs();
  EXPECT_EQ(PendingRequest(b_), nullptr);
  EXPECT_EQ(b_->RunState, LUMO_RUN_STOPPED);
  EXPECT_EQ(b_->PlayRequest, 0u);
  EXPECT_EQ(b_->CountingHeld, 1u);

  // A pause waits for the field boundary while slots are pending, at most its count of runs.
  b_->RunState = LUMO_RUN_RUNNING;
  b_->RepeatEachBuffer = 0;
  table_.StatCom[0] = table_.StatCom[1] = 0;  // two slots the bridge still works on
  ASSERT_FALSE(d_.Send(IOCTL_LUMO_STREAM_PAUSE, nullptr, 0, 0).Finished);
  int runs = 0;
  while (PendingRequest(b_) && runs < 20) {
    EXPECT_TRUE(Interrupt());
    Machine::RunPendingDpcs();
    ++runs;
  }
  EXPECT_EQ(PendingRequest(b_), nullptr);
  EXPECT_LE(runs, static_cast<int>(STARTIO_PLAY_PAUSE_WAIT) + 1);
  EXPECT_GT(runs, 1);
  EXPECT_EQ(b_->RunState, LUMO_RUN_PAUSED);
  b_->IrqMask = 0;
}

}  // namespace
