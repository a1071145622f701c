/*
 * Brings the board's chips up and down and answers the diagnostic and PCI-settings requests. A
 * cold start builds a default parameter block, adjusts it with the stored settings and programs
 * the chips from a copy; a wake-up skips the defaults and uses the block it is given. The bridge
 * has to come first and go last, because the I2C lines the other chips hang on are one of its
 * registers. BoardFlags, Mode and RoutingMode carry state between the steps and across a
 * power-down. Requests share one system buffer for input and answer, and their register work runs
 * at dispatch level.
 */
#include "InitHW.h"

#include <cstring>
#include <type_traits>
#include <iterator>

#include "Decoder.h"
#include "ENCODER.h"
#include "I2C.h"
#include "Kernel/IoManager.h"
#include "LumoMsg.h"
#include "ModeCap.h"
#include "StartIO.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "audio.h"
#include "overlay.h"
#include "registry.h"
#include "vidinout.h"
#include "z36016.h"
#include "z36050.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------------------------

bool IsSaa7110(const BoardExtension* board) {
  // BuildDefaults clears BoardFlags, so in a cold start the decoder kind means nothing before
  // DecoderInit has run; InitializeHardware first asks after that step.
  return (board->BoardFlags & DECODER_KIND_MASK) == LUMO_DECODER_SAA7110;
}

BOOLEAN VideoInDefaults(LumoModeParams* params, ULONG slot, BoardExtension* board) {
  params->VideoInStandard = LUMO_STD_PAL;
  params->VideoInput = 0;
  params->VideoInReserved1 = 0;
  params->Hue = params->Saturation = params->Contrast = params->Brightness = params->Sharpness =
      INITHW_PICTURE_DEFAULT;
  params->VideoInFlags = INITHW_VIDEO_IN_FLAGS;
  // Preset to PAL so that the block still gets a defined standard if the lookup leaves the
  // variable alone.
  ULONG standard = LUMO_STD_PAL;
  const BOOLEAN known = ReadDefaultVideoStandard(board, slot, &standard);
  params->VideoInStandard = standard;
  return known;
}

// Image and window both start at half the full picture in each direction: 720 by 576 would give
// 360 by 288, with no cropping.
void OverlayDefaults(LumoModeParams* p, DWORD width, DWORD height) {
  p->OverlayEnable = 0;
  p->OverlayBlockId = LUMO_OVERLAY_BLOCK_ID;
  p->OverlayTarget = 0;
  p->OverlayBitsPerPixel = INITHW_OVERLAY_BITS;
  p->OverlayImageWidth = p->OverlayWindowWidth = width / 2;
  p->OverlayImageHeight = p->OverlayWindowHeight = height / 2;
  p->OverlayCropX = p->OverlayCropY = 0;
}

void AudioDefaults(LumoModeParams* p) {
  p->AudioInHead = INITHW_AUDIO_HEAD;
  p->AudioInVolume = p->AudioInBalance = INITHW_AUDIO_LEVEL;
  for (DWORD& level : p->AudioInLevels) level = INITHW_AUDIO_LEVEL;
  p->AudioInFlags = INITHW_AUDIO_IN_FLAGS;
  p->AudioInput = LUMO_AUDIO_INPUT_1;

  p->AudioOutHead = INITHW_AUDIO_HEAD;
  p->AudioOutVolume = p->AudioOutBalance = INITHW_AUDIO_LEVEL;
  for (DWORD& level : p->AudioOutLevels) level = INITHW_AUDIO_LEVEL;
  p->AudioOutFlags = INITHW_AUDIO_OUT_FLAGS;
  p->AudioOutReserved = INITHW_AUDIO_OUT_RESERVED;

  WAVEFORMATEX& f = p->AudioFormat;  // the format tag stays 0
  f.nChannels = INITHW_AUDIO_CHANNELS;
  f.nSamplesPerSec = INITHW_AUDIO_RATE;
  f.wBitsPerSample = INITHW_AUDIO_BITS;
  // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes per sample frame. The byte rate below is
  // computed from this field, 44100 * 4 = 176400, so the order of the two lines matters.
  f.nBlockAlign = static_cast<WORD>(INITHW_AUDIO_CHANNELS * INITHW_AUDIO_BITS / 8);
  f.nAvgBytesPerSec = INITHW_AUDIO_RATE * f.nBlockAlign;
  f.cbSize = INITHW_AUDIO_EXTRA;
}

