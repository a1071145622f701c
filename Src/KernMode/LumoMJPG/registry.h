// The driver's own settings in the registry, under its service key: the bridge FIFO thresholds
// and PCI values of all boards ("LumoMJPG\DriverParameters"), and per board the video standard
// and the persistent board settings ("...\DriverParameters\Board<slot>"). Registry access only
// at passive level.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/NtStatus.h"
#include "Win/Strings.h"
#include "Win/WinTypes.h"

// Driver values written for the driver's own use carry this bit as their valid mark.
inline constexpr ULONG LUMO_REG_VALID = 0x80000000;
inline constexpr ULONG LUMO_REG_VALUE_MASK = 0x7FFFFFFF;

// Bounds (exclusive) and defaults of the driver parameters.
inline constexpr ULONG LUMO_OVERLAY_THRESHOLD_LIMIT = 51;
inline constexpr ULONG LUMO_FIFO_THRESHOLD_LIMIT = 151;
inline constexpr ULONG LUMO_START_DELAY_LIMIT = 41;
inline constexpr ULONG LUMO_OVERLAY_THRESHOLD_MASK = 0x3E;  // the bits the overlay FIFO threshold keeps
inline constexpr ULONG LUMO_OVERLAY_THRESHOLD_SHIFT = 24;   // its place in bridge register 0x18
inline constexpr ULONG LUMO_DEFAULT_OVERLAY_THRESHOLD = 8;
inline constexpr ULONG LUMO_DEFAULT_CAP_THRESHOLD = 20;
inline constexpr ULONG LUMO_DEFAULT_PLAY_THRESHOLD = 140;
inline constexpr ULONG LUMO_DEFAULT_START_DELAY = 0;
inline constexpr ULONG LUMO_PCI_LATENCY_UNKNOWN = 0xFFFFFFFF;

// Defaults of the board values (written back when missing).
inline constexpr ULONG LUMO_DEFAULT_VIDEO_LOOP = 1;
inline constexpr ULONG LUMO_DEFAULT_AGC = 1;
inline constexpr ULONG LUMO_DEFAULT_VTX_LOOP = 1;
inline constexpr ULONG LUMO_DEFAULT_VIDEO_OUT_MODE = 0;
inline constexpr ULONG LUMO_DEFAULT_AUDIO_LOOP = 1;

// Where the user's locale is read from, and the room it is read into (in characters).
inline constexpr const WCHAR* LUMO_LOCALE_KEY = u"\\REGISTRY\\USER\\CURRENTUSER\\Control Panel\\International";
inline constexpr const WCHAR* LUMO_LOCALE_VALUE = u"Locale";
inline constexpr ULONG LUMO_LOCALE_CHARS = 10;
inline constexpr ULONG LUMO_LOCALE_DIGITS = 8;

// Sets the defaults into the board, then takes each of ThresholdOverlay, ThresholdCapFiFo,
// ThresholdPlayFiFo, CaptureStartDelay and PciLatency that is marked valid and in range. TRUE
// when all five were present.
BOOLEAN ReadPCISettingsFromRegistry(BoardExtension* board);
// Writes the five values (marked valid when `valid`), creating the key when it is missing. TRUE
// when all were written.
BOOLEAN WritePCISettingsToRegistry(BoardExtension* board, BOOLEAN valid);

// Per-value routines of the driver-parameter query (context: the board). STATUS_UNSUCCESSFUL
// when the value has no data, which ends the query.
NTSTATUS QueryOverlayThreshold(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                               PVOID entryContext);
NTSTATUS QueryCapThreshold(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                           PVOID entryContext);
NTSTATUS QueryPlayThreshold(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                            PVOID entryContext);
NTSTATUS QueryCaptureStartDelay(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                                PVOID entryContext);
NTSTATUS QueryPciLatency(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                         PVOID entryContext);

// Board values: the first four bytes of the value whatever its type (shorter data is widened
// with zeros). TRUE when the value exists / was written; writing creates the board's key.
BOOLEAN ReadDwordFromRegistryBoard(PCWSTR valueName, PULONG value, ULONG slot);
BOOLEAN WriteDwordToRegistryBoard(PCWSTR valueName, ULONG value, ULONG slot);

// VideoLoop, AutomaticGainControl, VtxLoop, VideoOutMode, AudioLoop of the board's slot; a
// missing value gets its default, which is written back.
void ReadNonDsSettings(BoardExtension* board, LumoNonDsSettings* settings);
void SaveNonDsSettings(BoardExtension* board, const LumoNonDsSettings* settings);

// VideoStandard in the registry's numbering.
BOOLEAN ReadTVStandardFromRegistry(BoardExtension* board, PULONG code, ULONG slot);
BOOLEAN WriteTVStandardToRegistry(BoardExtension* board, ULONG code, ULONG slot);

// A REG_SZ or REG_EXPAND_SZ value of an absolute key into the caller's counted string, bounded
// by its MaximumLength; FALSE when missing, of another type or too long.
BOOLEAN ReadStringFromRegistry(PCWSTR keyPath, PCWSTR valueName, PUNICODE_STRING text);

// The standard a board starts with: its VideoStandard value, else the one the user's locale
// implies (then stored as the board's VideoStandard), else PAL. FALSE only when neither the
// VideoStandard nor the Locale value could be read.
BOOLEAN ReadDefaultVideoStandard(BoardExtension* board, ULONG slot, PULONG standard);
// The standard a locale identifier implies.
ULONG VideoStandardFromLocale(ULONG localeId);
