// Files the writers produce, read by outside programs: ffprobe and ffmpeg, mediainfo and
// GStreamer's avidemux. Each test skips when a program it needs is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureFileWriter.h"
#include "GopTimeCode.h"
#include "MpegStreamWriter.h"
#include "RegEntry.h"
#include "Testing/RegistrySandbox.h"
#include "Testing/RiffWalker.h"
#include "Testing/ScratchDrive.h"
#include "WriterTestSupport.h"

namespace {

using namespace WriterTest;
using Bytes = std::vector<uint8_t>;

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// ahead of any work; inside a helper it would end only the helper and the test would run on. The
// first missing tool decides the message.
#define REQUIRE_TOOLS(...)                                                  \
  for (const char* tool : {__VA_ARGS__})                                    \
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";

class ExternalReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD zero = 0, size = 4;
    RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
  }
  // WRITER_KEEP_DIR keeps a copy of every file checked, for a look by hand.
  void Keep(const std::string& name, const std::string& as = "") {
    // The directory must exist already, since copy_file does not make it. The second name lets a
    // test that writes the same file over and over keep every version, where the plain name would
    // be overwritten each time.
    if (const char* dir = std::getenv("WRITER_KEEP_DIR"))
      std::filesystem::copy_file(drive.Host(name), std::string(dir) + "/" + (as.empty() ? name : as),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  LumoTesting::RegistrySandbox registry;
  LumoTesting::ScratchDrive drive;
};

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, which a plain char can hold, so each byte goes
  // through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A missing key gives -1, which no expected duration comes near, so the comparison fails instead
// of passing by chance. Text that is no number, such as "N/A", comes out as 0.
double Number(const std::map<std::string, std::string>& kv, const std::string& key) {
  auto it = kv.find(key);
  return it == kv.end() ? -1 : std::atof(it->second.c_str());
}

void ExpectRiffWalks(const std::string& host) {
  LumoTesting::RiffReport r = LumoTesting::WalkRiffFile(host);
  EXPECT_TRUE(r.ok) << r.Describe();
}

// ffmpeg decodes every video frame, without a word on stderr.
void ExpectFfmpegDecodesAll(const std::string& host, int frames) {
  // With -xerror ffmpeg stops with a failing status at the first error instead of decoding on past
  // it. The framecrc output has one line for each decoded frame, after header lines that start
  // with '#', so counting the other lines counts the frames.
  ToolRun run = RunTool("ffmpeg -nostdin -v error -xerror -i " + Quote(host) + " -map 0:v:0 -f framecrc -");
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  int decoded = 0;
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') ++decoded;
  EXPECT_EQ(frames, decoded);
}

void ExpectMediainfoUntroubled(const std::string& host, bool openDml) {
  ToolRun run = RunTool("mediainfo " + Quote(host));
  // An ASSERT in a helper leaves only the helper; the calling test goes on with its next check.
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(std::string::npos, Lower(run.out).find("truncated")) << run.out;
  // "Format profile : OpenDML" in the general section.
  bool profile = run.out.find("OpenDML") != std::string::npos;
  // Checked both ways: an OpenDML file must be recognised as one, and a plain file must not be
  // taken for one.
  EXPECT_EQ(openDml, profile) << run.out;
}

// avidemux hands every frame to the JPEG decoder and all the audio on: the decoded pictures are
// counted as files, the audio bytes as they arrive.
void ExpectAvidemuxPlaysAll(const std::string& host, const std::string& scratch, int frames, DWORD audioBytes) {
  // Pictures left by an earlier file would be counted as decoded from this one, so the directory
  // starts out empty on each call.
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  ToolRun run = RunTool("gst-launch-1.0 -q filesrc location=" + Quote(host) +
                        " ! avidemux name=d d.video_0 ! queue ! jpegdec ! multifilesink location=" +
                        Quote(scratch + "/frame%05d.yuv") + " d.audio_0 ! queue ! filesink location=" +
                        Quote(scratch + "/audio.pcm"));
  EXPECT_EQ(0, run.status) << run.err << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("ERROR")) << run.out;
  EXPECT_EQ(std::string::npos, run.err.find("WARN")) << run.err;
  int decoded = 0;
  // A 4:2:0 picture takes one full luma plane and two quarter-size chroma planes, width * height *
  // 3 / 2 bytes. A picture of another size is not counted and shows up as a missing frame.
  for (const auto& entry : std::filesystem::directory_iterator(scratch))
    if (entry.path().extension() == ".yuv" && entry.file_size() == static_cast<uintmax_t>(kWidth * kHeight * 3 / 2)) ++decoded;
  EXPECT_EQ(frames, decoded);
  EXPECT_EQ(audioBytes, std::filesystem::file_size(scratch + "/audio.pcm"));
  std::filesystem::remove_all(scratch);
}

