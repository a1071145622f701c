/*
 * Turns the argument list into a DemoOptions and builds the help and board list texts.
 * ParseOptions walks the arguments from left to right and writes each value into the caller's
 * options as it meets it, while a Parser carries the position and the result through Value, Choose
 * and Fail. The first bad argument ends the walk; checks that depend on the final choices wait
 * until after it. BoardNames is the one table behind the --board lookup, NameOf and the board
 * list, so a board added there reaches all three.
 */
#include "DemoOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace CaptureDemo {

namespace {

// 86400, which the error message in ParseOptions repeats as text; change both together.
constexpr double kMaxSeconds = 24 * 3600;

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the tail. Case counts: "a.AVI" does not end in ".avi".
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Leaves *seconds alone on failure, so the earlier value stands.
bool ParseSeconds(const std::string& text, double* seconds) {
  if (text.empty()) return false;
  // strtod sets errno on a range error but does not clear it, so an old error would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // *end catches trailing text, as in "10s", and isfinite catches "inf" and "nan", which strtod
  // accepts.
  if (errno || *end || !std::isfinite(v) || v <= 0 || v > kMaxSeconds) return false;
  *seconds = v;
  return true;
}

bool ParseQuality(const std::string& text, int* quality) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // "7.5" fails here because strtol stops at the point and leaves *end on it.
  if (errno || *end || v < 1 || v > 100) return false;
  *quality = static_cast<int>(v);
  return true;
}

// Holds the argument list by reference, so the list must outlive it. `at` is shared with the loop
// in ParseOptions: Value moves it on when it takes the next argument, and the loop then skips that
// argument.
struct Parser {
  const std::vector<std::string>& args;
  size_t at = 0;
  ParseResult result;

  // Returns false so that a bool helper can record the error and leave in one statement.
  bool Fail(const std::string& why) {
    result.What = Action::Error;
    result.Error = why;
    return false;
  }
  // One of the named choices, or a failure that lists them.
  template <typename T>
  bool Choose(const std::string& option, const std::string& value,
              const std::vector<std::pair<std::string, T>>& choices, T* chosen) {
    std::string names;
    for (size_t i = 0; i < choices.size(); ++i) {
      if (value == choices[i].first) {
        *chosen = choices[i].second;
        return true;
      }
      // The separator goes before each name but the first, " or " before the last: "frames,
      // two-fields or one-field".
      names += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i].first;
    }
    return Fail(option + " is " + names + ", not '" + value + "'");
  }
  // The value of option `name`: "--name=value" or the next argument.
  bool Value(const std::string& arg, const std::string& name, std::string* value) {
    // Splits at the first '=', so "--output=a=b.avi" yields "a=b.avi". "--output=" yields an empty
    // value, which is left to the option's own check.
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      *value = arg.substr(eq + 1);
      return true;
    }
    // The next argument is taken even if it looks like an option: "--output --fast" makes "--fast"
    // the file name.
    if (at + 1 >= args.size()) return Fail(name + " needs a value");
    *value = args[++at];
    return true;
  }
};

}  // namespace

const std::vector<BoardName>& BoardNames() {
  using SimBoard::BoardPreset;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<BoardName> names = {
      {"tarn", BoardPreset::Tarn},
      {"tarn-plus", BoardPreset::TarnPlus},
      {"vela-plus", BoardPreset::VelaPlus},
      {"tarn-plus-mse", BoardPreset::TarnPlusMse},
      {"tarn-plus-rimble", BoardPreset::TarnPlusRimble},
      {"vela-plus-rimble", BoardPreset::VelaPlusRimble},
  };
  return names;
}

std::string NameOf(SimBoard::BoardPreset preset) {
  for (const BoardName& b : BoardNames())
    if (b.Preset == preset) return b.Name;
  return "?";
}

// Any line system other than Lines525 counts as PAL.
Standard DefaultStandard(SimBoard::BoardPreset preset) {
  return SimBoard::Preset(preset).Lines == SimBoard::LineSystem::Lines525 ? Standard::Ntsc : Standard::Pal;
}

bool HasAudio(SimBoard::BoardPreset preset) { return SimBoard::Preset(preset).AudioCodec; }

