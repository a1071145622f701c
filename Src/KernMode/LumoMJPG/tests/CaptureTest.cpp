// Continuous capture end to end on the simulated board: the command machine takes the
// requests, the bridge's code DMA engine codes the fields into the handed buffers and raises
// the field interrupt, the interrupt routine and its DPC publish the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Board/AudioCodec.h"
#include "Board/CodeDma.h"
#include "CodecBoard.h"
#include "DriverDevice.h"
#include "Decoder.h"
#include "DpcCap.h"
#include "DpcIsr.h"
#include "Kernel/IoWorkItem.h"
#include "Kernel/Wdm.h"
#include "MAPMEM.h"
#include "MapIoctl.h"
#include "Memalloc.h"
#include "ModeCap.h"
#include "OsKind.h"
#include "Pending.h"
#include "StartIO.h"
#include "Sync.h"
#include "Testing/JpegCheck.h"
#include "Vexil.h"
#include "Win/Verifier.h"
#include "audio.h"
#include "overlay.h"
#include "vidinout.h"
#include "z36050.h"

namespace {

using SimBoard::BoardPreset;

const LumoParamResult& ResultIn(const LumoModeParams& p) { return reinterpret_cast<const LumoParamResult&>(p); }

using DriverTest::Answer;

class CaptureMachine {
 public:
  CaptureMachine(BoardPreset preset, SimBoard::LineSystem lines) : chips_((Machine::ResetForTest(), preset)) {
    chips_.Board().Fields().SetLineSystem(lines);
    standard_ = lines == SimBoard::LineSystem::Lines525 ? LUMO_STD_NTSC : LUMO_STD_PAL;
    driver_ = Machine::Io::CreateDriverObject(u"\\Driver\\CaptureTest");
    driver_->DriverStartIo = StartIO;
    EXPECT_EQ(IoCreateDevice(driver_, sizeof(BoardExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
              STATUS_SUCCESS);
    b_ = static_cast<BoardExtension*>(device_->DeviceExtension);
    LumoModeParams p = Block();
    DriverTest::BringUpBoard(b_, chips_, driver_, device_, &p);
    EXPECT_EQ(AllocateVideoDmaBuffer(b_), STATUS_SUCCESS);
    EXPECT_EQ(AllocateAudioBuffer(b_), STATUS_SUCCESS);
    Vexil_WriteReg(b_, VEXIL_CODE_BASE, b_->CodeTable->PhysicalAddress.LowPart + offsetof(LumoCodeTable, StatCom));
    IoInitializeDpcRequest(device_, DpcForIsr);
    EXPECT_EQ(IoConnectInterrupt(&b_->InterruptObject, LumoIRQRoutine, b_, nullptr,
                                 chips_.Line().Vector(),
                                 DEVICE_LEVEL_BASE + 1, DEVICE_LEVEL_BASE + 1, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
  }
  ~CaptureMachine() {
    SyncExecute(b_, Sync_ResetDevice, b_);
    CancelPendingTimeout(b_);
    IoDisconnectInterrupt(b_->InterruptObject);
    b_->InterruptObject = nullptr;
    ReleaseAllBufferDescriptors(b_);
    FreeAudioBuffer(b_);
    FreeVideoDmaBuffer(b_);
    Machine::Io::DrainWorkItems();
    for (PIRP irp : pending_) IoFreeIrp(irp);
    IoDeleteDevice(device_);
    Machine::Io::DeleteDriverObject(driver_);
  }

  LumoModeParams Block() const { return DriverTest::CaptureBlock(standard_); }

  // Maps the buffers for the client: `count` video buffers.
  void MapBuffers(ULONG videoSize, ULONG audioChunk) {
    LumoBufferRequest in{0, videoSize, 0, audioChunk};
    IRP irp{};
    IO_STACK_LOCATION stack{};
    alignas(8) unsigned char buffer[64]{};
    std::memcpy(buffer, &in, sizeof in);
    stack.MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack.FileObject = &client_;
    stack.Parameters.DeviceIoControl.IoControlCode = IOCTL_LUMO_MAP_BUFFERS;
    stack.Parameters.DeviceIoControl.InputBufferLength = sizeof in;
    stack.Parameters.DeviceIoControl.OutputBufferLength = LUMO_BUFFER_MAP_SIZE;
    irp.Tail.Overlay.CurrentStackLocation = &stack;
    irp.AssociatedIrp.SystemBuffer = buffer;
    ASSERT_EQ(IoctlMapBuffers(b_, &irp), STATUS_SUCCESS);
    ASSERT_NE(b_->VideoHeaders, nullptr);
  }

  Answer Send(ULONG code, void* buffer, ULONG inputLength, ULONG outputLength) {
    PIRP irp = Machine::Io::BuildIrp(device_, IRP_MJ_DEVICE_CONTROL, 0);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = device_;
    stack->FileObject = &client_;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    irp->AssociatedIrp.SystemBuffer = buffer;
    IoMarkIrpPending(irp);
    IoStartPacket(device_, irp, nullptr, CancelRequest);  // as the device-control routine queues it
    Answer a{irp->IoStatus.Status, irp->IoStatus.Information, Machine::Io::IrpIsFinished(irp)};
    if (a.Finished)
      IoFreeIrp(irp);
    else
      pending_.push_back(irp);
    return a;
  }
  Answer SendBlock(ULONG code, LumoModeParams* p) { return Send(code, p, LUMO_MODE_PARAMS_SIZE, LUMO_MODE_PARAMS_SIZE); }
  Answer SendBare(ULONG code) { return Send(code, nullptr, 0, 0); }
  // The oldest pending request, once it has finished (freed then).
  bool PendingFinished(NTSTATUS* status = nullptr) {
    if (pending_.empty() || !Machine::Io::IrpIsFinished(pending_.front())) return false;
    if (status) *status = pending_.front()->IoStatus.Status;
    IoFreeIrp(pending_.front());
    pending_.erase(pending_.begin());
    return true;
  }

  // The pending request `i` places from the oldest, or null.
  PIRP PendingAt(size_t i) const { return i < pending_.size() ? pending_[i] : nullptr; }
  bool Finished(size_t i) const { return PendingAt(i) && Machine::Io::IrpIsFinished(PendingAt(i)); }

  Machine::Time Field() const {
    return standard_ == LUMO_STD_NTSC ? SimBoard::FieldClock::kPeriod525Times3 / 3 + 1 : SimBoard::FieldClock::kPeriod625;
  }
  void Fields(int n) { Machine::Stall(n * Field()); }

  // User mode: takes every filled buffer (in stamp order) and gives it back.
  struct Taken {
    ULONG Index;
    LumoBufferHeader Header;
    std::vector<uint8_t> Data;
  };
  std::vector<Taken> TakeFilled(bool giveBack = true) {
    std::vector<Taken> out;
    for (ULONG i = 0; i < b_->VideoDma.Count; ++i) {
      LumoBufferHeader& h = b_->VideoHeaders[i];
      if (h.State == LUMO_BUFFER_FREE) continue;
      const auto* data = static_cast<const uint8_t*>(b_->VideoDma.KernelAddress) + i * b_->VideoDma.BufferSize;
      out.push_back({i, h, std::vector<uint8_t>(data, data + h.Length)});
      if (giveBack) h.State = LUMO_BUFFER_FREE;
    }
    std::sort(out.begin(), out.end(), [](const Taken& a, const Taken& b) { return a.Header.Stamp < b.Header.Stamp; });
    return out;
  }

  // The buffers mapped and a capture of one field per buffer running.
  void StartFieldCapture() {
    MapBuffers(0x40000, 0);
    LumoModeParams p = Block();
    p.Fields = 1;
    InitAndStart(&p);
  }

  void InitAndStart(LumoModeParams* p) {
    ASSERT_EQ(SendBlock(IOCTL_LUMO_CAPTURE_INIT, p).Status, STATUS_SUCCESS)
        << ResultIn(*p).VideoInMask << " " << ResultIn(*p).CompressionMask << " " << ResultIn(*p).AudioInMask;
    ASSERT_EQ(b_->Mode, LUMO_MODE_CAPTURE);
    ASSERT_EQ(b_->RunState, LUMO_RUN_READY);
    ASSERT_EQ(SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
    ASSERT_EQ(b_->RunState, LUMO_RUN_RUNNING);
  }

  BoardExtension* B() { return b_; }
  CodecTest::CodecBoard& Chips() { return chips_; }
  SimBoard::CodeDma& Dma() { return chips_.Board().Dma(); }
  FILE_OBJECT* Client() { return &client_; }

 private:
  CodecTest::CodecBoard chips_;
  DWORD standard_ = LUMO_STD_PAL;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  BoardExtension* b_ = nullptr;
  FILE_OBJECT client_{};
  std::vector<PIRP> pending_;
};

struct Rate {
  SimBoard::LineSystem Lines;
  ULONG FieldPeriod;
};

class Capture : public ::testing::TestWithParam<Rate> {};

// A capture of one field per buffer: every buffer after the first published one carries a
// complete JPEG field, its length, a stamp one higher than the one before, and the frame
// counter follows the fields.
TEST_P(Capture, FramesArriveAsJpegWithLengthStampAndCounter) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, GetParam().Lines);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  m.InitAndStart(&p);
  EXPECT_EQ(ResultIn(p).CompressionMask, LUMO_MASK_COMPRESSION);
  EXPECT_EQ(m.B()->StreamStatus->BufferPeriod, GetParam().FieldPeriod);
  EXPECT_EQ(m.B()->StreamOwner, m.Client());

  std::vector<CaptureMachine::Taken> got;
  for (int round = 0; round < 6; ++round) {
    m.Fields(2);
    for (auto& t : m.TakeFilled()) got.push_back(std::move(t));
  }
  ASSERT_GE(got.size(), 8u) << "transfers " << m.Dma().Transfers() << " lost " << m.Dma().Lost() << " irqs " << m.B()->InterruptCount << " 0x100 " << std::hex << Vexil_ReadReg(m.B(), 0x100) << " 0x104 " << Vexil_ReadReg(m.B(), 0x104) << " stat " << m.B()->CodeTable->StatCom[0] << " mask " << m.B()->IrqMask << " reset " << m.Chips().Codec().InReset() << " asleep " << m.Chips().Codec().Asleep();
  EXPECT_EQ(got.front().Index, 0u);  // the first published buffer is buffer 0, with the second frame
  EXPECT_EQ(got.front().Header.Stamp, 1u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Header.State, LUMO_BUFFER_FILLED);
    if (i) {
      EXPECT_EQ(got[i].Header.Stamp, got[i - 1].Header.Stamp + 1);
    }
    uint32_t length = got[i].Header.Length;
    ASSERT_GT(length, 200u);
    EXPECT_TRUE(LumoTest::IsCompleteJpegField(got[i].Data.data(), length));
    EXPECT_TRUE(LumoTest::WalkJpeg(got[i].Data).Error.empty());
  }
  const DWORD counter = m.B()->StreamStatus->FrameCounter;
  EXPECT_GE(counter, got.back().Header.Stamp);
  EXPECT_LE(counter, got.back().Header.Stamp + 2);
  EXPECT_EQ(m.B()->DroppedFrames, 0u);

  // Stop completes from the interrupt side.
  EXPECT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  m.Fields(1);
  NTSTATUS status = STATUS_PENDING;
  ASSERT_TRUE(m.PendingFinished(&status));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_STOPPED);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  const uint32_t transfers = m.Dma().Transfers();
  m.Fields(4);
  EXPECT_EQ(m.Dma().Transfers(), transfers);
  LumoModeParams fini = m.Block();
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_STREAM_FINI, &fini).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_NONE);
}