void ExpectFfprobeSeesCapture(const std::string& host, const CaptureResult& res, double frameSeconds) {
  ToolRun run = RunTool("ffprobe -v error -count_frames -show_streams -show_format -of flat " + Quote(host));
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  auto kv = KeyValues(run.out);
  // Looking up a key that ffprobe did not print gives an empty string, so a missing value fails
  // its comparison and does not stop the checks after it.
  EXPECT_EQ("avi", kv["format.format_name"]);
  EXPECT_EQ("2", kv["format.nb_streams"]);
  EXPECT_EQ("mjpeg", kv["streams.stream.0.codec_name"]);
  EXPECT_EQ(std::to_string(kWidth), kv["streams.stream.0.width"]);
  EXPECT_EQ(std::to_string(kHeight), kv["streams.stream.0.height"]);
  // Two separate counts: nb_frames is what the file's header claims, nb_read_frames is what
  // -count_frames found by reading the stream through. Both must agree with the writer's own
  // tally.
  EXPECT_EQ(std::to_string(res.videoFrames), kv["streams.stream.0.nb_frames"]);
  EXPECT_EQ(std::to_string(res.videoFrames), kv["streams.stream.0.nb_read_frames"]);
  EXPECT_NEAR(res.videoFrames * frameSeconds, Number(kv, "streams.stream.0.duration"), 1e-3);
  EXPECT_EQ("pcm_s16le", kv["streams.stream.1.codec_name"]);
  EXPECT_EQ(std::to_string(kToneRate), kv["streams.stream.1.sample_rate"]);
  EXPECT_EQ(std::to_string(kToneChannels), kv["streams.stream.1.channels"]);
  EXPECT_EQ(std::to_string(res.audioSampleFrames), kv["streams.stream.1.nb_frames"]);  // the header's dwLength
  // ffprobe gives the audio of an OpenDML file no duration of its own; the format then lasts
  // as long as the video.
  bool audioTimed = kv["streams.stream.1.duration"] != "N/A";
  double audioSeconds = audioTimed ? static_cast<double>(res.audioSampleFrames) / kToneRate : 0;
  // The file lasts as long as its longer stream. With 50 frames of 0.04 s the video gives 2 s, and
  // sound running past that would set the length instead.
  double seconds = std::max(res.videoFrames * frameSeconds, audioSeconds);
  EXPECT_NEAR(seconds, Number(kv, "format.duration"), 1e-3);
}

