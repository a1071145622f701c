// The per-board device extension, created zeroed with the device object. Each driver module
// owns the fields it uses; they are grouped here by owner.
#pragma once

#include "AudioData.h"
#include "CodeTable.h"
#include "DmaData.h"
#include "DecoderData.h"
#include "EncoderData.h"
#include "OverlayData.h"
#include "PnpData.h"
#include "Kernel/KeInterrupt.h"
#include "Kernel/IoRemoveLock.h"
#include "Kernel/IoTypes.h"
#include "Kernel/KeTimer.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

struct BoardExtension {
  // Driver spine.
  ULONG SlotIndex;  // 0 for the first board; names the registry subkey Board<n>
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT DeviceObject;  // the board's functional device object
  PKINTERRUPT InterruptObject;  // NULL until the board's interrupt is connected

  // Plug and Play and power (WDMfunc, WDMpnp, WDMpower, WDMhibernate, WDMhelpers).
  BoardExtension* Self;                  // the board as its slot knows it
  PDEVICE_OBJECT LowerDeviceObject;      // what the function device is attached to
  PDEVICE_OBJECT PhysicalDeviceObject;   // the bus's device of the board
  ULONG Started;                         // bring-up done and the board serves requests
  ULONG Disabled;                        // the power code holds requests off (sleep pending)
  PIO_REMOVE_LOCK RemoveLock;            // allocated with the device, freed at removal
  UNICODE_STRING InterfaceName;          // the device interface's link name; empty when not registered
  BoardResources Resources;              // the slot's translated resources, copied at start
  PHYSICAL_ADDRESS RegisterPhysical;     // the register window as mapped to RegisterBase
  ULONG RegisterLength;
  ULONG InterruptLevel;
  ULONG InterruptVector;
  KAFFINITY InterruptAffinity;
  KINTERRUPT_MODE InterruptMode;

  // Bridge low level (VexilLOW).
  PUCHAR RegisterBase;       // mapped bridge register window (32-bit registers)
  ULONG BoardFlags;          // LUMO_BOARD_..., LUMO_ENCODER_..., LUMO_DECODER_... (LumoIoctl.h)
  ULONG JpegProcessActive;   // set while the JPEG process runs with go-enable: guest accesses suspend it

  // Bridge high level (Vexil).
  LumoCodeTable* CodeTable;  // the code table with its STAT_COM entries; null until allocated
  ULONG HardwareRunning;     // set by the mode code when it starts the bridge, cleared on stop

  // Overlay (overlay).
  ULONG OverlayDisplay;  // 1 while the display DMA is on (bit 31 of bridge register 0x018)
  OverlayProgrammed OverlayCurrent;  // the front end's overlay programming as last done

  // PCI settings (bridge special settings and the driver parameters in the registry).
  ULONG CaptureStartDelay;  // kept and written back, not otherwise used
  ULONG OverlayThreshold;   // already in its register position: bits 24-30 of bridge register 0x18
  ULONG CapFifoThreshold;   // code FIFO threshold in capture (bridge register 0x120)
  ULONG PlayFifoThreshold;  // code FIFO threshold in playback (bridge register 0x120)
  ULONG PciLatency;         // the latency in force
  ULONG BiosPciLatency;     // the latency the system reports; 0xFFFFFFFF = unknown

  // Codec-mode picture, read by the DIB and strip set-up of the bridge's video front end.
  ULONG ImageWidth;          // W: the coded picture (compression group width)
  ULONG ImageHeight;         // H
  ULONG WindowWidth;         // w: the part of the bitmap written
  ULONG WindowHeight;        // h
  ULONG FieldPair;           // the picture is handled as two fields in alternate lines
  ULONG FieldStrideDoubled;  // one field decoded into both line sets (doubled stride)
  ULONG BitmapDepth;         // 16, 24 or 32 bits per pixel
  ULONG BitmapStride;        // bytes per bitmap line (doubled with FieldStrideDoubled); 0 = computed
  ULONG SetupStride;         // the stride and window height the set-up gave, which bound the
  ULONG SetupWindowHeight;   //   bytes a picture may touch
  ULONG FieldRepeat;         // a single-field stream decoded twice into alternate lines