void CompressionDefaults(LumoModeParams* p, DWORD width, DWORD height) {
  p->DataFormat = LUMO_FORMAT_MJPEG;
  p->Fields = 0;
  p->Width = p->XSize = p->WindowWidth = width;
  p->Height = p->WindowHeight = height;
  p->XOffset = p->YOffset = 0;
  // The pointers pair with INITHW_JPEG_INFO by position: JpegInfo1 gets 24, JpegInfo2 0,
  // ColorSpace 2, BitsPerSample 8, JpegInfo3 2 and VerticalSubsampling 1. The assertion catches a
  // differing count but not a changed order, so edit both lists together.
  DWORD* info[] = {&p->JpegInfo1, &p->JpegInfo2, &p->ColorSpace, &p->BitsPerSample, &p->JpegInfo3,
                   &p->VerticalSubsampling};
  static_assert(std::size(info) == std::size(INITHW_JPEG_INFO));
  for (size_t i = 0; i < std::size(info); ++i) *info[i] = INITHW_JPEG_INFO[i];
}

// Fills CurrentParams and NonDsSettings from scratch. The video-in group goes first because its
// standard decides the picture size, the field period and the video-out standard. A FALSE result
// is no failure: the block is complete, and InitializeHardware only uses the answer to choose the
// first routing.
BOOLEAN BuildDefaults(BoardExtension* board, ULONG slot) {
  board->BoardFlags = 0;
  InitModeState(board);

  LumoModeParams& p = board->CurrentParams;
  // Zeroing the whole block first gives each field not set below a defined value, such as
  // VideoOutSelect and VideoOutFlags.
  p = LumoModeParams{};
  p.Size = LUMO_MODE_PARAMS_SIZE;
  p.Version = LUMO_MODE_PARAMS_VERSION;
  LumoNonDsSettings& s = board->NonDsSettings;
  s = LumoNonDsSettings{};
  s.Size = LUMO_NONDS_SETTINGS_SIZE;
  s.Version = LUMO_NONDS_VERSION;

  const BOOLEAN known = VideoInDefaults(&p, slot, board);
  const DWORD standard = p.VideoInStandard;
  const DWORD width = LumoFullWidth(standard);
  const DWORD height = LumoFullHeight(standard);
  board->BufferPeriod = LumoStandardHas480Lines(standard) ? MODECAP_FIELD_PERIOD_525 : MODECAP_FIELD_PERIOD_625;

  OverlayDefaults(&p, width, height);
  // The overlay set-up must program in full after a bring-up, never skip a request as unchanged.
  OverlayForget(board);
  p.VideoOutStandard = standard;
  AudioDefaults(&p);
  CompressionDefaults(&p, width, height);

  // The stored settings are folded in last; a group default written after the merge would
  // overwrite what it had put there.
  ReadNonDsSettings(board, &s);
  MergeParams(board, &p, &s);
  return known;
}

// ---------------------------------------------------------------------------------------------
// Bring-up
// ---------------------------------------------------------------------------------------------

// Which chips are up, for the teardown of a failed step.
enum ChipsUp : ULONG {
  kUpDecoder = 1,
  kUpEncoder = 2,
  kUpAudio = 4,
};

