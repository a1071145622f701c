// The MCI layer of winmm. mciSendCommand opens a device by its type, found as a value of the
// "MCI32" driver section (HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\MCI32, the value's
// text naming the driver module and its parameters) or by the extension of its element (the
// "MCI Extensions" key beside it), opens the driver with OpenDriver and a MCI_OPEN_DRIVER_PARMS,
// numbers the device from 1 and then hands every command to the driver with SendDriverMessage.
// Drivers receive the wide-character forms of the parameter blocks; the ANSI entries convert
// the strings of MCI_OPEN, MCI_INFO and MCI_WINDOW on the way. mciSendString parses the command
// strings of the core and the digital-video command sets (Mm/MciCommandTable.h).
//
// A driver reports a command's completion with mciDriverNotify, which posts MM_MCINOTIFY
// (wParam the notification code, lParam the device id) to the window the caller named.
#pragma once

#include <cstddef>
#include <string>

#include "Mm/InstallableDriver.h"
#include "Win/WinGdi.h"
#include "Win/WinTypes.h"

typedef UINT MCIDEVICEID;
typedef DWORD MCIERROR;

#define MCI_ALL_DEVICE_ID (static_cast<MCIDEVICEID>(-1))
#define MCI_NO_COMMAND_TABLE (static_cast<UINT>(-1))
#define MM_MCINOTIFY 0x3B9u

// Commands. The driver messages MCI_OPEN_DRIVER and MCI_CLOSE_DRIVER are what MCI sends a
// driver for MCI_OPEN and MCI_CLOSE.
#define MCI_OPEN_DRIVER 0x0801u
#define MCI_CLOSE_DRIVER 0x0802u
#define MCI_OPEN 0x0803u
#define MCI_CLOSE 0x0804u
#define MCI_PLAY 0x0806u
#define MCI_SEEK 0x0807u
#define MCI_STOP 0x0808u
#define MCI_PAUSE 0x0809u
#define MCI_INFO 0x080Au
#define MCI_GETDEVCAPS 0x080Bu
#define MCI_SET 0x080Du
#define MCI_STEP 0x080Eu
#define MCI_STATUS 0x0814u
#define MCI_CUE 0x0830u
#define MCI_REALIZE 0x0840u
#define MCI_WINDOW 0x0841u
#define MCI_PUT 0x0842u
#define MCI_WHERE 0x0843u
#define MCI_UPDATE 0x0854u
#define MCI_RESUME 0x0855u
#define MCI_SETAUDIO 0x0873u
#define MCI_SIGNAL 0x0875u
#define MCI_SETVIDEO 0x0876u
#define MCI_CONFIGURE 0x087Au

// Flags every command takes.
#define MCI_NOTIFY 0x00000001u
#define MCI_WAIT 0x00000002u
#define MCI_FROM 0x00000004u
#define MCI_TO 0x00000008u
#define MCI_TRACK 0x00000010u
#define MCI_TEST 0x00000020u

#define MCI_NOTIFY_SUCCESSFUL 0x0001u
#define MCI_NOTIFY_SUPERSEDED 0x0002u
#define MCI_NOTIFY_ABORTED 0x0004u
#define MCI_NOTIFY_FAILURE 0x0008u

#define MCI_OPEN_SHAREABLE 0x00000100u
#define MCI_OPEN_ELEMENT 0x00000200u
#define MCI_OPEN_ALIAS 0x00000400u
#define MCI_OPEN_ELEMENT_ID 0x00000800u
#define MCI_OPEN_TYPE_ID 0x00001000u
#define MCI_OPEN_TYPE 0x00002000u

#define MCI_SEEK_TO_START 0x00000100u
#define MCI_SEEK_TO_END 0x00000200u

