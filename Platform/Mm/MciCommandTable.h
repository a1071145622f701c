// The command strings MCI knows: the core command set, which every device takes, and the
// digital-video set, which only devices whose driver reported MCI_DEVTYPE_DIGITAL_VIDEO take.
// Each keyword sets a flag of the command and may take an argument into a DWORD slot of the
// command's parameter block (slot 0 is the callback).
#pragma once

#include <cstddef>

#include "Win/WinTypes.h"

namespace MmMciCommands {

enum class Argument : BYTE {
  None,
  Integer,  // a decimal number
  String,   // a word or a quoted text
  Rect,     // four numbers into four slots
  Choice,   // one of the keyword's named values
  Item,     // the keyword's own value goes into the slot
};

// How the answer of a status or capability item is written back as text.
enum class ItemText : BYTE { Number, Boolean, Mode, TimeFormat, DeviceType };

// What a command writes back to the caller's return string.
enum class Answer : BYTE { None, Number, Text, Rect, DeviceId };

struct Choice {
  const char* words;
  DWORD value;
};

struct Keyword {
  const char* words;  // one or more blank-separated words
  DWORD flag;
  Argument argument;
  BYTE slot;
  DWORD value;  // the item of an Item keyword
  ItemText itemText;
  const Choice* choices;  // Choice keywords, closed by a NULL entry
  bool digitalVideo;      // only for digital-video devices
};

struct Command {
  const char* name;
  UINT message;
  bool digitalVideo;
  Answer answer;
  BYTE answerSlot;
  const Keyword* keywords;
  size_t keywordCount;
};

// Slots of the open command's block (MCI_DGV_OPEN_PARMS).
constexpr BYTE kOpenDeviceIdSlot = 1;
constexpr BYTE kOpenTypeSlot = 2;
constexpr BYTE kOpenElementSlot = 3;
// Slots of the info command's block (MCI_INFO_PARMS).
constexpr BYTE kInfoBufferSlot = 1;
constexpr BYTE kInfoSizeSlot = 2;
// The largest block the table fills, in DWORDs.
constexpr size_t kBlockSlots = 8;

// The command of that name (any case), or NULL.
const Command* FindCommand(const char* name);
// The keywords every command takes: notify, wait, test.
const Keyword* CommonKeywords(size_t* count);

}  // namespace MmMciCommands
