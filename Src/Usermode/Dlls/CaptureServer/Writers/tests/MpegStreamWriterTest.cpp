/*
 * Drives the MPEG stream writer against files on a scratch disk and compares what it wrote with
 * hand-built MPEG buffers. The builders make either a buffer that begins a GOP with a chosen time
 * code or a lone picture; the fixture opens a writer and hands it buffers; Decode reads a time
 * code back out of the finished file. Files are read only after Close, which puts the end code on
 * the video. Further tests cover byte order, file names, the wave file for PCM sound, and calls
 * that are refused or fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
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

using LumoTesting::Fourcc;
using namespace WriterTest;
using Bytes = std::vector<uint8_t>;

struct TimeCode {
  DWORD hours, minutes, seconds, pictures;
};

// Packs the fields from the top bit down: drop flag 1 bit, hours 5, minutes 6, a marker bit of 1,
// seconds 6, pictures 6, then the closed and broken flags. The bytes go out highest first, so
// 10:00:00:00 with the closed flag is 0x28080040, or 28 08 00 40. Nothing masks the fields: a
// value too large for its bits would run into its neighbour.
Bytes TimeCodeBytes(TimeCode t, bool drop = false, bool closed = true, bool broken = false) {
  DWORD v = (drop ? 1u : 0u) << 31 | t.hours << 26 | t.minutes << 20 | 1u << 19 | t.seconds << 13 | t.pictures << 7 |
            (closed ? 1u : 0u) << 6 | (broken ? 1u : 0u) << 5;
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Sequence header, GOP header and the start of a picture: 40 bytes.
constexpr size_t kGopTimeCodeAt = 16;
// The time code lies after a 12-byte sequence header and the 4-byte group start code. A picture
// and its slice follow in the same buffer, so this counts as one picture itself. The length of 40
// is a whole number of 4-byte words, which the byte order test depends on.
Bytes GopPicture(TimeCode t, bool drop = false, bool closed = true, bool broken = false) {
  Bytes b = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0, 0, 1, 0xB8};
  Bytes tc = TimeCodeBytes(t, drop, closed, broken);
  b.insert(b.end(), tc.begin(), tc.end());
  Bytes rest = {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

Bytes Picture() { return {0, 0, 1, 0x00, 0x01, 0x4F, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x55, 0xAA, 0x55, 0xAA}; }

TimeCode Decode(const Bytes& b, size_t at) {
  Bytes copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
  CGopTimeCode tc(copy.data());
  return {tc.GetHours(), tc.GetMinutes(), tc.GetSeconds(), tc.GetPictures()};
}

class MpegWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD zero = 0, size = 4;
    RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
  }

  // Open alone adds no stream; AddStream does, and a scale and rate of 0 leave the writer on its
  // default of 25 pictures a second. The id handed back is a fixed one for video, which Put uses
  // unless told otherwise.
  void OpenVideo(CMpegStreamWriter& w, DWORD scale = 0, DWORD rate = 0, const char* name = "v.m2v") {
    ASSERT_EQ(CFW_S_OK, w.Open(drive.Path(name).c_str(), 40000));
    DWORD id = 0;
    ASSERT_EQ(CFW_S_OK, w.AddStream(&id, kTwoccDc, nullptr, scale, rate));
    ASSERT_EQ(kFccMpegVideoStream, id);
  }

  LONG Put(CMpegStreamWriter& w, const Bytes& b, DWORD id = kFccMpegVideoStream) {
    BUFFERHDR h = Lend(b.data(), b.size());
    return w.Write(id, &h);
  }

  LumoTesting::RegistrySandbox registry;
  LumoTesting::ScratchDrive drive;
};

TEST(GopTimeCodeTest, FieldsSitWhereTheHeaderHasThem) {
  Bytes b = TimeCodeBytes({23, 59, 58, 29}, true, false, true);
  CGopTimeCode tc(b.data());
  EXPECT_EQ(4u, tc.GetSize());
  EXPECT_TRUE(tc.GetDropFrame());
  EXPECT_EQ(23u, tc.GetHours());
  EXPECT_EQ(59u, tc.GetMinutes());
  EXPECT_TRUE(tc.GetMarker());
  EXPECT_EQ(58u, tc.GetSeconds());
  EXPECT_EQ(29u, tc.GetPictures());
  EXPECT_FALSE(tc.GetClosedGop());
  EXPECT_TRUE(tc.GetBrokenLink());
  tc.SetHours(33);  // five bits keep 1
  tc.SetPictures(7);
  EXPECT_EQ(1u, tc.GetHours());
  EXPECT_EQ(59u, tc.GetMinutes());
  EXPECT_EQ(7u, tc.GetPictures());
  EXPECT_TRUE(tc.GetDropFrame());
  EXPECT_TRUE(tc.GetBrokenLink());
}

TEST_F(MpegWriterTest, GopTimeCodesContinueFromTheFirst) {
  // base is the first time code as a picture number: 10 hours at 25 a second is 10 * 3600 * 25 =
  // 900,000, and 59 seconds and 24 pictures is 59 * 25 + 24 = 1,499. The second GOP gets the base
  // plus the pictures counted before it, so 900,030 comes out as 10:00:01:05 and 1,500 as
  // 00:01:00:00. At 30000/1001 a second a minute holds 1,798 whole pictures, which is why picture
  // 1,800 is 00:01:00:02.
  struct Case {
    DWORD scale, rate;
    TimeCode first;
    LONGLONG base;
    int picturesBefore;  // pictures counted when the second GOP is met
    TimeCode expected;
  } cases[] = {
      {0, 0, {10, 0, 0, 0}, 900000, 30, {10, 0, 1, 5}},       // the defaults: 25 a second
      {1001, 30000, {0, 0, 0, 0}, 0, 1800, {0, 1, 0, 2}},     // 1800 - 1798 pictures left
      {1, 25, {0, 0, 59, 24}, 1499, 1, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picturesBefore);
    CMpegStreamWriter w;
    OpenVideo(w, c.scale, c.rate);
    Bytes file;
    auto put = [&](const Bytes& b) {
      ASSERT_EQ(CFW_S_OK, Put(w, b));
      file.insert(file.end(), b.begin(), b.end());
    };
    put(GopPicture(c.first));
    EXPECT_EQ(c.base, w.GetGopBase());
    // Starts at 1 because the GOP buffer brought the first picture.
    for (int i = 1; i < c.picturesBefore; ++i) put(Picture());
    size_t second = file.size();
    put(GopPicture({3, 3, 3, 3}, true, false, true));  // whatever the capture said
    EXPECT_EQ(c.picturesBefore + 1, w.GetPictureCount());
    ASSERT_EQ(CFW_S_OK, w.Close());

    Bytes written = ReadHostFile(drive.Host("v.m2v"));
    ASSERT_EQ(file.size() + 4, written.size());  // exact length with the end code
    EXPECT_EQ(Bytes({0, 0, 1, 0xB7}), Bytes(written.end() - 4, written.end()));
    TimeCode first = Decode(written, kGopTimeCodeAt);
    EXPECT_EQ(c.first.hours, first.hours);
    EXPECT_EQ(c.first.pictures, first.pictures);
    TimeCode t = Decode(written, second + kGopTimeCodeAt);
    EXPECT_EQ(c.expected.hours, t.hours);
    EXPECT_EQ(c.expected.minutes, t.minutes);
    EXPECT_EQ(c.expected.seconds, t.seconds);
    EXPECT_EQ(c.expected.pictures, t.pictures);
    // The flags and the marker bit stay as they were, but for the drop-frame flag: the pictures
    // are numbered without drops.
    Bytes tcBytes(written.begin() + static_cast<long>(second + kGopTimeCodeAt), written.begin() + static_cast<long>(second + kGopTimeCodeAt + 4));
    CGopTimeCode tc(tcBytes.data());
    EXPECT_FALSE(tc.GetDropFrame());
    EXPECT_TRUE(tc.GetMarker());
    EXPECT_FALSE(tc.GetClosedGop());
    EXPECT_TRUE(tc.GetBrokenLink());
    // Everything but the time code went out as it came.
    file[second + kGopTimeCodeAt] &= 0x7F;
    for (size_t i = 0; i < file.size(); ++i)
      if (i < second + kGopTimeCodeAt || i >= second + kGopTimeCodeAt + 4) {
        ASSERT_EQ(file[i], written[i]) << i;
      }
  }
}

// Streams as encoders and captures begin them, at 25 pictures a second: the GOP met last gets
// the time code of the pictures counted since the first GOP.
TEST_F(MpegWriterTest, RenumberingFromWhereTheStreamBegins) {
  const Bytes lastFour = {0, 0, 1, 0x00};  // a picture start code that ends its buffer
  // The number grows by the first GOP's own picture, picturesAfter and the tail picture. Pictures
  // ahead of the first GOP do not count: the first row gives 1 + 4 = 5, the second 1 + 1 + 1 = 3.
  // The last two rows go one picture past a full hour: hour 24 becomes 0 and hour 32 becomes 8, so
  // the clock turns at 24 and not at the 32 where the 5-bit field would.
  struct Case {
    const char* name;
    TimeCode first;
    int picturesAhead;   // before the first GOP
    int picturesAfter;   // between the GOPs, each its own buffer
    bool tailPicture;    // one more picture whose start code is the buffer's last 4 bytes
    TimeCode expected;
  } cases[] = {
      {"pictures ahead of the first GOP", {10, 0, 0, 0}, 3, 4, false, {10, 0, 0, 5}},
      {"a start code in the last 4 bytes", {10, 0, 0, 0}, 0, 1, true, {10, 0, 0, 3}},
      {"the clock goes round at 24 hours", {23, 59, 59, 24}, 0, 0, false, {0, 0, 0, 0}},
      {"hours past 31 go round with it", {31, 59, 59, 24}, 0, 0, false, {8, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMpegStreamWriter w;
    OpenVideo(w);
    size_t at = 0;
    auto put = [&](const Bytes& b) {
      ASSERT_EQ(CFW_S_OK, Put(w, b));
      at += b.size();
    };
    for (int i = 0; i < c.picturesAhead; ++i) put(Picture());
    put(GopPicture(c.first));
    for (int i = 0; i < c.picturesAfter; ++i) put(Picture());
    // The start code is complete but nothing follows it in this buffer. A scan that stopped short
    // of the last 4 bytes would miss this picture and give 2 instead of 3.
    if (c.tailPicture) put(lastFour);
    size_t last = at;
    put(GopPicture({1, 2, 3, 4}));
    ASSERT_EQ(CFW_S_OK, w.Close());
    TimeCode t = Decode(ReadHostFile(drive.Host("v.m2v")), last + kGopTimeCodeAt);
    EXPECT_EQ(c.expected.hours, t.hours);
    EXPECT_EQ(c.expected.minutes, t.minutes);
    EXPECT_EQ(c.expected.seconds, t.seconds);
    EXPECT_EQ(c.expected.pictures, t.pictures);
  }
}

// A buffer the full disk refuses is left out whole: the stream ends on its last whole picture
// and the time codes after it count only the pictures that went in.
TEST_F(MpegWriterTest, RefusedBufferLeavesNoHalfPicture) {
  UserFiles::DiskFullAfter(64 * 1024);
  CMpegStreamWriter w;
  OpenVideo(w);
  Bytes picture = Picture();
  // The filler holds no start code, so each buffer stays one picture. 39 of them are 195,039
  // bytes, well past the 65,536 the disk takes, so the loop has to meet a refusal.
  picture.resize(5001, 0xAA);
  Bytes file = GopPicture({10, 0, 0, 0});
  ASSERT_EQ(CFW_S_OK, Put(w, file));
  int taken = 1;
  for (; taken < 40 && Put(w, picture) == CFW_S_OK; ++taken) file.insert(file.end(), picture.begin(), picture.end());
  ASSERT_LT(taken, 40);
  UserFiles::ResetFaults();
  size_t last = file.size();
  ASSERT_EQ(CFW_S_OK, Put(w, GopPicture({1, 2, 3, 4})));
  ASSERT_EQ(CFW_S_OK, w.Close());
  Bytes written = ReadHostFile(drive.Host("v.m2v"));
  ASSERT_EQ(last + 40 + 4, written.size());
  EXPECT_EQ(0, std::memcmp(written.data(), file.data(), 16));
  TimeCode t = Decode(written, last + kGopTimeCodeAt);
  // Only the pictures field is compared, which works while taken is below the 25 of a full second.
  EXPECT_EQ(static_cast<DWORD>(taken), t.pictures);
}

TEST(MpegBufferTest, ByteOrderOfBuffersThatBeginWithStuffing) {
  // The buffers are 41, 42, 43 and 45 bytes long, so the loose bytes at the front number 1, 2, 3
  // and 1. With 5 there is also a whole word of zeros ahead of the start code, which says nothing
  // about byte order.
  for (size_t stuffing : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(stuffing);
    Bytes inOrder(stuffing, 0);
    Bytes gop = GopPicture({0, 0, 0, 0});
    inOrder.insert(inOrder.end(), gop.begin(), gop.end());
    EXPECT_FALSE(CMpegStreamWriter::IsByteSwapped(inOrder.data(), static_cast<DWORD>(inOrder.size())));
    // Swapped from the end, the start code lands in a word of the swap whatever the stuffing.
    Bytes swapped = inOrder;
    CMpegStreamWriter::SwapWords(swapped.data(), static_cast<DWORD>(swapped.size()));
    EXPECT_TRUE(CMpegStreamWriter::IsByteSwapped(swapped.data(), static_cast<DWORD>(swapped.size())));
  }
}

TEST_F(MpegWriterTest, ByteOrderIsCorrectedOnTheWritersOwnCopy) {
  CMpegStreamWriter w;
  OpenVideo(w);
  Bytes first = GopPicture({1, 0, 0, 0});
  Bytes swapped = GopPicture({0, 0, 0, 0});
  ASSERT_EQ(0u, swapped.size() % 4);
  CMpegStreamWriter::SwapWords(swapped.data(), static_cast<DWORD>(swapped.size()));
  ASSERT_EQ(Bytes({0xB3, 0x01, 0x00, 0x00}), Bytes(swapped.begin(), swapped.begin() + 4));
  EXPECT_TRUE(CMpegStreamWriter::IsByteSwapped(swapped.data(), static_cast<DWORD>(swapped.size())));
  EXPECT_FALSE(CMpegStreamWriter::IsByteSwapped(first.data(), static_cast<DWORD>(first.size())));

  ASSERT_EQ(CFW_S_OK, Put(w, first));
  const Bytes lent = swapped;
  ASSERT_EQ(CFW_S_OK, Put(w, swapped));
  EXPECT_EQ(lent, swapped);  // the capture engine's buffer is only read
  // Zeros read the same in both orders and hold no start code, so this buffer has to go out as it
  // came.
  const Bytes zeros(64, 0);
  Bytes zerosLent = zeros;
  ASSERT_EQ(CFW_S_OK, Put(w, zerosLent));
  EXPECT_EQ(2, w.GetPictureCount());  // the zeros were not counted
  ASSERT_EQ(CFW_S_OK, w.Close());

  Bytes written = ReadHostFile(drive.Host("v.m2v"));
  ASSERT_EQ(first.size() * 2 + zeros.size() + 4, written.size());
  Bytes second(written.begin() + static_cast<long>(first.size()), written.begin() + static_cast<long>(2 * first.size()));
  Bytes expected = GopPicture({1, 0, 0, 1});  // in order again, renumbered after one picture
  EXPECT_EQ(expected, second);
  EXPECT_EQ(zeros, Bytes(written.begin() + static_cast<long>(2 * first.size()), written.end() - 4));
}

TEST(MpegBufferTest, SwapWordsCountsWordsFromTheEnd) {
  // 10 bytes are two words and a remainder of 2, and the remainder stays as it is at the front.
  Bytes b = {0xAA, 0xBB, 1, 2, 3, 4, 5, 6, 7, 8};
  CMpegStreamWriter::SwapWords(b.data(), static_cast<DWORD>(b.size()));
  EXPECT_EQ(Bytes({0xAA, 0xBB, 4, 3, 2, 1, 8, 7, 6, 5}), b);
}

TEST_F(MpegWriterTest, GopAtTheEndOfABufferIsNotRewrittenPastIt) {
  CMpegStreamWriter w;
  OpenVideo(w);
  ASSERT_EQ(CFW_S_OK, Put(w, GopPicture({10, 0, 0, 0})));
  // The group start code fits, its time code does not.
  Bytes tail = {0, 0, 0, 0, 0, 0, 1, 0xB8, 0x12, 0x34};
  // Only 2 of the time code's 4 bytes are in the buffer, so a rewrite would reach past its end.
  // The bytes have to go out unchanged, and the lent buffer has to stay as it was.
  const Bytes lent = tail;
  ASSERT_EQ(CFW_S_OK, Put(w, tail));
  EXPECT_EQ(lent, tail);
  ASSERT_EQ(CFW_S_OK, w.Close());
  Bytes written = ReadHostFile(drive.Host("v.m2v"));
  ASSERT_EQ(40u + tail.size() + 4, written.size());
  EXPECT_EQ(tail, Bytes(written.begin() + 40, written.end() - 4));
}

TEST_F(MpegWriterTest, AudioNamesComeFromTheVideoNamesFile) {
  // A directory whose own name ends in ".mp2" shows that the extension is looked for in the last
  // part of the path only: dir.mp2/cap has none and becomes dir.mp2/cap.mp2.
  std::filesystem::create_directories(drive.Host("dir.mp2"));
  struct Case {
    const char* name;
    WORD formatTag;
    const char* video;
    const char* audio;
  } cases[] = {
      {"cap.m2v", WAVE_FORMAT_PCM, "cap.m2v", "cap.wav"},
      {"cap.m2v", WAVE_FORMAT_MPEG, "cap.m2v", "cap.mpa"},
      {"cap.mp2", 2, "cap.mp2", "cap.wav"},  // other formats go raw under ".wav"
      {"dir.mp2/cap", WAVE_FORMAT_PCM, "dir.mp2/cap.mp2", "dir.mp2/cap.wav"},
      {"cap", WAVE_FORMAT_MPEG, "cap.mp2", "cap.mpa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.formatTag));
    CMpegStreamWriter w;
    ASSERT_EQ(CFW_S_OK, w.Open(drive.Path(c.name).c_str(), 40000));
    DWORD id = 0;
    ASSERT_EQ(CFW_S_OK, w.AddStream(&id, kTwoccPg, nullptr, 0, 0));
    WAVEFORMATEX wfx = PcmFormat();
    // The rest of the format stays that of PCM; the tag alone picks the audio file's extension and
    // whether the sound gets a RIFF header.
    wfx.wFormatTag = c.formatTag;
    BUFFERHDR af = Lend(&wfx, sizeof wfx);
    ASSERT_EQ(CFW_S_OK, w.AddStream(&id, kTwoccWb, &af, 0, 0));
    EXPECT_EQ(kFccMpegAudioStream, id);
    EXPECT_EQ(drive.Path(c.video), std::string(w.GetVideoName()));
    EXPECT_EQ(drive.Path(c.audio), std::string(w.GetAudioName()));
    Bytes sound(1000, 0x11);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(CFW_S_OK, Put(w, sound, kFccMpegAudioStream));
    ASSERT_EQ(CFW_S_OK, w.Close());
    EXPECT_TRUE(std::filesystem::exists(drive.Host(c.video)));
    Bytes audio = ReadHostFile(drive.Host(c.audio));
    if (c.formatTag == WAVE_FORMAT_PCM) {
      EXPECT_EQ(Fourcc("RIFF"), U32At(audio, 0));
    } else {
      EXPECT_EQ(Bytes(3000, 0x11), audio);  // raw, exact length
    }
    std::filesystem::remove(drive.Host(c.video));
    std::filesystem::remove(drive.Host(c.audio));
  }
}

TEST_F(MpegWriterTest, PcmAudioIsAWaveFile) {
  CCaptureFileWriter front;
  ASSERT_EQ(CFW_S_OK, front.Open(drive.Path("cap.m2v").c_str(), 40000));
  WAVEFORMATEX wfx = PcmFormat();
  BUFFERHDR af = Lend(&wfx, sizeof wfx);
  DWORD id = 0;
  ASSERT_EQ(CFW_S_OK, front.AddStream(&id, kTwoccWb, &af, 0, 0));
  EXPECT_TRUE(front.IsOpen());
  // The odd buffer makes the sample total odd, which calls for a pad byte after the 'data' chunk.
  Bytes tone = MakeTone(1764), odd(1001, 0x22);
  BUFFERHDR h1 = Lend(tone.data(), tone.size(), CHUNK_AUDIO), h2 = Lend(odd.data(), odd.size(), CHUNK_AUDIO);
  ASSERT_EQ(CFW_S_OK, front.Write(id, &h1));
  ASSERT_EQ(CFW_S_OK, front.Write(id, &h2));
  ASSERT_EQ(CFW_S_OK, front.Close());

  Bytes b = ReadHostFile(drive.Host("cap.wav"));
  const uint32_t samples = static_cast<uint32_t>(tone.size() + odd.size());
  // 46 is where the samples begin: 12 bytes of RIFF head, 8 + 18 for 'fmt ' and 8 for the 'data'
  // header. The extra 1 is the pad byte.
  ASSERT_GE(b.size(), 46u + samples + 1);
  EXPECT_EQ(Fourcc("RIFF"), U32At(b, 0));
  EXPECT_EQ(b.size() - 8, U32At(b, 4));  // a 'JUNK' after the samples reaches the rounded end
  EXPECT_EQ(Fourcc("WAVE"), U32At(b, 8));
  EXPECT_EQ(Fourcc("fmt "), U32At(b, 12));
  EXPECT_EQ(18u, U32At(b, 16));
  EXPECT_EQ(0, std::memcmp(b.data() + 20, &wfx, 18));
  EXPECT_EQ(Fourcc("data"), U32At(b, 38));
  EXPECT_EQ(samples, U32At(b, 42));
  EXPECT_EQ(0, std::memcmp(b.data() + 46, tone.data(), tone.size()));
  EXPECT_EQ(0xFF, b[46 + samples]);
  EXPECT_EQ(Fourcc("JUNK"), U32At(b, 46 + samples + 1));
  EXPECT_EQ(0u, b.size() % 8192);  // the cached file's rounding stays
  LumoTesting::RiffReport r = LumoTesting::WalkRiffFile(drive.Host("cap.wav"));
  EXPECT_TRUE(r.ok) << r.Describe();
}

TEST_F(MpegWriterTest, StreamsAndIdsItRefuses) {
  CMpegStreamWriter w;
  ASSERT_EQ(CFW_S_OK, w.Open(drive.Path("v.m2v").c_str(), 40000));
  // A successful Open is not enough: the writer counts as open once a stream is in, and writes
  // before that are refused.
  EXPECT_FALSE(w.IsOpen());
  Bytes pic = Picture();
  EXPECT_EQ(CFW_E_NOTOPEN, Put(w, pic));
  EXPECT_EQ(CFW_E_NOTOPEN, Put(w, pic, kFccMpegAudioStream));
  // Preset so that the zero checked below can only come from the failing AddStream.
  DWORD id = 0x5555;
  EXPECT_EQ(CFW_E_STREAMTYPE, w.AddStream(&id, 0x7878, nullptr, 0, 0));
  EXPECT_EQ(0u, id);
  ASSERT_EQ(CFW_S_OK, w.AddStream(&id, kTwoccDb, nullptr, 0, 0));
  EXPECT_TRUE(w.IsOpen());
  // One video and one audio stream are the limit. A second of either kind is refused even with
  // another id or format, and a refusal zeroes the id again.
  EXPECT_EQ(CFW_E_CHUNKID, w.AddStream(&id, kTwoccDc, nullptr, 0, 0));
  EXPECT_EQ(0u, id);
  WAVEFORMATEX wfx = PcmFormat();
  BUFFERHDR af = Lend(&wfx, sizeof wfx);
  ASSERT_EQ(CFW_S_OK, w.AddStream(&id, kTwoccWb, &af, 0, 0));
  wfx.wFormatTag = WAVE_FORMAT_MPEG;
  EXPECT_EQ(CFW_E_CHUNKID, w.AddStream(&id, kTwoccWb, &af, 0, 0));
  EXPECT_EQ(CFW_E_CHUNKID, Put(w, pic, Fourcc("00dc")));
  EXPECT_EQ(CFW_E_WRITE, w.WriteSpecial(Fourcc("idx1"), nullptr));
  ASSERT_EQ(CFW_S_OK, Put(w, pic));
  ASSERT_EQ(CFW_S_OK, w.Close());
  EXPECT_FALSE(w.IsOpen());
  Bytes written = ReadHostFile(drive.Host("v.m2v"));
  // The refused writes left nothing behind: 16 bytes of picture and 4 of end code.
  EXPECT_EQ(pic.size() + 4, written.size());
}

TEST_F(MpegWriterTest, FailedCreationsReportCreate) {
  CMpegStreamWriter w;
  ASSERT_EQ(CFW_S_OK, w.Open(drive.Path("v.m2v").c_str(), 40000));
  DWORD id = 0;
  UserFiles::FailCreates(1);
  EXPECT_EQ(CFW_E_CREATE, w.AddStream(&id, kTwoccDc, nullptr, 0, 0));
  WAVEFORMATEX wfx = PcmFormat();
  BUFFERHDR af = Lend(&wfx, sizeof wfx);
  UserFiles::FailCreates(1);
  EXPECT_EQ(CFW_E_CREATE, w.AddStream(&id, kTwoccWb, &af, 0, 0));
  EXPECT_FALSE(w.IsOpen());
}

}  // namespace
