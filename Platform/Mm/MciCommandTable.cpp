/*
 * Maps MCI command strings onto messages, flags and parameter-block slots through constant tables.
 * FindCommand turns a name into a Command row, whose keyword list says which flag each word sets
 * and which slot its argument fills, and whose answer fields say where the result is read back.
 * CommonKeywords hands out the words that the rows themselves leave out, so a parser has to look
 * in both lists. The tables are constexpr and never change, so lookups need no setup or order of
 * calls, and the returned pointers stay valid for the life of the program.
 */
#include "Mm/MciCommandTable.h"

#include <strings.h>

#include "Mm/Mci.h"
#include "User/WinUser.h"

namespace MmMciCommands {
namespace {

using A = Argument;
using I = ItemText;

// A Keyword keeps only a pointer to its choices and no count, so the null entry must stay last or
// a reader would run past the array. Two spellings may share one value, as "ms" and "milliseconds"
// do.
constexpr Choice kTimeFormats[] = {{"milliseconds", MCI_FORMAT_MILLISECONDS},
                                   {"ms", MCI_FORMAT_MILLISECONDS},
                                   {"frames", MCI_FORMAT_FRAMES},
                                   {nullptr, 0}};
constexpr Choice kChannels[] = {
    {"all", MCI_SET_AUDIO_ALL}, {"left", MCI_SET_AUDIO_LEFT}, {"right", MCI_SET_AUDIO_RIGHT}, {nullptr, 0}};
// The bare "show" is a prefix of the longer phrases and stands after them, so a search that takes
// the first fit meets "show maximized" before "show".
constexpr Choice kWindowStates[] = {{"hide", SW_HIDE},
                                    {"minimize", SW_MINIMIZE},
                                    {"restore", SW_RESTORE},
                                    {"show maximized", SW_SHOWMAXIMIZED},
                                    {"show minimized", SW_SHOWMINIMIZED},
                                    {"show min noactive", SW_SHOWMINNOACTIVE},
                                    {"show na", SW_SHOWNA},
                                    {"show noactivate", SW_SHOWNOACTIVATE},
                                    {"show normal", SW_SHOWNORMAL},
                                    {"show", SW_SHOW},
                                    {"maximize", SW_SHOWMAXIMIZED},
                                    {nullptr, 0}};

// The initializers here and in the helpers below are positional: they must follow the field order
// of Keyword. A flag has no argument, so its slot, value and item text are mere fillers.
constexpr Keyword Flag(const char* words, DWORD flag, bool digitalVideo = false) {
  return {words, flag, A::None, 0, 0, I::Number, nullptr, digitalVideo};
}
constexpr Keyword Arg(const char* words, DWORD flag, Argument argument, BYTE slot, bool digitalVideo = false) {
  return {words, flag, argument, slot, 0, I::Number, nullptr, digitalVideo};
}
constexpr Keyword OneOf(const char* words, DWORD flag, BYTE slot, const Choice* choices, bool digitalVideo = false) {
  return {words, flag, A::Choice, slot, 0, I::Number, choices, digitalVideo};
}
// Slot 2 is dwItem of the status block and slot 1 is dwReturn. For "length", the flag
// MCI_STATUS_ITEM is set, MCI_STATUS_LENGTH goes into slot 2, and the answer is read from slot 1
// as a number.
constexpr Keyword StatusItem(const char* words, DWORD item, ItemText text, bool digitalVideo = false) {
  return {words, MCI_STATUS_ITEM, A::Item, 2, item, text, nullptr, digitalVideo};
}
// The capability block has the same layout as the status block up to the item, hence slot 2 again;
// only the flag differs.
constexpr Keyword CapsItem(const char* words, DWORD item, ItemText text, bool digitalVideo = false) {
  return {words, MCI_GETDEVCAPS_ITEM, A::Item, 2, item, text, nullptr, digitalVideo};
}

constexpr Keyword kCommon[] = {Flag("notify", MCI_NOTIFY), Flag("wait", MCI_WAIT), Flag("test", MCI_TEST)};

// Slots follow MCI_DGV_OPEN_PARMS: alias 4, style 5, parent 6. Slot 6 is the highest that any
// keyword here uses, and a new one must stay below kBlockSlots. The element name in slot 3 has no
// keyword of its own.
constexpr Keyword kOpen[] = {
    Arg("type", MCI_OPEN_TYPE, A::String, kOpenTypeSlot), Arg("alias", MCI_OPEN_ALIAS, A::String, 4),
    Flag("shareable", MCI_OPEN_SHAREABLE),           Arg("style", MCI_DGV_OPEN_WS, A::Integer, 5),
    Arg("parent", MCI_DGV_OPEN_PARENT, A::Integer, 6)};
constexpr Keyword kPlay[] = {Arg("from", MCI_FROM, A::Integer, 1), Arg("to", MCI_TO, A::Integer, 2),
                             Flag("repeat", MCI_DGV_PLAY_REPEAT, true), Flag("reverse", MCI_DGV_PLAY_REVERSE, true)};
// "to start" and "to end" come before "to", which would otherwise fit their first word and expect
// a number after it.
constexpr Keyword kSeek[] = {Flag("to start", MCI_SEEK_TO_START), Flag("to end", MCI_SEEK_TO_END),
                             Arg("to", MCI_TO, A::Integer, 1)};
// "start" is a plain flag, not an item: it leaves slot 2 alone and can join an item, so "start
// position" gives MCI_STATUS_START together with MCI_STATUS_ITEM and MCI_STATUS_POSITION in slot
// 2.
constexpr Keyword kStatus[] = {
    StatusItem("length", MCI_STATUS_LENGTH, I::Number),
    StatusItem("position", MCI_STATUS_POSITION, I::Number),
    StatusItem("number of tracks", MCI_STATUS_NUMBER_OF_TRACKS, I::Number),
    StatusItem("mode", MCI_STATUS_MODE, I::Mode),
    StatusItem("media present", MCI_STATUS_MEDIA_PRESENT, I::Boolean),
    StatusItem("time format", MCI_STATUS_TIME_FORMAT, I::TimeFormat),
    StatusItem("ready", MCI_STATUS_READY, I::Boolean),
    Flag("start", MCI_STATUS_START),
    StatusItem("window handle", MCI_DGV_STATUS_HWND, I::Number, true),
    StatusItem("speed", MCI_DGV_STATUS_SPEED, I::Number, true),
    StatusItem("seek exactly", MCI_DGV_STATUS_SEEK_EXACTLY, I::Boolean, true),
    StatusItem("audio", MCI_DGV_STATUS_AUDIO, I::Boolean, true),
    StatusItem("video", MCI_DGV_STATUS_VIDEO, I::Boolean, true),
    StatusItem("volume", MCI_DGV_STATUS_VOLUME, I::Number, true),
    StatusItem("window visible", MCI_DGV_STATUS_WINDOW_VISIBLE, I::Boolean, true),
    StatusItem("window minimized", MCI_DGV_STATUS_WINDOW_MINIMIZED, I::Boolean, true),
    StatusItem("window maximized", MCI_DGV_STATUS_WINDOW_MAXIMIZED, I::Boolean, true),
    StatusItem("forward", MCI_DGV_STATUS_FORWARD, I::Boolean, true),
    StatusItem("frames skipped", MCI_AVI_STATUS_FRAMES_SKIPPED, I::Number, true)};
constexpr Keyword kCapability[] = {CapsItem("can record", MCI_GETDEVCAPS_CAN_RECORD, I::Boolean),
                                   CapsItem("has audio", MCI_GETDEVCAPS_HAS_AUDIO, I::Boolean),
                                   CapsItem("has video", MCI_GETDEVCAPS_HAS_VIDEO, I::Boolean),
                                   CapsItem("device type", MCI_GETDEVCAPS_DEVICE_TYPE, I::DeviceType),
                                   CapsItem("uses files", MCI_GETDEVCAPS_USES_FILES, I::Boolean),
                                   CapsItem("compound device", MCI_GETDEVCAPS_COMPOUND_DEVICE, I::Boolean),
                                   CapsItem("can eject", MCI_GETDEVCAPS_CAN_EJECT, I::Boolean),
                                   CapsItem("can play", MCI_GETDEVCAPS_CAN_PLAY, I::Boolean),
                                   CapsItem("can save", MCI_GETDEVCAPS_CAN_SAVE, I::Boolean),
                                   CapsItem("can stretch", MCI_DGV_GETDEVCAPS_CAN_STRETCH, I::Boolean, true),
                                   CapsItem("can reverse", MCI_DGV_GETDEVCAPS_CAN_REVERSE, I::Boolean, true)};
constexpr Keyword kInfo[] = {Flag("product", MCI_INFO_PRODUCT), Flag("file", MCI_INFO_FILE)};
// Slot 3 is left out because dwFileFormat lies there in the digital-video set block, between the
// audio channel in 2 and the speed in 4. "on" and "off" are separate flags that qualify words such
// as "audio" or "video".
constexpr Keyword kSet[] = {OneOf("time format", MCI_SET_TIME_FORMAT, 1, kTimeFormats),
                            OneOf("audio", MCI_SET_AUDIO, 2, kChannels),
                            Flag("video", MCI_SET_VIDEO),
                            Flag("on", MCI_SET_ON),
                            Flag("off", MCI_SET_OFF),
                            Flag("seek exactly", MCI_DGV_SET_SEEK_EXACTLY, true),
                            Arg("speed", MCI_DGV_SET_SPEED, A::Integer, 4, true)};
// "reverse" needs no digital-video mark here, unlike in kPlay, because the whole step command is
// listed as digital-video only.
constexpr Keyword kStep[] = {Arg("by", MCI_DGV_STEP_FRAMES, A::Integer, 1), Flag("reverse", MCI_DGV_STEP_REVERSE)};
constexpr Keyword kCue[] = {Flag("input", MCI_DGV_CUE_INPUT), Flag("output", MCI_DGV_CUE_OUTPUT),
                            Arg("to", MCI_TO, A::Integer, 2)};
constexpr Keyword kWindow[] = {Arg("handle", MCI_DGV_WINDOW_HWND, A::Integer, 1),
                               OneOf("state", MCI_DGV_WINDOW_STATE, 2, kWindowStates),
                               Arg("text", MCI_DGV_WINDOW_TEXT, A::String, 3)};
constexpr Keyword kPut[] = {Flag("window", MCI_DGV_PUT_WINDOW), Flag("destination", MCI_DGV_PUT_DESTINATION),
                            Flag("source", MCI_DGV_PUT_SOURCE), Arg("at", MCI_DGV_RECT, A::Rect, 1)};
constexpr Keyword kWhere[] = {Flag("window", MCI_DGV_WHERE_WINDOW), Flag("destination", MCI_DGV_WHERE_DESTINATION),
                              Flag("source", MCI_DGV_WHERE_SOURCE)};
// The rectangle starts at slot 1 and fills 1 to 4, so the device context follows in slot 5.
constexpr Keyword kUpdate[] = {Arg("hdc", MCI_DGV_UPDATE_HDC, A::Integer, 5), Arg("at", MCI_DGV_RECT, A::Rect, 1),
                               Flag("paint", MCI_DGV_UPDATE_PAINT)};
constexpr Keyword kOnOff[] = {Flag("on", MCI_SET_ON), Flag("off", MCI_SET_OFF)};

// N is deduced from the keyword array, so the count follows the table when entries are added or
// removed. An answer slot means something only when the answer kind is not None.
template <size_t N>
constexpr Command Core(const char* name, UINT message, const Keyword (&keywords)[N], Answer answer = Answer::None,
                       BYTE answerSlot = 0) {
  return {name, message, false, answer, answerSlot, keywords, N};
}
template <size_t N>
constexpr Command Video(const char* name, UINT message, const Keyword (&keywords)[N], Answer answer = Answer::None,
                        BYTE answerSlot = 0) {
  return {name, message, true, answer, answerSlot, keywords, N};
}
// C++ has no empty arrays to deduce a size from, so commands without keywords of their own get a
// null list and a count of 0; the count must be checked before the pointer is used.
constexpr Command Bare(const char* name, UINT message, bool digitalVideo) {
  return {name, message, digitalVideo, Answer::None, 0, nullptr, 0};
}

// Digital-video limits work at two levels: Video rows and Bare rows marked true are limited as a
// whole, while Core rows such as "play" are open to all devices and mark single keywords instead.
constexpr Command kCommands[] = {
    Core("open", MCI_OPEN, kOpen, Answer::DeviceId, kOpenDeviceIdSlot),
    Bare("close", MCI_CLOSE, false),
    Core("play", MCI_PLAY, kPlay),
    Core("seek", MCI_SEEK, kSeek),
    Bare("stop", MCI_STOP, false),
    Bare("pause", MCI_PAUSE, false),
    Bare("resume", MCI_RESUME, false),
    Core("status", MCI_STATUS, kStatus, Answer::Number, 1),
    Core("capability", MCI_GETDEVCAPS, kCapability, Answer::Number, 1),
    Core("info", MCI_INFO, kInfo, Answer::Text, kInfoBufferSlot),
    Core("set", MCI_SET, kSet),
    Video("step", MCI_STEP, kStep),
    Video("cue", MCI_CUE, kCue),
    Video("window", MCI_WINDOW, kWindow),
    Video("put", MCI_PUT, kPut),
    Video("where", MCI_WHERE, kWhere, Answer::Rect, 1),
    Video("update", MCI_UPDATE, kUpdate),
    Video("setaudio", MCI_SETAUDIO, kOnOff),
    Video("setvideo", MCI_SETVIDEO, kOnOff),
    Bare("realize", MCI_REALIZE, true),
    Bare("signal", MCI_SIGNAL, true),
    Bare("configure", MCI_CONFIGURE, true),
};

}  // namespace

// The name must not be null, as strcasecmp reads it at once. Whole names are compared, so "SET"
// finds "set" but never "setaudio".
const Command* FindCommand(const char* name) {
  // Iterating by reference matters: the address returned is that of the table's row, where a copy
  // would be gone after the return.
  for (const Command& command : kCommands)
    if (strcasecmp(command.name, name) == 0) return &command;
  return nullptr;
}

// The list has no closing entry, so the count, 3 here, is the only bound; the pointer to receive
// it must not be null.
const Keyword* CommonKeywords(size_t* count) {
  *count = sizeof(kCommon) / sizeof(kCommon[0]);
  return kCommon;
}

}  // namespace MmMciCommands