// Common exit for a step that fails once the bridge is up. Only chips named in `up` are shut down,
// and the bridge goes last because their shutdown may still need its bus. For example, a failed
// EncoderInit passes kUpDecoder, so DecoderDeinit runs and then Vexil_Deinit.
NTSTATUS Fail(BoardExtension* board, ULONG up, ULONG event, PULONG eventCode) {
  if (up & kUpEncoder) EncoderDeinit(board);
  if (up & kUpDecoder) DecoderDeinit(board);
  if (up & kUpAudio) AudioDeinit(board);
  Vexil_Deinit(board);
  *eventCode = event;
  return INITHW_STATUS_CHIP_FAILED;
}

ULONG FirstRouting(const BoardExtension* board, bool wakeUp, BOOLEAN standardKnown) {
  if (!IsSaa7110(board)) return VIDINOUT_MODE_LIVE;
  // A wake-up finds the routing that was in force before the power-down; a board that never had
  // one starts as a cold start with a known standard would.
  if (wakeUp && board->RoutingMode != VIDINOUT_MODE_UNSET) return board->RoutingMode;
  // On a wake-up standardKnown keeps its initial TRUE, so the loop is chosen only by a cold start
  // that could not read a standard.
  return standardKnown ? VIDINOUT_MODE_STARTUP : VIDINOUT_MODE_LOOP;
}

// Returns nothing because a missing codec does not stop the bring-up. The audio flag is dropped
// first, so after a wake-up it reflects this attempt and not the one before the power-down.
void BringUpAudio(BoardExtension* board) {
  board->BoardFlags &= ~LUMO_BOARD_AUDIO;
  // SAA7110 boards carry no audio codec.
  if (IsSaa7110(board)) {
    board->Audio.Present = 0;
    return;
  }
  if (AudioInit(board) == AUDIO_OK) {
    board->BoardFlags |= LUMO_BOARD_AUDIO;
    board->Audio.Present = 1;
    return;
  }
  board->Audio.Present = 0;
  // Only the type bits are replaced; the decoder kind and the other flags stay. This type is an
  // interim mark that CheckVelaplus converts right afterwards.
  board->BoardFlags = (board->BoardFlags & ~LUMO_BOARD_TYPE_MASK) | LUMO_BOARD_TYPE_NO_AUDIO_PROBE;
}

// ---------------------------------------------------------------------------------------------
// Diagnostic and PCI requests
// ---------------------------------------------------------------------------------------------

struct Request {
  ULONG InLength;
  ULONG OutLength;
  PVOID Buffer;        // the system buffer: the block in, the answer out
  ULONG Information;   // bytes answered
};

// Inside the register window as it is mapped, on a register boundary.
bool BridgeOffsetUsable(const BoardExtension* board, ULONG offset) {
  // The length test comes first because the subtraction would wrap for a window shorter than one
  // register. Subtracting from the length also avoids an overflow that adding to a large offset
  // could cause. With a window of 0x1000 bytes the last offset accepted is 0xFFC; 0x1000 is out of
  // range and 0x46 is not on a boundary.
  return board->RegisterLength >= INITHW_REGISTER_ALIGN && offset <= board->RegisterLength - INITHW_REGISTER_ALIGN &&
         offset % INITHW_REGISTER_ALIGN == 0;
}

// The command machine and the DPC run at dispatch level: there the diagnostic accesses cannot
// come between their register, guest-bus and I2C sequences (nor they between ours).
template <typename Work>
auto AtDispatchLevel(Work work, BoardExtension* board) {
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  // A void result cannot be held in a variable, hence the two branches. Whatever is passed in runs
  // at raised level, so it must not wait, touch pageable memory or call the registry.
  if constexpr (std::is_void_v<decltype(work(board))>) {
    work(board);
    KeLowerIrql(irql);
  } else {
    const auto result = work(board);
    KeLowerIrql(irql);
    return result;
  }
}

// Relies on HwAccess having checked that the output holds a DWORD. The write lands on the
// request's own input, so handlers work from the copied block.
NTSTATUS Answer(Request& r, DWORD value) {
  *static_cast<DWORD*>(r.Buffer) = value;
  r.Information = INITHW_HW_ANSWER_SIZE;
  return STATUS_SUCCESS;
}

