// mciSendString: a command string becomes a command, its flags and a parameter block, sent to
// the device named after the command, and the block's answer becomes text.
#include <strings.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "Mm/Mci.h"
#include "Mm/MciCommandTable.h"
#include "Mm/MciDevices.h"
#include "Win/Strings.h"

namespace {

using namespace MmMciCommands;

// Turns a command string into a call of mciSendCommandW and its result back into text. The words
// are split first; the first one picks an entry of the command table, whose keywords then set
// flags and fill the DWORD slots of a Parsed, and that array is sent as the parameter block. The
// device answers into the same block, so the Parsed and the strings its slots point to must live
// until the answer is formatted. Errors found while parsing return before anything is sent.
static_assert(sizeof(void*) == sizeof(DWORD), "blocks hold pointers in DWORD slots");

// Blank-separated words; a quoted text is one word without its quotes.
MCIERROR Split(const std::string& text, std::vector<std::string>* words) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    // A quote opens a quoted word only where a word starts; inside a word it is an ordinary
    // character. The word ends at the closing quote even with no blank after it, so "a"b gives a
    // and b, and an empty pair of quotes gives an empty word.
    if (text[i] == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string::npos) return MCIERR_NO_CLOSING_QUOTE;
      words->push_back(text.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    size_t end = text.find_first_of(" \t", i);
    if (end == std::string::npos) end = text.size();
    words->push_back(text.substr(i, end - i));
    i = end;
  }
  return 0;
}

// How many words of `words` from `at` a blank-separated phrase matches (0: no match).
size_t Matches(const char* phrase, const std::vector<std::string>& words, size_t at) {
  std::vector<std::string> parts;
  Split(phrase, &parts);
  if (at + parts.size() > words.size()) return 0;
  for (size_t i = 0; i < parts.size(); ++i)
    if (strcasecmp(parts[i].c_str(), words[at + i].c_str()) != 0) return 0;
  return parts.size();
}

struct Parsed {
  UINT message = 0;
  DWORD flags = 0;
  std::array<DWORD, kBlockSlots> block{};
  // A deque, because push_back leaves its existing elements where they are: the block holds raw
  // c_str() addresses, which a growing vector could invalidate.
  std::deque<std::u16string> strings;  // what the block's string slots point to
  ItemText itemText = ItemText::Number;
};

// Accepts signed and unsigned 32-bit values alike: -1 is stored as 0xFFFFFFFF, 4294967295 gives
// the same slot, and 4294967296 is refused. Trailing characters make it fail, as in 12x. An empty
// word is refused up front, because strtoll would report 0 with nothing left over.
bool ParseInteger(const std::string& word, DWORD* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(word.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > UINT32_MAX) return false;
  *value = static_cast<DWORD>(v);
  return true;
}

// Takes the argument of a keyword from the words at `*at`, advancing past it.
MCIERROR TakeArgument(const Keyword& k, const std::vector<std::string>& words, size_t* at, Parsed* p) {
  switch (k.argument) {
    case Argument::None:
      return 0;
    // The keyword is itself the value, so no word is consumed; itemText is remembered to tell how
    // the number that comes back is to be worded.
    case Argument::Item:
      p->block[k.slot] = k.value;
      p->itemText = k.itemText;
      return 0;
    case Argument::Integer:
      if (*at >= words.size()) return MCIERR_MISSING_PARAMETER;
      if (!ParseInteger(words[*at], &p->block[k.slot])) return MCIERR_BAD_INTEGER;
      ++*at;
      return 0;
    case Argument::Rect:
      // Four words go to four consecutive slots: 10 20 330 260 fills k.slot to k.slot + 3. A list
      // that stops early is a missing parameter.
      for (BYTE i = 0; i < 4; ++i, ++*at) {
        if (*at >= words.size()) return MCIERR_MISSING_PARAMETER;
        if (!ParseInteger(words[*at], &p->block[k.slot + i])) return MCIERR_BAD_INTEGER;
      }
      return 0;
    case Argument::String:
      if (*at >= words.size()) return MCIERR_MISSING_STRING_ARGUMENT;
      p->strings.push_back(WinStrings::Widen(words[(*at)++]));
      p->block[k.slot] = static_cast<DWORD>(reinterpret_cast<uintptr_t>(p->strings.back().c_str()));
      return 0;
    case Argument::Choice: {
      size_t best = 0;
      DWORD value = 0;
      for (const Choice* c = k.choices; c->words; ++c) {
        size_t n = Matches(c->words, words, *at);
        // The longest phrase wins, and on equal length the earlier entry.
        if (n > best) best = n, value = c->value;
      }
      if (!best) return *at >= words.size() ? MCIERR_MISSING_PARAMETER : MCIERR_BAD_CONSTANT;
      p->block[k.slot] = value;
      *at += best;
      return 0;
    }
  }
  return MCIERR_PARSER_INTERNAL;
}

