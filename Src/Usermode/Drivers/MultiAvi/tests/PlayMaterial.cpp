/*
 * Makes recordings whose pictures and sound carry their own position, and measures from the output
 * what was played when. WriteRecording passes NumberedFrame and RampSound to the capture writer as
 * callbacks, with offsets that run on from piece to piece. On the way back Analyse uses FrameOf to
 * sort fields into the slots of the expected frames, while RampValues and FirstBreak check the
 * sound. The functions keep no state between calls.
 */
#include "PlayMaterial.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Board/TestPattern.h"
#include "Testing/JpegFrames.h"
#include "WriterTestSupport.h"

namespace PlayMaterial {

namespace {

constexpr int kQuality = 80;
constexpr size_t kListed = 10;  // frames named per kind of fault

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// The caller counts every fault, while the list stops at kListed entries. Describe sees from the
// difference that it must add "...".
void Note(std::vector<int>& list, int frame) {
  if (list.size() < kListed) list.push_back(frame);
}

}  // namespace

std::vector<uint8_t> NumberedFrame(int number) {
  const SimBoard::CodecPicture picture = SimBoard::TestPattern::Field(static_cast<uint64_t>(number));
  std::vector<uint8_t> rgb(picture.Samples.size());
  // The full-range conversion in 16-bit fixed point.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    // The samples are interleaved as Y, Cb, Cr, with the colour parts centred on 128. With y = 50
    // and cr = 100, red is 50 + (9188100 >> 16) = 190.
    const int y = picture.Samples[i], cb = picture.Samples[i + 1] - 128, cr = picture.Samples[i + 2] - 128;
    rgb[i] = Clamp(y + ((91881 * cr) >> 16));
    rgb[i + 1] = Clamp(y - ((22554 * cb + 46802 * cr) >> 16));
    rgb[i + 2] = Clamp(y + ((116130 * cb) >> 16));
  }
  return LumoTest::EncodeRgbJpeg(rgb, picture.Width, picture.Height, kQuality);
}

std::vector<uint8_t> RampSound(DWORD frames, DWORD first) {
  std::vector<uint8_t> pcm(static_cast<size_t>(frames) * WriterTest::kToneBlockAlign);
  for (DWORD i = 0; i < frames; ++i) {
    // The count wraps after 65535, and FirstBreak allows for the same wrap.
    const auto value = static_cast<uint16_t>(first + i);
    for (int c = 0; c < WriterTest::kToneChannels; ++c) std::memcpy(&pcm[i * WriterTest::kToneBlockAlign + c * 2], &value, 2);
  }
  return pcm;
}

DWORD SoundFramesPerFrame(LONG usPerFrame) { return WriterTest::ToneFramesPerVideoFrame(usPerFrame); }

LONG WriteRecording(const std::vector<Piece>& pieces, LONG usPerFrame) {
  int frame = 0;
  for (const Piece& piece : pieces) {
    WriterTest::CapturePlan plan;
    plan.path = piece.path;
    plan.frames = piece.frames;
    plan.usPerFrame = usPerFrame;
    plan.width = kWidth;
    plan.height = kHeight;
    plan.makeFrame = NumberedFrame;
    plan.makeSound = RampSound;
    plan.firstFrame = frame;
    // The sound offset follows from the frame offset. Pieces of 30, 20 and 25 frames start at
    // frames 0, 30 and 50, and their sound at the same multiples of the sound frames per picture.
    plan.firstSound = static_cast<DWORD>(frame) * SoundFramesPerFrame(usPerFrame);
    const WriterTest::CaptureResult written = WriterTest::WriteCapture(plan);
    // The first failure ends the recording, and later pieces are not written.
    if (written.status) return written.status;
    frame += piece.frames;
  }
  return 0;
}

int FrameOf(const SimBoard::OutputField& field) {
  if (!field.Picture) return -1;
  const auto number = SimBoard::TestPattern::NumberIn(*field.Picture);
  return number ? static_cast<int>(*number) : -1;
}