TEST_F(ExternalReadersTest, AviFilesFromCapturedFrames) {
  REQUIRE_TOOLS("ffprobe", "ffmpeg", "mediainfo", "gst-launch-1.0");
  struct Case {
    const char* name;
    int odml;  // -1: AVI 1.0; 3: OpenDML with 'idx1'; 2: OpenDML only
    int frames;
    LONGLONG split;
  } cases[] = {
      {"avi10.avi", -1, 50, 0},
      {"odml.avi", 3, 120, 256 * 1024},
      {"odml-only.avi", 2, 120, 256 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturePlan wanted;
    wanted.path = drive.Path(c.name);
    wanted.frames = c.frames;
    wanted.odml = c.odml;
    wanted.splitThreshold = c.split;
    CaptureResult res = WriteCapture(wanted);
    ASSERT_EQ(CFW_S_OK, res.status);
    Keep(c.name);
    std::string host = drive.Host(c.name);
    ExpectRiffWalks(host);
    if (c.odml >= 0) {
      LumoTesting::RiffReport r = LumoTesting::WalkRiffFile(host);
      // At least two AVIX pieces after the first RIFF show that the split threshold was really
      // crossed more than once; otherwise the case would pass without testing a file in several
      // pieces.
      EXPECT_GE(r.Find("RIFF", "AVIX").size(), 2u);
    }
    // 0.04 s a frame is 25 frames a second.
    ExpectFfprobeSeesCapture(host, res, 0.04);
    ExpectFfmpegDecodesAll(host, res.videoFrames);
    ExpectMediainfoUntroubled(host, c.odml >= 0);
    ExpectAvidemuxPlaysAll(host, drive.Host("gst"), res.videoFrames, res.audioBytes);
  }
}

// Every outside reader reads exactly the frames and the sound the writer reported written.
void ExpectReadersSeeExactly(const std::string& host, const std::string& scratch, const CaptureResult& res) {
  LumoTesting::RiffReport r = LumoTesting::WalkRiffFile(host);
  EXPECT_TRUE(r.ok) << r.Describe();
  EXPECT_EQ(static_cast<size_t>(res.videoFrames), r.Find("00dc").size());
  EXPECT_EQ(static_cast<size_t>(res.audioChunks), r.Find("01wb").size());
  // Judged by what the file holds and not by the mode asked for: an OpenDML capture cut short
  // before its first split has no AVIX piece.
  ExpectMediainfoUntroubled(host, !r.Find("RIFF", "AVIX").empty());
  if (res.videoFrames == 0) {
    // Without one frame a decoder has nothing to learn the stream from: the file must still
    // open, with both streams and nothing in them.
    ToolRun run = RunTool("ffprobe -v error -show_format -of flat " + Quote(host));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ("2", KeyValues(run.out)["format.nb_streams"]);
    return;
  }
  ExpectFfprobeSeesCapture(host, res, 0.04);
  ExpectFfmpegDecodesAll(host, res.videoFrames);
  ExpectAvidemuxPlaysAll(host, scratch, res.videoFrames, res.audioBytes);
}

// Where things stand in a capture written without faults: the fault cases aim at these.
struct Landmarks {
  uint64_t setUpRoom = 0;    // the least free space in which the headers go in, in sectors of 8 KB
  uint64_t videoMiddle = 0;  // the middle of the 20th video chunk
  uint64_t indexStart = 0;   // the 'idx1' header
  std::vector<uint64_t> pieceMiddles;
};

// Writes one faultless capture and walks it, then finds by trial how much room the headers need.
// The walk has to come first, because the trials write to the same path and replace the file; the
// offsets taken afterwards come from the report held in memory. Anything not found stays 0.
Landmarks Survey(const CapturePlan& clean, const std::string& host) {
  Landmarks m;
  CaptureResult res = WriteCapture(clean);
  EXPECT_EQ(CFW_S_OK, res.status);
  LumoTesting::RiffReport r = LumoTesting::WalkRiffFile(host);
  auto video = r.Find("00dc");
  // Needs at least 21 video chunks. With fewer, videoMiddle stays 0 and the test stops at its
  // ASSERT_NE.
  if (video.size() > 20) m.videoMiddle = video[20].DataStart() + video[20].size / 2;
  // Tries captures without frames, with 8 KB more room each time, and keeps the first size that
  // gets through set-up. If the headers took 20000 bytes, 8192 and 16384 would fail and 24576
  // would be kept. The search gives up at 1 MB.
  for (uint64_t room = 8192; room < 1u << 20 && m.setUpRoom == 0; room += 8192) {
    UserFiles::DiskFullAfter(room);
    CapturePlan none = clean;
    none.frames = 0;
    if (WriteCapture(none).setUpStatus == CFW_S_OK) m.setUpRoom = room;
    UserFiles::ResetFaults();
  }
  auto idx1 = r.Find("idx1");
  if (!idx1.empty()) m.indexStart = idx1[0].header;
  // Chunks at depth 0 are the top-level RIFF pieces: one in an AVI 1.0 file, several in a split
  // OpenDML file.
  for (const auto& piece : r.chunks)
    if (piece.depth == 0) m.pieceMiddles.push_back(piece.header + piece.size / 2);
  return m;
}

// The commonest end of a capture is a full disk. Whatever write fails, the file stays whole up
// to its last complete chunk, with its headers, sizes and (where there is room) its index
// telling what it holds.
TEST_F(ExternalReadersTest, CapturesThatMeetAFailingDiskStayReadable) {
  REQUIRE_TOOLS("ffprobe", "ffmpeg", "mediainfo", "gst-launch-1.0");
  struct Mode {
    const char* name;
    int odml;
    int frames;
    LONGLONG split;
  } modes[] = {{"avi10", -1, 60, 0}, {"odml", 3, 120, 256 * 1024}, {"odml-only", 2, 120, 256 * 1024}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    CapturePlan clean;
    clean.path = drive.Path("clean.avi");
    clean.frames = mode.frames;
    clean.odml = mode.odml;
    clean.splitThreshold = mode.split;
    // Surveyed anew for each mode, as headers, index and pieces lie elsewhere in each layout.
    Landmarks at = Survey(clean, drive.Host("clean.avi"));
    ASSERT_NE(0u, at.videoMiddle);
    ASSERT_NE(0u, at.setUpRoom);

    // One way for the disk to fail, told by the moment it is armed: before the file is opened,
    // before a given frame, or before Close. A null function means nothing happens at that moment.
    struct Fault {
      std::string name;
      std::function<void()> beforeOpen;
      std::function<void(int)> beforeFrame;
      std::function<void()> beforeClose;
    };
    // Makes a function that fills the disk after the given number of bytes. The number is captured
    // by value, so the stored function does not depend on the local that supplied it. Offsets from
    // the survey serve as byte counts here, which is why these faults are armed before the file is
    // opened.
    auto fullAt = [](uint64_t bytes) { return [bytes] { UserFiles::DiskFullAfter(bytes); }; };
    std::vector<Fault> faults = {
        {"disk full at the first chunk", fullAt(at.setUpRoom), nullptr, nullptr},
        {"disk full soon after the first chunk", fullAt(at.setUpRoom + 32768), nullptr, nullptr},
        {"disk full in the middle of a video chunk", fullAt(at.videoMiddle), nullptr, nullptr},
        {"one short write", nullptr, [](int n) { if (n == 10) UserFiles::ShortWrites(1, 1000); }, nullptr},
        {"writes that go nowhere at close", nullptr, nullptr, [] { UserFiles::ShortWrites(2, 0); }},
        {"disk full at close, as the headers are rewritten", nullptr, nullptr, fullAt(0)},
    };
    // The 100 bytes reach past the 8-byte chunk header and five whole 16-byte entries, so the
    // limit falls inside the sixth. A mode without 'idx1' has indexStart 0 and skips this case.
    if (at.indexStart) faults.push_back({"disk full during the index", fullAt(at.indexStart + 100), nullptr, nullptr});
    if (mode.odml >= 0)
      for (size_t piece = 0; piece < at.pieceMiddles.size(); ++piece)
        faults.push_back({"disk full in RIFF piece " + std::to_string(piece), fullAt(at.pieceMiddles[piece]), nullptr, nullptr});

    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.name);
      UserFiles::ResetFaults();
      // Copies the surveyed plan and changes only the path and the hooks. Another frame count,
      // mode or split would move the chunks away from the offsets the faults aim at.
      CapturePlan wanted = clean;
      wanted.path = drive.Path("fault.avi");
      wanted.beforeFrame = fault.beforeFrame;
      wanted.beforeClose = fault.beforeClose;
      if (fault.beforeOpen) fault.beforeOpen();
      CaptureResult res = WriteCapture(wanted);
      // Cleared as soon as the capture is over, so a fault that was not used up cannot reach the
      // next one.
      UserFiles::ResetFaults();
      // Every fault is meant to strike after the headers are in; a failed set-up would leave no
      // capture to judge.
      ASSERT_EQ(CFW_S_OK, res.setUpStatus);
      // Picks out the first list entry by its address, so the case "disk full at the first chunk"
      // has to stay at the head of the list.
      if (&fault == &faults.front()) {
        EXPECT_EQ(0, res.videoFrames);  // the first chunk met the full disk
      }
      // Each fault armed before opening must cost at least one frame, the one during the index
      // included. The short writes and the faults at close carry no such demand.
      if (fault.beforeOpen) {
        EXPECT_LT(res.videoFrames, wanted.frames);
      }
      // The case's position in the list tells the copies apart, as in "avi10-0.avi".
      Keep("fault.avi", std::string(mode.name) + "-" + std::to_string(&fault - faults.data()) + ".avi");
      ExpectReadersSeeExactly(drive.Host("fault.avi"), drive.Host("gst"), res);
    }
  }
}

