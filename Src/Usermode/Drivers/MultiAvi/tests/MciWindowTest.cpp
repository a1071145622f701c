// The driver's video window as an MCI client meets it: where it is, moving it, lending it a
// window of the client's, updating it, and what it paints while no video is drawn into it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChannelFixture.h"
#include "MciAviInstance.h"
#include "Mm/Mci.h"
#include "TimeSplit.h"
#include "User/Gdi.h"
#include "User/WinUser.h"
#include "Vfw/FrameStore.h"
#include "Vfw/InstalledCodecs.h"
#include "Vfw/Vfw.h"
#include "VideoWnd.h"

namespace {

using ChannelTest::kMjpg;
using WeftixTest::Bytes;

constexpr int kFrames = 25;

// Writes a rectangle as left, top, right and bottom, the form in which the device answers "where",
// so both can be compared as strings.
std::string Text(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

// Keeps a list of the windows a test makes in the client's role. The driver must not destroy
// those, so the fixture does it after the devices are closed.
class MciWindowTest : public ChannelTest::PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    MmMci::RegisterSystemDrivers();
    MmMci::RegisterDeviceType("ravoavi", "RavoAx.dll");
    Machine::Vfw::ClearDrawnFrames();
  }
  void TearDown() override {
    // Devices are closed first, while a caller's window lent to one of them still exists. The list
    // may also hold a window the test has destroyed itself, for which DestroyWindow merely fails.
    mciSendCommandA(MCI_ALL_DEVICE_ID, MCI_CLOSE, 0, 0);
    for (HWND window : callerWindows) DestroyWindow(window);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    PlayTest::TearDown();
  }

  std::string Send(const std::string& command) {
    char answer[128] = {};
    const MCIERROR error = mciSendStringA(command.c_str(), answer, sizeof(answer), nullptr);
    return error ? "error " + std::to_string(error) : answer;
  }
  // Opens a file of ours as "movie".
  MCIDEVICEID OpenMovie(const std::string& file) {
    // The path goes into the command string without quotes, so it must not contain spaces. If the
    // open fails, the alias is unknown and the id returned is 0.
    const std::string answer = Send("open " + drive.Path(file) + " type ravoavi alias movie");
    EXPECT_EQ(std::string::npos, answer.find("error")) << file << ": " << answer;
    return mciGetDeviceIDA("movie");
  }
  HWND Window(MCIDEVICEID id) {
    MCI_STATUS_PARMS status{0, 0, MCI_DGV_STATUS_HWND, 0};
    EXPECT_EQ(0u, mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)));
    return reinterpret_cast<HWND>(status.dwReturn);
  }
  HWND CallerWindow(int x, int y, int width, int height) {
    HWND window = CreateWindowExA(0, "static", "caller", WS_VISIBLE, x, y, width, height, nullptr, nullptr, nullptr,
                                  nullptr);
    callerWindows.push_back(window);
    return window;
  }
  static std::string Title(HWND window) {
    char title[64] = {};
    GetWindowTextA(window, title, sizeof(title));
    return title;
  }
  // Gives screen coordinates, whereas "where movie window" starts at 0 0. A window at 10 20 330
  // 260 is 0 0 320 240 there.
  static RECT PlaceOf(HWND window) {
    RECT place{};
    GetWindowRect(window, &place);
    return place;
  }
  // Repaints the window as the client's message loop would, and answers what was drawn.
  static std::vector<UserGdi::DrawCall> Paint(HWND window) {
    // The calls are read from the context fetched here, so this relies on the window painting into
    // that same context. It is cleared before the repaint, and UpdateWindow paints at once without
    // a message loop.
    HDC dc = GetDC(window);
    UserGdi::ClearCalls(dc);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    std::vector<UserGdi::DrawCall> calls = UserGdi::Calls(dc);
    ReleaseDC(window, dc);
    return calls;
  }
  static std::vector<std::string> Texts(const std::vector<UserGdi::DrawCall>& calls) {
    std::vector<std::string> texts;
    for (const UserGdi::DrawCall& call : calls)
      if (call.kind == UserGdi::DrawCall::Kind::Text) texts.push_back(call.text);
    return texts;
  }
  // The last picture the draw codec drew.
  static Machine::Vfw::DrawnFrame LastDrawn() {
    const std::vector<Machine::Vfw::DrawnFrame> frames = Machine::Vfw::DrawnFrames();
    EXPECT_FALSE(frames.empty());
    // An empty frame is returned after the failed check, because back() on an empty vector is
    // undefined.
    return frames.empty() ? Machine::Vfw::DrawnFrame{} : frames.back();
  }

  // Writes into the body of the first chunk `id` whose body starts with `tag` (any when empty).
  static void PatchChunk(Bytes& bytes, const char* id, const char* tag, size_t offset, DWORD value, size_t width) {
    for (size_t at = WeftixTest::Find(bytes, id); at != std::string::npos; at = WeftixTest::Find(bytes, id, at + 4)) {
      // The tag is compared as four raw bytes, since it may contain zeros as the audio format's
      // does. Only its first byte tells whether there is a tag, so a tag must not begin with zero.
      if (*tag && std::memcmp(&bytes[at + 8], tag, 4) != 0) continue;
      // The value is stored low byte first, as RIFF files hold numbers: 41667 is 0xA2C3 and
      // becomes C3 A2 00 00 at a width of 4.
      for (size_t i = 0; i < width; ++i) bytes[at + 8 + offset + i] = static_cast<BYTE>(value >> (8 * i));
      return;
    }
    ADD_FAILURE() << id << " " << tag << " not found";
  }

  std::vector<HWND> callerWindows;
};

