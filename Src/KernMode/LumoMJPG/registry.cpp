/*
 * Loads and stores the driver's parameters under the Services key: one set shared by the boards,
 * plus a subkey per slot. The shared set comes from a single table query, whose callbacks copy
 * marked, in-range values over defaults already placed in the board extension. Board values pass
 * one at a time through a DWORD reader and writer that build the slot's path, and one table drives
 * both loading and saving them. Both write paths first create the key levels they need, so reading
 * an empty registry first is fine. The starting video standard comes from the slot's key, else
 * from the user's locale.
 */
#include "registry.h"

#include <cstring>

#include "KRNLfunc.h"
#include "Kernel/RtlRegistry.h"
#include "RegConv.h"

namespace {

// These paths are relative to the Services key, which RTL_REGISTRY_SERVICES supplies in the calls
// below, so they have no leading backslash.
constexpr const WCHAR* kServiceKey = u"LumoMJPG";
constexpr const WCHAR* kParametersKey = u"LumoMJPG\\DriverParameters";
constexpr const WCHAR* kBoardKeyPrefix = u"LumoMJPG\\DriverParameters\\Board";
// The prefix takes 31 characters and a 32-bit slot at most 10 digits, so 41 plus the terminator
// fit into 64.
constexpr USHORT kBoardPathChars = 64;

constexpr const WCHAR* kThresholdOverlay = u"ThresholdOverlay";
constexpr const WCHAR* kThresholdCapFiFo = u"ThresholdCapFiFo";
constexpr const WCHAR* kThresholdPlayFiFo = u"ThresholdPlayFiFo";
constexpr const WCHAR* kCaptureStartDelay = u"CaptureStartDelay";
constexpr const WCHAR* kPciLatency = u"PciLatency";
constexpr const WCHAR* kVideoStandard = u"VideoStandard";

// Locale identifiers whose countries use NTSC, PAL-M and PAL-N.
constexpr ULONG kNtscLocales[] = {0x409, 0x41E, 0x411, 0x80A, 0xC0C, 0x1009};
constexpr ULONG kPalMLocale = 0x416;
constexpr ULONG kPalNLocale = 0x2C0A;

// The board values with their field and default, in the order they are read and saved.
struct BoardValue {
  const WCHAR* name;
  DWORD LumoNonDsSettings::*field;
  ULONG defaultValue;
};
// Loading and saving both walk this table, so a row added here is handled by both. The member
// pointer ties the registry name to its DWORD field in the settings.
constexpr BoardValue kBoardValues[] = {
    {u"VideoLoop", &LumoNonDsSettings::VideoLoop, LUMO_DEFAULT_VIDEO_LOOP},
    {u"AutomaticGainControl", &LumoNonDsSettings::AutomaticGainControl, LUMO_DEFAULT_AGC},
    {u"VtxLoop", &LumoNonDsSettings::VtxLoop, LUMO_DEFAULT_VTX_LOOP},
    {u"VideoOutMode", &LumoNonDsSettings::VideoOutMode, LUMO_DEFAULT_VIDEO_OUT_MODE},
    {u"AudioLoop", &LumoNonDsSettings::AudioLoop, LUMO_DEFAULT_AUDIO_LOOP},
};

// The first four bytes of a value as a DWORD; shorter data is widened with zeros and never read
// beyond its length. FALSE when there is no data.
BOOLEAN DwordFromData(PVOID valueData, ULONG valueLength, PULONG value) {
  if (!valueData || valueLength == 0) return FALSE;
  // Zeroed first because the copy may fill just part of it: the two bytes 34 12 give 0x1234, and
  // the upper half stays zero.
  ULONG v = 0;
  std::memcpy(&v, valueData, valueLength < sizeof v ? valueLength : sizeof v);
  *value = v;
  return TRUE;
}

// The mark is tested first and then left out of the comparison. With a limit of 151, 0x80000096
// (150) passes, 0x80000097 (151) fails, and a plain 20 without the mark fails too.
bool IsValidBelow(ULONG value, ULONG limit) {
  return (value & LUMO_REG_VALID) && (value & LUMO_REG_VALUE_MASK) < limit;
}

// "LumoMJPG\DriverParameters\Board<slot>" into the caller's storage.
void BoardKeyPath(ULONG slot, WCHAR (&storage)[kBoardPathChars], PUNICODE_STRING path) {
  path->Buffer = storage;
  path->Length = 0;
  path->MaximumLength = sizeof storage;
  RtlAppendUnicodeToString(path, kBoardKeyPrefix);
  WCHAR digits[12];
  // Starts empty with its capacity given in bytes; the conversion fills in the length that the
  // append then relies on.
  UNICODE_STRING number{0, sizeof digits, digits};
  RtlIntegerToUnicodeString(slot, 10, &number);
  RtlAppendUnicodeStringToString(path, &number);
}

// On a fresh registry the keys do not exist yet, and a write to a missing key is refused:
// create each level (an existing key is fine).
BOOLEAN EnsureParametersKey() {
  if (!NT_SUCCESS(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(kServiceKey)))) return FALSE;
  return NT_SUCCESS(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(kParametersKey))) ? TRUE : FALSE;
}