NTSTATUS ModifyBridgeReg(BoardExtension* board, const LumoHwAccess& a, Request& r) {
  if (!BridgeOffsetUsable(board, a.Register)) return STATUS_INVALID_PARAMETER;
  Vexil_ModifyReg(board, a.Register, a.Mask, a.Value);
  // The answer is the register read back after the change, which need not equal the value asked
  // for.
  return Answer(r, Vexil_ReadReg(board, a.Register));
}

NTSTATUS ReadGuest(BoardExtension* board, const LumoHwAccess& a, Request& r) {
  if (a.Selector != 0) return STATUS_INVALID_PARAMETER;
  // A time-out would read as a 0 byte: the caller is told instead.
  UCHAR value = 0;
  if (!Vexil_ReadGuestEx(board, a.Address, a.Register, &value)) return STATUS_UNSUCCESSFUL;
  return Answer(r, value);
}

NTSTATUS WriteGuest(BoardExtension* board, const LumoHwAccess& a, Request& r) {
  if (a.Selector != 0) return STATUS_INVALID_PARAMETER;
  // The result of the write is handed back as the answer with a success status, whereas a failed
  // guest read fails the request itself.
  return Answer(r, Vexil_WriteGuest(board, a.Address, a.Register, static_cast<UCHAR>(a.Value)));
}

// A nonzero selector names a VPX register, reached only through the one subaddress. Otherwise the
// mask chooses the width: LUMO_HW_I2C_8BIT reads one byte, and other masks read two, high byte
// first. Bytes 0x12 and 0x34 form 0x1234, which a mask of 0x0FFF cuts to 0x0234.
NTSTATUS ReadI2c(BoardExtension* board, const LumoHwAccess& a, Request& r) {
  if (a.Selector != 0) {
    if (a.Register != LUMO_HW_VPX_FP_SUBADDR) return STATUS_INVALID_PARAMETER;
    USHORT value = 0;
    const NTSTATUS status = ReadVpxRegister(board, static_cast<USHORT>(a.Selector), &value);
    if (!NT_SUCCESS(status)) return status;
    return Answer(r, value & a.Mask);
  }
  const UCHAR address = static_cast<UCHAR>(a.Address);
  const UCHAR reg = static_cast<UCHAR>(a.Register);
  // A device that does not answer leaves nothing to report but the failure.
  if (a.Mask == LUMO_HW_I2C_8BIT) {
    UCHAR value = 0;
    if (ReadI2C(board, address, reg, &value) != 0) return STATUS_UNSUCCESSFUL;
    return Answer(r, value & a.Mask);
  }
  USHORT value = 0;
  if (ReadI2C16(board, address, reg, &value) != 0) return STATUS_UNSUCCESSFUL;
  return Answer(r, value & a.Mask);
}

// The two paths report failure differently. A failed VPX write fails the request, while a plain
// I2C write completes with success and answers 0 or 1, so the caller has to look at the answer.
NTSTATUS WriteI2c(BoardExtension* board, const LumoHwAccess& a, Request& r) {
  if (a.Selector != 0) {
    if (a.Register != LUMO_HW_VPX_FP_SUBADDR) return STATUS_INVALID_PARAMETER;
    const NTSTATUS status =
        WriteVpxRegister(board, static_cast<USHORT>(a.Selector), static_cast<USHORT>(a.Value));
    if (!NT_SUCCESS(status)) return status;
    return Answer(r, 0);
  }
  const UCHAR address = static_cast<UCHAR>(a.Address);
  const UCHAR reg = static_cast<UCHAR>(a.Register);
  // Only this 8-bit path can reach the IM bus: WriteI2C checks for its addresses, WriteI2C16 does
  // not.
  if (a.Mask == LUMO_HW_I2C_8BIT) return Answer(r, WriteI2C(board, address, reg, static_cast<UCHAR>(a.Value)));
  return Answer(r, WriteI2C16(board, address, reg, static_cast<USHORT>(a.Value)));
}

