/*
 * Carries one capture from the options to a finished AVI file, a PNG of the last sample and a
 * printed summary. RunDemo builds a Demo, whose Capture step checks the output paths, plugs the
 * emulated board, opens and maps it, sets up the capture and opens the file, all before the stream
 * starts. CaptureLoop then moves buffers from board to file until its target is met or it fails.
 * Afterwards the stream is ended, the file closed and the summary printed, in that order. The exit
 * code is ok only when capture, ending and closing all succeeded.
 */
#include "CaptureDemo.h"

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <cstdio>
#include <ostream>
#include <sys/stat.h>

#include "BoardClient.h"
#include "CaptureFile.h"
#include "CaptureParams.h"
#include "EmulatedMachine.h"
#include "FramePicture.h"
#include "OutsideTool.h"
#include "User/FileApi.h"

namespace CaptureDemo {

namespace {

constexpr int kProbeLimitSeconds = 60;

const char* FieldModeName(FieldMode m) {
  switch (m) {
    case FieldMode::Frames: return "frames";
    case FieldMode::TwoFields: return "two fields a sample";
    case FieldMode::OneField: return "one field a sample";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// A file that cannot be examined counts as 0 bytes, so the progress line and the summary still
// print.
uint64_t HostFileSize(const std::string& hostPath) {
  struct stat s {};
  return stat(hostPath.c_str(), &s) == 0 ? static_cast<uint64_t>(s.st_size) : 0;
}

bool HostFileExists(const std::string& hostPath) {
  struct stat s {};
  return stat(hostPath.c_str(), &s) == 0;
}

std::string Fixed(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A path as one word a user can paste into a shell.
std::string ShellWord(const std::string& path) {
  // Any character outside this set, a space or a backslash for instance, makes the path go through
  // the quoting below, and so does an empty path.
  const bool plain = path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+") ==
                     std::string::npos;
  if (plain && !path.empty()) return path;
  std::string quoted = "'";
  // A shell cannot escape a quote inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What the capture must cover: the frames of the duration at the standard's rate, and as many
// audio sample frames.
CaptureTarget TargetFor(const DemoOptions& o, Standard standard, bool audio) {
  CaptureTarget t;
  t.Fields = o.Fields;
  const double framesPerSecond = standard == Standard::Pal ? 25.0 : 30000.0 / 1001.0;
  // Rounded to whole frames and never below one: 10 s of NTSC is 299.7, so 300 frames, while 0.01
  // s of PAL rounds to 0 and is raised to 1.
  t.Frames = static_cast<uint32_t>(std::max(1.0, std::round(o.Seconds * framesPerSecond)));
  const WAVEFORMATEX wfx = AudioFormat();
  // Zero tells the capture loop to leave audio alone, so a capture without sound never waits for
  // it.
  t.AudioSampleFrames = audio ? static_cast<uint32_t>(std::round(o.Seconds * wfx.nSamplesPerSec)) : 0;
  t.AudioBlockAlign = wfx.nBlockAlign;
  return t;
}

// One stream as ffprobe's compact writer prints it ("key=value|key=value"), in words.
std::string StreamInWords(const std::string& line) {
  std::map<std::string, std::string> f;
  size_t start = 0;
  while (start < line.size()) {
    // The last pair has no bar after it, so the search result is cut to the line length; start
    // then lands one past the end and stops the loop.
    const size_t end = std::min(line.find('|', start), line.size());
    const std::string pair = line.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) f[pair.substr(0, eq)] = pair.substr(eq + 1);
    start = end + 1;
  }
  // Looking up a key that was not printed yields an empty string, so a missing value leaves a gap
  // in the sentence rather than an error.
  if (f["codec_type"] == "video")
    return "video " + f["codec_name"] + " " + f["width"] + " x " + f["height"] + ", " + f["r_frame_rate"] +
           " frames a second, " + f["nb_frames"] + " frames";
  if (f["codec_type"] == "audio")
    return "audio " + f["codec_name"] + ", " + f["sample_rate"] + " Hz, " + f["channels"] + " channels, " +
           f["nb_frames"] + " samples";
  return line;
}

// The probe is optional: without ffprobe nothing is printed, and a failed probe adds a line but
// does not change the exit code.
void ReportProbe(const std::string& hostPath, std::ostream& out) {
  const std::string ffprobe = FindProgram("ffprobe");
  if (ffprobe.empty()) return;
  const ToolOutput probe = RunProgram({ffprobe, "-v", "error", "-show_entries",
                                       "stream=codec_type,codec_name,width,height,r_frame_rate,nb_frames,sample_rate,"
                                       "channels",
                                       "-of", "compact=p=0", hostPath},
                                      kProbeLimitSeconds);
  if (probe.Status != 0) {
    out << "  ffprobe cannot read the file\n";
    return;
  }
  std::istringstream lines(probe.Out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out << "  ffprobe reads " << StreamInWords(line) << "\n";
}

class Demo {
 public:
  Demo(const DemoOptions& o, const Console& c) : o_(o), c_(c) {}

  DemoResult Run() {
    result_.Exit = Capture() ? kExitOk : kExitFailed;
    return result_;
  }

 private:
  // Returns false so that a caller can report and leave in one statement.
  bool Fail(const std::string& why) {
    c_.Err << "capture_demo: " << why << "\n";
    return false;
  }

  bool Capture() {
    const std::string aviHost = UserFiles::HostPath(o_.Output.c_str());
    const std::string pngHost = PngPathFor(aviHost);
    if (aviHost.empty()) return Fail("the drive of " + o_.Output + " is not mapped");
    // Both outputs are checked before the board is touched, so a refused overwrite leaves nothing
    // to undo.
    if (!o_.Force && HostFileExists(aviHost)) return Fail(o_.Output + " exists (use --force to overwrite it)");
    if (!o_.Force && HostFileExists(pngHost)) return Fail(pngHost + " exists (use --force to overwrite it)");

    const Standard standard = o_.VideoStandard.value_or(DefaultStandard(o_.Board));
    const bool audio = o_.Audio.value_or(HasAudio(o_.Board));
    // Declared before the board client, so it is destroyed after it: the client's destructor still
    // unmaps and closes the device while the machine exists.
    EmulatedMachine machine(o_.Board, standard, o_.Fast);
    std::string error;
    if (!machine.PlugBoard(&error)) return Fail(error);

    BoardClient board;
    if (!board.Open(&error)) return Fail(error);
    if (audio && !board.BoardHasAudio()) return Fail("the driver reports no audio on this board");
    if (!board.MapBuffers(audio, &error)) return Fail(error);
    // The block outlives the set-up because the same one is handed to EndStream when the capture
    // is over.
    LumoParamsBlock params = CaptureBlock(standard, o_.Fields, o_.Quality);
    if (!board.InitCapture(&params, audio, &error)) return Fail(error);

    CaptureFile file;
    const WAVEFORMATEX wfx = AudioFormat();
    // Opened before the stream starts, so a file that cannot be created leaves no running stream
    // to end.
    if (!file.Open(o_.Output, o_.Kind, SampleFormat(standard, o_.Fields), audio ? &wfx : nullptr, &error))
      return Fail(error);
    c_.Out << "Capturing " << Fixed(o_.Seconds, o_.Seconds == std::floor(o_.Seconds) ? 0 : 1) << " s from "
           << NameOf(o_.Board) << " (" << (standard == Standard::Pal ? "PAL" : "NTSC") << ", "
           << FieldModeName(o_.Fields) << ", " << (audio ? "with audio" : "no audio") << ", "
           << (o_.Kind == AviKind::OpenDml ? "OpenDML" : "AVI 1.0") << ") into " << o_.Output
           << (o_.Fast ? " on simulated time" : "") << "\n";
    if (!board.StartStream(&error)) {
      file.Close(&error);
      return Fail(error);
    }

    CaptureLoop loop(board, file, TargetFor(o_, standard, audio));
    // Wall-clock time around the loop alone; the seconds in the statistics come from the machine's
    // clock, and Summary compares the two.
    const auto realStart = std::chrono::steady_clock::now();
    std::string captureError;
    const bool captured = loop.Run([this, &aviHost](const CaptureStats& s) { Progress(s, aviHost); }, &captureError);
    result_.RealSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
    result_.Stats = loop.Stats();
    // The rewritten progress line has no line end of its own, so one is added before anything else
    // is printed.
    if (c_.Interactive) c_.Out << "\n";

    // The stream ends and the file is finished whatever stopped the capture, so the file
    // holds every frame written before a failure.
    // A board that stopped signalling would never finish a stop; closing it resets it.
    std::string endError, closeError;
    const bool ended = loop.BoardSilent() || board.EndStream(&params, &endError);
    const bool closed = file.Close(&closeError);
    // Each failure gets its own line, so a capture error does not hide a later one from ending the
    // stream or closing the file.
    if (!captured) Fail("the capture stopped: " + captureError);
    if (!ended) Fail(endError);
    if (!closed) Fail(closeError);
    if (!loop.Warning().empty()) c_.Err << "capture_demo: warning: " << loop.Warning() << "\n";
    Summary(aviHost, pngHost, loop);
    return captured && ended && closed;
  }

  void Progress(const CaptureStats& s, const std::string& aviHost) {
    const std::string line = ProgressLine(s) + "   file " + FormatBytes(HostFileSize(aviHost));
    // On a terminal the carriage return goes back over the old line, and the trailing blanks cover
    // up to three characters left from a longer one.
    if (c_.Interactive)
      c_.Out << "\r" << line << "   " << std::flush;
    else
      c_.Out << line << "\n";
  }

  void Summary(const std::string& aviHost, const std::string& pngHost, const CaptureLoop& loop) {
    const CaptureStats& s = result_.Stats;
    c_.Out << "File " << o_.Output << ": " << FormatBytes(HostFileSize(aviHost)) << ", " << s.Frames << " frames, "
           << s.Dropped << " dropped";
    if (s.AudioSampleFrames)
      c_.Out << ", " << Fixed(static_cast<double>(s.AudioSampleFrames) / AudioFormat().nSamplesPerSec, 2)
             << " s of audio";
    c_.Out << "\n";
    ReportProbe(aviHost, c_.Out);
    RgbPicture picture;
    // The picture is an extra: failing to decode or write it gives a message but leaves the exit
    // code alone, and with no sample captured nothing is said.
    if (!loop.LastSample().empty() && DecodeSample(loop.LastSample(), &picture) && WritePng(pngHost, picture)) {
      result_.PngPath = pngHost;
      c_.Out << "Last frame as a picture: " << pngHost << " (" << picture.Width << " x " << picture.Height << ")\n";
    } else if (!loop.LastSample().empty()) {
      c_.Err << "capture_demo: the last frame could not be saved as " << pngHost << "\n";
    }
    // For example, 60 simulated seconds in 4 real ones print as 15.0 times real time.
    if (o_.Fast && result_.RealSeconds > 0)
      c_.Out << "Simulated " << Fixed(s.Seconds, 1) << " s in " << Fixed(result_.RealSeconds, 2) << " s: "
             << Fixed(s.Seconds / result_.RealSeconds, 1) << " times real time\n";
    if (s.Frames) c_.Out << "Play it with: ffplay " << ShellWord(aviHost) << "\n";
  }

  // Both members refer to the caller's objects, which must outlive the Demo; RunDemo uses it as a
  // temporary within one call.
  const DemoOptions& o_;
  const Console& c_;
  DemoResult result_;
};

}  // namespace

std::string PngPathFor(const std::string& aviPath) {
  const size_t dot = aviPath.rfind('.');
  const size_t slash = aviPath.find_last_of("/\\");
  // A dot counts only after the last separator: clip.avi gives clip.png, but a.b/clip has no
  // extension and gives a.b/clip.png.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? aviPath.substr(0, dot) : aviPath) + ".png";
}

std::string FormatBytes(uint64_t bytes) {
  // Below 1,048,576 bytes the size is in KB: 512 gives 0.5 KB, and 1,572,864 gives 1.5 MB.
  if (bytes < 1024 * 1024) return Fixed(bytes / 1024.0, 1) + " KB";
  return Fixed(bytes / (1024.0 * 1024.0), 1) + " MB";
}

std::string ProgressLine(const CaptureStats& s) {
  // The average over the whole capture so far; at zero seconds it is set to 0 to avoid a division
  // by zero.
  const double rate = s.Seconds > 0 ? (s.VideoBytes + s.AudioBytes) / s.Seconds : 0;
  return Fixed(s.Seconds, 0) + " s   " + std::to_string(s.Frames) + " frames   " + std::to_string(s.Dropped) +
         " dropped   " + FormatBytes(static_cast<uint64_t>(rate)) + "/s";
}

DemoResult RunDemo(const DemoOptions& options, const Console& console) { return Demo(options, console).Run(); }

}  // namespace CaptureDemo