// The parent levels come first, because RtlCreateRegistryKey does not make missing parents. If one
// of them fails, the board's key is not attempted.
BOOLEAN EnsureBoardKey(PUNICODE_STRING boardPath) {
  if (!EnsureParametersKey()) return FALSE;
  return NT_SUCCESS(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, boardPath->Buffer)) ? TRUE : FALSE;
}

// With `valid` FALSE the number is stored without the mark, so a later read finds the value
// present but keeps its default. The parameters key must exist already; the caller sees to that.
BOOLEAN WriteParameter(PCWSTR name, ULONG value, BOOLEAN valid) {
  ULONG stored = valid ? (value | LUMO_REG_VALID) : value;
  return NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, kParametersKey, name, REG_DWORD, &stored,
                                          sizeof stored))
             ? TRUE
             : FALSE;
}

NTSTATUS CopyFirstDword(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                        PVOID entryContext) {
  ULONG value = 0;
  // The result is ignored on purpose: a value that exists but holds no data is delivered as 0 and
  // counts as read, unlike in the driver-parameter callbacks, where it is a failure.
  DwordFromData(valueData, valueLength, &value);
  *static_cast<PULONG>(entryContext) = value;
  return STATUS_SUCCESS;
}

NTSTATUS CopyString(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                    PVOID entryContext) {
  // Only strings: data of another type must not be taken as text (nor written over the counted
  // string's own fields).
  if (valueType != REG_SZ && valueType != REG_EXPAND_SZ) return STATUS_OBJECT_TYPE_MISMATCH;
  auto* text = static_cast<PUNICODE_STRING>(entryContext);
  const auto* chars = static_cast<const WCHAR*>(valueData);
  // Whole characters are counted and trailing zeros dropped, since registry strings usually
  // include their terminator: "0409" stored in 10 bytes becomes 4 characters, Length 8.
  ULONG count = valueLength / sizeof(WCHAR);
  while (count > 0 && chars[count - 1] == 0) --count;
  UNICODE_STRING source{static_cast<USHORT>(count * sizeof(WCHAR)), static_cast<USHORT>(count * sizeof(WCHAR)),
                        const_cast<PWSTR>(chars)};
  // RtlCopyUnicodeString would silently cut a longer text to fit; this check turns that case into
  // an error instead.
  if (source.Length > text->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  RtlCopyUnicodeString(text, &source);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS QueryOverlayThreshold(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                               PVOID entryContext) {
  ULONG v;
  if (!DwordFromData(valueData, valueLength, &v)) return STATUS_UNSUCCESSFUL;
  // The mask clears bit 0 and the mark, and the shift puts the rest into the top byte: 0x80000009
  // becomes 8 and is stored as 0x08000000. A value out of range still returns success, so the
  // query goes on and the default stays.
  if (IsValidBelow(v, LUMO_OVERLAY_THRESHOLD_LIMIT))
    static_cast<BoardExtension*>(context)->OverlayThreshold = (v & LUMO_OVERLAY_THRESHOLD_MASK)
                                                              << LUMO_OVERLAY_THRESHOLD_SHIFT;
  return STATUS_SUCCESS;
}

NTSTATUS QueryCapThreshold(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                           PVOID entryContext) {
  ULONG v;
  if (!DwordFromData(valueData, valueLength, &v)) return STATUS_UNSUCCESSFUL;
  // After the range check the number is at most 150, so the low byte holds all of it and the mask
  // just strips the valid mark.
  if (IsValidBelow(v, LUMO_FIFO_THRESHOLD_LIMIT)) static_cast<BoardExtension*>(context)->CapFifoThreshold = v & 0xFF;
  return STATUS_SUCCESS;
}

NTSTATUS QueryPlayThreshold(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                            PVOID entryContext) {
  ULONG v;
  if (!DwordFromData(valueData, valueLength, &v)) return STATUS_UNSUCCESSFUL;
  if (IsValidBelow(v, LUMO_FIFO_THRESHOLD_LIMIT)) static_cast<BoardExtension*>(context)->PlayFifoThreshold = v & 0xFF;
  return STATUS_SUCCESS;
}

NTSTATUS QueryCaptureStartDelay(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                                PVOID entryContext) {
  ULONG v;
  if (!DwordFromData(valueData, valueLength, &v)) return STATUS_UNSUCCESSFUL;
  if (IsValidBelow(v, LUMO_START_DELAY_LIMIT))
    static_cast<BoardExtension*>(context)->CaptureStartDelay = v & LUMO_REG_VALUE_MASK;
  return STATUS_SUCCESS;
}

NTSTATUS QueryPciLatency(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                         PVOID entryContext) {
  ULONG v;
  if (!DwordFromData(valueData, valueLength, &v)) return STATUS_UNSUCCESSFUL;
  // Unlike the thresholds this has no upper bound: a marked value is accepted and cut to its low
  // byte, so 0x80000140 gives 0x40.
  if (v & LUMO_REG_VALID) static_cast<BoardExtension*>(context)->PciLatency = v & 0xFF;
  return STATUS_SUCCESS;
}

BOOLEAN ReadPCISettingsFromRegistry(BoardExtension* board) {
  // Defaults go in before the query, because the callbacks write a field just when they accept a
  // value. Whatever is missing, unmarked or out of range therefore keeps its default.
  board->OverlayThreshold = LUMO_DEFAULT_OVERLAY_THRESHOLD << LUMO_OVERLAY_THRESHOLD_SHIFT;
  board->CapFifoThreshold = LUMO_DEFAULT_CAP_THRESHOLD;
  board->PlayFifoThreshold = LUMO_DEFAULT_PLAY_THRESHOLD;
  board->CaptureStartDelay = LUMO_DEFAULT_START_DELAY;
  board->PciLatency = LUMO_PCI_LATENCY_UNKNOWN;

  // Five entries plus one left all zero, which marks the end of the table for
  // RtlQueryRegistryValues.
  RTL_QUERY_REGISTRY_TABLE table[6] = {};
  const struct {
    PRTL_QUERY_REGISTRY_ROUTINE routine;
    const WCHAR* name;
  } entries[] = {{QueryOverlayThreshold, kThresholdOverlay},
                 {QueryCapThreshold, kThresholdCapFiFo},
                 {QueryPlayThreshold, kThresholdPlayFiFo},
                 {QueryCaptureStartDelay, kCaptureStartDelay},
                 {QueryPciLatency, kPciLatency}};
  for (int i = 0; i < 5; ++i) {
    table[i].QueryRoutine = entries[i].routine;
    // REQUIRED makes a missing value fail the query at that entry. Entries behind it are then not
    // read and keep their defaults, so the order of the list matters.
    table[i].Flags = RTL_QUERY_REGISTRY_REQUIRED;
    table[i].Name = const_cast<PWSTR>(entries[i].name);
  }
  // The board travels as the context argument and reaches the callbacks that way. Success means
  // the values were present with data, not that they were accepted.
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParametersKey, table, board, nullptr);
  return NT_SUCCESS(status) ? TRUE : FALSE;
}

BOOLEAN WritePCISettingsToRegistry(BoardExtension* board, BOOLEAN valid) {
  if (!EnsureParametersKey()) return FALSE;
  // The overlay threshold is shifted back down so that the registry holds the small number the
  // reader expects: 0x08000000 is written as 0x80000008 when valid. The && chain stops at the
  // first failed write, leaving the later values as they were.
  return WriteParameter(kThresholdOverlay, board->OverlayThreshold >> LUMO_OVERLAY_THRESHOLD_SHIFT, valid) &&
                 WriteParameter(kThresholdCapFiFo, board->CapFifoThreshold, valid) &&
                 WriteParameter(kThresholdPlayFiFo, board->PlayFifoThreshold, valid) &&
                 WriteParameter(kPciLatency, board->PciLatency, valid) &&
                 WriteParameter(kCaptureStartDelay, board->CaptureStartDelay, valid)
             ? TRUE
             : FALSE;
}

BOOLEAN ReadDwordFromRegistryBoard(PCWSTR valueName, PULONG value, ULONG slot) {
  WCHAR storage[kBoardPathChars];
  UNICODE_STRING path;
  BoardKeyPath(slot, storage, &path);
  // The callback fills this local, so on failure the caller's variable is not touched.
  ULONG v = 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].QueryRoutine = CopyFirstDword;
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(valueName);
  table[0].EntryContext = &v;
  if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, path.Buffer, table, nullptr, nullptr))) return FALSE;
  *value = v;
  return TRUE;
}