NTSTATUS HwAccess(BoardExtension* board, ULONG code, Request& r) {
  if (r.InLength < LUMO_HW_ACCESS_SIZE || r.OutLength < INITHW_HW_ANSWER_SIZE) return STATUS_INVALID_PARAMETER;
  LumoHwAccess a;
  std::memcpy(&a, r.Buffer, sizeof a);  // the answer overwrites the block
  if (code == IOCTL_LUMO_MODIFY_BRIDGE_REG) return ModifyBridgeReg(board, a, r);
  if (code == IOCTL_LUMO_READ_GUEST) return ReadGuest(board, a, r);
  if (code == IOCTL_LUMO_WRITE_GUEST) return WriteGuest(board, a, r);
  if (code == IOCTL_LUMO_READ_I2C) return ReadI2c(board, a, r);
  // Reached for IOCTL_LUMO_WRITE_I2C alone, because ModeHwControl passes in just the five access
  // codes. A new code needs its own test above.
  return WriteI2c(board, a, r);
}

NTSTATUS GetPciSettings(BoardExtension* board, Request& r) {
  if (r.OutLength < LUMO_PCI_SETTINGS_SIZE) return STATUS_INVALID_PARAMETER;
  LumoPciSettings s{};
  s.PciLatency = board->PciLatency;
  s.BiosLatency = board->BiosPciLatency;
  // The board keeps this threshold already shifted to its place in the register, so it is shifted
  // back for the caller.
  s.ThresholdOverlay = board->OverlayThreshold >> LUMO_OVERLAY_THRESHOLD_SHIFT;
  s.ThresholdCapFiFo = board->CapFifoThreshold;
  s.ThresholdPlayFiFo = board->PlayFifoThreshold;
  std::memcpy(r.Buffer, &s, sizeof s);
  r.Information = LUMO_PCI_SETTINGS_SIZE;
  return STATUS_SUCCESS;
}

// Capture and play share one FIFO threshold register, so the current mode decides which value goes
// in. In other modes that register is left alone.
void ApplyPciSettings(BoardExtension* board) {
  Vexil_ModifyReg(board, VEXIL_DISP_CONFIG, INITHW_OVERLAY_THRESHOLD_BITS, board->OverlayThreshold);
  if (board->Mode == LUMO_MODE_CAPTURE || board->Mode == LUMO_MODE_CAPTURE_FRAME)
    Vexil_WriteReg(board, VEXIL_CODE_FIFO_THRESHOLD, board->CapFifoThreshold);
  else if (board->Mode == LUMO_MODE_PLAY)
    Vexil_WriteReg(board, VEXIL_CODE_FIFO_THRESHOLD, board->PlayFifoThreshold);
}

