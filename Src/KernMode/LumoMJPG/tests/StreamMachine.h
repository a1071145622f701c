// A started board streaming through the whole driver: requests go to the command machine's
// queue from one client that has mapped the buffers, the board's interrupt is connected to the
// driver's routine and DPC, and the bridge's code engines move the data: in capture the input
// is coded into the buffers, in playback the buffers are decoded onto the video output. Time
// moves by whole fields of the input signal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Board/CodeDma.h"
#include "Board/CodePlay.h"
#include "Board/VideoOutput.h"
#include "CodecBoard.h"
#include "DpcIsr.h"
#include "DriverDevice.h"
#include "Kernel/IoWorkItem.h"
#include "Kernel/Wdm.h"
#include "MAPMEM.h"
#include "MapIoctl.h"
#include "Memalloc.h"
#include "Pending.h"
#include "StartIO.h"
#include "Sync.h"
#include "Vexil.h"

namespace DriverTest {

class StreamMachine {
 public:
  StreamMachine(SimBoard::BoardPreset preset, SimBoard::LineSystem lines)
      : chips_((Machine::ResetForTest(), preset)), lines_(lines) {
    chips_.Board().Fields().SetLineSystem(lines);
    standard_ = lines == SimBoard::LineSystem::Lines525 ? LUMO_STD_NTSC : LUMO_STD_PAL;
    driver_ = Machine::Io::CreateDriverObject(u"\\Driver\\StreamTest");
    driver_->DriverStartIo = StartIO;
    EXPECT_EQ(IoCreateDevice(driver_, sizeof(BoardExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
              STATUS_SUCCESS);
    b_ = static_cast<BoardExtension*>(device_->DeviceExtension);
    LumoModeParams p = Block();
    BringUpBoard(b_, chips_, driver_, device_, &p);
    EXPECT_EQ(AllocateVideoDmaBuffer(b_), STATUS_SUCCESS);
    EXPECT_EQ(AllocateAudioBuffer(b_), STATUS_SUCCESS);
    Vexil_WriteReg(b_, VEXIL_CODE_BASE, b_->CodeTable->PhysicalAddress.LowPart + offsetof(LumoCodeTable, StatCom));
    IoInitializeDpcRequest(device_, DpcForIsr);
    EXPECT_EQ(IoConnectInterrupt(&b_->InterruptObject, LumoIRQRoutine, b_, nullptr, chips_.Line().Vector(),
                                 DEVICE_LEVEL_BASE + 1, DEVICE_LEVEL_BASE + 1, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
  }
  ~StreamMachine() {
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

  LumoModeParams Block() const { return CaptureBlock(standard_); }

  // Maps video buffers of `videoSize` bytes and audio chunks of `audioChunk` for the client.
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

  // `mdl` describes the output buffer of a direct request; it stays the caller's.
  Answer Send(ULONG code, void* buffer, ULONG inputLength, ULONG outputLength, PMDL mdl = nullptr) {
    PIRP irp = BuildRequest(device_, IRP_MJ_DEVICE_CONTROL, &client_, code, buffer, inputLength, outputLength);
    irp->MdlAddress = mdl;
    StartRequest(device_, irp);
    return Settle(irp, &pending_);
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
  // Moves time a field at a time until the oldest pending request has finished; its status,
  // or STATUS_PENDING when it is still pending after `fields`.
  NTSTATUS FinishWithin(int fields) {
    NTSTATUS status = STATUS_PENDING;
    for (int i = 0; i < fields; ++i) {
      if (PendingFinished(&status)) return status;
      Fields(1);
    }
    PendingFinished(&status);
    return status;
  }

  // The pending request `i` places from the oldest, or null.
  PIRP PendingAt(size_t i) const { return i < pending_.size() ? pending_[i] : nullptr; }
  bool Finished(size_t i) const { return PendingAt(i) && Machine::Io::IrpIsFinished(PendingAt(i)); }

  Machine::Time Field() const {
    return standard_ == LUMO_STD_NTSC ? SimBoard::FieldClock::kPeriod525Times3 / 3 + 1 : SimBoard::FieldClock::kPeriod625;
  }
  void Fields(int n) { Machine::Stall(n * Field()); }

  // User mode in a capture: takes every filled buffer (in stamp order) and gives it back.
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
      out.push_back({i, h, std::vector<uint8_t>(VideoData(i), VideoData(i) + h.Length)});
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
    ASSERT_EQ(SendBlock(IOCTL_LUMO_CAPTURE_INIT, p).Status, STATUS_SUCCESS);
    ASSERT_EQ(b_->Mode, LUMO_MODE_CAPTURE);
    ASSERT_EQ(b_->RunState, LUMO_RUN_READY);
    ASSERT_EQ(SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
    ASSERT_EQ(b_->RunState, LUMO_RUN_RUNNING);
  }

  uint8_t* VideoData(ULONG buffer) {
    return static_cast<uint8_t*>(b_->VideoDma.KernelAddress) + buffer * b_->VideoDma.BufferSize;
  }
  uint8_t* AudioData(ULONG chunk) {
    return static_cast<uint8_t*>(b_->AudioDma.KernelAddress) + chunk * b_->AudioDma.BufferSize;
  }
  // User mode fills a video buffer: data, length and stamp first, the state last.
  void FillVideo(ULONG buffer, const std::vector<uint8_t>& code, DWORD stamp) {
    ASSERT_LE(code.size(), b_->VideoDma.BufferSize);
    std::memcpy(VideoData(buffer), code.data(), code.size());
    LumoBufferHeader& h = b_->VideoHeaders[buffer];
    h.Length = static_cast<DWORD>(code.size());
    h.Stamp = stamp;
    __atomic_store_n(&h.State, LUMO_BUFFER_FILLED, __ATOMIC_RELEASE);
  }

  BoardExtension* B() { return b_; }
  CodecTest::CodecBoard& Chips() { return chips_; }
  SimBoard::CodeDma& Dma() { return chips_.Board().Dma(); }
  SimBoard::CodePlay& Play() { return chips_.Board().Play(); }
  SimBoard::VideoOutput& Output() { return chips_.Board().Output(); }
  FILE_OBJECT* Client() { return &client_; }
  DWORD Standard() const { return standard_; }
  SimBoard::LineSystem Lines() const { return lines_; }

 private:
  CodecTest::CodecBoard chips_;
  SimBoard::LineSystem lines_;
  DWORD standard_ = LUMO_STD_PAL;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  BoardExtension* b_ = nullptr;
  FILE_OBJECT client_{};
  std::vector<PIRP> pending_;
};

}  // namespace DriverTest