BOOLEAN WriteDwordToRegistryBoard(PCWSTR valueName, ULONG value, ULONG slot) {
  WCHAR storage[kBoardPathChars];
  UNICODE_STRING path;
  BoardKeyPath(slot, storage, &path);
  if (!EnsureBoardKey(&path)) return FALSE;
  return NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path.Buffer, valueName, REG_DWORD, &value,
                                          sizeof value))
             ? TRUE
             : FALSE;
}

void ReadNonDsSettings(BoardExtension* board, LumoNonDsSettings* settings) {
  for (const BoardValue& bv : kBoardValues) {
    ULONG v;
    // On an empty registry this fails for the missing key as well as for a missing value; the
    // write-back below then creates the key, and the next load finds the value.
    if (ReadDwordFromRegistryBoard(bv.name, &v, board->SlotIndex)) {
      settings->*bv.field = v;
      continue;
    }
    settings->*bv.field = bv.defaultValue;
    WriteDwordToRegistryBoard(bv.name, bv.defaultValue, board->SlotIndex);  // a failed write is ignored
  }
}

void SaveNonDsSettings(BoardExtension* board, const LumoNonDsSettings* settings) {
  for (const BoardValue& bv : kBoardValues) WriteDwordToRegistryBoard(bv.name, settings->*bv.field, board->SlotIndex);
}