std::string Describe(const Timeline& t) {
  auto list = [](int count, const std::vector<int>& frames) {
    std::string s = " " + std::to_string(count);
    if (frames.empty()) return s;
    s += " (";
    for (size_t i = 0; i < frames.size(); ++i) s += (i ? " " : "") + std::to_string(frames[i]);
    return s + (count > static_cast<int>(frames.size()) ? " ...)" : ")");
  };
  return std::to_string(t.onTime) + " of " + std::to_string(t.frames) + " on time; late" +
         list(t.late, t.lateFrames) + "; skipped" + list(t.skipped, t.skippedFrames) + "; repeated" +
         list(t.repeated, t.repeatedFrames) + "; out of order " + std::to_string(t.outOfOrder);
}

std::vector<int> Run(int first, int count) {
  // A negative count must become 0 before the cast, which would turn it into a huge size.
  std::vector<int> numbers(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = first + i;
  return numbers;
}

Timeline Analyse(const std::vector<SimBoard::OutputField>& fields, const std::vector<int>& expected,
                 int fieldsPerFrame) {
  Timeline t;
  t.frames = static_cast<int>(expected.size());
  std::map<int, size_t> slotOf;
  // Going backwards lets the earliest slot win when a frame number is listed twice. The later slot
  // then stays empty and counts as skipped.
  for (size_t i = expected.size(); i-- > 0;) slotOf[expected[i]] = i;
  // Fields on which each slot's frame was shown.
  std::vector<std::vector<uint64_t>> shown(expected.size());
  size_t latest = 0;
  bool any = false;
  for (const SimBoard::OutputField& field : fields) {
    const auto it = slotOf.find(FrameOf(field));
    if (it == slotOf.end()) continue;
    // The slot's list is tested before this field is added, so a frame counts at most once. For 0
    // 0 2 2 1 1 3 3 only the first field of frame 1 counts.
    if (any && it->second < latest && shown[it->second].empty()) ++t.outOfOrder;
    latest = any ? std::max(latest, it->second) : it->second;
    any = true;
    shown[it->second].push_back(field.Field);
  }
  // If the first expected frame never appeared, the slots have no origin, and each frame that was
  // shown counts as late.
  const bool anchored = !shown.empty() && !shown[0].empty();
  const uint64_t origin = anchored ? shown[0].front() : 0;
  const auto period = static_cast<uint64_t>(fieldsPerFrame);
  for (size_t i = 0; i < expected.size(); ++i) {
    const int frame = expected[i];
    if (shown[i].empty()) {
      ++t.skipped;
      Note(t.skippedFrames, frame);
      continue;
    }
    // With origin 100 and two fields per frame, slot 3 covers fields 106 and 107.
    const uint64_t slotStart = origin + i * period;
    const uint64_t slotEnd = slotStart + period;  // past the slot
    uint64_t inSlot = 0;
    bool early = false;
    for (uint64_t f : shown[i]) {
      if (f < slotStart) early = true;
      else if (f < slotEnd) ++inSlot;
    }
    // Staying too long does not make a frame late. If frame 1 is shown on fields 102 to 104, it
    // fills its slot 102 to 103 and is on time, but also repeated. Frame 2 then has only field 105
    // of its slot and is late.
    if (anchored && !early && inSlot == period) {
      ++t.onTime;
    } else {
      ++t.late;
      Note(t.lateFrames, frame);
    }
    if (shown[i].size() > period && i + 1 != expected.size()) {
      ++t.repeated;
      Note(t.repeatedFrames, frame);
    }
  }
  return t;
}

// Takes the first channel's sample of each block and ignores an incomplete block at the end.
std::vector<uint16_t> RampValues(const std::vector<uint8_t>& played) {
  std::vector<uint16_t> values;
  values.reserve(played.size() / WriterTest::kToneBlockAlign);
  for (size_t i = 0; i + WriterTest::kToneBlockAlign <= played.size(); i += WriterTest::kToneBlockAlign)
    values.push_back(static_cast<uint16_t>(played[i] << 8 | played[i + 1]));
  return values;
}

// The cast makes 0 the successor of 65535. An empty list or a single value has no break, so the
// size is returned.
size_t FirstBreak(const std::vector<uint16_t>& values) {
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] != static_cast<uint16_t>(values[i - 1] + 1)) return i;
  return values.size();
}

}  // namespace PlayMaterial
