// Where the machine keeps its installed compressors: one REG_SZ value per codec under
// HKLM\Software\Microsoft\Windows NT\CurrentVersion\Drivers32, named "<type>.<handler>" by the
// two FOURCCs' characters ("vidc.MJPG") and holding the codec module's name. Value names compare
// without case, so a handler 'mjpg' finds the codec installed as 'MJPG'.
#pragma once

#include <string>

#include "Win/WinTypes.h"

namespace Machine::Vfw {

inline constexpr char kDrivers32Key[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
// The board's MJPEG draw codec as this machine builds it.
inline constexpr char kMjpegDrawCodecModule[] = "MJPGDRAW.dll";

// "vidc.MJPG"
std::string CodecValueName(DWORD fccType, DWORD fccHandler);
// What a codec's installer writes. False when the registry refused it.
bool InstallCodec(DWORD fccType, DWORD fccHandler, const std::string& moduleName);
void RemoveCodec(DWORD fccType, DWORD fccHandler);
// The module of an installed codec, or "" when none is installed.
std::string InstalledCodecModule(DWORD fccType, DWORD fccHandler);

}  // namespace Machine::Vfw