#define MCI_STATUS_ITEM 0x00000100u
#define MCI_STATUS_START 0x00000200u
#define MCI_STATUS_LENGTH 0x00000001u
#define MCI_STATUS_POSITION 0x00000002u
#define MCI_STATUS_NUMBER_OF_TRACKS 0x00000003u
#define MCI_STATUS_MODE 0x00000004u
#define MCI_STATUS_MEDIA_PRESENT 0x00000005u
#define MCI_STATUS_TIME_FORMAT 0x00000006u
#define MCI_STATUS_READY 0x00000007u

#define MCI_INFO_PRODUCT 0x00000100u
#define MCI_INFO_FILE 0x00000200u

#define MCI_GETDEVCAPS_ITEM 0x00000100u
#define MCI_GETDEVCAPS_CAN_RECORD 0x00000001u
#define MCI_GETDEVCAPS_HAS_AUDIO 0x00000002u
#define MCI_GETDEVCAPS_HAS_VIDEO 0x00000003u
#define MCI_GETDEVCAPS_DEVICE_TYPE 0x00000004u
#define MCI_GETDEVCAPS_USES_FILES 0x00000005u
#define MCI_GETDEVCAPS_COMPOUND_DEVICE 0x00000006u
#define MCI_GETDEVCAPS_CAN_EJECT 0x00000007u
#define MCI_GETDEVCAPS_CAN_PLAY 0x00000008u
#define MCI_GETDEVCAPS_CAN_SAVE 0x00000009u

#define MCI_SET_TIME_FORMAT 0x00000400u
#define MCI_SET_AUDIO 0x00000800u
#define MCI_SET_VIDEO 0x00001000u
#define MCI_SET_ON 0x00002000u
#define MCI_SET_OFF 0x00004000u
#define MCI_SET_AUDIO_ALL 0x00000000u
#define MCI_SET_AUDIO_LEFT 0x00000001u
#define MCI_SET_AUDIO_RIGHT 0x00000002u

#define MCI_FORMAT_MILLISECONDS 0u
#define MCI_FORMAT_FRAMES 3u

#define MCI_MODE_NOT_READY 524u
#define MCI_MODE_STOP 525u
#define MCI_MODE_PLAY 526u
#define MCI_MODE_RECORD 527u
#define MCI_MODE_SEEK 528u
#define MCI_MODE_PAUSE 529u
#define MCI_MODE_OPEN 530u

#define MCI_DEVTYPE_VCR 513u
#define MCI_DEVTYPE_VIDEODISC 514u
#define MCI_DEVTYPE_OVERLAY 515u
#define MCI_DEVTYPE_CD_AUDIO 516u
#define MCI_DEVTYPE_DAT 517u
#define MCI_DEVTYPE_SCANNER 518u
#define MCI_DEVTYPE_ANIMATION 519u
#define MCI_DEVTYPE_DIGITAL_VIDEO 520u
#define MCI_DEVTYPE_OTHER 521u
#define MCI_DEVTYPE_WAVEFORM_AUDIO 522u
#define MCI_DEVTYPE_SEQUENCER 523u