  // Memory-to-memory codec (ModeCodec, decomp).
  LumoModeParams CodecParams;  // the set-up block's compression group, re-programmed from
  ULONG MaxQuality;            // the quality of the set-up block
  ULONG TargetDefaulted;       // the set-up gave no usable maximum frame size
  LONG QualityStep;            // the quality search: its last step and the last qualities
  LONG QualityTooSmall;        //   found too small and too large (-1 none)
  LONG QualityTooLarge;

  // Video decoder (Decoder, SAA7110, vpx3220, VPX3225).
  ULONG IsVpx3225;                 // the VPX found is the VPX3225 (0: the VPX3220 family)
  DecoderVideoIn VideoInCurrent;   // the video-in group as the decoder last applied it
  DecoderWorkArea DecoderWork;     // the chip found's own state

  // Video encoder (ENCODER, adv7176, ADV7176RS, mse3000).
  EncoderVideoOut VideoOutCurrent;  // the video-out group as the encoder last applied it
  EncoderWorkArea EncoderWork;      // the encoder found's own state

  // Video routing (vidinout).
  ULONG RoutingMode;       // the routing mode in force; 0xFFFFFFFF after a fresh bring-up
  ULONG RoutingCompanion;  // SAA7110 boards: the routing mode before it; 0xFFFFFFFF likewise
  ULONG SwitchAddress;     // the TEA6415's address (0x06 or 0x86), found by VideoInOutInit

  // Audio codec (audio).
  AudioArea Audio;

  // Command machine: the current parameter copy, the block every group request updates.
  LumoModeParams CurrentParams;
  LumoNonDsSettings NonDsSettings;  // the stored settings
  ULONG SettingsAware;              // a client announced itself with IOCTL_LUMO_GET_DRIVER_INFO
  ULONG RunState;                   // LUMO_RUN_...
  ULONG RunStateAfterStop;          // set by the interrupt side when it finishes a capture pause or stop
  ULONG AudioOutMute;               // the audio-out flags' mute bit last applied
  ULONG CurrentSlot;                // render slots: the last one the bridge still owns
  ULONG NextBuffer;                 //   and the one to fill next

  // Open and close.
  LONG OpenCount;                  // handles open on the board
  PFILE_OBJECT CurrentFileObject;  // of the request being dispatched
  PFILE_OBJECT StreamOwner;        // the client that set the current stream up; its close stops it
  PFILE_OBJECT RequestFileObject;  // of the request the command machine carries out

  // The request left pending for the interrupt side, with its time-out (Pending).
  PIRP PendingIrp;
  LONGLONG PendingSince;     // machine time it was left pending
  KTIMER PendingTimer;
  KDPC PendingTimerDpc;
  ULONG PendingTimerReady;   // timer and DPC initialised

  // Shared with the interrupt side; changed elsewhere only in the Sync_ routines.
  ULONG IrqMask;             // 0: no interrupt work and no stream; 1 while a mode streams
  ULONG SyncSlot;            // the slot a stream start waits on for its first frame, or SYNC_NO_SLOT
  ULONG CountingHeld;        // the shared frame counter is held
  ULONG CaptureStopRequest;  // a capture pause or stop waits for the interrupt side
  ULONG PlayRequest;         // 0 none, 1 stop, 2 pause, 3 resume playback
  ULONG PlayRequestWait;     // countdown of the play request
  ULONG DpcPending;          // DPC work queued by the interrupt routine
  ULONG DpcPendingAtStop;    // its value when the interrupt work was stopped
  ULONG LastPlayedStamp;     // stamp of the last buffer shown
  ULONG StampBase;           // stamp base of the playback
  ULONG RepeatEachBuffer;
  ULONG DroppedFrames;       // answered by IOCTL_LUMO_GET_POSITION
  ULONG ModeAtSetup;
  ULONG AudioRunning;        // the audio stream of a playback runs

  // Continuous capture (ModeCap, DpcCap).
  LONG CaptureTimeout;  // start-up time-out counter of the capture DPC work; -1 not armed
  ULONG BufferPeriod;   // one buffer in 100-ns units

