// The driver's event-log messages: their codes and the message table of the driver's resources
// (English, German and French texts).
#pragma once

#include "Win/WinTypes.h"

inline constexpr ULONG LUMO_MSG_DEVICE_NOT_FOUND = 0xC0070001;
inline constexpr ULONG LUMO_MSG_NO_MEMORY = 0xC0070002;
inline constexpr ULONG LUMO_MSG_NO_MEMORY_B = 0xC0070003;
inline constexpr ULONG LUMO_MSG_RESOURCE = 0xC0070004;
inline constexpr ULONG LUMO_MSG_SYMBOLIC_LINK = 0xC0070005;
inline constexpr ULONG LUMO_MSG_INTERRUPT = 0xC0070006;
inline constexpr ULONG LUMO_MSG_DEVICE_OBJECT = 0xC0070007;
inline constexpr ULONG LUMO_MSG_RESOURCE_MAPPING = 0xC0070008;
inline constexpr ULONG LUMO_MSG_HARDWARE_INIT = 0xC0070009;
inline constexpr ULONG LUMO_MSG_MICROCODE = 0xC007000A;
inline constexpr ULONG LUMO_MSG_TIMER = 0xC007000B;
inline constexpr ULONG LUMO_MSG_SYSTEM_THREAD = 0xC007000C;
inline constexpr ULONG LUMO_MSG_SYSTEM_THREAD_WARNING = 0x8007000D;
inline constexpr ULONG LUMO_MSG_BRIDGE_INIT = 0xC007000E;
inline constexpr ULONG LUMO_MSG_DECODER_INIT = 0xC007000F;
inline constexpr ULONG LUMO_MSG_ENCODER_INIT = 0xC0070010;
inline constexpr ULONG LUMO_MSG_SWITCH_INIT = 0xC0070011;
inline constexpr ULONG LUMO_MSG_CODEC_INIT = 0xC0070012;
inline constexpr ULONG LUMO_MSG_STRIP_INIT = 0xC0070013;
inline constexpr ULONG LUMO_MSG_REGISTRATION = 0xC0070014;

// The event source the driver's entries are logged under (its service name).
inline constexpr const WCHAR* LUMO_EVENT_SOURCE = u"LumoMJPG";

struct LumoMessage {
  ULONG Code;
  const WCHAR* English;  // language 1033
  const WCHAR* German;   // language 1031
  const WCHAR* French;   // language 1036
};

// The table, in code order, and its length.
extern const LumoMessage g_LumoMessages[];
extern const ULONG g_LumoMessageCount;

// Binds the table to the event source, as the target does when the driver image with its
// message resources is installed.
void RegisterLumoMessages();