// The digital-video command set.
#define MCI_DGV_OPEN_WS 0x00010000u
#define MCI_DGV_OPEN_PARENT 0x00020000u
#define MCI_DGV_PLAY_REPEAT 0x00010000u
#define MCI_DGV_PLAY_REVERSE 0x00020000u
#define MCI_DGV_RECT 0x00010000u
#define MCI_DGV_PUT_SOURCE 0x00020000u
#define MCI_DGV_PUT_DESTINATION 0x00040000u
#define MCI_DGV_PUT_WINDOW 0x00200000u
#define MCI_DGV_WHERE_SOURCE 0x00020000u
#define MCI_DGV_WHERE_DESTINATION 0x00040000u
#define MCI_DGV_WHERE_WINDOW 0x00200000u
#define MCI_DGV_WINDOW_HWND 0x00010000u
#define MCI_DGV_WINDOW_STATE 0x00040000u
#define MCI_DGV_WINDOW_TEXT 0x00080000u
#define MCI_DGV_UPDATE_HDC 0x00020000u
#define MCI_DGV_UPDATE_PAINT 0x00040000u
#define MCI_DGV_STEP_REVERSE 0x00010000u
#define MCI_DGV_STEP_FRAMES 0x00020000u
#define MCI_DGV_CUE_INPUT 0x00010000u
#define MCI_DGV_CUE_OUTPUT 0x00020000u
#define MCI_DGV_SET_SEEK_EXACTLY 0x00010000u
#define MCI_DGV_SET_SPEED 0x00020000u
#define MCI_DGV_STATUS_HWND 0x00004001u
#define MCI_DGV_STATUS_SPEED 0x00004003u
#define MCI_DGV_STATUS_SEEK_EXACTLY 0x00004011u
#define MCI_DGV_STATUS_AUDIO 0x00004014u
#define MCI_DGV_STATUS_VIDEO 0x00004018u
#define MCI_DGV_STATUS_VOLUME 0x00004019u
#define MCI_DGV_STATUS_WINDOW_VISIBLE 0x00004021u
#define MCI_DGV_STATUS_WINDOW_MINIMIZED 0x00004022u
#define MCI_DGV_STATUS_WINDOW_MAXIMIZED 0x00004023u
#define MCI_DGV_STATUS_FORWARD 0x0000402Cu
#define MCI_DGV_GETDEVCAPS_CAN_STRETCH 0x00004001u
#define MCI_DGV_GETDEVCAPS_CAN_REVERSE 0x00004002u
#define MCI_AVI_STATUS_FRAMES_SKIPPED 0x00008001u

// Errors.
#define MCIERR_BASE 256u
#define MCIERR_INVALID_DEVICE_ID (MCIERR_BASE + 1)
#define MCIERR_UNRECOGNIZED_KEYWORD (MCIERR_BASE + 3)
#define MCIERR_UNRECOGNIZED_COMMAND (MCIERR_BASE + 5)
#define MCIERR_HARDWARE (MCIERR_BASE + 6)
#define MCIERR_INVALID_DEVICE_NAME (MCIERR_BASE + 7)
#define MCIERR_OUT_OF_MEMORY (MCIERR_BASE + 8)
#define MCIERR_DEVICE_OPEN (MCIERR_BASE + 9)
#define MCIERR_CANNOT_LOAD_DRIVER (MCIERR_BASE + 10)
#define MCIERR_MISSING_COMMAND_STRING (MCIERR_BASE + 11)
#define MCIERR_PARAM_OVERFLOW (MCIERR_BASE + 12)
#define MCIERR_MISSING_STRING_ARGUMENT (MCIERR_BASE + 13)
#define MCIERR_BAD_INTEGER (MCIERR_BASE + 14)
#define MCIERR_PARSER_INTERNAL (MCIERR_BASE + 15)
#define MCIERR_DRIVER_INTERNAL (MCIERR_BASE + 16)
#define MCIERR_MISSING_PARAMETER (MCIERR_BASE + 17)
#define MCIERR_UNSUPPORTED_FUNCTION (MCIERR_BASE + 18)
#define MCIERR_FILE_NOT_FOUND (MCIERR_BASE + 19)
#define MCIERR_DEVICE_NOT_READY (MCIERR_BASE + 20)
#define MCIERR_INTERNAL (MCIERR_BASE + 21)
#define MCIERR_DRIVER (MCIERR_BASE + 22)
#define MCIERR_CANNOT_USE_ALL (MCIERR_BASE + 23)
#define MCIERR_EXTENSION_NOT_FOUND (MCIERR_BASE + 25)
#define MCIERR_OUTOFRANGE (MCIERR_BASE + 26)
#define MCIERR_FLAGS_NOT_COMPATIBLE (MCIERR_BASE + 28)
#define MCIERR_DUPLICATE_ALIAS (MCIERR_BASE + 33)
#define MCIERR_BAD_CONSTANT (MCIERR_BASE + 34)
#define MCIERR_MISSING_DEVICE_NAME (MCIERR_BASE + 36)
#define MCIERR_BAD_TIME_FORMAT (MCIERR_BASE + 37)
#define MCIERR_NO_CLOSING_QUOTE (MCIERR_BASE + 38)
#define MCIERR_DUPLICATE_FLAGS (MCIERR_BASE + 39)
#define MCIERR_INVALID_FILE (MCIERR_BASE + 40)
#define MCIERR_NULL_PARAMETER_BLOCK (MCIERR_BASE + 41)
#define MCIERR_EXTRA_CHARACTERS (MCIERR_BASE + 49)
#define MCIERR_NO_WINDOW (MCIERR_BASE + 90)
#define MCIERR_CREATEWINDOW (MCIERR_BASE + 91)
#define MCIERR_CUSTOM_DRIVER_BASE (MCIERR_BASE + 256)