// The longest keyword of the command (or of the common ones) at `at`, or NULL.
const Keyword* LongestKeyword(const Command& command, bool digitalVideo, const std::vector<std::string>& words,
                              size_t at, size_t* length) {
  const Keyword* best = nullptr;
  *length = 0;
  auto consider = [&](const Keyword* keywords, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (keywords[i].digitalVideo && !digitalVideo) continue;
      size_t n = Matches(keywords[i].words, words, at);
      // Strictly longer, so at equal length the command's own keyword beats a common one, being
      // considered first. A best of NULL goes with a length of 0.
      if (n > *length) *length = n, best = &keywords[i];
    }
  };
  consider(command.keywords, command.keywordCount);
  size_t commonCount = 0;
  const Keyword* common = CommonKeywords(&commonCount);
  consider(common, commonCount);
  return best;
}

// Reads keyword after keyword until the words run out. Each match is at least one word long, so
// the loop moves forward. Repeats are recognised by table entry, not by flag: play movie notify
// notify is refused, while two entries that share a flag would both be taken.
MCIERROR ParseKeywords(const Command& command, bool digitalVideo, const std::vector<std::string>& words, size_t at,
                       Parsed* p) {
  std::vector<const Keyword*> seen;
  while (at < words.size()) {
    size_t length = 0;
    const Keyword* k = LongestKeyword(command, digitalVideo, words, at, &length);
    if (!k) return MCIERR_UNRECOGNIZED_KEYWORD;
    for (const Keyword* s : seen)
      if (s == k) return MCIERR_DUPLICATE_FLAGS;
    seen.push_back(k);
    at += length;
    p->flags |= k->flag;
    if (MCIERROR error = TakeArgument(*k, words, &at, p)) return error;
  }
  return 0;
}

// The open command's device word names a device type, or else an element (whose type comes from
// a "type" keyword or its extension).
void PlaceOpenDevice(const std::string& device, Parsed* p) {
  std::u16string name = WinStrings::Widen(device);
  p->strings.push_back(name);
  auto pointer = static_cast<DWORD>(reinterpret_cast<uintptr_t>(p->strings.back().c_str()));
  // Relies on the flags ParseKeywords has already set: with an explicit type, as in open odd.name
  // type lumotest, the word has to be the element even if it also names a type.
  if (!(p->flags & MCI_OPEN_TYPE) && MmMciDevices::IsDeviceType(name)) {
    p->flags |= MCI_OPEN_TYPE;
    p->block[kOpenTypeSlot] = pointer;
    return;
  }
  p->flags |= MCI_OPEN_ELEMENT;
  p->block[kOpenElementSlot] = pointer;
}

const char* ModeName(DWORD mode) {
  switch (mode) {
    case MCI_MODE_NOT_READY: return "not ready";
    case MCI_MODE_STOP: return "stopped";
    case MCI_MODE_PLAY: return "playing";
    case MCI_MODE_RECORD: return "recording";
    case MCI_MODE_SEEK: return "seeking";
    case MCI_MODE_PAUSE: return "paused";
    case MCI_MODE_OPEN: return "open";
    default: return nullptr;
  }
}

const char* DeviceTypeName(DWORD type) {
  static constexpr const char* kNames[] = {"vcr",   "videodisc",    "overlay", "cdaudio",   "dat",      "scanner",
                                           "animation", "digitalvideo", "other", "waveaudio", "sequencer"};
  // The names stand in the order of the consecutive type constants, so the offset from
  // MCI_DEVTYPE_VCR is the index; the range check keeps it inside the table.
  if (type < MCI_DEVTYPE_VCR || type > MCI_DEVTYPE_SEQUENCER) return nullptr;
  return kNames[type - MCI_DEVTYPE_VCR];
}

std::string ItemAnswer(DWORD value, ItemText text) {
  const char* name = nullptr;
  switch (text) {
    case ItemText::Boolean: return value ? "true" : "false";
    case ItemText::Mode: name = ModeName(value); break;
    case ItemText::TimeFormat:
      name = value == MCI_FORMAT_MILLISECONDS ? "milliseconds" : value == MCI_FORMAT_FRAMES ? "frames" : nullptr;
      break;
    case ItemText::DeviceType: name = DeviceTypeName(value); break;
    case ItemText::Number: break;
  }
  return name ? name : std::to_string(value);
}