TEST(CaptureEdges, PauseCompletesFromTheInterruptSideInRunStatePaused) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  m.InitAndStart(&p);
  m.Fields(4);
  EXPECT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_PAUSE).Finished);
  m.Fields(1);
  NTSTATUS status = STATUS_PENDING;
  ASSERT_TRUE(m.PendingFinished(&status));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_PAUSED);
  EXPECT_EQ(m.B()->IrqMask, 0u);
}

TEST(CaptureEdges, AStalledBridgeStopsTheCaptureAfter201DpcRuns) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  m.Dma().SetTransferStalled(true);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  m.InitAndStart(&p);
  m.Fields(200);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE);
  EXPECT_EQ(m.B()->CaptureTimeout, 0);
  m.Fields(1);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE_FRAME);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_NONE);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
}

TEST(CaptureEdges, BothFieldsPerBufferDoubleThePeriodAndCountFrames) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines525);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 0;
  p.Height = p.WindowHeight = 480;
  m.InitAndStart(&p);
  EXPECT_EQ(m.B()->StreamStatus->BufferPeriod, 2 * MODECAP_FIELD_PERIOD_525);
  m.Fields(20);
  const DWORD counter = m.B()->StreamStatus->FrameCounter;
  EXPECT_GE(counter, 9u);
  EXPECT_LE(counter, 10u);
  const auto got = m.TakeFilled();
  ASSERT_FALSE(got.empty());
  uint32_t length = got.front().Header.Length;
  EXPECT_TRUE(LumoTest::IsCompleteJpegField(got.front().Data.data(), length));
}