// Start positions of the pictures of an elementary stream: each buffer holds one picture, with
// the sequence and GOP headers that go ahead of it.
std::vector<Bytes> SplitPictures(const Bytes& es) {
  // unit is where the current buffer begins. It is closed only when a header or picture start code
  // turns up after a picture has been seen, so headers stay with the picture that follows them:
  // sequence, GOP, picture, picture, GOP, picture becomes three buffers of three, one and two
  // units.
  std::vector<size_t> starts;
  bool pictureSeen = false;
  size_t unit = 0;
  size_t end = es.size();
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    // Each start code is the bytes 00 00 01 followed by a code byte. Codes not tested below, such
    // as those of slices, simply stay inside the current picture.
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    uint8_t code = es[i + 3];
    if (code == kMpegSequenceEndCode) {
      // The sequence end code is left out of the last picture, so the buffers can be written twice
      // in a row without an end mark in the middle.
      end = i;
      break;
    }
    bool header = code == kMpegSequenceHeaderCode || code == kMpegGroupStartCode;
    if ((header || code == kMpegPictureStartCode) && pictureSeen) {
      starts.push_back(unit);
      unit = i;
      pictureSeen = false;
    }
    if (code == kMpegPictureStartCode) pictureSeen = true;
  }
  // The last buffer has no successor to close it. This also means that the result is never empty:
  // an empty stream gives one empty buffer, which the caller's count check catches.
  starts.push_back(unit);
  std::vector<Bytes> pictures;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t to = k + 1 < starts.size() ? starts[k + 1] : end;
    pictures.emplace_back(es.begin() + static_cast<long>(starts[k]), es.begin() + static_cast<long>(to));
  }
  return pictures;
}