#define MAXERRORLENGTH 128

// Parameter blocks. Every block starts with the callback window of MCI_NOTIFY.
typedef struct tagMCI_GENERIC_PARMS {
  DWORD_PTR dwCallback;
} MCI_GENERIC_PARMS, *LPMCI_GENERIC_PARMS;

typedef struct tagMCI_OPEN_DRIVER_PARMS {
  MCIDEVICEID wDeviceID;
  LPCWSTR lpstrParams;       // the text after the driver's file name in its MCI32 entry
  UINT wCustomCommandTable;  // the driver's own command table, or MCI_NO_COMMAND_TABLE
  UINT wType;                // the device type (MCI_DEVTYPE_*) the driver reports
} MCI_OPEN_DRIVER_PARMS, *LPMCI_OPEN_DRIVER_PARMS;
static_assert(sizeof(MCI_OPEN_DRIVER_PARMS) == 16);
static_assert(offsetof(MCI_OPEN_DRIVER_PARMS, wType) == 12);

typedef struct tagMCI_OPEN_PARMSW {
  DWORD_PTR dwCallback;
  MCIDEVICEID wDeviceID;
  LPCWSTR lpstrDeviceType;
  LPCWSTR lpstrElementName;
  LPCWSTR lpstrAlias;
} MCI_OPEN_PARMSW, *LPMCI_OPEN_PARMSW;
typedef struct tagMCI_OPEN_PARMSA {
  DWORD_PTR dwCallback;
  MCIDEVICEID wDeviceID;
  LPCSTR lpstrDeviceType;
  LPCSTR lpstrElementName;
  LPCSTR lpstrAlias;
} MCI_OPEN_PARMSA, *LPMCI_OPEN_PARMSA;
static_assert(sizeof(MCI_OPEN_PARMSW) == 20 && sizeof(MCI_OPEN_PARMSA) == 20);
static_assert(offsetof(MCI_OPEN_PARMSW, lpstrElementName) == 12);

typedef struct tagMCI_DGV_OPEN_PARMSW {
  DWORD_PTR dwCallback;
  MCIDEVICEID wDeviceID;
  LPCWSTR lpstrDeviceType;
  LPCWSTR lpstrElementName;
  LPCWSTR lpstrAlias;
  DWORD dwStyle;
  HWND hWndParent;
} MCI_DGV_OPEN_PARMSW, *LPMCI_DGV_OPEN_PARMSW;
typedef struct tagMCI_DGV_OPEN_PARMSA {
  DWORD_PTR dwCallback;
  MCIDEVICEID wDeviceID;
  LPCSTR lpstrDeviceType;
  LPCSTR lpstrElementName;
  LPCSTR lpstrAlias;
  DWORD dwStyle;
  HWND hWndParent;
} MCI_DGV_OPEN_PARMSA, *LPMCI_DGV_OPEN_PARMSA;
static_assert(sizeof(MCI_DGV_OPEN_PARMSW) == 28 && sizeof(MCI_DGV_OPEN_PARMSA) == 28);
static_assert(offsetof(MCI_DGV_OPEN_PARMSW, hWndParent) == 24);