TEST(CaptureEdges, AudioChunksFillWithTheCodecTone) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  p.CaptureAudioChunkSize = 4096;
  m.InitAndStart(&p);
  EXPECT_EQ(m.B()->Audio.State, LUMO_AUDIO_CAPTURE_STARTED);
  m.Fields(50);  // a second of fields
  EXPECT_EQ(m.B()->AudioRunning, 1u);
  ULONG filled = 0, bytes = 0;
  for (ULONG i = 0; i < m.B()->AudioDma.Count; ++i) {
    const LumoBufferHeader& h = m.B()->AudioHeaders[i];
    if (h.State != LUMO_BUFFER_FILLED) continue;
    ++filled;
    bytes += h.Length;
    EXPECT_GT(h.Length, 4096u - 512u);
    EXPECT_LE(h.Length, 4096u);
    const auto* data = static_cast<const uint8_t*>(m.B()->AudioDma.KernelAddress) + i * m.B()->AudioDma.BufferSize;
    int loud = 0;
    for (ULONG k = 0; k + 1 < h.Length; k += 2) {
      const int16_t v = static_cast<int16_t>(data[k] | data[k + 1] << 8);
      if (v > 4000 || v < -4000) ++loud;
    }
    EXPECT_GT(loud, 100);  // the tone, not silence
  }
  EXPECT_GE(filled, 1u);
  EXPECT_GT(bytes, 0u);
}