// On an error, options already holds the values read before the bad argument, so the caller must
// look at the result first.
ParseResult ParseOptions(const std::vector<std::string>& args, DemoOptions* options) {
  Parser p{args, 0, {}};
  bool haveOutput = false;
  for (p.at = 0; p.at < args.size(); ++p.at) {
    const std::string& arg = args[p.at];
    // Without an '=' find returns npos and substr takes the whole argument.
    const std::string name = arg.substr(0, arg.find('='));
    std::string value;
    // Returns at once: later arguments are not read and the checks after the loop do not run.
    if (name == "--help" || name == "-h") return {Action::Help, ""};
    if (name == "--list-boards") return {Action::ListBoards, ""};
    if (name == "--fast") {
      options->Fast = true;
    } else if (name == "--force") {
      options->Force = true;
    } else if (name == "--audio") {
      options->Audio = true;
    } else if (name == "--no-audio") {
      options->Audio = false;
    } else if (name == "--output" || name == "-o") {
      // A false from Value or Choose means Fail has already filled p.result, so leaving the loop
      // is enough; the test after the loop returns it.
      if (!p.Value(arg, name, &value)) break;
      options->Output = value;
      haveOutput = true;
    } else if (name == "--seconds" || name == "--duration") {
      if (!p.Value(arg, name, &value)) break;
      if (!ParseSeconds(value, &options->Seconds)) {
        p.Fail(name + " wants a number of seconds above 0 and at most 86400, not '" + value + "'");
        break;
      }
    } else if (name == "--board") {
      if (!p.Value(arg, name, &value)) break;
      bool found = false;
      for (const BoardName& b : BoardNames())
        if (value == b.Name) {
          options->Board = b.Preset;
          found = true;
        }
      if (!found) {
        p.Fail("no board '" + value + "' (--list-boards names them)");
        break;
      }
    } else if (name == "--standard") {
      if (!p.Value(arg, name, &value)) break;
      // VideoStandard is an optional and Choose writes a plain value, hence the local; the option
      // stays unset if the choice fails.
      Standard standard{};
      if (!p.Choose(name, value, {{"pal", Standard::Pal}, {"ntsc", Standard::Ntsc}}, &standard)) break;
      options->VideoStandard = standard;
    } else if (name == "--field-mode") {
      if (!p.Value(arg, name, &value)) break;
      const std::vector<std::pair<std::string, FieldMode>> modes = {
          {"frames", FieldMode::Frames}, {"two-fields", FieldMode::TwoFields}, {"one-field", FieldMode::OneField}};
      if (!p.Choose(name, value, modes, &options->Fields)) break;
    } else if (name == "--quality") {
      if (!p.Value(arg, name, &value)) break;
      if (!ParseQuality(value, &options->Quality)) {
        p.Fail("--quality wants a whole number from 1 to 100, not '" + value + "'");
        break;
      }
    } else if (name == "--format") {
      if (!p.Value(arg, name, &value)) break;
      if (!p.Choose(name, value, {{"opendml", AviKind::OpenDml}, {"avi1", AviKind::Avi10}}, &options->Kind)) break;
    } else if (!arg.empty() && arg[0] == '-') {
      p.Fail("unknown option " + arg + " (--help lists them)");
      break;
    } else if (haveOutput) {
      p.Fail("one output file only, '" + options->Output + "' was given before '" + arg + "'");
      break;
    } else {
      // Takes the whole argument, not `name`, so a file called "a=b.avi" keeps its full name. An
      // empty argument also lands here and fails the .avi check below.
      options->Output = arg;
      haveOutput = true;
    }
  }
  if (p.result.What == Action::Error) return p.result;
  // Size 4 means the name is just ".avi", with nothing before the extension.
  if (!EndsWith(options->Output, ".avi") || options->Output.size() == 4)
    return {Action::Error, "the output file's name must end in .avi, not '" + options->Output + "'"};
  // Checked after the loop, so --audio and --board may come in either order. An unset Audio counts
  // as false here and passes on any board, leaving the default to the caller.
  if (options->Audio.value_or(false) && !HasAudio(options->Board))
    return {Action::Error, "board " + NameOf(options->Board) + " has no audio codec (use --no-audio or another board)"};
  return p.result;
}

// The defaults are written out as text, so they must follow the initialisers of DemoOptions when
// those change.
std::string UsageText(const std::string& program) {
  std::ostringstream out;
  out << "Usage: " << program << " [options] [FILE.avi]\n"
      << "Captures from a simulated board on the emulated machine into an AVI file.\n\n"
      << "  -o, --output FILE.avi  file to write (default capture.avi); a PNG of one frame goes beside it\n"
      << "  --seconds N            capture N seconds (default 10)\n"
      << "  --board NAME           board preset (default tarn-plus-rimble); --list-boards names them\n"
      << "  --standard pal|ntsc    video standard (default: the board's)\n"
      << "  --field-mode MODE      frames (default): the board codes whole frames;\n"
      << "                         two-fields: fields coded apart, both in one sample;\n"
      << "                         one-field: only the first field of each frame\n"
      << "  --quality N            JPEG quality, 1 to 100 (default 75)\n"
      << "  --format opendml|avi1  OpenDML (default) or AVI 1.0\n"
      << "  --audio, --no-audio    capture the board's audio (default: on where the board has audio)\n"
      << "  --fast                 run on simulated time, as fast as the machine can, and report the speed-up\n"
      << "  --force                overwrite an existing output file\n"
      << "  --list-boards          list the board presets\n"
      << "  -h, --help             this text\n";
  return out.str();
}

std::string BoardListText() {
  std::ostringstream out;
  for (const BoardName& b : BoardNames()) {
    const SimBoard::BoardModel& m = SimBoard::Preset(b.Preset);
    // Pads the name to 18 columns: "tarn" gets 14 spaces and the longest names, at 16 characters,
    // get 2. The column must stay at least as wide as the longest name, since the subtraction is
    // unsigned.
    out << b.Name << std::string(b.Name ? 18 - std::string(b.Name).size() : 0, ' ') << m.Name << ", "
        << (m.Variant == SimBoard::BridgeVariant::Second ? "ZR36060" : "ZR36050") << ", "
        << (m.AudioCodec ? "audio" : "no audio") << ", "
        << (DefaultStandard(b.Preset) == Standard::Pal ? "PAL" : "NTSC")
        << (b.Preset == SimBoard::BoardPreset::TarnPlusRimble ? " (default)" : "") << "\n";
  }
  return out.str();
}

}  // namespace CaptureDemo