TEST_F(MciWindowTest, WhereMakesTheHiddenDefaultWindowAndPutPlacesIt) {
  Write("a.avi", kFrames);
  // Counted before the open, so that the comparison after the close covers everything the device
  // made in between.
  const size_t gdiObjects = UserGdi::LiveObjects();
  const MCIDEVICEID id = OpenMovie("a.avi");
  ASSERT_NE(0u, id);
  // No window was asked for at the open; this command has to make one to be able to answer. It
  // stays hidden until the client shows it.
  EXPECT_EQ("0 0 336 268", Send("where movie window"));
  const HWND window = Window(id);
  ASSERT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ("false", Send("status movie window visible"));
  // The default window stands at 300 300 on the screen: 300 + 336 = 636 and 300 + 268 = 568.
  EXPECT_EQ("300 300 636 568", Text(PlaceOf(window)));
  EXPECT_EQ(kVideoWndTitle, Title(window));

  // The last two numbers are taken as the right and bottom edges, not as a width and height, so
  // the window becomes 330 - 10 = 320 wide and 260 - 20 = 240 high.
  EXPECT_EQ("", Send("put movie window at 10 20 330 260"));
  EXPECT_EQ("0 0 320 240", Send("where movie window"));
  EXPECT_EQ("10 20 330 260", Text(PlaceOf(window)));
  EXPECT_EQ(window, Window(id)) << "the window is made once";

  EXPECT_EQ("", Send("close movie"));
  EXPECT_FALSE(IsWindow(window)) << "closing takes the window down";
  EXPECT_EQ(gdiObjects, UserGdi::LiveObjects()) << "the kept device context was given back";
}

