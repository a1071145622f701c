/*
 * Builds the display text of a GUID by a linear scan of the included name table, with a prefix
 * decoded from Data1 when the other fields match the FOURCC pattern.
 */
#include "DSGUIDs.h"

#include <cstring>

namespace {

const TGuidName kGuidNames[] = {
#include "DSGUIDsTable.inc"
};

// Data2..Data4 of the GUIDs that carry a FOURCC in Data1 ({xxxxxxxx-0000-0010-8000-00AA00389B71}).
constexpr WORD kFourccData2 = 0x0000;
constexpr WORD kFourccData3 = 0x0010;
constexpr BYTE kFourccData4[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr BYTE kFirstShownChar = 0x20;
constexpr BYTE kLastShownChar = 0x7A;

bool IsFourccGuid(const GUID& guid) {
  return guid.Data2 == kFourccData2 && guid.Data3 == kFourccData3 &&
         std::memcmp(guid.Data4, kFourccData4, sizeof kFourccData4) == 0;
}

// Data1 of 0x47504A4D lies in little-endian memory as 4D 4A 50 47, which gives "FourCC:MJPG ".
std::string FourccPrefix(const GUID& guid) {
  BYTE code[4];
  std::memcpy(code, &guid.Data1, sizeof code);  // memory order, as the FOURCC is written
  std::string prefix = "FourCC:";
  for (BYTE c : code) prefix += (c < kFirstShownChar || c > kLastShownChar) ? '?' : char(c);
  return prefix + ' ';
}

}  // namespace

std::span<const TGuidName> GuidNames() { return kGuidNames; }

std::string GuidName(const GUID& guid) {
  const std::string text = GuidToString(guid);
  std::string answer = text;
  // The scan runs on after a match so that a later record replaces an earlier one; without a match
  // the braces form stays.
  for (const TGuidName& record : kGuidNames)
    if (record.Guid == guid) answer = std::string(record.Name) + ' ' + text;
  if (IsFourccGuid(guid)) answer = FourccPrefix(guid) + answer;
  return answer;
}