// ---------------------------------------------------------------------------------------------
// Requests left pending for the interrupt side
// ---------------------------------------------------------------------------------------------

TEST(CapturePending, APauseOrStopWithoutFieldsCompletesAfterAFewFieldPeriodsAndFreesTheQueue) {
  for (ULONG code : {IOCTL_LUMO_STREAM_PAUSE, IOCTL_LUMO_STREAM_STOP}) {
    SCOPED_TRACE(code);
    CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
    m.StartFieldCapture();
    m.Fields(4);
    m.Chips().Board().Fields().SetSignal(false);  // no field interrupt from here on
    ASSERT_FALSE(m.SendBare(code).Finished);
    LumoModeParams params{};
    EXPECT_FALSE(m.Send(IOCTL_LUMO_GET_PARAMS, &params, 0, LUMO_MODE_PARAMS_SIZE).Finished);  // behind it
    m.Fields(2);
    EXPECT_FALSE(m.Finished(0));  // still within its bound
    m.Fields(PENDING_TIMEOUT_PERIODS + 1);
    NTSTATUS status = STATUS_PENDING;
    ASSERT_TRUE(m.PendingFinished(&status));
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(m.B()->RunState, code == IOCTL_LUMO_STREAM_PAUSE ? LUMO_RUN_PAUSED : LUMO_RUN_STOPPED);
    EXPECT_EQ(m.B()->IrqMask, 0u);
    EXPECT_EQ(m.B()->HardwareRunning, 0u);
    EXPECT_TRUE(m.PendingFinished());
    EXPECT_EQ(PendingRequest(m.B()), nullptr);
  }
}