typedef struct tagMCI_PLAY_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwFrom;
  DWORD dwTo;
} MCI_PLAY_PARMS, *LPMCI_PLAY_PARMS;
static_assert(sizeof(MCI_PLAY_PARMS) == 12);

typedef struct tagMCI_SEEK_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwTo;
} MCI_SEEK_PARMS, *LPMCI_SEEK_PARMS;

typedef struct tagMCI_STATUS_PARMS {
  DWORD_PTR dwCallback;
  DWORD_PTR dwReturn;
  DWORD dwItem;
  DWORD dwTrack;
} MCI_STATUS_PARMS, *LPMCI_STATUS_PARMS;
static_assert(sizeof(MCI_STATUS_PARMS) == 16 && offsetof(MCI_STATUS_PARMS, dwItem) == 8);

typedef struct tagMCI_INFO_PARMSW {
  DWORD_PTR dwCallback;
  LPWSTR lpstrReturn;
  DWORD dwRetSize;  // in characters, the terminator included
} MCI_INFO_PARMSW, *LPMCI_INFO_PARMSW;
typedef struct tagMCI_INFO_PARMSA {
  DWORD_PTR dwCallback;
  LPSTR lpstrReturn;
  DWORD dwRetSize;
} MCI_INFO_PARMSA, *LPMCI_INFO_PARMSA;
static_assert(sizeof(MCI_INFO_PARMSW) == 12 && sizeof(MCI_INFO_PARMSA) == 12);

typedef struct tagMCI_GETDEVCAPS_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwReturn;
  DWORD dwItem;
} MCI_GETDEVCAPS_PARMS, *LPMCI_GETDEVCAPS_PARMS;
static_assert(sizeof(MCI_GETDEVCAPS_PARMS) == 12);

typedef struct tagMCI_SET_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwTimeFormat;
  DWORD dwAudio;
} MCI_SET_PARMS, *LPMCI_SET_PARMS;

typedef struct tagMCI_DGV_SET_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwTimeFormat;
  DWORD dwAudio;
  DWORD dwFileFormat;
  DWORD dwSpeed;
} MCI_DGV_SET_PARMS, *LPMCI_DGV_SET_PARMS;
static_assert(sizeof(MCI_DGV_SET_PARMS) == 20 && offsetof(MCI_DGV_SET_PARMS, dwSpeed) == 16);

typedef struct tagMCI_DGV_STEP_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwFrames;
} MCI_DGV_STEP_PARMS, *LPMCI_DGV_STEP_PARMS;

typedef struct tagMCI_DGV_CUE_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwFrom;
  DWORD dwTo;
} MCI_DGV_CUE_PARMS, *LPMCI_DGV_CUE_PARMS;

// MCI_PUT and MCI_WHERE.
typedef struct tagMCI_DGV_RECT_PARMS {
  DWORD_PTR dwCallback;
  RECT rc;
} MCI_DGV_RECT_PARMS, *LPMCI_DGV_RECT_PARMS;
typedef MCI_DGV_RECT_PARMS MCI_DGV_PUT_PARMS, *LPMCI_DGV_PUT_PARMS;
typedef MCI_DGV_RECT_PARMS MCI_DGV_WHERE_PARMS, *LPMCI_DGV_WHERE_PARMS;
static_assert(sizeof(MCI_DGV_RECT_PARMS) == 20);

typedef struct tagMCI_DGV_UPDATE_PARMS {
  DWORD_PTR dwCallback;
  RECT rc;
  HDC hDC;
} MCI_DGV_UPDATE_PARMS, *LPMCI_DGV_UPDATE_PARMS;
static_assert(sizeof(MCI_DGV_UPDATE_PARMS) == 24);