TEST_F(MciWindowTest, ACallersWindowStandsInUntilItIsGivenBack) {
  Write("a.avi", kFrames);
  const MCIDEVICEID id = OpenMovie("a.avi");
  ASSERT_NE(0u, id);
  ASSERT_EQ("", Send("window movie state show"));
  const HWND own = Window(id);
  EXPECT_TRUE(IsWindowVisible(own));
  EXPECT_EQ("", Send("window movie text Clip"));
  EXPECT_EQ("Clip", Title(own));

  const HWND caller = CallerWindow(40, 50, 200, 100);
  // The command string carries the handle as a decimal number.
  EXPECT_EQ("", Send("window movie handle " + std::to_string(reinterpret_cast<uintptr_t>(caller))));
  EXPECT_EQ(caller, Window(id));
  EXPECT_FALSE(IsWindowVisible(own)) << "the own window hides while the caller's stands in";
  EXPECT_EQ("0 0 200 100", Send("where movie window"));

  // The handle is not null, which would give the window back, but it names no window. It has to be
  // refused before the current one is let go.
  MCI_DGV_WINDOW_PARMSW noWindow{0, reinterpret_cast<HWND>(0x1234), 0, nullptr};
  EXPECT_EQ(MCIERR_NO_WINDOW,
            mciSendCommandW(id, MCI_WINDOW, MCI_DGV_WINDOW_HWND, reinterpret_cast<DWORD_PTR>(&noWindow)));
  EXPECT_EQ(caller, Window(id)) << "a refused handle changes nothing";

  EXPECT_EQ("", Send("window movie handle 0"));
  EXPECT_EQ(own, Window(id));
  EXPECT_TRUE(IsWindow(caller)) << "the caller's window is only given back";
  // The own window was hidden, not destroyed, so it returns with the size it had before.
  EXPECT_EQ("0 0 336 268", Send("where movie window"));

  // A caller's window that goes away while it stands in gives the own one back.
  const HWND shortLived = CallerWindow(0, 0, 64, 48);
  ASSERT_EQ("", Send("window movie handle " + std::to_string(reinterpret_cast<uintptr_t>(shortLived))));
  // The driver is not told that the window is gone. It has to notice by itself at the next
  // command, or it would go on answering for a dead handle.
  DestroyWindow(shortLived);
  EXPECT_EQ("0 0 336 268", Send("where movie window"));
  EXPECT_EQ(own, Window(id));

  EXPECT_EQ("", Send("close movie"));
  EXPECT_TRUE(IsWindow(caller));
  EXPECT_FALSE(IsWindow(own));
}

TEST_F(MciWindowTest, WithoutDrawnVideoTheWindowShowsTheBannerOrTheFilesInformation) {
  Machine::Vfw::RemoveCodec(ICTYPE_VIDEO, kMjpg);  // no video output: audio alone plays
  Write("a.avi", kFrames);
  const MCIDEVICEID id = OpenMovie("a.avi");
  ASSERT_NE(0u, id);
  ASSERT_EQ("0 0 336 268", Send("where movie window"));
  const HWND window = Window(id);

  HDC dc = GetDC(window);
  // Colour and mode are noted before the first paint, to be compared with what the context holds
  // afterwards.
  const COLORREF textColor = GetTextColor(dc);
  const int bkMode = GetBkMode(dc);
  const std::vector<UserGdi::DrawCall> banner = Paint(window);
  // Two calls make up the banner: a black fill of the whole client area, then white text at its
  // top left corner. The order matters, as the fill would cover text drawn before it.
  ASSERT_EQ(2u, banner.size());
  EXPECT_EQ(UserGdi::DrawCall::Kind::Fill, banner[0].kind);
  EXPECT_EQ("0 0 336 268", Text(banner[0].rect));
  EXPECT_EQ(RGB(0, 0, 0), banner[0].color);
  EXPECT_EQ(kVideoWndBanner, banner[1].text);
  EXPECT_EQ(0, banner[1].at.x);
  EXPECT_EQ(0, banner[1].at.y);
  EXPECT_EQ(RGB(255, 255, 255), banner[1].color);
  EXPECT_EQ(TRANSPARENT, banner[1].bkMode);
  // This point lies inside the filled 336 by 268 area and well away from the text at 0 0.
  EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 200, 200));
  EXPECT_EQ(textColor, GetTextColor(dc)) << "the context's colour and mode are restored";
  EXPECT_EQ(bkMode, GetBkMode(dc));

  UserGdi::ClearCalls(dc);
  // Nothing here invalidates or updates the window, so the calls found next show that the
  // double-click itself made it repaint.
  SendMessageA(window, WM_RBUTTONDBLCLK, 0, 0);
  const std::vector<UserGdi::DrawCall> information = UserGdi::Calls(dc);
  ASSERT_EQ(8u, information.size()) << "painted at once: the fill and seven lines";
  // Entry 0 is the fill, so the lines start at 1. The first sits half a line down and the others
  // follow a full line apart: with a height of 16 they would be at 8, 24, 40 and so on.
  for (size_t line = 1; line < information.size(); ++line) {
    EXPECT_EQ(10, information[line].at.x);
    EXPECT_EQ(static_cast<LONG>(UserGdi::kLineHeight / 2 + (line - 1) * UserGdi::kLineHeight),
              information[line].at.y);
  }
  SendMessageA(window, WM_RBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(std::vector<std::string>{kVideoWndBanner}, Texts(Paint(window))) << "a second double-click switches back";
  ReleaseDC(window, dc);
}

