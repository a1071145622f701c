// The interface between the board driver and its user-mode callers: how a board is found, every
// I/O-control code with its size rules and handling, every block that crosses the boundary, and
// the numeric codes that appear in those blocks. Shared by the driver and user mode, so it holds
// nothing but layouts and constants.
//
// All blocks are little-endian and made of 32-bit DWORDs (user addresses included: the target is
// i386), except the embedded WAVEFORMATEX of the parameter block.
#pragma once

#include <cstddef>
#include <cstring>

#include "Win/DevIoCtl.h"
#include "Win/Guid.h"
#include "Win/MmReg.h"
#include "Win/NtStatus.h"
#include "Win/WinTypes.h"

// ---------------------------------------------------------------------------------------------
// Finding and opening a board
// ---------------------------------------------------------------------------------------------

// {9842A4FA-4992-402A-99DE-0633DA71C23D}: every board registers and enables an interface of
// this class.
inline constexpr GUID INTERFACE_GUID_LUMOMJPG = {
    0x9842A4FA, 0x4992, 0x402A, {0x99, 0xDE, 0x06, 0x33, 0xDA, 0x71, 0xC2, 0x3D}};

// Boards with the audio codec also get a DOS link: the prefix followed by the decimal board
// number (slot index + 1), pointing at the device name.
inline constexpr const WCHAR* LUMO_DOS_LINK_PREFIX = u"\\DosDevices\\Tarn";
inline constexpr const WCHAR* LUMO_DEVICE_NAME = u"\\Device\\Tarn";
// What user mode formats with the board number to open such a link.
inline constexpr const char* LUMO_USER_NAME_FORMAT = "\\\\.\\Tarn%d";

// ---------------------------------------------------------------------------------------------
// I/O-control codes
// ---------------------------------------------------------------------------------------------

inline constexpr ULONG LUMO_DEVICE_TYPE = 0xFFFF;

constexpr ULONG LumoCtlCode(ULONG function, ULONG method) {
  return CTL_CODE(LUMO_DEVICE_TYPE, function, method, FILE_ANY_ACCESS);
}

// Codes without a name: the first two are always refused, the third answers "not supported".
inline constexpr ULONG LUMO_CODE_REFUSED_0 = LumoCtlCode(0x800, METHOD_BUFFERED);
inline constexpr ULONG LUMO_CODE_REFUSED_1 = LumoCtlCode(0x801, METHOD_BUFFERED);
inline constexpr ULONG LUMO_CODE_UNSUPPORTED_PARAMS = LumoCtlCode(0x80B, METHOD_BUFFERED);