BOOLEAN ReadTVStandardFromRegistry(BoardExtension* board, PULONG code, ULONG slot) {
  ULONG v;
  // On failure `code` is left alone; the caller must not use it without checking the result.
  if (!ReadDwordFromRegistryBoard(kVideoStandard, &v, slot)) return FALSE;
  *code = ConvertRegistry2InternalVideoStandard(v);
  return TRUE;
}

BOOLEAN WriteTVStandardToRegistry(BoardExtension* board, ULONG code, ULONG slot) {
  return WriteDwordToRegistryBoard(kVideoStandard, ConvertInternalVideoStandard2Registry(code), slot);
}

BOOLEAN ReadStringFromRegistry(PCWSTR keyPath, PCWSTR valueName, PUNICODE_STRING text) {
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].QueryRoutine = CopyString;
  // NOEXPAND hands a REG_EXPAND_SZ over as stored, with its %variables% unexpanded and its type
  // still REG_EXPAND_SZ, which is why CopyString accepts both types.
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND;
  table[0].Name = const_cast<PWSTR>(valueName);
  table[0].EntryContext = text;
  return NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, keyPath, table, nullptr, nullptr)) ? TRUE : FALSE;
}

// Needs an exact match of the whole identifier: 0x409 gives NTSC, 0x416 PAL-M, and one not listed,
// such as 0x407, gives PAL.
ULONG VideoStandardFromLocale(ULONG localeId) {
  for (ULONG ntsc : kNtscLocales)
    if (localeId == ntsc) return LUMO_STD_NTSC;
  if (localeId == kPalMLocale) return LUMO_STD_PAL_M;
  if (localeId == kPalNLocale) return LUMO_STD_PAL_N;
  return LUMO_STD_PAL;
}

BOOLEAN ReadDefaultVideoStandard(BoardExtension* board, ULONG slot, PULONG standard) {
  *standard = LUMO_STD_PAL;
  ULONG code;
  if (ReadTVStandardFromRegistry(board, &code, slot)) {
    *standard = code;
    return TRUE;
  }
  // Zero-filled, so that a shorter text is terminated when the plain buffer is handed to the
  // conversion below.
  WCHAR buffer[LUMO_LOCALE_CHARS] = {};
  UNICODE_STRING locale{0, sizeof buffer, buffer};
  if (!ReadStringFromRegistry(LUMO_LOCALE_KEY, LUMO_LOCALE_VALUE, &locale)) return FALSE;
  ULONG localeId;
  // A text that does not convert leaves PAL in place, and PAL is then stored like a recognised
  // result.
  if (KRNL_ConvertStringToLongWC(buffer, LUMO_LOCALE_DIGITS, &localeId)) *standard = VideoStandardFromLocale(localeId);
  // Once stored, this value is found first on the next call, so a later change of the user's
  // locale no longer affects the slot. A failed write does not change the result.
  WriteTVStandardToRegistry(board, *standard, slot);
  return TRUE;
}