// Frames are the remainder, and seconds and minutes wrap at 60: picture 30 at 25 fps with hours 10
// gives "10:00:01:05". Hours do not wrap at 24.
std::string TimeCodeText(int picture, int fps, int hours) {
  char t[32];
  std::snprintf(t, sizeof t, "%02d:%02d:%02d:%02d", hours + picture / (fps * 3600), picture / (fps * 60) % 60,
                picture / fps % 60, picture % fps);
  return t;
}

TEST_F(ExternalReadersTest, MpegVideoWithRenumberedTimeCodesAndWaveAudio) {
  REQUIRE_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  // One segment as an encoder delivers it; written twice, its time codes restart at 10:00:00:00.
  const int kFrames = 25, kGop = 5;
  std::string segment = drive.Host("segment.es");
  // With -bf 0 there are no B pictures, so pictures are stored in the order they are shown, and -g
  // 5 starts a GOP at every fifth one. The format is named with -f because the extension .es does
  // not tell ffmpeg what to write.
  ToolRun enc = RunTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -frames:v " +
                        std::to_string(kFrames) + " -c:v mpeg2video -g " + std::to_string(kGop) +
                        " -bf 0 -q:v 4 -timecode 10:00:00:00 -f mpeg2video " + Quote(segment));
  ASSERT_EQ(0, enc.status) << enc.err;
  std::vector<Bytes> pictures = SplitPictures(ReadHostFile(segment));
  ASSERT_EQ(static_cast<size_t>(kFrames), pictures.size());

  CCaptureFileWriter front;
  ASSERT_EQ(CFW_S_OK, front.Open(drive.Path("cap.m2v").c_str(), 40000));
  DWORD video = 0, audio = 0;
  // The video stream comes without a format block; 1 and 25 match the segment's 25 pictures a
  // second.
  ASSERT_EQ(CFW_S_OK, front.AddStream(&video, kTwoccDc, nullptr, 1, 25));
  WAVEFORMATEX wfx = PcmFormat();
  BUFFERHDR af = Lend(&wfx, sizeof wfx);
  ASSERT_EQ(CFW_S_OK, front.AddStream(&audio, kTwoccWb, &af, 0, 0));
  size_t esBytes = 0;
  DWORD toneFrames = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Bytes& p : pictures) {
      BUFFERHDR h = Lend(p.data(), p.size());
      ASSERT_EQ(CFW_S_OK, front.Write(video, &h));
      esBytes += p.size();
      // 1764 sample frames are 1/25 s at 44100 Hz, the sound for one picture. The running count is
      // passed in so that each piece takes up the tone where the last one ended.
      Bytes tone = MakeTone(1764, toneFrames);
      toneFrames += 1764;
      BUFFERHDR a = Lend(tone.data(), tone.size(), CHUNK_AUDIO);
      ASSERT_EQ(CFW_S_OK, front.Write(audio, &a));
    }
  }
  ASSERT_EQ(CFW_S_OK, front.Close());
  Keep("cap.m2v");
  Keep("cap.wav");
  // One Open leads to two files: the video under the name given, the PCM sound beside it with the
  // extension .wav.
  std::string m2v = drive.Host("cap.m2v"), wav = drive.Host("cap.wav");
  // The 4 bytes beyond the pictures are the length of one start code, as the sequence end code is
  // that SplitPictures leaves out.
  EXPECT_EQ(esBytes + 4, std::filesystem::file_size(m2v));

  ToolRun probe = RunTool("ffprobe -v error -count_frames -show_streams -of flat " + Quote(m2v));
  ASSERT_EQ(0, probe.status) << probe.err;
  EXPECT_EQ("", probe.err);
  auto kv = KeyValues(probe.out);
  EXPECT_EQ("mpeg2video", kv["streams.stream.0.codec_name"]);
  EXPECT_EQ("352", kv["streams.stream.0.width"]);
  EXPECT_EQ("288", kv["streams.stream.0.height"]);
  EXPECT_EQ(std::to_string(2 * kFrames), kv["streams.stream.0.nb_read_frames"]);

  // The GOP time codes run on through the second segment.
  ToolRun frames = RunTool("ffprobe -v error -show_frames -show_entries frame_side_data=timecode -of flat " + Quote(m2v));
  ASSERT_EQ(0, frames.status) << frames.err;
  std::vector<std::string> seen;
  std::istringstream in(frames.out);
  std::string line;
  while (std::getline(in, line))
    if (line.find("side_data_list") != std::string::npos && line.find(".timecode=") != std::string::npos)
      seen.push_back(line.substr(line.find('"') + 1, 11));
  std::vector<std::string> expected;
  // One time code for each GOP, ten in all. Picture 25 opens the second pass and must read
  // 10:00:01:00, although the buffer written was the same one that began the first pass at
  // 10:00:00:00.
  for (int picture = 0; picture < 2 * kFrames; picture += kGop) expected.push_back(TimeCodeText(picture, 25, 10));
  EXPECT_EQ(expected, seen);
  ExpectFfmpegDecodesAll(m2v, 2 * kFrames);
  ExpectMediainfoUntroubled(m2v, false);

  ExpectRiffWalks(wav);
  ToolRun wprobe = RunTool("ffprobe -v error -show_streams -show_format -of flat " + Quote(wav));
  ASSERT_EQ(0, wprobe.status) << wprobe.err;
  EXPECT_EQ("", wprobe.err);
  auto wkv = KeyValues(wprobe.out);
  EXPECT_EQ("wav", wkv["format.format_name"]);
  EXPECT_EQ("pcm_s16le", wkv["streams.stream.0.codec_name"]);
  EXPECT_EQ(std::to_string(kToneRate), wkv["streams.stream.0.sample_rate"]);
  // Two passes of 25 pictures with 1764 sample frames each make 88200.
  EXPECT_NEAR(static_cast<double>(toneFrames) / kToneRate, Number(wkv, "streams.stream.0.duration"), 1e-3);
  ExpectMediainfoUntroubled(wav, false);
  // Not among the required tools, so without GStreamer only this last check is dropped and the
  // test still counts.
  if (HaveTool("gst-launch-1.0")) {
    ToolRun gst = RunTool("gst-launch-1.0 -q filesrc location=" + Quote(wav) + " ! wavparse ! audioconvert ! fakesink");
    EXPECT_EQ(0, gst.status) << gst.err << gst.out;
  }
}