typedef struct tagMCI_DGV_WINDOW_PARMSW {
  DWORD_PTR dwCallback;
  HWND hWnd;
  UINT nCmdShow;
  LPWSTR lpstrText;
} MCI_DGV_WINDOW_PARMSW, *LPMCI_DGV_WINDOW_PARMSW;
typedef struct tagMCI_DGV_WINDOW_PARMSA {
  DWORD_PTR dwCallback;
  HWND hWnd;
  UINT nCmdShow;
  LPSTR lpstrText;
} MCI_DGV_WINDOW_PARMSA, *LPMCI_DGV_WINDOW_PARMSA;
static_assert(sizeof(MCI_DGV_WINDOW_PARMSW) == 16 && sizeof(MCI_DGV_WINDOW_PARMSA) == 16);

typedef struct tagMCI_DGV_SETAUDIO_PARMSW {
  DWORD_PTR dwCallback;
  DWORD dwItem;
  DWORD dwValue;
  DWORD dwOver;
  LPWSTR lpstrAlgorithm;
  LPWSTR lpstrQuality;
} MCI_DGV_SETAUDIO_PARMSW, *LPMCI_DGV_SETAUDIO_PARMSW;
static_assert(sizeof(MCI_DGV_SETAUDIO_PARMSW) == 24);

typedef struct tagMCI_DGV_SETVIDEO_PARMSW {
  DWORD_PTR dwCallback;
  DWORD dwItem;
  DWORD dwValue;
  DWORD dwOver;
  LPWSTR lpstrAlgorithm;
  LPWSTR lpstrQuality;
  DWORD dwSourceNumber;
} MCI_DGV_SETVIDEO_PARMSW, *LPMCI_DGV_SETVIDEO_PARMSW;
static_assert(sizeof(MCI_DGV_SETVIDEO_PARMSW) == 28);

// MCI_OPEN answers the new device id in the block's wDeviceID; MCI_CLOSE of MCI_ALL_DEVICE_ID
// closes every open device. Any other command goes to the device's driver as it is.
MCIERROR mciSendCommandW(MCIDEVICEID deviceId, UINT message, DWORD_PTR flags, DWORD_PTR param);
MCIERROR mciSendCommandA(MCIDEVICEID deviceId, UINT message, DWORD_PTR flags, DWORD_PTR param);
#define mciSendCommand mciSendCommandA
// Runs a command string; what it answers (a number, a rectangle, a text) goes to `returnString`.
MCIERROR mciSendStringA(LPCSTR command, LPSTR returnString, UINT returnLength, HWND callback);
#define mciSendString mciSendStringA
// The device id of an alias (or of the device's name when it has no alias); 0 when none is open.
MCIDEVICEID mciGetDeviceIDA(LPCSTR device);
#define mciGetDeviceID mciGetDeviceIDA
// FALSE when the window is missing or not a window.
BOOL mciDriverNotify(HANDLE callback, MCIDEVICEID deviceId, UINT status);
DWORD_PTR mciGetDriverData(MCIDEVICEID deviceId);
BOOL mciSetDriverData(MCIDEVICEID deviceId, DWORD_PTR data);
// FALSE for a code MCI does not know; the text is cut to the buffer.
BOOL mciGetErrorStringA(MCIERROR error, LPSTR text, UINT length);
BOOL mciGetErrorStringW(MCIERROR error, LPWSTR text, UINT length);
#define mciGetErrorString mciGetErrorStringA

namespace MmMci {
// The keys of the MCI entries, below HKEY_LOCAL_MACHINE.
constexpr const char16_t* kDriverSection = u"MCI32";
constexpr const char* kExtensionsKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions";
// Enters a device type and the module that drives it (with the parameters after its name), or an
// extension and the type that opens its files, as a machine's set-up does.
void RegisterDeviceType(const std::string& type, const std::string& driverEntry);
void RegisterExtension(const std::string& extension, const std::string& type);
// The entries of a fresh machine: "avivideo" driven by the system's "mciavi32.dll", and "avi" files
// opened with it.
void RegisterSystemDrivers();
// Devices open on the machine (leak checks in tests).
size_t OpenDeviceCount();
// The device type a driver reported at its open (MCI_DEVTYPE_*), 0 for an unknown id.
UINT DeviceType(MCIDEVICEID deviceId);
}  // namespace MmMci