TEST(CapturePending, CancellingAPendingStopLeavesTheCaptureRunningAndAQueuedRequestCancelsAlone) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.StartFieldCapture();
  m.Chips().Board().Fields().SetSignal(false);
  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  LumoModeParams params{};
  ASSERT_FALSE(m.Send(IOCTL_LUMO_GET_PARAMS, &params, 0, LUMO_MODE_PARAMS_SIZE).Finished);
  ASSERT_FALSE(m.Send(IOCTL_LUMO_GET_PARAMS, &params, 0, LUMO_MODE_PARAMS_SIZE).Finished);

  // The one in the middle of the queue goes alone.
  EXPECT_TRUE(IoCancelIrp(m.PendingAt(1)));
  EXPECT_TRUE(m.Finished(1));
  EXPECT_EQ(m.PendingAt(1)->IoStatus.Status, STATUS_CANCELLED);
  EXPECT_FALSE(m.Finished(0));
  EXPECT_FALSE(m.Finished(2));

  // The stop itself: withdrawn, the capture goes on, the request behind it runs.
  EXPECT_TRUE(IoCancelIrp(m.PendingAt(0)));
  EXPECT_TRUE(m.Finished(0));
  EXPECT_EQ(m.PendingAt(0)->IoStatus.Status, STATUS_CANCELLED);
  EXPECT_EQ(m.B()->CaptureStopRequest, 0u);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_RUNNING);
  EXPECT_EQ(m.B()->HardwareRunning, 1u);
  EXPECT_TRUE(m.Finished(2));
  EXPECT_EQ(m.PendingAt(2)->IoStatus.Status, STATUS_SUCCESS);
  m.Fields(PENDING_TIMEOUT_PERIODS + 2);  // the withdrawn stop's time-out has nothing left to do
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_RUNNING);
  while (m.PendingFinished()) {
  }
}

TEST(CapturePending, APauseSentWhenTheStartUpTimeOutStopsTheCaptureCompletes) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  m.Dma().SetTransferStalled(true);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  m.InitAndStart(&p);
  m.Fields(200);
  ASSERT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE);
  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_PAUSE).Finished);
  m.Fields(1);  // the 201st run stops the capture
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE_FRAME);
  NTSTATUS status = STATUS_PENDING;
  ASSERT_TRUE(m.PendingFinished(&status));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_NONE);
}

TEST(CapturePending, TheOnlyClientUnmappingCompletesAPendingStopAtOnce) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.StartFieldCapture();
  m.Chips().Board().Fields().SetSignal(false);
  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  AcquireMappingLock(m.B());
  ReleaseBufferDescriptor(m.B(), m.Client());  // as IOCTL_LUMO_UNMAP_BUFFERS: the reset
  ReleaseMappingLock(m.B());
  EXPECT_TRUE(m.PendingFinished());  // no field period had to pass
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  EXPECT_EQ(m.B()->CaptureStopRequest, 0u);
}

// ---------------------------------------------------------------------------------------------
// Start, restart and set-up failures
// ---------------------------------------------------------------------------------------------