TEST_F(ExternalReadersTest, MpegAudioGoesRawToMpa) {
  REQUIRE_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  std::string source = drive.Host("tone.mp2enc");
  ToolRun enc = RunTool("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 "
                        "-c:a mp2 -b:a 192k -f mp2 " + Quote(source));
  ASSERT_EQ(0, enc.status) << enc.err;
  Bytes mp2 = ReadHostFile(source);
  ASSERT_FALSE(mp2.empty());

  CCaptureFileWriter front;
  ASSERT_EQ(CFW_S_OK, front.Open(drive.Path("cap.mp2").c_str(), 40000));
  WAVEFORMATEX wfx = PcmFormat(48000, 1);
  // Only the format tag differs from a PCM stream, and it decides the outcome: the sound goes out
  // as it came into a .mpa file, with no WAVE file around it.
  wfx.wFormatTag = WAVE_FORMAT_MPEG;
  BUFFERHDR af = Lend(&wfx, sizeof wfx);
  DWORD audio = 0;
  ASSERT_EQ(CFW_S_OK, front.AddStream(&audio, kTwoccWb, &af, 0, 0));
  // At 192 kbit/s and 48 kHz an MPEG Layer II frame is 576 bytes, so pieces of 4099 bytes cut
  // through frames. The writer has to join them without regard to frame borders; the last piece is
  // whatever is left.
  for (size_t at = 0; at < mp2.size(); at += 4099) {
    BUFFERHDR h = Lend(mp2.data() + at, std::min<size_t>(4099, mp2.size() - at), CHUNK_AUDIO);
    ASSERT_EQ(CFW_S_OK, front.Write(audio, &h));
  }
  ASSERT_EQ(CFW_S_OK, front.Close());
  Keep("cap.mpa");
  std::string mpa = drive.Host("cap.mpa");
  // Byte for byte the encoder's output, so nothing may be added, dropped or padded.
  EXPECT_EQ(mp2, ReadHostFile(mpa));
  ToolRun probe = RunTool("ffprobe -v error -show_streams -of flat " + Quote(mpa));
  ASSERT_EQ(0, probe.status) << probe.err;
  EXPECT_EQ("", probe.err);
  auto kv = KeyValues(probe.out);
  EXPECT_EQ("mp2", kv["streams.stream.0.codec_name"]);
  EXPECT_EQ("48000", kv["streams.stream.0.sample_rate"]);
  // A frame holds 1152 samples, 0.024 s at 48 kHz. Two seconds fill 83.3 frames, which rounds up
  // to 84 or 2.016 s, well inside the tolerance.
  EXPECT_NEAR(2.0, Number(kv, "streams.stream.0.duration"), 0.05);
  ExpectMediainfoUntroubled(mpa, false);
}

}  // namespace