TEST_F(MciWindowTest, TheInformationMatchesTheOpenFile) {
  Machine::Vfw::RemoveCodec(ICTYPE_VIDEO, kMjpg);
  constexpr size_t kMainPeriod = 0, kMainFlags = 12;  // in the main header
  constexpr size_t kScale = 20, kRate = 24;         // in a stream header
  constexpr size_t kChannels = 2;                    // in the audio format
  // The patch is a plain function pointer, so its lambda can capture nothing. The offsets above
  // are constexpr and can be used inside it without a capture.
  struct Case {
    const char* name;
    void (*patch)(Bytes&);
    std::vector<std::string> lines;  // but the data rate, read from the file
  };
  const Case cases[] = {
      {"as captured", [](Bytes&) {},
       {"25 frames = 0h 0m 1,00s", "Frame rate: 25 frames/sec", "", "Video format: 320 * 240",
        "Audio format: 44100 samples * 16 bit per sec stereo", "Buffers: 0 video + 0 audio",
        "AVI was captured and has an index."}},
      {"mono, calculated, without index flag",
       [](Bytes& b) {
         // Clearing all the flags changes two words of the last line at once: captured becomes
         // calculated, and the index is reported as missing.
         PatchChunk(b, "avih", "", kMainFlags, 0, 4);
         // The four bytes pick the stereo audio format out of the "strf" chunks, since the video
         // stream has one too. The channel count at offset 2 then goes from 2 to 1.
         PatchChunk(b, "strf", "\x01\x00\x02\x00", kChannels, 1, 2);
       },
       {"25 frames = 0h 0m 1,00s", "Frame rate: 25 frames/sec", "", "Video format: 320 * 240",
        "Audio format: 44100 samples * 16 bit per sec mono", "Buffers: 0 video + 0 audio",
        "AVI was calculated and has no index."}},
      {"an hour and a half of film frames",
       [](Bytes& b) {
         // The displayed rate comes from the main header and the duration from the stream header,
         // so each can be patched alone. The rate is rounded to the nearest number; cutting it off
         // would show 23.
         PatchChunk(b, "avih", "", kMainPeriod, 41667, 4);  // 23.9998 frames a second
         PatchChunk(b, "strh", "vids", kScale, 216, 4);     // 216 s a frame: 5,400,000 ms in all
         PatchChunk(b, "strh", "vids", kRate, 1, 4);
       },
       {"25 frames = 1h 30m 0,00s", "Frame rate: 24 frames/sec", "", "Video format: 320 * 240",
        "Audio format: 44100 samples * 16 bit per sec stereo", "Buffers: 0 video + 0 audio",
        "AVI was captured and has an index."}},
      {"audio alone, without a frame period",
       [](Bytes& b) {
         // A missing frame period makes a file with video unplayable. With the video stream
         // renamed only audio is left, so the file opens and its rate is shown as 0 rather than
         // worked out from a zero period.
         PatchChunk(b, "avih", "", kMainPeriod, 0, 4);
         PatchChunk(b, "strh", "vids", 0, MAKEFOURCC('t', 'x', 't', 's'), 4);  // a stream the reader passes over
       },
       {"25 frames = 0h 0m 1,00s", "Frame rate: 0 frames/sec", "", "Video format: 320 * 240",
        "Audio format: 44100 samples * 16 bit per sec stereo", "Buffers: 0 video + 0 audio",
        "AVI was captured and has an index."}},
  };
  Write("captured.avi", kFrames);
  const Bytes captured = Load("captured.avi");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches a fresh copy, so no change carries over into the next one.
    Bytes bytes = captured;
    c.patch(bytes);
    Store("case.avi", bytes);
    const MCIDEVICEID id = OpenMovie("case.avi");
    ASSERT_NE(0u, id);
    ASSERT_EQ("0 0 336 268", Send("where movie window"));
    const HWND window = Window(id);
    SendMessageA(window, WM_RBUTTONDBLCLK, 0, 0);
    std::vector<std::string> expected = c.lines;
    // The data rate is the second field of the main header, 4 bytes into the body. It is read from
    // the patched file instead of being fixed in the table, and the division drops any remainder:
    // 300,000 would show as 292.
    const DWORD maxBytesPerSec = WriterTest::U32At(bytes, WeftixTest::Find(bytes, "avih") + 8 + 4);
    expected[2] = "Data rate: " + std::to_string(maxBytesPerSec / 1024) + " KBytes / sec";
    EXPECT_EQ(expected, Texts(Paint(window)));
    // The next case stores another case.avi and uses the alias "movie" again, so this device must
    // be gone first.
    ASSERT_EQ("", Send("close movie"));
  }
}

