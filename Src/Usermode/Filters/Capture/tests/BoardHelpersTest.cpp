// The board access library's helpers that need no board: the JPEG field check, the buffer
// table, the size bounds, the format and overlay geometry, hexadecimal text, the defaults by
// locale and the registry copy of the parameter block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BoardAccess.h"
#include "Testing/RegistrySandbox.h"

namespace {

// ---------------------------------------------------------------------------------------------
// IsCompleteJpegField
// ---------------------------------------------------------------------------------------------

// A field as the driver's compressor lays it out: the fixed headers at their places, then
// entropy data, the end marker and `fill` bytes after it.
std::vector<BYTE> Field(DWORD dataBytes, std::vector<BYTE> tail) {
  // The filler 0x55 contains no 0xFF, so after the headers an end marker can come only from
  // `tail`. With 40 data bytes the tail starts at offset 224.
  std::vector<BYTE> f(184 + dataBytes, 0x55);
  const BYTE soi[] = {0xFF, 0xD8, 0xFF, 0xE0};
  const BYTE sof[] = {0xFF, 0xC0, 0x00, 0x11};
  const BYTE sos[] = {0x02, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03};
  // The start of image sits at 0, the frame header at 160 and the bytes around the scan header at
  // 176, which puts FF DA at 179 and 180. The cases that damage one header byte rely on these
  // offsets.
  std::memcpy(&f[0], soi, 4);
  std::memcpy(&f[160], sof, 4);
  std::memcpy(&f[176], sos, 8);
  f.insert(f.end(), tail.begin(), tail.end());
  return f;
}

// Zero means "take the default" in three of the columns, so a case that really wants length 0 has
// to say 0xFFFFFFFF; the loop translates it.
struct FieldCase {
  const char* name;
  std::vector<BYTE> field;
  DWORD length;    // 0: the whole field
  DWORD capacity;  // 0: the field's size
  BOOL complete;
  DWORD lengthAfter;  // 0: unchanged
};

TEST(IsCompleteJpegField, RecognisesTheEndMarkerWhereTheFillLeavesIt) {
  const std::vector<BYTE> whole = Field(40, {0xFF, 0xD9});
  std::vector<BYTE> badSof = whole;
  // Offset 163 is the low byte of the frame header's segment length, which this changes from 0x11
  // to 0x0B.
  badSof[163] = 0x0B;
  std::vector<BYTE> badSos = whole;
  // Offset 180 is the second byte of the scan marker, so FF DA becomes FF DB.
  badSos[180] = 0xDB;
  std::vector<BYTE> badSoi = whole;
  badSoi[3] = 0xE1;
  // Up to three fill bytes after the marker leave the length alone. With four, the length of 230
  // is cut to 226, just behind the marker. With eight, 234 is also cut to 226, yet the field
  // counts as incomplete. Without a marker the length still drops by 8, from 226 to 218, so a
  // caller must not use the length after FALSE as if it were the original.
  const FieldCase cases[] = {
      {"marker last", whole, 0, 0, TRUE, 0},
      {"marker then one fill", Field(40, {0xFF, 0xD9, 0xFF}), 0, 0, TRUE, 0},
      {"marker then two fill", Field(40, {0xFF, 0xD9, 0xFF, 0xFF}), 0, 0, TRUE, 0},
      {"D9 then three fill", Field(40, {0xFF, 0xD9, 0xFF, 0xFF, 0xFF}), 0, 0, TRUE, 0},
      {"marker four bytes before", Field(40, {0xFF, 0xD9, 0, 0, 0, 0}), 0, 0, TRUE, 184 + 40 + 2},
      {"marker eight bytes before", Field(40, {0xFF, 0xD9, 0, 0, 0, 0, 0, 0, 0, 0}), 0, 0, FALSE, 184 + 40 + 2},
      {"no marker", Field(40, {0x12, 0x34}), 0, 0, FALSE, 184 + 40 + 2 - 8},
      {"other start of image", badSoi, 0, 0, FALSE, 0},
      {"progressive frame", badSof, 0, 0, FALSE, 0},
      {"other scan header", badSos, 0, 0, FALSE, 0},
      {"empty", whole, 0xFFFFFFFF, 0, FALSE, 0},
      // Shorter than the fixed headers, or longer than the buffer: incomplete, and not read.
      {"shorter than the headers", Field(0, {}), 183, 0, FALSE, 0},
      {"longer than its buffer", whole, static_cast<DWORD>(whole.size()) + 4, 0, FALSE, 0},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD size = static_cast<DWORD>(c.field.size());
    DWORD length = c.length == 0 ? size : c.length == 0xFFFFFFFF ? 0 : c.length;
    const DWORD before = length;
    // The oversized case passes a length of 230 against a capacity of 226, which must be refused
    // without a read past the vector.
    const DWORD capacity = c.capacity == 0 ? size : c.capacity;
    EXPECT_EQ(IsCompleteJpegField(c.field.data(), &length, capacity), c.complete);
    // An unchanged length is checked as strictly as a shortened one, so a refusal over a bad
    // header or a bad length may not touch it.
    EXPECT_EQ(length, c.lengthAfter == 0 ? before : c.lengthAfter);
  }
}

// ---------------------------------------------------------------------------------------------
// Buffer table
// ---------------------------------------------------------------------------------------------

struct Table {
  // The table owns the headers and the map only points at them, so the vectors must not grow after
  // construction, and a copied Table would still point into the first one's storage.
  std::vector<LumoBufferHeader> video, audio;
  LumoBufferMap map{};
  Table(std::vector<LumoBufferHeader> v, std::vector<LumoBufferHeader> a) : video(std::move(v)), audio(std::move(a)) {
    map.VideoBufferCount = static_cast<DWORD>(video.size());
    // The map carries addresses as 32-bit numbers, so the vectors' storage has to lie within the
    // low 4 GB for the library to find the headers again.
    map.VideoHeaders = static_cast<DWORD>(reinterpret_cast<uintptr_t>(video.data()));
    map.AudioChunkCount = static_cast<DWORD>(audio.size());
    map.AudioHeaders = static_cast<DWORD>(reinterpret_cast<uintptr_t>(audio.data()));
  }
};

// Any state other than 0 counts as filled: the first case takes the buffer in state 2 over the one
// in state 1, because their stamps are equal and its index is lower.
TEST(FindOldestReadyBuffer, TakesTheSmallestStampOfTheFilledBuffers) {
  struct Case {
    const char* name;
    std::vector<DWORD> states, stamps;
    int expected;
  };
  // In the unsigned case a signed comparison would see 0x80000000 as negative and choose index 0.
  // A filled buffer stamped FFFFFFFF is passed over, so a table holding nothing else answers -1 as
  // if it were empty.
  const Case cases[] = {
      {"equal stamps: lower index", {0, 2, 1}, {5, 9, 9}, 1},
      {"smallest wins", {1, 1, 1}, {7, 3, 5}, 1},
      {"unsigned compare", {1, 1}, {0x80000000, 4}, 1},
      {"all free", {0, 0, 0}, {1, 2, 3}, -1},
      {"stamp FFFFFFFF never counts", {1, 1}, {0xFFFFFFFF, 0xFFFFFFFF}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LumoBufferHeader> headers;
    // The fields are state, length, stamp and address. The length is 100 throughout, so only state
    // and stamp can decide the result.
    for (size_t i = 0; i < c.states.size(); ++i) headers.push_back({c.states[i], 100, c.stamps[i], 0});
    Table t(headers, {});
    EXPECT_EQ(FindOldestReadyBuffer(&t.map), c.expected);
  }
}

TEST(ResetBufferTable, FreesVideoAlwaysAndAudioOnlyOnAudioBoards) {
  for (DWORD flags : {0u, LUMO_BOARD_AUDIO}) {
    // The reset changes the headers, so each pass needs a new table that starts with every buffer
    // filled.
    Table t({{1, 10, 11, 0x1000}, {2, 20, 21, 0x2000}}, {{1, 30, 31, 0x3000}});
    ResetBufferTable(&t.map, flags);
    // The OR is zero only when all three fields are zero, so one comparison covers them.
    for (const LumoBufferHeader& h : t.video) EXPECT_EQ(h.State | h.Length | h.Stamp, 0u);
    EXPECT_EQ(t.video[1].UserAddress, 0x2000u);  // the driver's address stays
    // Without the audio flag the audio header must keep its state of 1, although the map does hold
    // an audio table.
    EXPECT_EQ(t.audio[0].State, flags ? 0u : 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// Sizes and masks
// ---------------------------------------------------------------------------------------------

TEST(CompressedSizeBounds, DependOnTheBoardType) {
  UINT minimum = 0, maximum = 0;
  CompressedSizeBounds(768, 576, LUMO_BOARD_TYPE_VPX, &minimum, &maximum);
  // The size has 442368 pixels. The higher maximum expected below, 294912, is two thirds of a byte
  // for each of them; the VPX board type stays under that, while the minimum is the same 29491 for
  // both.
  EXPECT_EQ(maximum, 251658u);
  EXPECT_EQ(minimum, 29491u);
  // Board type 1 with the VPX decoder flag gets the higher maximum, so it is the board type and
  // not the decoder flag that lowers it.
  CompressedSizeBounds(768, 576, 1 | LUMO_DECODER_VPX, nullptr, &maximum);
  EXPECT_EQ(maximum, 294912u);
  CompressedSizeBounds(768, 576, 0, &minimum, nullptr);  // either pointer may be null
  EXPECT_EQ(minimum, 29491u);

  // Seven of the sixteen entries are written out and the rest default to FALSE, which leaves types
  // 1, 2, 5 and 6 as the high-rate ones.
  const BOOL highRate[16] = {FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, TRUE};
  // The added 0x1400 shows that bits above the low four must not influence the answer.
  for (DWORD type = 0; type < 16; ++type) EXPECT_EQ(IsHighRateBoardType(0x1400 | type), highRate[type]) << type;
}

TEST(CheckParamResult, FailsOnlyForARequestedGroupNotApplied) {
  LumoParamsBlock block{};
  block.Params.VideoInMask = LUMO_MASK_VIDEO_IN;
  block.Params.CompressionMask = LUMO_MASK_COMPRESSION;
  LumoParamsAnswer answer{};
  answer.Result.VideoInMask = LUMO_MASK_VIDEO_IN;
  answer.Result.CompressionMask = LUMO_MASK_COMPRESSION;
  // The result reads the other way round from most checks here: TRUE means that a requested group
  // was not applied, FALSE that all went well.
  EXPECT_FALSE(CheckParamResult(&block, &answer));  // the unrequested groups answer 0
  answer.Result.CompressionMask = 0x0F;
  EXPECT_TRUE(CheckParamResult(&block, &answer));
  // With the masks cleared nothing is requested any more, so the same answer that failed a moment
  // ago now passes.
  ClearParamMasks(&block);
  EXPECT_FALSE(CheckParamResult(&block, &answer));
}

TEST(ParseHex, TakesHexadecimalDigitsUpToTheLimit) {
  struct Case {
    const char* text;
    UINT maxLen;
    BOOL ok;
    DWORD value;
  };
  // The limit of 4 ends "1234zz" before its first bad character, while "0x10" fails because the
  // parser knows no prefix and stops at the x.
  const Case cases[] = {
      {"00000409", 20, TRUE, 0x409}, {"aBcD", 20, TRUE, 0xABCD}, {"", 20, FALSE, 0},
      {"12x4", 20, FALSE, 0},        {"1234zz", 4, TRUE, 0x1234}, {"0x10", 20, FALSE, 0},
  };
  for (const Case& c : cases) {
    DWORD value = 99;
    const BOOL ok = ParseHex(c.text, c.maxLen, &value);
    EXPECT_EQ(ok, c.ok) << c.text;
    // After a failure the value is not compared, because ParseHex leaves the digits read so far in
    // it: "12x4" ends with 0x12.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(FormatConfigKey, NamesTheMainKeyOrTheBoardsKey) {
  // FormatConfigKey takes no buffer size and writes up to LUMO_CONFIG_KEY_SIZE bytes, so a
  // caller's buffer must be at least that large.
  char path[LUMO_CONFIG_KEY_SIZE];
  FormatConfigKey(-1, path);
  EXPECT_STREQ(path, "Software\\Corvane Systems\\LumoMJPG");
  FormatConfigKey(0, path);
  EXPECT_STREQ(path, "Software\\Corvane Systems\\LumoMJPG\\BoardConfig_1");
}

// ---------------------------------------------------------------------------------------------
// Format block and overlay window
// ---------------------------------------------------------------------------------------------

TEST(FillMjpgFormatHeader, DoublesTheHeightForTwoSeparateFields) {
  LumoParamsBlock block{};
  // A width of 718 gives a row of 2154 bytes, which is no multiple of four, so the row padding
  // shows in the image size.
  block.Params.WindowWidth = 718;
  block.Params.WindowHeight = 240;
  MjpgFormatHeader h;
  FillMjpgFormatHeader(&block, &h, LUMO_FIELD_ORDER_ID1_FIRST, LUMO_FIELD_MODE_TWO_FIELDS);
  EXPECT_EQ(h.bmiHeader.biSize, 40u);
  EXPECT_EQ(h.bmiHeader.biWidth, 718);
  EXPECT_EQ(h.bmiHeader.biHeight, 480);
  EXPECT_EQ(h.bmiHeader.biCompression, MAKEFOURCC('M', 'J', 'P', 'G'));
  EXPECT_EQ(h.bmiHeader.biBitCount, 24);
  // Two thirds of the padded picture: 2156 * 480 is 1034880, and 2 * 1034880 / 3 is 689920.
  EXPECT_EQ(h.bmiHeader.biSizeImage, 2u * 2156 * 480 / 3);  // stride 718 * 3 rounded up to 2156
  EXPECT_EQ(h.jpegHeader.JPEGSize, 24u);
  EXPECT_EQ(h.jpegHeader.JPEGColorSpaceID, 2u);
  EXPECT_EQ(h.jpegHeader.JPEGHSubSampling, 2u);
  EXPECT_EQ(h.jpegHeader.JPEGVSubSampling, 1u);

  // Doubling needs both conditions. Here the mode says two fields but the order says whole frames,
  // and below the order names a field but the mode keeps one; both leave the height at 240.
  FillMjpgFormatHeader(&block, &h, LUMO_FIELD_ORDER_FRAMES, LUMO_FIELD_MODE_TWO_FIELDS);
  EXPECT_EQ(h.bmiHeader.biHeight, 240);
  FillMjpgFormatHeader(&block, &h, LUMO_FIELD_ORDER_ID2_FIRST, LUMO_FIELD_MODE_ONE_FIELD);
  EXPECT_EQ(h.bmiHeader.biHeight, 240);
}

TEST(ComputePreviewWindow, HalvesEachDimensionOverItsLimitAndCentresTheWindow) {
  LumoParamsBlock block{};
  LumoModeParams& p = block.Params;
  p.Width = 768;
  p.Height = 288;
  p.WindowWidth = 720;
  p.WindowHeight = 250;
  p.OverlayBitsPerPixel = 16;
  // The width of 768 is halved to 384 and the window with it, from 720 to 360. The height of 288
  // stays, but the window's 250 lines still come down to 240. The crop is half of what remains:
  // (384 - 352) / 2 = 16 and (288 - 240) / 2 = 24. The stride is 352 pixels of 2 bytes, 704.
  ASSERT_EQ(ComputePreviewWindow(&block, 1, LUMO_STD_PAL), S_OK);
  EXPECT_EQ(p.OverlayImageWidth, 384u);
  EXPECT_EQ(p.OverlayWindowWidth, 352u);  // 360 down to a multiple of 16
  EXPECT_EQ(p.OverlayImageHeight, 288u);  // not over the 288-line limit
  EXPECT_EQ(p.OverlayWindowHeight, 240u);
  EXPECT_EQ(p.OverlayCropX, 16u);
  EXPECT_EQ(p.OverlayCropY, 24u);
  EXPECT_EQ(p.OverlayStride, 704u);

  // Only the standard changes, but 288 lines are now over the limit of 240 and become 144.
  ASSERT_EQ(ComputePreviewWindow(&block, 1, LUMO_STD_NTSC), S_OK);  // 320 x 240 limit
  EXPECT_EQ(p.OverlayImageHeight, 144u);

  p.OverlayBitsPerPixel = 24;
  p.WindowWidth = 100;
  // The window of 100 is not halved, only brought down to 96, the next multiple of 16; at 3 bytes
  // per pixel that makes a stride of 288.
  ASSERT_EQ(ComputePreviewWindow(&block, 0, LUMO_STD_PAL), S_OK);
  EXPECT_EQ(p.OverlayWindowWidth, 96u);
  EXPECT_EQ(p.OverlayStride, 288u);

  EXPECT_EQ(ComputePreviewWindow(&block, 2, LUMO_STD_PAL), E_INVALIDARG);
  EXPECT_EQ(ComputePreviewWindow(&block, 1, 9), E_INVALIDARG);
}

TEST(ApplyOutputFormat, RefusesSizesItCannotFitAndKeepsTheBlockWhenTheDriverRefuses) {
  LumoParamsBlock block{};
  block.Params.VideoInStandard = LUMO_STD_PAL;
  block.Params.Width = 123;
  // The snapshot holds the PAL standard and a width of 123, a value that no accepted format would
  // leave behind, so the final comparison notices a partly written block.
  const LumoParamsBlock before = block;
  struct Case {
    LONG width, height;
    DWORD standard;
  };
  // Over the full size, a standard beyond the table, and empty or negative pictures.
  const Case refused[] = {{769, 576, LUMO_STD_PAL}, {640, 481, LUMO_STD_NTSC}, {320, 240, 9},
                          {0, 240, LUMO_STD_PAL},   {320, 0, LUMO_STD_PAL},    {320, -240, LUMO_STD_PAL},
                          {-320, 240, LUMO_STD_PAL}};
  for (const Case& c : refused) {
    block.Params.VideoInStandard = c.standard;
    BITMAPINFOHEADER requested{};
    requested.biWidth = c.width;
    requested.biHeight = c.height;
    LONG fieldMode = -1;
    // The handle is invalid on purpose. E_INVALIDARG, and not the E_FAIL of the last call below,
    // shows that the size or standard was the reason for the refusal.
    EXPECT_EQ(ApplyOutputFormat(INVALID_HANDLE_VALUE, &block, 0, 0, &requested, &fieldMode, 50000, 1), E_INVALIDARG)
        << c.width << " x " << c.height << " standard " << c.standard;
    EXPECT_EQ(fieldMode, -1);
  }
  // The loop overwrote the standard; it has to equal the snapshot's again before the whole block
  // is compared.
  block.Params.VideoInStandard = LUMO_STD_PAL;
  BITMAPINFOHEADER requested{};
  requested.biWidth = 720;
  requested.biHeight = 480;
  LONG fieldMode = -1;
  EXPECT_EQ(ApplyOutputFormat(INVALID_HANDLE_VALUE, &block, 0, 0, &requested, &fieldMode, 50000, 1), E_FAIL);
  EXPECT_EQ(fieldMode, LUMO_FIELD_MODE_TWO_FIELDS);  // written before the driver was asked
  EXPECT_EQ(std::memcmp(&block, &before, sizeof(block)), 0);
}

// ---------------------------------------------------------------------------------------------
// Defaults and the registry copy
// ---------------------------------------------------------------------------------------------

class RegistryCase : public ::testing::Test {
 protected:
  static void SetLocale(const char* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, LUMO_LOCALE_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value includes the terminating null, hence the + 1.
    RegSetValueExA(key, LUMO_LOCALE_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(key);
  }
  // Type and size are free so that a test can store a value of the wrong shape. It goes under the
  // key of slot 0, which matches the zero slot in info_.
  static void SetConfigValue(const char* name, DWORD type, const void* data, DWORD bytes) {
    char path[LUMO_CONFIG_KEY_SIZE];
    FormatConfigKey(0, path);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
  }
  // The stored value's size, or 0 when it is missing.
  static DWORD StoredSize(const char* name) {
    char path[LUMO_CONFIG_KEY_SIZE];
    FormatConfigKey(0, path);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD bytes = 0;
    // Without a data buffer the query reports only the size, so a value of any length or type can
    // be measured.
    const bool found = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found ? bytes : 0;
  }

  LumoTesting::RegistrySandbox registry_;
  // Everything but size and version stays zero, the board slot included. Tests that need an old
  // driver lower the version afterwards.
  LumoDriverInfo info_ = [] {
    LumoDriverInfo i{};
    i.Size = LUMO_DRIVER_INFO_SIZE;
    i.Version = LUMO_DRIVER_INFO_VERSION;
    return i;
  }();
  // The library fills these through pointers. Tests that loop over cases reuse them, so a case
  // sees what the one before left unless the call writes them.
  LumoParamsBlock block_{};
  LONG fieldOrder_ = -1, fieldMode_ = -1;
  DWORD period_ = 0;
};

TEST_F(RegistryCase, DefaultsForAnNtscLocaleOnACurrentDriver) {
  SetLocale("00000409");
  DefaultModeParams(&block_, &info_, &fieldOrder_, &fieldMode_, &period_, LUMO_DECODER_VPX | LUMO_BOARD_TYPE_VPX);
  const LumoModeParams& p = block_.Params;
  EXPECT_EQ(fieldOrder_, LUMO_FIELD_ORDER_ID1_FIRST);
  EXPECT_EQ(fieldMode_, LUMO_FIELD_MODE_TWO_FIELDS);
  // Microseconds per frame at 29.97 frames per second: 1000000 / 29.97 is about 33367.
  EXPECT_EQ(period_, 33367u);
  EXPECT_EQ(p.Size, 540u);
  EXPECT_EQ(p.Version, 1u);
  EXPECT_EQ(p.VideoInStandard, LUMO_STD_NTSC);
  EXPECT_EQ(p.VideoOutStandard, LUMO_STD_NTSC);
  EXPECT_EQ(p.Fields, 1u);
  EXPECT_EQ(p.Width, 640u);
  EXPECT_EQ(p.Height, 240u);
  EXPECT_EQ(p.WindowWidth, 640u);
  EXPECT_EQ(p.WindowHeight, 240u);
  EXPECT_EQ(p.XSize, 640u);
  // Two ninths of a byte for each pixel of one field: 2 * 640 * 240 / 9 = 34133, rounded down.
  EXPECT_EQ(p.MaxFrameBytes, 34133u);
  EXPECT_EQ(p.OverlayImageWidth, 320u);
  EXPECT_EQ(p.OverlayImageHeight, 240u);
  EXPECT_EQ(p.OverlayWindowWidth, 320u);
  EXPECT_EQ(p.OverlayWindowHeight, 240u);
  EXPECT_EQ(p.OverlayStride, 640u);
  EXPECT_EQ(p.OverlayBlockId, 5u);
  EXPECT_EQ(p.VideoInFlags, 0x81u);
  EXPECT_EQ(p.VideoOutReserved1[6], 4096u);
  EXPECT_EQ(p.Quality, 7500u);
  EXPECT_EQ(p.AudioFormat.nSamplesPerSec, 44100u);
  EXPECT_EQ(p.AudioFormat.cbSize, 18);
  // The defaults request no group, so sending them unchanged would ask the driver to apply none.
  EXPECT_EQ(p.OverlayMask | p.VideoInMask | p.CompressionMask | p.AudioFormatMask, 0u);
}

TEST_F(RegistryCase, TheLocaleChoosesTheStandardAndTheDecoderLimitsIt) {
  constexpr DWORD kSaa = LUMO_DECODER_SAA7110, kVpx = LUMO_DECODER_VPX | LUMO_BOARD_TYPE_VPX;
  struct Case {
    const char* locale;  // nullptr: no locale value
    DWORD flags;
    DWORD standard, outStandard, width, period;
  };
  // With the SAA7110 flag PAL M falls back to NTSC and PAL N to PAL, which keeps the line count.
  // SECAM is an input standard only, and its output is PAL. A locale that does not parse ends at
  // PAL, just like a missing one. Width and period follow the line count: 640 and 33367 for 525
  // lines, 768 and 40000 for 625.
  const Case cases[] = {
      {"0416", kVpx, LUMO_STD_PAL_M, LUMO_STD_PAL_M, 640, 33367}, {"0416", kSaa, LUMO_STD_NTSC, LUMO_STD_NTSC, 640, 33367},
      {"040C", kVpx, LUMO_STD_SECAM, LUMO_STD_PAL, 768, 40000},   {"2C0A", kVpx, LUMO_STD_PAL_N, LUMO_STD_PAL_N, 768, 40000},
      {"2c0a", kSaa, LUMO_STD_PAL, LUMO_STD_PAL, 768, 40000},     {"0411", kSaa, LUMO_STD_NTSC, LUMO_STD_NTSC, 640, 33367},
      {"0407", kVpx, LUMO_STD_PAL, LUMO_STD_PAL, 768, 40000},     {"04x9", kVpx, LUMO_STD_PAL, LUMO_STD_PAL, 768, 40000},
      {nullptr, kVpx, LUMO_STD_PAL, LUMO_STD_PAL, 768, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale ? c.locale : "none");
    // Each case gets its own sandbox, because the last one expects no locale value and must not
    // find that of an earlier case.
    LumoTesting::RegistrySandbox fresh;
    if (c.locale) SetLocale(c.locale);
    DefaultModeParams(&block_, &info_, &fieldOrder_, &fieldMode_, &period_, c.flags);
    EXPECT_EQ(block_.Params.VideoInStandard, c.standard);
    EXPECT_EQ(block_.Params.VideoOutStandard, c.outStandard);
    EXPECT_EQ(block_.Params.Width, c.width);
    EXPECT_EQ(period_, c.period);
  }
}

TEST_F(RegistryCase, AnOldDriverGetsWholeFrames) {
  // Version 0 alone switches to whole frames; no locale is set, so the size is the PAL one.
  info_.Version = 0;
  DefaultModeParams(&block_, &info_, &fieldOrder_, &fieldMode_, &period_, 0);
  EXPECT_EQ(fieldOrder_, LUMO_FIELD_ORDER_FRAMES);
  EXPECT_EQ(fieldMode_, LUMO_FIELD_MODE_FRAME);
  EXPECT_EQ(block_.Params.Fields, 0u);
  EXPECT_EQ(block_.Params.Height, 576u);
  // Whole frames double the height, and with it the limit: 2 * 768 * 576 / 9 = 98304 bytes.
  EXPECT_EQ(block_.Params.MaxFrameBytes, 2u * 768 * 576 / 9);
}

TEST_F(RegistryCase, AMissingConfigurationIsWrittenWithTheDefaults) {
  // Nothing is stored yet, so this load has to create the values that the next lines measure.
  ASSERT_EQ(LoadBoardConfig(&block_, &info_, &fieldOrder_, &fieldMode_, &period_, 0), S_OK);
  EXPECT_EQ(StoredSize(LUMO_VALUE_DEVICEPARM), 540u);
  EXPECT_EQ(StoredSize(LUMO_VALUE_US_PER_FRAME), 4u);
  DWORD order = 99;
  // The field order lies under the main key, not under the board's key where the block and the
  // period are. The start value 99 shows that the read really wrote the 0.
  EXPECT_TRUE(ReadRegistryValue(HKEY_LOCAL_MACHINE, LUMO_MAIN_KEY, LUMO_VALUE_FIELD_ORDER, &order, sizeof(order)));
  EXPECT_EQ(order, 0u);

  // What was stored is what the next load gives, whatever the defaults would be.
  LumoParamsBlock changed = block_;
  changed.Params.Hue = 77;
  // 33000 is neither of the default periods, 33367 and 40000, so finding it after the load proves
  // that it came from the registry.
  ASSERT_EQ(SaveBoardConfig(&changed, &info_, fieldOrder_, fieldMode_, 33000), S_OK);
  ASSERT_EQ(LoadBoardConfig(&block_, &info_, &fieldOrder_, &fieldMode_, &period_, 0), S_OK);
  EXPECT_EQ(block_.Params.Hue, 77u);
  EXPECT_EQ(period_, 33000u);
}

TEST_F(RegistryCase, StoredValuesOfTheWrongShapeAreIgnoredOrReplaced) {
  struct Case {
    const char* name;
    DWORD parmType, parmBytes;
    DWORD periodType, period;
    DWORD parmAfter;  // stored size after the load
    DWORD periodLoaded;
  };
  // Block and period are judged separately: a block of the wrong type does not stop the period
  // 39000 from loading, nor does a bad period spoil the block. A short block is not used but keeps
  // its 500 bytes, while a long one is overwritten with 540.
  const Case cases[] = {
      {"short block kept as it is", REG_BINARY, 500, REG_DWORD, 40000, 500, 40000},
      {"long block replaced", REG_BINARY, 600, REG_DWORD, 40000, 540, 40000},
      {"block of another type ignored", REG_DWORD, 540, REG_DWORD, 39000, 540, 39000},
      {"period of another type ignored", REG_BINARY, 540, REG_BINARY, 39000, 540, 40000},
      // A zero period would divide by zero wherever frames are timed.
      {"zero period keeps the default", REG_BINARY, 540, REG_DWORD, 0, 540, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LumoTesting::RegistrySandbox fresh;
    // Filling the block with 0x11 makes any DWORD taken from it read 0x11111111, which cannot be
    // mistaken for the default hue of 128.
    std::vector<BYTE> stored(c.parmBytes, 0x11);
    SetConfigValue(LUMO_VALUE_DEVICEPARM, c.parmType, stored.data(), c.parmBytes);
    SetConfigValue(LUMO_VALUE_US_PER_FRAME, c.periodType, &c.period, 4);
    // Ill-shaped values are no failure: the load must succeed in every case and use defaults where
    // it cannot use what is stored.
    ASSERT_EQ(LoadBoardConfig(&block_, &info_, &fieldOrder_, &fieldMode_, &period_, 0), S_OK);
    EXPECT_EQ(StoredSize(LUMO_VALUE_DEVICEPARM), c.parmAfter);
    EXPECT_EQ(period_, c.periodLoaded);
    // Only a binary value of exactly 540 bytes is taken; a matching size with another type is not
    // enough.
    const bool taken = c.parmType == REG_BINARY && c.parmBytes == 540;
    EXPECT_EQ(block_.Params.Hue, taken ? 0x11111111u : 128u);
  }
}

}  // namespace