NTSTATUS SetPciSettings(BoardExtension* board, Request& r) {
  if (r.InLength < LUMO_PCI_SETTINGS_SIZE) return STATUS_INVALID_PARAMETER;
  LumoPciSettings s;
  std::memcpy(&s, r.Buffer, sizeof s);

  board->OverlayThreshold &= LUMO_REG_VALUE_MASK;
  board->CapFifoThreshold &= LUMO_REG_VALUE_MASK;
  board->PlayFifoThreshold &= LUMO_REG_VALUE_MASK;
  board->PciLatency &= LUMO_REG_VALUE_MASK;

  // A threshold at or above its limit is not an error: the current value stays and the request
  // still succeeds. A caller can thus change one threshold and leave the others.
  if (s.ThresholdOverlay < LUMO_OVERLAY_THRESHOLD_LIMIT)
    board->OverlayThreshold = s.ThresholdOverlay << LUMO_OVERLAY_THRESHOLD_SHIFT;
  if (s.ThresholdCapFiFo < LUMO_FIFO_THRESHOLD_LIMIT) board->CapFifoThreshold = s.ThresholdCapFiFo;
  if (s.ThresholdPlayFiFo < LUMO_FIFO_THRESHOLD_LIMIT) board->PlayFifoThreshold = s.ThresholdPlayFiFo;

  // The latency is taken before it is stored, so the registry keeps the new one.
  board->PciLatency = s.PciLatency;
  // Either flag causes the write; LUMO_PCI_FLAG_STORE_VALID also decides the argument, even when
  // both are set. The write stays outside AtDispatchLevel because registry access needs passive
  // level.
  if (s.Flags & (LUMO_PCI_FLAG_STORE | LUMO_PCI_FLAG_STORE_VALID))
    WritePCISettingsToRegistry(board, (s.Flags & LUMO_PCI_FLAG_STORE_VALID) ? TRUE : FALSE);
  if (s.Flags & LUMO_PCI_FLAG_APPLY) AtDispatchLevel(ApplyPciSettings, board);

  r.Information = 0;
  return STATUS_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------------------------

void InitModeState(BoardExtension* board) {
  // InitializeHardware gets here only on a cold start; a wake-up keeps the Mode that
  // DeinitHardware put back.
  board->Mode = LUMO_MODE_CAPTURE;
  board->RunState = LUMO_RUN_NONE;
}

BOOLEAN InitVideoInDefaults(BoardExtension* board, LumoModeParams* params) {
  return VideoInDefaults(params, board->SlotIndex, board);
}

// Also clears the decoder kind, board type and audio flag in BoardFlags, so it is not a harmless
// way to refresh the parameters of a running board.
BOOLEAN InitDefaultParams(BoardExtension* board) { return BuildDefaults(board, board->SlotIndex); }

void CheckVelaplus(BoardExtension* board) {
  // Has to follow BringUpAudio, which sets the type tested here. A repeated call finds the type
  // already converted and changes nothing.
  if ((board->BoardFlags & LUMO_BOARD_TYPE_MASK) != LUMO_BOARD_TYPE_NO_AUDIO_PROBE) return;
  board->BoardFlags = (board->BoardFlags & ~LUMO_BOARD_TYPE_MASK) | LUMO_BOARD_TYPE_NO_AUDIO;
}

NTSTATUS GetPciLatencyByBios(BoardExtension* /*board*/, PULONG latency) {
  // The system does not tell the latency it programmed.
  *latency = LUMO_PCI_LATENCY_UNKNOWN;
  return STATUS_SUCCESS;
}

NTSTATUS DeinitSoftware(BoardExtension* /*board*/) { return STATUS_SUCCESS; }

// ---------------------------------------------------------------------------------------------
// Bring-up and teardown
// ---------------------------------------------------------------------------------------------

NTSTATUS InitializeHardware(BoardExtension* board, const LumoModeParams* params, ULONG slot, PULONG eventCode) {
  *eventCode = 0;
  if (!board->RegisterBase) {
    *eventCode = LUMO_MSG_NO_MEMORY;
    return INITHW_STATUS_NOT_MAPPED;
  }

  const bool wakeUp = params != nullptr;
  // The chip routines get this local copy, so nothing they change in it reaches the caller's block
  // or CurrentParams.
  LumoModeParams work;
  BOOLEAN standardKnown = TRUE;
  if (wakeUp) {
    work = *params;
    OverlayForget(board);
  } else {
    standardKnown = BuildDefaults(board, slot);
    work = board->CurrentParams;
    Vexil_InitSpecialSettings(board);
    // A cold start has no earlier routing to resume. These come after BuildDefaults and before
    // VideoInOutInit, and FirstRouting tests for the unset value.
    board->RoutingMode = VIDINOUT_MODE_UNSET;
    board->RoutingCompanion = VIDINOUT_MODE_UNSET;
  }

  // Returns directly instead of through Fail, which would call Vexil_Deinit on a bridge that did
  // not come up.
  if (Vexil_Init(board, 0) != VEXIL_INIT_DONE) {
    *eventCode = LUMO_MSG_BRIDGE_INIT;
    return INITHW_STATUS_CHIP_FAILED;
  }
  Vexil_SetupCapture(board, &work, &work.VideoInStandard);

  if (DecoderInit(board, &work) != 0) return Fail(board, 0, LUMO_MSG_DECODER_INIT, eventCode);
  if (EncoderInit(board, &work) != 0) return Fail(board, kUpDecoder, LUMO_MSG_ENCODER_INIT, eventCode);

  if (IsSaa7110(board)) DecoderEnable(board, 1);
  const ULONG routing = FirstRouting(board, wakeUp, standardKnown);
  if (VideoInOutInit(board, &work, routing) != 0)
    return Fail(board, kUpDecoder | kUpEncoder, LUMO_MSG_SWITCH_INIT, eventCode);

  BringUpAudio(board);
  CheckVelaplus(board);

  // The audio bit is set even when no codec was found, so AudioDeinit has to accept a board whose
  // Audio.Present is 0.
  const ULONG up = kUpDecoder | kUpEncoder | kUpAudio;
  if (CoderInit(board) != 0) return Fail(board, up, LUMO_MSG_CODEC_INIT, eventCode);
  if (Z016_Init(board) != 0) return Fail(board, up, LUMO_MSG_STRIP_INIT, eventCode);
  return STATUS_SUCCESS;
}

NTSTATUS DeinitHardware(BoardExtension* board, BOOLEAN withChips) {
  if (!board->RegisterBase) return STATUS_UNSUCCESSFUL;
  CoderDeinit(board);
  if (withChips) {
    // Mode and RoutingMode are borrowed while the routing is put on the loop, then restored.
    // Without the restore, FirstRouting would resume the loop on wake-up instead of the routing
    // the client had.
    const ULONG mode = board->Mode;
    const ULONG routing = board->RoutingMode;
    board->Mode = LUMO_MODE_PLAY;
    VideoInOutSelectMode(board, &board->CurrentParams, VIDINOUT_MODE_LOOP);
    EncoderDeinit(board);
    DecoderDeinit(board);
    AudioDeinit(board);
    board->Mode = mode;
    board->RoutingMode = routing;
  }
  Vexil_Deinit(board);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------------------------

NTSTATUS ModeHwControl(BoardExtension* board, PIRP irp, PIO_STACK_LOCATION stack) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  Request r{stack->Parameters.DeviceIoControl.InputBufferLength, stack->Parameters.DeviceIoControl.OutputBufferLength,
            irp->AssociatedIrp.SystemBuffer, 0};
  NTSTATUS status;
  // The access requests run wholly at dispatch level. The PCI settings are called at the caller's
  // level, and SetPciSettings raises it only around its register writes.
  if (code == IOCTL_LUMO_MODIFY_BRIDGE_REG || code == IOCTL_LUMO_READ_GUEST || code == IOCTL_LUMO_WRITE_GUEST ||
      code == IOCTL_LUMO_READ_I2C || code == IOCTL_LUMO_WRITE_I2C)
    status = AtDispatchLevel([&](BoardExtension* b) { return HwAccess(b, code, r); }, board);
  else if (code == IOCTL_LUMO_GET_PCI_SETTINGS)
    status = GetPciSettings(board, r);
  else if (code == IOCTL_LUMO_SET_PCI_SETTINGS)
    status = SetPciSettings(board, r);
  else
    status = STATUS_NOT_SUPPORTED;

  irp->IoStatus.Status = status;
  // For a buffered request this is the number of bytes copied back to the caller, so a failed one
  // reports none.
  irp->IoStatus.Information = NT_SUCCESS(status) ? r.Information : 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Taken from the local variable because the IRP may no longer exist once it has been completed.
  return status;
}

void ShowDispatchIOCTL(BoardExtension* /*board*/, ULONG /*ioControlCode*/) {}
void ShowHeaderQueueList(BoardExtension* /*board*/) {}