std::string AnswerText(const Command& command, const Parsed& p) {
  const BYTE s = command.answerSlot;
  switch (command.answer) {
    case Answer::None: return {};
    case Answer::Number: return ItemAnswer(p.block[s], p.itemText);
    case Answer::DeviceId: return std::to_string(p.block[s]);
    case Answer::Rect:
      // The slots are unsigned, so each is cast to LONG for a negative coordinate to print as -5
      // and not 4294967291.
      return std::to_string(static_cast<LONG>(p.block[s])) + " " + std::to_string(static_cast<LONG>(p.block[s + 1])) +
             " " + std::to_string(static_cast<LONG>(p.block[s + 2])) + " " +
             std::to_string(static_cast<LONG>(p.block[s + 3]));
    case Answer::Text: {
      auto* text = reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(p.block[s]));
      return text ? WinStrings::Narrow(text, WinStrings::WideLength(text)) : std::string{};
    }
  }
  return {};
}

MCIERROR WriteAnswer(const std::string& answer, LPSTR returnString, UINT returnLength) {
  if (!returnString || returnLength == 0) return 0;
  // Equal length is too long as well, because the terminator needs room: 1234 fits a buffer of 5
  // but not one of 4. On overflow the text is emptied rather than cut, and by then the command has
  // already been sent.
  if (answer.size() >= returnLength) {
    returnString[0] = '\0';
    return MCIERR_PARAM_OVERFLOW;
  }
  answer.copy(returnString, answer.size());
  returnString[answer.size()] = '\0';
  return 0;
}

}  // namespace

MCIERROR mciSendStringA(LPCSTR commandText, LPSTR returnString, UINT returnLength, HWND callback) {
  // Cleared first so that an error on any later path leaves an empty answer and not old text.
  if (returnString && returnLength) returnString[0] = '\0';
  std::vector<std::string> words;
  if (!commandText) return MCIERR_MISSING_COMMAND_STRING;
  if (MCIERROR error = Split(commandText, &words)) return error;
  if (words.empty()) return MCIERR_MISSING_COMMAND_STRING;
  const Command* command = FindCommand(words[0].c_str());
  if (!command) return MCIERR_UNRECOGNIZED_COMMAND;
  if (words.size() < 2) return MCIERR_MISSING_DEVICE_NAME;

  Parsed p;
  p.message = command->message;
  MCIDEVICEID id = 0;
  bool digitalVideo = true;  // an open takes every keyword: the device's type is not known yet
  if (command->message == MCI_OPEN) {
    if (MCIERROR error = ParseKeywords(*command, digitalVideo, words, 2, &p)) return error;
    PlaceOpenDevice(words[1], &p);
  } else {
    const bool all = strcasecmp(words[1].c_str(), "all") == 0;
    if (all && command->message != MCI_CLOSE) return MCIERR_CANNOT_USE_ALL;
    id = all ? MCI_ALL_DEVICE_ID : MmMciDevices::Find(WinStrings::Widen(words[1]));
    if (!id) return MCIERR_INVALID_DEVICE_NAME;
    // The word all covers devices of unknown types, so the full keyword set is allowed, as for
    // open.
    digitalVideo = all || MmMci::DeviceType(id) == MCI_DEVTYPE_DIGITAL_VIDEO;
    if (command->digitalVideo && !digitalVideo) return MCIERR_UNRECOGNIZED_COMMAND;
    if (MCIERROR error = ParseKeywords(*command, digitalVideo, words, 2, &p)) return error;
  }
  p.block[0] = static_cast<DWORD>(reinterpret_cast<uintptr_t>(callback));

  std::u16string infoBuffer;
  if (command->answer == Answer::Text && returnString && returnLength) {
    // Info text goes to a wide buffer of the caller's length, kept here until AnswerText has read
    // it; without a caller's buffer none is offered.
    infoBuffer.assign(returnLength, u'\0');
    p.block[kInfoBufferSlot] = static_cast<DWORD>(reinterpret_cast<uintptr_t>(infoBuffer.data()));
    p.block[kInfoSizeSlot] = returnLength;
  }
  MCIERROR error = mciSendCommandW(id, p.message, p.flags, reinterpret_cast<DWORD_PTR>(p.block.data()));
  // With the test flag no answer is formatted, so the caller keeps the empty string.
  if (error || (p.flags & MCI_TEST)) return error;
  return WriteAnswer(AnswerText(*command, p), returnString, returnLength);
}