inline constexpr ULONG IOCTL_LUMO_MODIFY_BRIDGE_REG = LumoCtlCode(0x802, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_READ_GUEST = LumoCtlCode(0x803, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_WRITE_GUEST = LumoCtlCode(0x804, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_READ_I2C = LumoCtlCode(0x805, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_WRITE_I2C = LumoCtlCode(0x806, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_MAP_BUFFERS = LumoCtlCode(0x807, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_UNMAP_BUFFERS = LumoCtlCode(0x808, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_GET_BOARD_FLAGS = LumoCtlCode(0x809, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_SET_PARAMS = LumoCtlCode(0x80A, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_CAPTURE_FRAME = LumoCtlCode(0x80C, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_CAPTURE_INIT = LumoCtlCode(0x80D, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_PLAY_INIT = LumoCtlCode(0x80E, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_STREAM_START = LumoCtlCode(0x80F, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_STREAM_PAUSE = LumoCtlCode(0x810, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_STREAM_STOP = LumoCtlCode(0x811, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_STREAM_FINI = LumoCtlCode(0x812, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_GET_POSITION = LumoCtlCode(0x813, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_RENDER_FRAME = LumoCtlCode(0x814, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_COMPRESS_INIT = LumoCtlCode(0x815, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_DECOMPRESS_INIT = LumoCtlCode(0x816, METHOD_BUFFERED);
// The one code whose output buffer travels by memory descriptor (the caller's bitmap).
inline constexpr ULONG IOCTL_LUMO_CODEC_FRAME = LumoCtlCode(0x817, METHOD_OUT_DIRECT);
inline constexpr ULONG IOCTL_LUMO_GET_DRIVER_INFO = LumoCtlCode(0x818, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_GET_PARAMS = LumoCtlCode(0x819, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_SET_SCALER = LumoCtlCode(0x81A, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_GET_NONDS = LumoCtlCode(0x81B, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_SET_NONDS = LumoCtlCode(0x81C, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_RESTART = LumoCtlCode(0x81D, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_MAP_OVERLAY = LumoCtlCode(0x81E, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_UNMAP_MEMORY = LumoCtlCode(0x81F, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_GET_PCI_SETTINGS = LumoCtlCode(0x852, METHOD_BUFFERED);
inline constexpr ULONG IOCTL_LUMO_SET_PCI_SETTINGS = LumoCtlCode(0x853, METHOD_BUFFERED);

// The warning IOCTL_LUMO_SET_PARAMS answers when it refuses the overlay geometry of a
// settings-aware client.
inline constexpr NTSTATUS LUMO_STATUS_OVERLAY_REFUSED = NtStatusFrom(0x8000001Cu);

// ---------------------------------------------------------------------------------------------
// The code table: minimum sizes and handling, for the device-control validation
// ---------------------------------------------------------------------------------------------

enum class LumoHandling : BYTE {
  Refused,    // never carried out; refused with the entry's status (after the size check)
  Immediate,  // validated and answered in the dispatch routine
  Queued,     // validated there, then carried out by the command machine
};

// Size rules beside the minima.
inline constexpr BYTE LUMO_SIZE_AT_LEAST = 0x00;
inline constexpr BYTE LUMO_SIZE_EXACT_IN = 0x01;  // the input must be exactly MinIn bytes
inline constexpr BYTE LUMO_SIZE_OR_BARE = 0x02;   // also has a form without any block
inline constexpr BYTE LUMO_SIZE_OUT_MDL = 0x04;   // the output is described by a memory descriptor

struct LumoIoctlEntry {
  ULONG Code;
  const char* Name;  // nullptr for the unnamed codes
  ULONG MinIn;       // 0: not examined
  ULONG MinOut;      // 0: not examined
  BYTE SizeRule;
  LumoHandling Handling;
  bool Codec;           // refused on the second bridge variant before any other check
  NTSTATUS RefuseWith;  // for LumoHandling::Refused
};

// Block lengths the table refers to.
inline constexpr ULONG LUMO_MODE_PARAMS_SIZE = 380;
inline constexpr ULONG LUMO_PARAM_RESULT_SIZE = 44;
inline constexpr ULONG LUMO_HW_ACCESS_SIZE = 20;
inline constexpr ULONG LUMO_BUFFER_REQUEST_SIZE = 16;
inline constexpr ULONG LUMO_BUFFER_MAP_SIZE = 28;
inline constexpr ULONG LUMO_POSITION_INFO_SIZE = 12;
inline constexpr ULONG LUMO_DRIVER_INFO_SIZE = 80;
inline constexpr ULONG LUMO_SCALER_PARAMS_SIZE = 76;
inline constexpr ULONG LUMO_NONDS_SETTINGS_SIZE = 160;
inline constexpr ULONG LUMO_OVERLAY_MAP_SIZE = 12;
inline constexpr ULONG LUMO_PCI_SETTINGS_SIZE = 64;
inline constexpr ULONG LUMO_BOARD_FLAGS_SIZE = 4;

namespace LumoIoctlDetail {
constexpr NTSTATUS kNone = STATUS_SUCCESS;
constexpr LumoHandling I = LumoHandling::Immediate;
constexpr LumoHandling Q = LumoHandling::Queued;
constexpr LumoHandling R = LumoHandling::Refused;
constexpr ULONG P = LUMO_MODE_PARAMS_SIZE;
constexpr ULONG A = LUMO_PARAM_RESULT_SIZE;
constexpr ULONG H = LUMO_HW_ACCESS_SIZE;
}  // namespace LumoIoctlDetail

inline constexpr LumoIoctlEntry LumoIoctlTable[] = {
    // clang-format off
    {LUMO_CODE_REFUSED_0, nullptr, 0, 0, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::R, false, STATUS_INVALID_PARAMETER},
    {LUMO_CODE_REFUSED_1, nullptr, 0, 0, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::R, false, STATUS_INVALID_PARAMETER},
    {IOCTL_LUMO_MODIFY_BRIDGE_REG, "IOCTL_LUMO_MODIFY_BRIDGE_REG", LumoIoctlDetail::H, 4, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_READ_GUEST, "IOCTL_LUMO_READ_GUEST", LumoIoctlDetail::H, 4, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_WRITE_GUEST, "IOCTL_LUMO_WRITE_GUEST", LumoIoctlDetail::H, 4, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_READ_I2C, "IOCTL_LUMO_READ_I2C", LumoIoctlDetail::H, 4, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_WRITE_I2C, "IOCTL_LUMO_WRITE_I2C", LumoIoctlDetail::H, 4, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_MAP_BUFFERS, "IOCTL_LUMO_MAP_BUFFERS", LUMO_BUFFER_REQUEST_SIZE, LUMO_BUFFER_MAP_SIZE, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_UNMAP_BUFFERS, "IOCTL_LUMO_UNMAP_BUFFERS", 0, 0, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_GET_BOARD_FLAGS, "IOCTL_LUMO_GET_BOARD_FLAGS", 0, LUMO_BOARD_FLAGS_SIZE, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_SET_PARAMS, "IOCTL_LUMO_SET_PARAMS", LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {LUMO_CODE_UNSUPPORTED_PARAMS, nullptr, LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::R, false, STATUS_NOT_SUPPORTED},
    {IOCTL_LUMO_CAPTURE_FRAME, "IOCTL_LUMO_CAPTURE_FRAME", LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_CAPTURE_INIT, "IOCTL_LUMO_CAPTURE_INIT", LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_PLAY_INIT, "IOCTL_LUMO_PLAY_INIT", LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_OR_BARE, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_STREAM_START, "IOCTL_LUMO_STREAM_START", 0, 0, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_STREAM_PAUSE, "IOCTL_LUMO_STREAM_PAUSE", 0, 0, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_STREAM_STOP, "IOCTL_LUMO_STREAM_STOP", 0, 0, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_STREAM_FINI, "IOCTL_LUMO_STREAM_FINI", LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_OR_BARE, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_GET_POSITION, "IOCTL_LUMO_GET_POSITION", 0, LUMO_POSITION_INFO_SIZE, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_RENDER_FRAME, "IOCTL_LUMO_RENDER_FRAME", LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_OR_BARE, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_COMPRESS_INIT, "IOCTL_LUMO_COMPRESS_INIT", LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, true, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_DECOMPRESS_INIT, "IOCTL_LUMO_DECOMPRESS_INIT", LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, true, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_CODEC_FRAME, "IOCTL_LUMO_CODEC_FRAME", 0, 0, LUMO_SIZE_OUT_MDL, LumoIoctlDetail::Q, true, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_GET_DRIVER_INFO, "IOCTL_LUMO_GET_DRIVER_INFO", 0, LUMO_DRIVER_INFO_SIZE, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_GET_PARAMS, "IOCTL_LUMO_GET_PARAMS", 0, LumoIoctlDetail::P, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_SET_SCALER, "IOCTL_LUMO_SET_SCALER", LUMO_SCALER_PARAMS_SIZE, 0, LUMO_SIZE_EXACT_IN, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_GET_NONDS, "IOCTL_LUMO_GET_NONDS", LUMO_NONDS_SETTINGS_SIZE, LUMO_NONDS_SETTINGS_SIZE, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_SET_NONDS, "IOCTL_LUMO_SET_NONDS", LUMO_NONDS_SETTINGS_SIZE, 0, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_RESTART, "IOCTL_LUMO_RESTART", LumoIoctlDetail::P, LumoIoctlDetail::A, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::Q, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_MAP_OVERLAY, "IOCTL_LUMO_MAP_OVERLAY", 0, LUMO_OVERLAY_MAP_SIZE, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_UNMAP_MEMORY, "IOCTL_LUMO_UNMAP_MEMORY", LUMO_OVERLAY_MAP_SIZE, 0, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_GET_PCI_SETTINGS, "IOCTL_LUMO_GET_PCI_SETTINGS", 0, LUMO_PCI_SETTINGS_SIZE, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    {IOCTL_LUMO_SET_PCI_SETTINGS, "IOCTL_LUMO_SET_PCI_SETTINGS", LUMO_PCI_SETTINGS_SIZE, 0, LUMO_SIZE_AT_LEAST, LumoIoctlDetail::I, false, LumoIoctlDetail::kNone},
    // clang-format on
};

// The table entry of a code; nullptr for a code the driver does not know (STATUS_NOT_SUPPORTED).
constexpr const LumoIoctlEntry* LumoIoctlFind(ULONG code) {
  for (const LumoIoctlEntry& entry : LumoIoctlTable)
    if (entry.Code == code) return &entry;
  return nullptr;
}

// True when the buffer lengths satisfy the entry's minima (the full block, for the codes that
// also have a bare form).
constexpr bool LumoIoctlSizesFit(const LumoIoctlEntry& entry, ULONG inLength, ULONG outLength) {
  if ((entry.SizeRule & LUMO_SIZE_EXACT_IN) != 0) {
    if (inLength != entry.MinIn) return false;
  } else if (inLength < entry.MinIn) {
    return false;
  }
  return outLength >= entry.MinOut;
}

// ---------------------------------------------------------------------------------------------
// Video standards
// ---------------------------------------------------------------------------------------------

inline constexpr DWORD LUMO_STD_NTSC = 0;
inline constexpr DWORD LUMO_STD_PAL = 1;
inline constexpr DWORD LUMO_STD_SECAM = 2;
inline constexpr DWORD LUMO_STD_PAL_M = 3;
inline constexpr DWORD LUMO_STD_PAL_N = 4;
inline constexpr DWORD LUMO_STD_NTSC_443 = 5;
inline constexpr DWORD LUMO_STD_NTSC_ALT = 6;      // a second NTSC setting of the decoders
inline constexpr DWORD LUMO_STD_NTSC_443_ALT = 7;  // a second NTSC 4.43 setting
inline constexpr DWORD LUMO_STD_PAL_60 = 8;
inline constexpr DWORD LUMO_STD_COUNT = 9;

// The 525-line standards (LUMO_STD_NTSC_ALT among them: its signal is NTSC). Every part of the
// driver classes a standard by this, so that decoder, strip controller, bridge timing and
// picture size agree; they get 640 x 480, every other code 768 x 576.
constexpr bool LumoStandardHas480Lines(DWORD standard) {
  return standard == LUMO_STD_NTSC || standard == LUMO_STD_PAL_M || standard == LUMO_STD_NTSC_443 ||
         standard == LUMO_STD_NTSC_ALT || standard == LUMO_STD_NTSC_443_ALT || standard == LUMO_STD_PAL_60;
}
constexpr DWORD LumoFullWidth(DWORD standard) { return LumoStandardHas480Lines(standard) ? 640 : 768; }
constexpr DWORD LumoFullHeight(DWORD standard) { return LumoStandardHas480Lines(standard) ? 480 : 576; }

// ---------------------------------------------------------------------------------------------
// LumoModeParams and its groups
// ---------------------------------------------------------------------------------------------

// Each group ends in a mask; it is present only when the mask is the full value, left alone when
// the mask is 0; every other value counts as absent.
inline constexpr DWORD LUMO_MASK_OVERLAY = 0x3F;
inline constexpr DWORD LUMO_MASK_VIDEO_IN = 0x7FFF;
inline constexpr DWORD LUMO_MASK_VIDEO_OUT = 0x7FFF;
inline constexpr DWORD LUMO_MASK_COMPRESSION = 0x1F;
inline constexpr DWORD LUMO_MASK_AUDIO_IN = 0xFFF;
inline constexpr DWORD LUMO_MASK_AUDIO_OUT = 0xFFF;
inline constexpr DWORD LUMO_MASK_AUDIO_FORMAT = 0x1F;

inline constexpr DWORD LUMO_MODE_PARAMS_VERSION = 1;

// Overlay group values.
inline constexpr DWORD LUMO_OVERLAY_BLOCK_ID = 5;       // anything else refuses the group
inline constexpr DWORD LUMO_OVERLAY_FORMAT_YUV422 = 6;  // packed YUV 4:2:2; others are RGB
inline constexpr DWORD LUMO_OVERLAY_FLAG_RGB32_ALT = 0x04;  // second 32-bit pixel layout

// Video-in flags.
inline constexpr DWORD LUMO_VIN_FLAG_LOOP = 0x01;        // video loop-through (VideoLoop)
inline constexpr DWORD LUMO_VIN_FLAG_720 = 0x02;         // 720-pixel lines
inline constexpr DWORD LUMO_VIN_FLAG_SAA_0D_BIT7 = 0x10; // SAA7110 register 0x0D bit 7
inline constexpr DWORD LUMO_VIN_FLAG_AGC = 0x40;         // automatic gain control

// Video-out values.
inline constexpr DWORD LUMO_VOUT_SELECT_LOOP = 7;     // loop the input to the output
inline constexpr DWORD LUMO_VOUT_FLAG_720 = 0x02;     // 720-pixel lines (VideoOutMode 1)
inline constexpr DWORD LUMO_VOUT_FLAG_NO_VTX = 0x80;  // no videotext loop-through (VtxLoop 0)

// Compression group values.
inline constexpr DWORD LUMO_FORMAT_BITMAP16 = 1;
inline constexpr DWORD LUMO_FORMAT_BITMAP24 = 2;
inline constexpr DWORD LUMO_FORMAT_BITMAP32 = 3;
inline constexpr DWORD LUMO_FORMAT_MJPEG = 4;
inline constexpr DWORD LUMO_COLORSPACE_GREY = 1;   // one component; other values three
inline constexpr DWORD LUMO_SUBSAMPLING_420 = 2;   // other values 4:2:2
inline constexpr DWORD LUMO_QUALITY_MAX = 100000;  // quality x 100

// Audio values.
inline constexpr DWORD LUMO_AUDIO_LEVEL_MAX = 8191;         // volume and balance range
inline constexpr DWORD LUMO_AUDIO_BALANCE_CENTRE = 4096;
inline constexpr DWORD LUMO_AIN_FLAG_SOURCE2 = 0x01;   // select codec input source 2
inline constexpr DWORD LUMO_AIN_FLAG_OPTION = 0x02;    // codec input option
inline constexpr DWORD LUMO_AIN_FLAG_LOOP = 0x04;      // analog loop-through (AudioLoop)
inline constexpr DWORD LUMO_AUDIO_INPUT_1 = 1;         // the two codec inputs in use
inline constexpr DWORD LUMO_AUDIO_INPUT_3 = 3;
inline constexpr DWORD LUMO_AOUT_FLAG_MUTE = 0x01;     // mute the analog output
inline constexpr DWORD LUMO_AUDIO_CHUNK_MIN = 4096;    // capture audio chunk size lower bound

struct LumoModeParams {
  DWORD Size;
  DWORD Version;
  // Overlay group.
  DWORD OverlayEnable;
  DWORD OverlayBlockId;
  DWORD OverlayPixelFormat;
  DWORD OverlayReserved1;
  DWORD OverlayImageWidth;
  DWORD OverlayImageHeight;
  DWORD OverlayStride;
  DWORD OverlayCropX;
  DWORD OverlayCropY;
  DWORD OverlayWindowWidth;
  DWORD OverlayWindowHeight;
  DWORD OverlayReserved2;
  DWORD OverlayTarget;  // user address answered by IOCTL_LUMO_MAP_OVERLAY (+ offset)
  DWORD OverlayBitsPerPixel;
  DWORD OverlayFlags;
  DWORD OverlayReserved3;
  DWORD OverlayMask;
  // Video-in group.
  DWORD VideoInStandard;
  DWORD VideoInput;  // 0 composite, 1 S-Video, 2 third input
  DWORD VideoInReserved1;
  DWORD Hue;
  DWORD Saturation;
  DWORD Contrast;
  DWORD Brightness;
  DWORD Sharpness;
  DWORD VideoInReserved2;
  DWORD VideoInFlags;
  DWORD VideoInReserved3;
  DWORD VideoInMask;
  // Video-out group.
  DWORD VideoOutStandard;
  DWORD VideoOutSelect;
  DWORD VideoOutReserved1[7];
  DWORD VideoOutFlags;
  DWORD VideoOutReserved2;
  DWORD VideoOutMask;
  // Compression group.
  DWORD DataFormat;
  DWORD Fields;  // 0 or 3 both fields, 1 or 2 one field
  DWORD Width;
  DWORD Height;
  DWORD XSize;  // line length; bitmap stride in the codec modes
  DWORD XOffset;
  DWORD YOffset;
  DWORD WindowWidth;
  DWORD WindowHeight;
  DWORD CompressionReserved;
  DWORD JpegInfo1;  // kept and returned, not read
  DWORD JpegInfo2;
  DWORD ColorSpace;
  DWORD BitsPerSample;
  DWORD JpegInfo3;
  DWORD VerticalSubsampling;
  DWORD MaxFrameBytes;
  DWORD Quality;
  DWORD FieldMode;
  DWORD CompressionMask;
  // Audio-in group.
  DWORD AudioInHead;
  DWORD AudioInVolume;
  DWORD AudioInBalance;
  DWORD AudioInLevels[5];
  DWORD AudioInFlags;
  DWORD AudioInput;
  DWORD AudioInMask;
  // Audio-out group.
  DWORD AudioOutHead;
  DWORD AudioOutVolume;
  DWORD AudioOutBalance;
  DWORD AudioOutLevels[5];
  DWORD AudioOutFlags;
  DWORD AudioOutReserved;
  DWORD AudioOutMask;
  // Audio-format group.
  WAVEFORMATEX AudioFormat;
  WORD AudioFormatReserved1;
  DWORD CaptureAudioChunkSize;
  DWORD AudioFormatReserved2[3];
  DWORD AudioFormatMask;
};

static_assert(sizeof(LumoModeParams) == LUMO_MODE_PARAMS_SIZE);
static_assert(offsetof(LumoModeParams, Size) == 0x000);
static_assert(offsetof(LumoModeParams, Version) == 0x004);
static_assert(offsetof(LumoModeParams, OverlayEnable) == 0x008);
static_assert(offsetof(LumoModeParams, OverlayBlockId) == 0x00C);
static_assert(offsetof(LumoModeParams, OverlayPixelFormat) == 0x010);
static_assert(offsetof(LumoModeParams, OverlayReserved1) == 0x014);
static_assert(offsetof(LumoModeParams, OverlayImageWidth) == 0x018);
static_assert(offsetof(LumoModeParams, OverlayImageHeight) == 0x01C);
static_assert(offsetof(LumoModeParams, OverlayStride) == 0x020);
static_assert(offsetof(LumoModeParams, OverlayCropX) == 0x024);
static_assert(offsetof(LumoModeParams, OverlayCropY) == 0x028);
static_assert(offsetof(LumoModeParams, OverlayWindowWidth) == 0x02C);
static_assert(offsetof(LumoModeParams, OverlayWindowHeight) == 0x030);
static_assert(offsetof(LumoModeParams, OverlayReserved2) == 0x034);
static_assert(offsetof(LumoModeParams, OverlayTarget) == 0x038);
static_assert(offsetof(LumoModeParams, OverlayBitsPerPixel) == 0x03C);
static_assert(offsetof(LumoModeParams, OverlayFlags) == 0x040);
static_assert(offsetof(LumoModeParams, OverlayReserved3) == 0x044);
static_assert(offsetof(LumoModeParams, OverlayMask) == 0x048);
static_assert(offsetof(LumoModeParams, VideoInStandard) == 0x04C);
static_assert(offsetof(LumoModeParams, VideoInput) == 0x050);
static_assert(offsetof(LumoModeParams, VideoInReserved1) == 0x054);
static_assert(offsetof(LumoModeParams, Hue) == 0x058);
static_assert(offsetof(LumoModeParams, Saturation) == 0x05C);
static_assert(offsetof(LumoModeParams, Contrast) == 0x060);
static_assert(offsetof(LumoModeParams, Brightness) == 0x064);
static_assert(offsetof(LumoModeParams, Sharpness) == 0x068);
static_assert(offsetof(LumoModeParams, VideoInReserved2) == 0x06C);
static_assert(offsetof(LumoModeParams, VideoInFlags) == 0x070);
static_assert(offsetof(LumoModeParams, VideoInReserved3) == 0x074);
static_assert(offsetof(LumoModeParams, VideoInMask) == 0x078);
static_assert(offsetof(LumoModeParams, VideoOutStandard) == 0x07C);
static_assert(offsetof(LumoModeParams, VideoOutSelect) == 0x080);
static_assert(offsetof(LumoModeParams, VideoOutReserved1) == 0x084);
static_assert(offsetof(LumoModeParams, VideoOutFlags) == 0x0A0);
static_assert(offsetof(LumoModeParams, VideoOutReserved2) == 0x0A4);
static_assert(offsetof(LumoModeParams, VideoOutMask) == 0x0A8);
static_assert(offsetof(LumoModeParams, DataFormat) == 0x0AC);
static_assert(offsetof(LumoModeParams, Fields) == 0x0B0);
static_assert(offsetof(LumoModeParams, Width) == 0x0B4);
static_assert(offsetof(LumoModeParams, Height) == 0x0B8);
static_assert(offsetof(LumoModeParams, XSize) == 0x0BC);
static_assert(offsetof(LumoModeParams, XOffset) == 0x0C0);
static_assert(offsetof(LumoModeParams, YOffset) == 0x0C4);
static_assert(offsetof(LumoModeParams, WindowWidth) == 0x0C8);
static_assert(offsetof(LumoModeParams, WindowHeight) == 0x0CC);
static_assert(offsetof(LumoModeParams, CompressionReserved) == 0x0D0);
static_assert(offsetof(LumoModeParams, JpegInfo1) == 0x0D4);
static_assert(offsetof(LumoModeParams, JpegInfo2) == 0x0D8);
static_assert(offsetof(LumoModeParams, ColorSpace) == 0x0DC);
static_assert(offsetof(LumoModeParams, BitsPerSample) == 0x0E0);
static_assert(offsetof(LumoModeParams, JpegInfo3) == 0x0E4);
static_assert(offsetof(LumoModeParams, VerticalSubsampling) == 0x0E8);
static_assert(offsetof(LumoModeParams, MaxFrameBytes) == 0x0EC);
static_assert(offsetof(LumoModeParams, Quality) == 0x0F0);
static_assert(offsetof(LumoModeParams, FieldMode) == 0x0F4);
static_assert(offsetof(LumoModeParams, CompressionMask) == 0x0F8);
static_assert(offsetof(LumoModeParams, AudioInHead) == 0x0FC);
static_assert(offsetof(LumoModeParams, AudioInVolume) == 0x100);
static_assert(offsetof(LumoModeParams, AudioInBalance) == 0x104);
static_assert(offsetof(LumoModeParams, AudioInLevels) == 0x108);
static_assert(offsetof(LumoModeParams, AudioInFlags) == 0x11C);
static_assert(offsetof(LumoModeParams, AudioInput) == 0x120);
static_assert(offsetof(LumoModeParams, AudioInMask) == 0x124);
static_assert(offsetof(LumoModeParams, AudioOutHead) == 0x128);
static_assert(offsetof(LumoModeParams, AudioOutVolume) == 0x12C);
static_assert(offsetof(LumoModeParams, AudioOutBalance) == 0x130);
static_assert(offsetof(LumoModeParams, AudioOutLevels) == 0x134);
static_assert(offsetof(LumoModeParams, AudioOutFlags) == 0x148);
static_assert(offsetof(LumoModeParams, AudioOutReserved) == 0x14C);
static_assert(offsetof(LumoModeParams, AudioOutMask) == 0x150);
static_assert(offsetof(LumoModeParams, AudioFormat) == 0x154);
static_assert(offsetof(LumoModeParams, AudioFormatReserved1) == 0x166);
static_assert(offsetof(LumoModeParams, CaptureAudioChunkSize) == 0x168);
static_assert(offsetof(LumoModeParams, AudioFormatReserved2) == 0x16C);
static_assert(offsetof(LumoModeParams, AudioFormatMask) == 0x178);

// The seven groups, in block order (and in the order of LumoParamResult).
enum class LumoGroup : BYTE { Overlay, VideoIn, VideoOut, Compression, AudioIn, AudioOut, AudioFormat };
inline constexpr int LUMO_GROUP_COUNT = 7;

constexpr DWORD LumoGroupFullMask(LumoGroup group) {
  switch (group) {
    case LumoGroup::Overlay: return LUMO_MASK_OVERLAY;
    case LumoGroup::VideoIn: return LUMO_MASK_VIDEO_IN;
    case LumoGroup::VideoOut: return LUMO_MASK_VIDEO_OUT;
    case LumoGroup::Compression: return LUMO_MASK_COMPRESSION;
    case LumoGroup::AudioIn: return LUMO_MASK_AUDIO_IN;
    case LumoGroup::AudioOut: return LUMO_MASK_AUDIO_OUT;
    case LumoGroup::AudioFormat: return LUMO_MASK_AUDIO_FORMAT;
  }
  return 0;
}

constexpr DWORD LumoGroupMask(const LumoModeParams& params, LumoGroup group) {
  switch (group) {
    case LumoGroup::Overlay: return params.OverlayMask;
    case LumoGroup::VideoIn: return params.VideoInMask;
    case LumoGroup::VideoOut: return params.VideoOutMask;
    case LumoGroup::Compression: return params.CompressionMask;
    case LumoGroup::AudioIn: return params.AudioInMask;
    case LumoGroup::AudioOut: return params.AudioOutMask;
    case LumoGroup::AudioFormat: return params.AudioFormatMask;
  }
  return 0;
}

// Where a group's words lie in the block: from its first word up to (not including) its mask.
constexpr ULONG LumoGroupBegin(LumoGroup group) {
  switch (group) {
    case LumoGroup::Overlay: return offsetof(LumoModeParams, OverlayEnable);
    case LumoGroup::VideoIn: return offsetof(LumoModeParams, VideoInStandard);
    case LumoGroup::VideoOut: return offsetof(LumoModeParams, VideoOutStandard);
    case LumoGroup::Compression: return offsetof(LumoModeParams, DataFormat);
    case LumoGroup::AudioIn: return offsetof(LumoModeParams, AudioInHead);
    case LumoGroup::AudioOut: return offsetof(LumoModeParams, AudioOutHead);
    case LumoGroup::AudioFormat: return offsetof(LumoModeParams, AudioFormat);
  }
  return 0;
}
constexpr ULONG LumoGroupMaskOffset(LumoGroup group) {
  switch (group) {
    case LumoGroup::Overlay: return offsetof(LumoModeParams, OverlayMask);
    case LumoGroup::VideoIn: return offsetof(LumoModeParams, VideoInMask);
    case LumoGroup::VideoOut: return offsetof(LumoModeParams, VideoOutMask);
    case LumoGroup::Compression: return offsetof(LumoModeParams, CompressionMask);
    case LumoGroup::AudioIn: return offsetof(LumoModeParams, AudioInMask);
    case LumoGroup::AudioOut: return offsetof(LumoModeParams, AudioOutMask);
    case LumoGroup::AudioFormat: return offsetof(LumoModeParams, AudioFormatMask);
  }
  return 0;
}
static_assert(LumoGroupMaskOffset(LumoGroup::Compression) - LumoGroupBegin(LumoGroup::Compression) == 19 * 4);

// Keeps a request's group in a copy (the copy's mask is left as it is).
inline void LumoKeepGroup(LumoModeParams& copy, const LumoModeParams& request, LumoGroup group) {
  const ULONG begin = LumoGroupBegin(group);
  std::memcpy(reinterpret_cast<BYTE*>(&copy) + begin, reinterpret_cast<const BYTE*>(&request) + begin,
              LumoGroupMaskOffset(group) - begin);
}

// The group-present rule: only the exact full mask counts.
constexpr bool LumoMaskPresent(DWORD mask, LumoGroup group) { return mask == LumoGroupFullMask(group); }
constexpr bool LumoGroupPresent(const LumoModeParams& params, LumoGroup group) {
  return LumoMaskPresent(LumoGroupMask(params, group), group);
}
// Mask 0: the caller asks for the group to be left alone.
constexpr bool LumoGroupUntouched(const LumoModeParams& params, LumoGroup group) {
  return LumoGroupMask(params, group) == 0;
}

// ---------------------------------------------------------------------------------------------
// LumoParamResult
// ---------------------------------------------------------------------------------------------

// The failure bits the mode set-ups report, one per group in group order; a group whose bit is
// set is answered with a mask of 0.
constexpr DWORD LumoFailureBit(LumoGroup group) { return 1u << static_cast<BYTE>(group); }
inline constexpr DWORD LUMO_FAILED_OVERLAY = LumoFailureBit(LumoGroup::Overlay);
inline constexpr DWORD LUMO_FAILED_VIDEO_IN = LumoFailureBit(LumoGroup::VideoIn);
inline constexpr DWORD LUMO_FAILED_VIDEO_OUT = LumoFailureBit(LumoGroup::VideoOut);
inline constexpr DWORD LUMO_FAILED_COMPRESSION = LumoFailureBit(LumoGroup::Compression);
inline constexpr DWORD LUMO_FAILED_AUDIO_IN = LumoFailureBit(LumoGroup::AudioIn);
inline constexpr DWORD LUMO_FAILED_AUDIO_OUT = LumoFailureBit(LumoGroup::AudioOut);
inline constexpr DWORD LUMO_FAILED_AUDIO_FORMAT = LumoFailureBit(LumoGroup::AudioFormat);
static_assert(LUMO_FAILED_COMPRESSION == 8 && LUMO_FAILED_AUDIO_FORMAT == 64);

// One applied mask per group: the full mask when the group did not fail (absent groups count as
// not failed), 0 when it failed. Written over the first 44 bytes of the request.
struct LumoParamResult {
  DWORD Size;     // as sent
  DWORD Version;  // as sent
  DWORD OverlayMask;
  DWORD VideoInMask;
  DWORD VideoOutMask;
  DWORD CompressionMask;
  DWORD AudioInMask;
  DWORD AudioOutMask;
  DWORD AudioFormatMask;
  DWORD Reserved1;  // as sent
  DWORD Reserved2;  // as sent
};
static_assert(sizeof(LumoParamResult) == LUMO_PARAM_RESULT_SIZE);
static_assert(offsetof(LumoParamResult, Size) == 0x00);
static_assert(offsetof(LumoParamResult, Version) == 0x04);
static_assert(offsetof(LumoParamResult, OverlayMask) == 0x08);
static_assert(offsetof(LumoParamResult, VideoInMask) == 0x0C);
static_assert(offsetof(LumoParamResult, VideoOutMask) == 0x10);
static_assert(offsetof(LumoParamResult, CompressionMask) == 0x14);
static_assert(offsetof(LumoParamResult, AudioInMask) == 0x18);
static_assert(offsetof(LumoParamResult, AudioOutMask) == 0x1C);
static_assert(offsetof(LumoParamResult, AudioFormatMask) == 0x20);
static_assert(offsetof(LumoParamResult, Reserved1) == 0x24);
static_assert(offsetof(LumoParamResult, Reserved2) == 0x28);

// The answer to a block: size, version and the reserved words as sent, a full mask for every
// group that did not fail.
inline LumoParamResult LumoResultFor(const LumoModeParams& params, DWORD failures) {
  LumoParamResult result{};
  std::memcpy(&result, &params, sizeof result);
  DWORD* masks = &result.OverlayMask;
  for (int g = 0; g < LUMO_GROUP_COUNT; ++g) {
    const auto group = static_cast<LumoGroup>(g);
    masks[g] = (failures & LumoFailureBit(group)) ? 0 : LumoGroupFullMask(group);
  }
  return result;
}
// Writes that answer over the start of `result` (which may be the block itself) and its
// length into `information`.
inline void LumoWriteResult(const LumoModeParams& params, void* result, DWORD failures, ULONG_PTR* information) {
  const LumoParamResult answer = LumoResultFor(params, failures);
  std::memcpy(result, &answer, sizeof answer);
  *information = sizeof answer;
}

// ---------------------------------------------------------------------------------------------
// LumoNonDsSettings
// ---------------------------------------------------------------------------------------------

inline constexpr DWORD LUMO_NONDS_VERSION = 2;

struct LumoNonDsSettings {
  DWORD Size;     // 160
  DWORD Version;  // 2; both requests demand it
  DWORD AudioLoop;
  DWORD VideoLoop;
  DWORD VtxLoop;
  DWORD Reserved1[10];
  DWORD AutomaticGainControl;
  DWORD Reserved2[12];
  DWORD VideoOutMode;  // 1 = 720-pixel output lines
  DWORD Reserved3[11];
};
static_assert(sizeof(LumoNonDsSettings) == LUMO_NONDS_SETTINGS_SIZE);
static_assert(offsetof(LumoNonDsSettings, Size) == 0x00);
static_assert(offsetof(LumoNonDsSettings, Version) == 0x04);
static_assert(offsetof(LumoNonDsSettings, AudioLoop) == 0x08);
static_assert(offsetof(LumoNonDsSettings, VideoLoop) == 0x0C);
static_assert(offsetof(LumoNonDsSettings, VtxLoop) == 0x10);
static_assert(offsetof(LumoNonDsSettings, Reserved1) == 0x14);
static_assert(offsetof(LumoNonDsSettings, AutomaticGainControl) == 0x3C);
static_assert(offsetof(LumoNonDsSettings, Reserved2) == 0x40);
static_assert(offsetof(LumoNonDsSettings, VideoOutMode) == 0x70);
static_assert(offsetof(LumoNonDsSettings, Reserved3) == 0x74);

// ---------------------------------------------------------------------------------------------
// Buffer mapping
// ---------------------------------------------------------------------------------------------

inline constexpr DWORD LUMO_VIDEO_BUFFER_MAX = 0x60000;     // also what 0 asks for
inline constexpr DWORD LUMO_AUDIO_CHUNK_DEFAULT = 0xC000;   // what 0 asks for
inline constexpr DWORD LUMO_AUDIO_CHUNK_NONE = 0xFFFFFFFF;  // no audio mapping

// Input of IOCTL_LUMO_MAP_BUFFERS.
struct LumoBufferRequest {
  DWORD Reserved1;
  DWORD VideoBufferSize;
  DWORD Reserved2;
  DWORD AudioChunkSize;
};
static_assert(sizeof(LumoBufferRequest) == LUMO_BUFFER_REQUEST_SIZE);
static_assert(offsetof(LumoBufferRequest, Reserved1) == 0x00);
static_assert(offsetof(LumoBufferRequest, VideoBufferSize) == 0x04);
static_assert(offsetof(LumoBufferRequest, Reserved2) == 0x08);
static_assert(offsetof(LumoBufferRequest, AudioChunkSize) == 0x0C);

// Answer of IOCTL_LUMO_MAP_BUFFERS; the three audio fields are 0 without an audio mapping.
struct LumoBufferMap {
  DWORD StreamStatus;  // user address of the LumoStreamStatus block
  DWORD VideoBufferSize;
  DWORD VideoBufferCount;
  DWORD VideoHeaders;  // user address of the first video LumoBufferHeader (StreamStatus + 12)
  DWORD AudioChunkSize;
  DWORD AudioChunkCount;
  DWORD AudioHeaders;  // user address of the first audio LumoBufferHeader
};
static_assert(sizeof(LumoBufferMap) == LUMO_BUFFER_MAP_SIZE);
static_assert(offsetof(LumoBufferMap, StreamStatus) == 0x00);
static_assert(offsetof(LumoBufferMap, VideoBufferSize) == 0x04);
static_assert(offsetof(LumoBufferMap, VideoBufferCount) == 0x08);
static_assert(offsetof(LumoBufferMap, VideoHeaders) == 0x0C);
static_assert(offsetof(LumoBufferMap, AudioChunkSize) == 0x10);
static_assert(offsetof(LumoBufferMap, AudioChunkCount) == 0x14);
static_assert(offsetof(LumoBufferMap, AudioHeaders) == 0x18);

// In the video area behind the buffers, in front of their headers.
inline constexpr DWORD LUMO_FRAME_COUNTER_IDLE = 0xFFFFFFFF;  // until the first frame of a run

struct LumoStreamStatus {
  DWORD FrameCounter;
  DWORD BufferPeriod;  // 100-ns units: a frame, or a field when single fields are captured
  DWORD Reserved;
};
static_assert(sizeof(LumoStreamStatus) == 12);
static_assert(offsetof(LumoStreamStatus, FrameCounter) == 0x00);
static_assert(offsetof(LumoStreamStatus, BufferPeriod) == 0x04);
static_assert(offsetof(LumoStreamStatus, Reserved) == 0x08);

// Header states. Capture: the driver writes length and stamp first and the state last; user mode
// hands the buffer back with LUMO_BUFFER_FREE. Playback runs the other way.
inline constexpr DWORD LUMO_BUFFER_FREE = 0;
inline constexpr DWORD LUMO_BUFFER_FILLED = 1;
inline constexpr DWORD LUMO_BUFFER_FIELD_1 = 1;  // field ids for a client that announced itself
inline constexpr DWORD LUMO_BUFFER_FIELD_2 = 2;

struct LumoBufferHeader {
  DWORD State;
  DWORD Length;
  DWORD Stamp;  // frame number
  DWORD UserAddress;
};
static_assert(sizeof(LumoBufferHeader) == 16);
static_assert(offsetof(LumoBufferHeader, State) == 0x00);
static_assert(offsetof(LumoBufferHeader, Length) == 0x04);
static_assert(offsetof(LumoBufferHeader, Stamp) == 0x08);
static_assert(offsetof(LumoBufferHeader, UserAddress) == 0x0C);

// ---------------------------------------------------------------------------------------------
// Driver information, position, overlay mapping
// ---------------------------------------------------------------------------------------------

inline constexpr DWORD LUMO_DRIVER_INFO_VERSION = 1;

// The caller presets Size = 80; +0x28 on is left as sent.
struct LumoDriverInfo {
  DWORD Size;
  DWORD Version;
  DWORD BoardSlot;   // 0-based
  DWORD BoardCount;  // boards the driver serves, 1 when unknown
  DWORD OpenCount;
  DWORD Reserved1;
  DWORD Reserved2;
  DWORD Mode;
  DWORD RunState;
  DWORD AudioState;
  DWORD Reserved3[10];
};
static_assert(sizeof(LumoDriverInfo) == LUMO_DRIVER_INFO_SIZE);
static_assert(offsetof(LumoDriverInfo, Size) == 0x00);
static_assert(offsetof(LumoDriverInfo, Version) == 0x04);
static_assert(offsetof(LumoDriverInfo, BoardSlot) == 0x08);
static_assert(offsetof(LumoDriverInfo, BoardCount) == 0x0C);
static_assert(offsetof(LumoDriverInfo, OpenCount) == 0x10);
static_assert(offsetof(LumoDriverInfo, Reserved1) == 0x14);
static_assert(offsetof(LumoDriverInfo, Reserved2) == 0x18);
static_assert(offsetof(LumoDriverInfo, Mode) == 0x1C);
static_assert(offsetof(LumoDriverInfo, RunState) == 0x20);
static_assert(offsetof(LumoDriverInfo, AudioState) == 0x24);
static_assert(offsetof(LumoDriverInfo, Reserved3) == 0x28);

struct LumoPositionInfo {
  DWORD Reserved1;
  DWORD FramesLost;  // since the stream was set up
  DWORD Reserved2;
};
static_assert(sizeof(LumoPositionInfo) == LUMO_POSITION_INFO_SIZE);
static_assert(offsetof(LumoPositionInfo, Reserved1) == 0x00);
static_assert(offsetof(LumoPositionInfo, FramesLost) == 0x04);
static_assert(offsetof(LumoPositionInfo, Reserved2) == 0x08);

inline constexpr DWORD LUMO_OVERLAY_AREA_SIZE = 0x6C000;

// Answer of IOCTL_LUMO_MAP_OVERLAY; input of IOCTL_LUMO_UNMAP_MEMORY (UserAddress and
// MappingHandle as answered).
struct LumoOverlayMap {
  DWORD Size;
  DWORD UserAddress;
  DWORD MappingHandle;
};
static_assert(sizeof(LumoOverlayMap) == LUMO_OVERLAY_MAP_SIZE);
static_assert(offsetof(LumoOverlayMap, Size) == 0x00);
static_assert(offsetof(LumoOverlayMap, UserAddress) == 0x04);
static_assert(offsetof(LumoOverlayMap, MappingHandle) == 0x08);

// ---------------------------------------------------------------------------------------------
// Diagnostic access, PCI settings, scaler
// ---------------------------------------------------------------------------------------------

inline constexpr DWORD LUMO_HW_I2C_8BIT = 0xFF;       // Mask value for an 8-bit I2C register
inline constexpr DWORD LUMO_HW_VPX_FP_SUBADDR = 0x8E; // with a non-zero selector: VPX FP access

// Request and answer of the diagnostic codes 0xFFFF2008-0xFFFF2018.
struct LumoHwAccess {
  DWORD Address;   // I2C device address or guest-bus id; the answer is written here
  DWORD Register;  // bridge offset, guest register or I2C sub-address
  DWORD Selector;  // 0 = plain access, else the VPX FP register number
  DWORD Mask;      // bridge: bits to clear; I2C: 0xFF = 8-bit register; ANDed into read answers
  DWORD Value;     // value to write, or bridge bits to set
};
static_assert(sizeof(LumoHwAccess) == LUMO_HW_ACCESS_SIZE);
static_assert(offsetof(LumoHwAccess, Address) == 0x00);
static_assert(offsetof(LumoHwAccess, Register) == 0x04);
static_assert(offsetof(LumoHwAccess, Selector) == 0x08);
static_assert(offsetof(LumoHwAccess, Mask) == 0x0C);
static_assert(offsetof(LumoHwAccess, Value) == 0x10);

inline constexpr DWORD LUMO_LATENCY_UNKNOWN = 0xFFFFFFFF;
inline constexpr DWORD LUMO_THRESHOLD_OVERLAY_MAX = 50;
inline constexpr DWORD LUMO_THRESHOLD_CAPFIFO_MAX = 150;
inline constexpr DWORD LUMO_THRESHOLD_PLAYFIFO_MAX = 150;
inline constexpr DWORD LUMO_PCI_FLAG_STORE = 0x01;        // store the values in the registry
inline constexpr DWORD LUMO_PCI_FLAG_STORE_VALID = 0x02;  // store and mark them valid
inline constexpr DWORD LUMO_PCI_FLAG_APPLY = 0x04;        // apply the thresholds now

struct LumoPciSettings {
  DWORD PciLatency;
  DWORD BiosLatency;  // get only; LUMO_LATENCY_UNKNOWN when unknown
  DWORD ThresholdOverlay;
  DWORD ThresholdCapFiFo;
  DWORD ThresholdPlayFiFo;
  DWORD Flags;  // set only
  DWORD Reserved[10];
};
static_assert(sizeof(LumoPciSettings) == LUMO_PCI_SETTINGS_SIZE);
static_assert(offsetof(LumoPciSettings, PciLatency) == 0x00);
static_assert(offsetof(LumoPciSettings, BiosLatency) == 0x04);
static_assert(offsetof(LumoPciSettings, ThresholdOverlay) == 0x08);
static_assert(offsetof(LumoPciSettings, ThresholdCapFiFo) == 0x0C);
static_assert(offsetof(LumoPciSettings, ThresholdPlayFiFo) == 0x10);
static_assert(offsetof(LumoPciSettings, Flags) == 0x14);
static_assert(offsetof(LumoPciSettings, Reserved) == 0x18);

// Input of IOCTL_LUMO_SET_SCALER; only Scaler is read.
struct LumoScalerParams {
  DWORD Reserved1[7];
  DWORD Scaler;
  DWORD Reserved2[11];
};
static_assert(sizeof(LumoScalerParams) == LUMO_SCALER_PARAMS_SIZE);
static_assert(offsetof(LumoScalerParams, Reserved1) == 0x00);
static_assert(offsetof(LumoScalerParams, Scaler) == 0x1C);
static_assert(offsetof(LumoScalerParams, Reserved2) == 0x20);

// ---------------------------------------------------------------------------------------------
// Mode, run-state and audio-state codes
// ---------------------------------------------------------------------------------------------

inline constexpr DWORD LUMO_MODE_CAPTURE = 0;  // also the value right after start-up
inline constexpr DWORD LUMO_MODE_PLAY = 2;
inline constexpr DWORD LUMO_MODE_COMPRESS = 4;
inline constexpr DWORD LUMO_MODE_DECOMPRESS = 5;
inline constexpr DWORD LUMO_MODE_CAPTURE_FRAME = 6;
inline constexpr DWORD LUMO_MODE_RENDER = 7;
inline constexpr DWORD LUMO_MODE_NONE = 0x15;

inline constexpr DWORD LUMO_RUN_READY = 0;
inline constexpr DWORD LUMO_RUN_RUNNING = 1;
inline constexpr DWORD LUMO_RUN_PAUSED = 2;
inline constexpr DWORD LUMO_RUN_STOPPED = 3;
inline constexpr DWORD LUMO_RUN_RENDERING = 4;
inline constexpr DWORD LUMO_RUN_NONE = 0x15;

inline constexpr DWORD LUMO_AUDIO_NONE = 0x15;
inline constexpr DWORD LUMO_AUDIO_CAPTURE_READY = 1;
inline constexpr DWORD LUMO_AUDIO_CAPTURE_STARTED = 2;
inline constexpr DWORD LUMO_AUDIO_PLAY_READY = 3;
inline constexpr DWORD LUMO_AUDIO_RUNNING = 4;

// ---------------------------------------------------------------------------------------------
// BoardFlags
// ---------------------------------------------------------------------------------------------

inline constexpr DWORD LUMO_BOARD_TYPE_MASK = 0x0000000F;
inline constexpr DWORD LUMO_BOARD_TYPE_SAA7110 = 0;
inline constexpr DWORD LUMO_BOARD_TYPE_NO_AUDIO_PROBE = 1;  // set by the probe, turned into 6
inline constexpr DWORD LUMO_BOARD_TYPE_VPX = 4;
inline constexpr DWORD LUMO_BOARD_TYPE_NO_AUDIO = 6;
inline constexpr DWORD LUMO_BOARD_VARIANT_MASK = 0x00000030;
inline constexpr DWORD LUMO_BOARD_RIMBLE = 0x00000010;  // second bridge variant: no codec requests
inline constexpr DWORD LUMO_ENCODER_ADV7176 = 0x00000100;  // clear = MSE3000
inline constexpr DWORD LUMO_DECODER_VPX = 0x00000400;
inline constexpr DWORD LUMO_DECODER_SAA7110 = 0x00000800;
inline constexpr DWORD LUMO_BOARD_AUDIO = 0x00001000;
// User mode tests both bits as the audio-present test; the driver never sets bit 13.
inline constexpr DWORD LUMO_BOARD_AUDIO_TEST_MASK = 0x00003000;

constexpr bool LumoIsRimble(DWORD boardFlags) {
  return (boardFlags & LUMO_BOARD_VARIANT_MASK) == LUMO_BOARD_RIMBLE;
}