TEST_F(MciWindowTest, DrawnVideoFollowsTheWindowAndHidesTheOverlay) {
  Write("a.avi", kFrames);
  const MCIDEVICEID id = OpenMovie("a.avi");
  ASSERT_NE(0u, id);
  ASSERT_EQ("0 0 336 268", Send("where movie window"));
  const HWND own = Window(id);
  ASSERT_EQ("", Send("set movie seek exactly off"));  // drawing goes on between seeks
  // A seek makes the codec draw a picture, and only that picture shows which window and place the
  // codec now holds. Each change below is therefore followed by a seek before LastDrawn is asked.
  ASSERT_EQ("", Send("seek movie to 0"));
  EXPECT_EQ(own, LastDrawn().Window);

  // This is the double-click that brings up the information when no codec draws. Here it must not
  // make the window paint anything over the video.
  SendMessageA(own, WM_RBUTTONDBLCLK, 0, 0);
  EXPECT_TRUE(Paint(own).empty()) << "the codec draws the video: neither overlay nor banner";

  // Moving and sizing hand the client area on screen to the codec.
  ASSERT_EQ("", Send("put movie window at 10 20 330 260"));
  ASSERT_EQ("", Send("seek movie to 400"));
  EXPECT_EQ("10 20 330 260", Text(LastDrawn().Destination));

  // A caller's window moved behind the driver's back is only taken up by an update that asks.
  const HWND caller = CallerWindow(50, 60, 160, 120);
  ASSERT_EQ("", Send("window movie handle " + std::to_string(reinterpret_cast<uintptr_t>(caller))));
  ASSERT_EQ("", Send("update movie paint"));
  ASSERT_EQ("", Send("seek movie to 0"));
  EXPECT_EQ(caller, LastDrawn().Window) << "paint hands the codec the window";
  // The caller's client area on the screen: 50 + 160 = 210 and 60 + 120 = 180.
  EXPECT_EQ("50 60 210 180", Text(LastDrawn().Destination));
  MoveWindow(caller, 70, 80, 160, 120, FALSE);
  ASSERT_EQ("", Send("update movie"));
  ASSERT_EQ("", Send("seek movie to 400"));
  // The window already stands at 70 80, but an update without flags does not pass that on, so the
  // codec still draws at the old place.
  EXPECT_EQ("50 60 210 180", Text(LastDrawn().Destination)) << "no flag of the mask";
  ASSERT_EQ("", Send("update movie wait"));
  ASSERT_EQ("", Send("seek movie to 0"));
  EXPECT_EQ("70 80 230 200", Text(LastDrawn().Destination)) << "the wait flag repaints the overlay";
}