  // Interrupt side (DpcIsr); changed outside the interrupt routine only under its lock, or
  // while no stream runs (IrqMask 0).
  ULONG InterruptCount;      // interrupts accepted since the stream started
  ULONG CountingHeldAtIsr;   // CountingHeld as the routine saw it, for its DPC
  ULONG CountPerFrame;       // the frame counter advances on every second interrupt
  ULONG FieldToggle;         // alternates for CountPerFrame; 1 after a start
  ULONG RepeatBuffer;        // playback: the buffer to hand out again
  ULONG FieldIds[32];        // field id (1 or 2) noted per interrupt for settings-aware clients
  ULONG IsrFieldIndex;       // the routine's index into FieldIds, modulo 32
  ULONG DpcFieldIndex;       // the capture DPC's index into FieldIds, modulo 32

  // Continuous capture, the stream (ModeCap, DpcCap).
  ULONG CurrentStamp;        // stamp of the last finished buffer; 0xFFFFFFFF before the first
  ULONG FrameGap;            // frames missed before the buffer just finished
  ULONG FieldPairAtSetup;    // the capture was set up with both fields per buffer

  // Continuous capture, the audio (ModeCap, DpcCap). Audio.Mode is the owner mode, Audio.State
  // the audio state.
  ULONG AudioStateAtSetup;
  ULONG AudioSamplesPerBuffer;  // samples per buffer period
  ULONG AudioBlockAlign;        // bytes per sample frame; 0 for formats below a byte
  ULONG AudioChunkBytes;        // bytes collected per chunk before it is published
  ULONG NextAudioChunk;         // search start
  ULONG CurrentAudioChunk;      // the chunk being filled, 0xFFFFFFFF none
  ULONG AudioChunkFill;         // bytes in the current chunk
  PUCHAR AudioChunkAddress;     // its kernel address, null none
  ULONG AudioStamp;             // stamp of the current chunk in samples
  ULONG AudioRingPosition;      // the driver's read position in the codec's sample ring

  // Playback and render (ModePlay, DpcPlay, ModeRender).
  ULONG LastPlayedBuffer;   // the last buffer handed to the bridge
  ULONG PlayAfterRender;    // a playback re-armed from render mode and not yet started
  ULONG AudioChunkLength;   // bytes of the current audio chunk to play
  ULONG AudioPlayPosition;  // the driver's write position in the codec's sample ring

  // Mode word (LUMO_MODE_..., LumoIoctl.h) and the video buffers (DMA areas).
  ULONG Mode;
  ULONG VideoBufferSize;  // bytes of one video buffer; 0 while none are allocated

  // JPEG codec (z36050): the header the marker writers last put into codec memory.
  ULONG CoderComponents;  // 1 grey, 3 colour
  ULONG CoderSampling;    // 0 grey, 1 4:2:0, 2 4:2:2
  ULONG CoderSofLength;   // each segment's length field + 2
  ULONG CoderSosLength;
  ULONG CoderDqtLength;
  ULONG CoderApp0Length;
  ULONG CoderComLength;
  ULONG CoderId;          // ZR36060 device id and revision, read at start
  ULONG CoderRevision;

  // DMA areas, user mappings and the buffer layout (Memalloc, MAPMEM, buffer). VideoBufferSize
  // above mirrors VideoDma.BufferSize for the codec set-up.
  ULONG OsKind;                 // LUMO_OS_... (OsKind.h), recorded at driver entry
  DmaArea VideoDma;
  DmaArea AudioDma;
  DmaArea OverlayDma;
  ULONG LargestVideoBufferSize;  // what a wanted size of 0 asks for, and the upper bound
  BufferDescriptor BufferDescriptors[BUFFER_DESCRIPTORS];
  ULONG MappedClients;           // descriptors in use
  PFILE_OBJECT LastClient;       // the file object that mapped last; null when none is mapped
  LumoStreamStatus* StreamStatus;  // kernel addresses of the current layout; null while none
  LumoBufferHeader* VideoHeaders;
  LumoBufferHeader* AudioHeaders;
  OverlayMapping OverlayMaps[OVERLAY_MAPPINGS];
  ULONG OverlayHandleSequence;   // advanced for every overlay mapping handed out
  LONG MappingBusy;              // 1 while a caller changes the tables above (MAPMEM's lock)
  KSPIN_LOCK TableLock;          // guards who holds a descriptor or overlay mapping, for dispatch-level readers
};
