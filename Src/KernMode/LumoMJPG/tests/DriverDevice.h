// A board's device object as the driver runs it: the chips brought up as far as they go, the
// DMA areas allocated, the request routines of the driver set, and requests sent either
// straight to the command machine's queue or through the device-control routine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CodecBoard.h"
#include "Decoder.h"
#include "Dispatch.h"
#include "Kernel/IoWorkItem.h"
#include "Kernel/Wdm.h"
#include "MAPMEM.h"
#include "Memalloc.h"
#include "OsKind.h"
#include "Pending.h"
#include "StartIO.h"
#include "Sync.h"
#include "audio.h"
#include "vidinout.h"
#include "z36050.h"

namespace DriverTest {

inline LumoModeParams Block() {
  LumoModeParams p = CodecTest::CodecBoard::Params();
  p.Size = LUMO_MODE_PARAMS_SIZE;
  p.Version = LUMO_MODE_PARAMS_VERSION;
  p.VideoInStandard = p.VideoOutStandard = LUMO_STD_NTSC;
  p.Hue = p.Saturation = p.Contrast = p.Brightness = p.Sharpness = 128;
  p.VideoInFlags = LUMO_VIN_FLAG_AGC;
  return p;
}

// A capture block of a client that did not announce itself: every group applied, 16-bit stereo
// audio at 44.1 kHz, the compression group of CodecBoard at the given standard.
inline LumoModeParams CaptureBlock(DWORD standard) {
  LumoModeParams p = Block();
  p.VideoInStandard = p.VideoOutStandard = standard;
  p.OverlayMask = LUMO_MASK_OVERLAY;
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  p.AudioInput = LUMO_AUDIO_INPUT_1;
  p.AudioInVolume = p.AudioInBalance = p.AudioOutVolume = p.AudioOutBalance = 4096;
  p.AudioFormat.wFormatTag = 1;
  p.AudioFormat.nChannels = 2;
  p.AudioFormat.nSamplesPerSec = 44100;
  p.AudioFormat.wBitsPerSample = 16;
  p.AudioFormat.nBlockAlign = 4;
  p.AudioFormat.nAvgBytesPerSec = 44100 * 4;
  return p;
}

// A capture of a 640-pixel field window (as tall as the line system's field) with the given
// field selection.
inline LumoModeParams FieldBlock(SimBoard::LineSystem lines, DWORD fields) {
  const bool ntsc = lines == SimBoard::LineSystem::Lines525;
  LumoModeParams p = CaptureBlock(ntsc ? LUMO_STD_NTSC : LUMO_STD_PAL);
  p.Fields = fields;
  p.Width = p.WindowWidth = 640;
  p.Height = p.WindowHeight = ntsc ? 240 : 288;
  return p;
}

// The device extension of `device` made from the chips' mapped board, the chips brought up as
// far as the capture path needs with `params`, and the mode machine idle.
inline void BringUpBoard(BoardExtension* board, CodecTest::CodecBoard& chips, PDRIVER_OBJECT driver, PDEVICE_OBJECT device,
                         LumoModeParams* params) {
  std::memcpy(static_cast<void*>(board), chips.Ext(), sizeof(BoardExtension));
  board->DriverObject = driver;
  board->DeviceObject = device;
  board->OsKind = LUMO_OS_NT;
  EXPECT_EQ(DecoderInit(board, params), 0u);
  EXPECT_EQ(VideoInOutInit(board, params, VIDINOUT_MODE_LIVE), 0u);
  EXPECT_EQ(CoderInit(board), 0u);
  if (chips.Board().Audio()) {
    EXPECT_EQ(AudioInit(board), AUDIO_OK);
  }
  board->Mode = LUMO_MODE_NONE;
  board->RunState = LUMO_RUN_NONE;
  board->SyncSlot = SYNC_NO_SLOT;
  board->Started = 1;
}

struct Answer {
  NTSTATUS Status;
  ULONG_PTR Information;
  bool Finished;
};

// A request for `device` with the device-control words in its next stack location.
inline PIRP BuildRequest(PDEVICE_OBJECT device, UCHAR major, PFILE_OBJECT client, ULONG code, void* buffer,
                         ULONG inputLength, ULONG outputLength) {
  PIRP irp = Machine::Io::BuildIrp(device, major, 0);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->FileObject = client;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  irp->AssociatedIrp.SystemBuffer = buffer;
  return irp;
}

// Queues a request straight to the command machine, as the device-control routine does.
inline void StartRequest(PDEVICE_OBJECT device, PIRP irp) {
  IoSetNextIrpStackLocation(irp);  // the driver's own stack location, as in its dispatch routine
  IoGetCurrentIrpStackLocation(irp)->DeviceObject = device;
  IoMarkIrpPending(irp);
  IoStartPacket(device, irp, nullptr, CancelRequest);  // cancelable, as the device-control routine queues it
}

// What a request answered; a finished one is freed, one still pending joins `pending`.
inline Answer Settle(PIRP irp, std::vector<PIRP>* pending) {
  Answer a{irp->IoStatus.Status, irp->IoStatus.Information, Machine::Io::IrpIsFinished(irp)};
  if (a.Finished)
    IoFreeIrp(irp);
  else
    pending->push_back(irp);
  return a;
}

class DriverDevice {
 public:
  explicit DriverDevice(SimBoard::BoardPreset preset = SimBoard::BoardPreset::TarnPlus)
      : chips_((Machine::ResetForTest(), preset)) {
    driver_ = Machine::Io::CreateDriverObject(u"\\Driver\\LumoTest");
    driver_->DriverStartIo = StartIO;
    driver_->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
    driver_->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
    driver_->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    EXPECT_EQ(IoCreateDevice(driver_, sizeof(BoardExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
              STATUS_SUCCESS);
    board_ = static_cast<BoardExtension*>(device_->DeviceExtension);
    LumoModeParams p = Block();
    BringUpBoard(board_, chips_, driver_, device_, &p);
    board_->NonDsSettings.Size = LUMO_NONDS_SETTINGS_SIZE;
    board_->NonDsSettings.Version = LUMO_NONDS_VERSION;
  }
  ~DriverDevice() {
    Machine::Io::DrainWorkItems();
    CancelPendingTimeout(board_);
    if (areas_) {
      ReleaseAllBufferDescriptors(board_);
      FreeOverlayDmaBuffer(board_);
      FreeAudioBuffer(board_);
      FreeVideoDmaBuffer(board_);
    }
    IoDeleteDevice(device_);
    Machine::Io::DeleteDriverObject(driver_);
  }

  BoardExtension* Board() { return board_; }
  CodecTest::CodecBoard& Chips() { return chips_; }

  void AllocateAreas() {
    ASSERT_EQ(AllocateVideoDmaBuffer(board_), STATUS_SUCCESS);
    ASSERT_EQ(AllocateAudioBuffer(board_), STATUS_SUCCESS);
    ASSERT_EQ(AllocateOverlayDmaBuffer(board_), STATUS_SUCCESS);
    areas_ = true;
  }

  // Queues one request straight to the command machine, as the device-control routine does.
  Answer Send(ULONG code, void* buffer, ULONG inputLength, ULONG outputLength) {
    PIRP irp = Build(IRP_MJ_DEVICE_CONTROL, nullptr, code, buffer, inputLength, outputLength);
    StartRequest(device_, irp);
    return Settle(irp);
  }
  Answer SendBlock(ULONG code, LumoModeParams* p) { return Send(code, p, LUMO_MODE_PARAMS_SIZE, LUMO_MODE_PARAMS_SIZE); }

  // Requests through the driver's routines, from a client's file object.
  Answer Control(PFILE_OBJECT client, ULONG code, void* buffer, ULONG inputLength, ULONG outputLength) {
    PIRP irp = Build(IRP_MJ_DEVICE_CONTROL, client, code, buffer, inputLength, outputLength);
    IofCallDriver(device_, irp);
    return Settle(irp);
  }
  NTSTATUS Open(PFILE_OBJECT client) { return Call(IRP_MJ_CREATE, client); }
  // As the I/O manager closes a handle: its cleanup, then its close.
  NTSTATUS Close(PFILE_OBJECT client) {
    const NTSTATUS cleanup = Call(IRP_MJ_CLEANUP, client);
    EXPECT_EQ(cleanup, STATUS_SUCCESS);
    return Call(IRP_MJ_CLOSE, client);
  }

  // Completes the request StartIO left pending as the interrupt side would, and starts the
  // next one; answers whether the requests queued behind it have finished since.
  bool Finish(NTSTATUS status) {
    EXPECT_FALSE(pending_.empty());
    if (pending_.empty()) return false;
    PIRP irp = pending_.front();
    pending_.erase(pending_.begin());
    CompletePendingRequest(board_, status, IO_NO_INCREMENT);
    EXPECT_TRUE(Machine::Io::IrpIsFinished(irp));
    IoFreeIrp(irp);
    bool allFinished = true;
    for (PIRP queued : pending_) allFinished = allFinished && Machine::Io::IrpIsFinished(queued);
    if (allFinished) {
      for (PIRP queued : pending_) IoFreeIrp(queued);
      pending_.clear();
    }
    return allFinished;
  }
  void CancelNext() { cancelNext_ = TRUE; }

 private:
  PIRP Build(UCHAR major, PFILE_OBJECT client, ULONG code, void* buffer, ULONG inputLength, ULONG outputLength) {
    PIRP irp = BuildRequest(device_, major, client, code, buffer, inputLength, outputLength);
    irp->Cancel = cancelNext_;
    cancelNext_ = FALSE;
    return irp;
  }
  Answer Settle(PIRP irp) { return DriverTest::Settle(irp, &pending_); }
  NTSTATUS Call(UCHAR major, PFILE_OBJECT client) {
    PIRP irp = Build(major, client, 0, nullptr, 0, 0);
    IofCallDriver(device_, irp);
    const Answer a = Settle(irp);
    EXPECT_TRUE(a.Finished);
    return a.Status;
  }

  CodecTest::CodecBoard chips_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  BoardExtension* board_ = nullptr;
  std::vector<PIRP> pending_;  // in queue order
  BOOLEAN cancelNext_ = FALSE;
  bool areas_ = false;
};

}  // namespace DriverTest