TEST_F(MciWindowTest, AnOpenMakesTheWindowAtTheVideosFrameWithTheCallersStyleAndParent) {
  constexpr size_t kFrame = 48;  // rcFrame in a stream header: four shorts
  Write("a.avi", kFrames);
  Bytes bytes = Load("a.avi");
  const SHORT frame[] = {10, 20, 330, 260};
  // Writes the four edges at offsets 48, 50, 52 and 54, each two bytes wide. Only the video
  // stream's header is changed.
  for (size_t i = 0; i < 4; ++i) PatchChunk(bytes, "strh", "vids", kFrame + 2 * i, static_cast<WORD>(frame[i]), 2);
  Store("framed.avi", bytes);

  const std::string path = drive.Path("framed.avi");
  // A successful open answers with the device id. It is 1 again for the second open below, as the
  // first device has been closed by then.
  ASSERT_EQ("1", Send("open " + path + " type ravoavi alias movie style " + std::to_string(WS_CAPTION)));
  HWND window = Window(mciGetDeviceIDA("movie"));
  EXPECT_EQ(static_cast<LONG_PTR>(WS_CAPTION), GetWindowLongA(window, GWL_STYLE)) << "only the caller's style bits";
  EXPECT_EQ("10 20 330 260", Text(PlaceOf(window)));
  EXPECT_EQ(nullptr, GetParent(window));
  ASSERT_EQ("", Send("close movie"));

  const HWND parent = CallerWindow(100, 100, 400, 300);
  ASSERT_EQ("1", Send("open " + path + " type ravoavi alias movie parent " +
                      std::to_string(reinterpret_cast<uintptr_t>(parent))));
  window = Window(mciGetDeviceIDA("movie"));
  EXPECT_EQ(parent, GetParent(window));
  // A parent does not change the size taken from the file's frame: 330 - 10 = 320 and 260 - 20 =
  // 240.
  EXPECT_EQ("0 0 320 240", Send("where movie window"));
}

// The handlers met directly, with blocks the MCI layer would never pass.
TEST_F(MciWindowTest, MissingParameterBlocksAreRefused) {
  MCI_OPEN_DRIVER_PARMS driverOpen{7, nullptr, 0, 0};
  CMciAviInstance* instance = CMciAviInstance::Create(0, reinterpret_cast<LPARAM>(&driverOpen));
  ASSERT_NE(nullptr, instance);
  for (UINT command : {MCI_WINDOW, MCI_PUT, MCI_WHERE, MCI_UPDATE})
    EXPECT_EQ(MCIERR_NULL_PARAMETER_BLOCK, instance->Dispatch(command, MCI_DGV_RECT, 0)) << std::hex << command;
  MCI_DGV_RECT_PARMS where{};
  // Neither a file nor a flag is given, and the instance still makes its default window to have
  // something to answer with.
  EXPECT_EQ(0u, instance->Dispatch(MCI_WHERE, 0, reinterpret_cast<DWORD_PTR>(&where))) << "no file is needed";
  EXPECT_EQ("0 0 336 268", Text(where.rc));
  MCI_DGV_OPEN_PARMSW parented{};
  parented.hWndParent = reinterpret_cast<HWND>(0x1234);
  EXPECT_EQ(MCIERR_NO_WINDOW,
            instance->Dispatch(MCI_OPEN_DRIVER, MCI_DGV_OPEN_PARENT, reinterpret_cast<DWORD_PTR>(&parented)))
      << "a parent that is no window";
  delete instance;
}

// Times are in units of 100 ns. In the second row 3723.456789 s gives 1 h, 2 min, 3 s and 456 ms,
// and the remaining 0.789 ms are 7890 units.
TEST(TimeSplitTest, SplitsADurationForDisplay) {
  const struct {
    LONGLONG time;
    WORD hours, minutes, seconds, milliseconds, rest;
  } rows[] = {
      {5400000LL * 10000, 1, 30, 0, 0, 0},
      {37234567890LL, 1, 2, 3, 456, 7890},
      {9999, 0, 0, 0, 0, 9999},
      {-10000000, 0, 0, 0, 0, 0},                        // shown as none, not as 65535 hours
      {0x7FFFFFFFFFFFFFFFLL, 0xFFFF, 48, 5, 477, 5807},  // hours held at the field's largest
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.time);
    const CTimeSplit split(r.time);
    // The time itself is kept unchanged even where the fields cannot express it: a negative one
    // shows zeros. The largest has over 256 million hours, so its hours stop at 65535 while the
    // smaller fields are still worked out from the full value.
    EXPECT_EQ(r.time, split.m_Time);
    EXPECT_EQ(r.hours, split.m_wHours);
    EXPECT_EQ(r.minutes, split.m_wMinutes);
    EXPECT_EQ(r.seconds, split.m_wSeconds);
    EXPECT_EQ(r.milliseconds, split.m_wMilliseconds);
    EXPECT_EQ(r.rest, split.m_wRest);
  }
}

}  // namespace