TEST(CaptureEdges, AStartWithoutAFieldBoundaryIsBusyAndTheRetryStartsTheAudioAgain) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  p.CaptureAudioChunkSize = 4096;
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_CAPTURE_INIT, &p).Status, STATUS_SUCCESS);
  ASSERT_EQ(m.B()->Audio.State, LUMO_AUDIO_CAPTURE_READY);
  m.Chips().Board().Fields().SetSignal(false);
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_DEVICE_BUSY);
  EXPECT_EQ(m.B()->Audio.State, LUMO_AUDIO_CAPTURE_READY);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_READY);
  m.Chips().Board().Fields().SetSignal(true);
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Audio.State, LUMO_AUDIO_CAPTURE_STARTED);
  m.Fields(25);
  EXPECT_EQ(m.B()->AudioRunning, 1u);
}

TEST(CaptureEdges, AFailedSetUpKeepsThePeriodAndARestartWhoseSetUpFailsSaysSoAndStaysStopped) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 0;
  p.Height = p.WindowHeight = 576;
  m.InitAndStart(&p);
  ASSERT_EQ(m.B()->BufferPeriod, 2 * MODECAP_FIELD_PERIOD_625);
  m.Fields(4);

  // The codec reports a failed field, and then no longer answers: the restart's set-up fails.
  m.Chips().C060().SetStatusBits(0x09);
  m.Chips().C060().SetLoadStuck(true);
  LumoModeParams again = m.Block();
  again.Fields = 0;
  again.Height = again.WindowHeight = 576;
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_RESTART, &again).Status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_NONE);
  EXPECT_EQ(m.B()->BufferPeriod, 2 * MODECAP_FIELD_PERIOD_625);  // not doubled again
  const uint32_t transfers = m.Dma().Transfers();
  m.Fields(4);
  EXPECT_EQ(m.Dma().Transfers(), transfers);
}

TEST(CaptureEdges, AStartAfterAPauseCodesAgainAndAStreamEndWithoutABlockLeavesNothingToStart) {
  Verifier::Capture broken;  // the board model reports fields it cannot code
  CaptureMachine m(BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  m.StartFieldCapture();
  m.Fields(4);
  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_PAUSE).Finished);
  m.Fields(1);
  ASSERT_TRUE(m.PendingFinished());
  ASSERT_EQ(m.B()->RunState, LUMO_RUN_PAUSED);
  m.TakeFilled();
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
  m.Fields(6);
  EXPECT_FALSE(m.TakeFilled().empty());
  EXPECT_EQ(broken.Count(), 0u) << (broken.Count() ? broken.Messages()[0] : "");

  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  m.Fields(1);
  ASSERT_TRUE(m.PendingFinished());
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_STREAM_FINI).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_NONE);  // the device-control routine refuses a start now
}

TEST(CaptureEdges, ARequestForAModeNotBuiltIsRefusedWithoutEndingTheCapture) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.StartFieldCapture();
  for (ULONG code : {IOCTL_LUMO_CAPTURE_FRAME, IOCTL_LUMO_COMPRESS_INIT, IOCTL_LUMO_DECOMPRESS_INIT}) {
    SCOPED_TRACE(code);
    LumoModeParams block = m.Block();
    EXPECT_EQ(m.SendBlock(code, &block).Status, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(m.B()->HardwareRunning, 1u);
    EXPECT_EQ(m.B()->RunState, LUMO_RUN_RUNNING);
  }
  m.Fields(4);
  EXPECT_FALSE(m.TakeFilled().empty());
}

TEST(CaptureEdges, TheResetSwitchesTheDisplayOffWithoutWaitingUnderTheInterruptLock) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  OverlayEnable(m.B(), TRUE, FALSE);
  const Machine::Time start = Machine::Peek();
  SyncExecute(m.B(), Sync_ResetDevice, m.B());
  EXPECT_LT(Machine::Peek() - start, Machine::kMillisecond);
  EXPECT_EQ(m.B()->OverlayDisplay, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, Capture,
                         ::testing::Values(Rate{SimBoard::LineSystem::Lines625, MODECAP_FIELD_PERIOD_625},
                                           Rate{SimBoard::LineSystem::Lines525, MODECAP_FIELD_PERIOD_525}));

}  // namespace
