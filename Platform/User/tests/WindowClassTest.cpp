/*
 * Exercises a user-mode window layer through its Win32-style calls, from window classes, placement
 * and parenting to painting, subclassing, device contexts, text formatting and 16-bit handles.
 * Windows of the fixture's class share one procedure that logs each message to a global list
 * before answering it, so a test acts on a window and compares the logged sequence with the
 * expected one. Painting is checked through the draw calls recorded on the device context. SetUp
 * empties the log and resets the WM_CREATE answer; a test clears the log itself to isolate a later
 * step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "User/Gdi.h"
#include "User/WinBase.h"
#include "User/WinUser.h"
#include "User/WowNt32.h"

namespace {

struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

std::vector<Received> g_received;
// The answer to WM_CREATE; -1 makes the creation fail.
LRESULT g_createAnswer = 0;
LPVOID g_createParam = nullptr;

// Records every message and paints a line of white text on a transparent background.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Logged before any handling, so messages caused by the calls below land after the one that
  // caused them.
  g_received.push_back({hwnd, message, wParam, lParam});
  if (message == WM_CREATE) {
    g_createParam = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams;
    return g_createAnswer;
  }
  if (message == WM_DESTROY) DestroyWindow(hwnd);  // again, as a careless procedure might
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    SetTextColor(dc, RGB(255, 255, 255));
    // The class has its own context, whose state outlasts a paint, so the old mode is kept and put
    // back.
    int mode = SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 0, 0, "banner", 6);
    SetBkMode(dc, mode);
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Filters by window because the messages of parents and children are mixed in one log.
std::vector<UINT> MessagesTo(HWND hwnd) {
  std::vector<UINT> messages;
  for (const Received& r : g_received)
    if (r.hwnd == hwnd) messages.push_back(r.message);
  return messages;
}

class WindowClassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_OWNDC;
    wc.lpfnWndProc = RecordingProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "LumoTestVideo";
    ASSERT_NE(0, RegisterClassA(&wc));
  }
  static void TearDownTestSuite() { UnregisterClassA("LumoTestVideo", nullptr); }
  void SetUp() override {
    g_received.clear();
    g_createAnswer = 0;
  }
  void TearDown() override {
    for (HWND h : made_) DestroyWindow(h);
    MSG msg;
    // Messages left in the queue would otherwise be picked up by the next test that peeks without
    // a window filter.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND Make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr, LPVOID param = nullptr) {
    // The class name differs in case from the registered one, so each creation also relies on
    // case-insensitive lookup.
    HWND hwnd = CreateWindowExA(0, "lumotestvideo", "Video", style, x, y, w, h, parent, nullptr, nullptr, param);
    // Children are left out because destroying their parent destroys them too.
    if (hwnd && !parent) made_.push_back(hwnd);
    return hwnd;
  }
  std::vector<HWND> made_;
};

TEST_F(WindowClassTest, CreationRunsTheClassProcedureInOrder) {
  int marker = 0;
  HWND hwnd = Make(WS_OVERLAPPEDWINDOW, 300, 300, 336, 268, nullptr, &marker);
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(MessagesTo(hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(&marker, g_createParam);
  // Entries 2 and 3 are WM_SIZE and WM_MOVE; each packs its first value in the low word and its
  // second in the high word.
  EXPECT_EQ(MAKELPARAM(336, 268), g_received[2].lParam);
  EXPECT_EQ(MAKELPARAM(300, 300), g_received[3].lParam);

  WNDCLASSA info{};
  ASSERT_TRUE(GetClassInfoA(nullptr, "LUMOTESTVIDEO", &info));
  EXPECT_EQ(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_OWNDC, info.style);
  // The info came from the existing class and carries its name, so registering it again has to
  // fail.
  EXPECT_EQ(RegisterClassA(&info), 0);  // once per name
  EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS), GetLastError());

  g_createAnswer = -1;
  EXPECT_EQ(nullptr, Make(0, 0, 0, 10, 10));
}

TEST_F(WindowClassTest, PlaceShowStateAndStyle) {
  HWND hwnd = Make(WS_OVERLAPPEDWINDOW, 300, 300, 336, 268);
  RECT r;
  ASSERT_TRUE(GetClientRect(hwnd, &r));
  // The client area equals the full 336 by 268 asked for: the overlapped style takes nothing off
  // for a frame.
  EXPECT_EQ((std::vector<LONG>{0, 0, 336, 268}), (std::vector<LONG>{r.left, r.top, r.right, r.bottom}));
  EXPECT_FALSE(IsWindowVisible(hwnd));

  // ShowWindow returns whether the window was visible before the call, hence false here and true
  // for the next one.
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(ShowWindow(hwnd, SW_SHOWMINIMIZED));
  EXPECT_TRUE(IsIconic(hwnd));
  ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_TRUE(IsZoomed(hwnd));
  ShowWindow(hwnd, SW_HIDE);
  EXPECT_FALSE(GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE);

  // Only what changed is told.
  g_received.clear();
  EXPECT_TRUE(MoveWindow(hwnd, 10, 20, 336, 268, TRUE));
  EXPECT_EQ(MessagesTo(hwnd), (std::vector<UINT>{WM_MOVE}));
  g_received.clear();
  EXPECT_TRUE(SetWindowPos(hwnd, HWND_TOP, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER));
  EXPECT_EQ(MessagesTo(hwnd), (std::vector<UINT>{WM_SIZE}));
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  // The 0, 0 passed with SWP_NOMOVE is ignored, so the corner stays at 10, 20 and the far edges
  // are 10 + 320 = 330 and 20 + 240 = 260.
  EXPECT_EQ((std::vector<LONG>{10, 20, 330, 260}), (std::vector<LONG>{r.left, r.top, r.right, r.bottom}));

  SetWindowLongA(hwnd, GWL_STYLE, WS_CHILD);
  EXPECT_EQ(static_cast<LONG_PTR>(WS_CHILD), GetWindowLongA(hwnd, GWL_STYLE));
}

TEST_F(WindowClassTest, ChildrenSitInTheirParentsClientArea) {
  HWND parent = Make(WS_VISIBLE, 100, 50, 400, 300);
  HWND child = Make(WS_CHILD | WS_VISIBLE, 10, 20, 50, 50, parent);
  POINT p{1, 2};
  ASSERT_TRUE(ClientToScreen(child, &p));
  // Offsets add up along the parents: 100 + 10 + 1 = 111 across and 50 + 20 + 2 = 72 down.
  EXPECT_EQ(111, p.x);
  EXPECT_EQ(72, p.y);
  ASSERT_TRUE(ScreenToClient(child, &p));
  EXPECT_EQ(1, p.x);

  ShowWindow(parent, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child));  // its own style still has WS_VISIBLE
  // Putting a window under its own child would close a loop in the tree, so it is refused with
  // null.
  EXPECT_EQ(nullptr, SetParent(parent, child));
  HWND other = Make(0, 0, 0, 10, 10);
  // A successful SetParent returns the former parent.
  EXPECT_EQ(parent, SetParent(child, other));
  EXPECT_EQ(other, GetParent(child));

  g_received.clear();
  DestroyWindow(other);
  EXPECT_EQ(MessagesTo(other), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  // The child now belongs to the other window and is destroyed with it, each getting one
  // WM_DESTROY although the procedure calls DestroyWindow again.
  EXPECT_EQ(MessagesTo(child), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowClassTest, InvalidatedWindowIsPaintedThroughItsQueue) {
  HWND hwnd = Make(0, 0, 0, 336, 268);
  HDC dc = GetDC(hwnd);
  ASSERT_TRUE(dc);
  EXPECT_EQ(dc, GetDC(hwnd));  // the window keeps its context
  EXPECT_EQ(1, ReleaseDC(hwnd, dc));

  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, hwnd, 0, 0, PM_NOREMOVE));
  RECT part{0, 0, 100, 100};
  ASSERT_TRUE(InvalidateRect(hwnd, &part, TRUE));
  // Taking WM_PAINT from the queue does not validate the window. BeginPaint in the procedure does,
  // which is why the peek after the dispatch finds nothing.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_PAINT, msg.message);
  EXPECT_EQ(hwnd, msg.hwnd);
  DispatchMessageA(&msg);
  EXPECT_FALSE(PeekMessageA(&msg, hwnd, 0, 0, PM_NOREMOVE));  // painted: nothing left

  // Erasing filled with the class's black brush, then the procedure's text.
  auto calls = UserGdi::Calls(dc);
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(UserGdi::DrawCall::Kind::Fill, calls[0].kind);
  EXPECT_EQ(RGB(0, 0, 0), calls[0].color);
  // The erase covers the full width of 336, not just the 100 that was invalidated.
  EXPECT_EQ(336, calls[0].rect.right);
  EXPECT_EQ(UserGdi::DrawCall::Kind::Text, calls[1].kind);
  EXPECT_EQ("banner", calls[1].text);
  EXPECT_EQ(RGB(255, 255, 255), calls[1].color);
  EXPECT_EQ(TRANSPARENT, calls[1].bkMode);
  EXPECT_EQ(OPAQUE, GetBkMode(dc));  // restored

  // UpdateWindow paints at once, and only when there is something to paint.
  UserGdi::ClearCalls(dc);
  UpdateWindow(hwnd);
  EXPECT_TRUE(UserGdi::Calls(dc).empty());
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);
  // Invalidated without erasing, so the text is the one call recorded.
  ASSERT_EQ(1u, UserGdi::Calls(dc).size());
}

TEST_F(WindowClassTest, SubclassedProcedureSeesMessagesFirst) {
  HWND hwnd = Make(0, 0, 0, 10, 10);
  // Static because a lambda used as a window procedure cannot capture locals.
  static WNDPROC previous = nullptr;
  static int seen = 0;
  seen = 0;
  WNDPROC sub = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    ++seen;
    return CallWindowProcA(previous, h, m, w, l);
  };
  previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(sub)));
  EXPECT_EQ(reinterpret_cast<WNDPROC>(RecordingProc), previous);
  g_received.clear();
  EXPECT_TRUE(SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("new title")));
  EXPECT_EQ(1, seen);
  EXPECT_EQ(MessagesTo(hwnd), (std::vector<UINT>{WM_SETTEXT}));
  char text[16];
  GetWindowTextA(hwnd, text, sizeof(text));
  EXPECT_STREQ("new title", text);
}

TEST(DeviceContext, StateAndRefusals) {
  HDC screen = GetDC(nullptr);
  ASSERT_TRUE(screen);
  EXPECT_EQ(RGB(0, 0, 0), SetTextColor(screen, RGB(1, 2, 3)));
  EXPECT_EQ(RGB(1, 2, 3), GetTextColor(screen));
  // 7 is not a background mode, and zero reports the refusal.
  EXPECT_EQ(0, SetBkMode(screen, 7));
  TEXTMETRICA tm;
  ASSERT_TRUE(GetTextMetricsA(screen, &tm));
  EXPECT_EQ(UserGdi::kLineHeight, tm.tmHeight);

  UserGdi::ClearCalls(screen);
  RECT r{0, 0, 5, 5};
  EXPECT_EQ(1, FillRect(screen, &r, reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH))));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  EXPECT_EQ(1, FillRect(screen, &r, red));
  auto calls = UserGdi::Calls(screen);
  ASSERT_EQ(1u, calls.size());  // the hollow brush drew nothing
  EXPECT_EQ(RGB(255, 0, 0), calls[0].color);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_EQ(0, FillRect(screen, &r, red));

  auto bogus = reinterpret_cast<HDC>(0x42);
  EXPECT_FALSE(TextOutA(bogus, 0, 0, "x", 1));
  EXPECT_EQ(CLR_INVALID, SetTextColor(bogus, 0));
  EXPECT_FALSE(GetTextMetricsA(bogus, &tm));
  HWND gone = CreateWindowExA(0, "static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  EXPECT_EQ(nullptr, GetDC(gone));
}

TEST(Wsprintf, FormatsAndStopsAtTheTargetsLimit) {
  char line[1100];
  // The count leaves out the terminator: 16 characters up to the first number's "= ", then 12 for
  // "1h 30m 0,00s".
  EXPECT_EQ(28, wsprintfA(line, "%ld frames = %dh %dm %d,%02ds", 135000L, 1, 30, 0, 0));
  EXPECT_STREQ("135000 frames = 1h 30m 0,00s", line);
  std::string wide(1500, 'x');
  // Output stops at 1024 characters, so with the terminator the target needs 1025 bytes.
  EXPECT_EQ(1024, wsprintfA(line, "%s", wide.c_str()));
  EXPECT_EQ(1024u, std::string(line).size());
}

TEST(Wow32, WindowHandlesRoundTripThroughTheirLowWord) {
  HWND hwnd = CreateWindowExA(0, "static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  WORD h16 = WOWHandle16(hwnd, WOW_TYPE_HWND);
  EXPECT_EQ(LOWORD(reinterpret_cast<DWORD_PTR>(hwnd)), h16);
  EXPECT_EQ(static_cast<HANDLE>(hwnd), WOWHandle32(h16, WOW_TYPE_HWND));
  DestroyWindow(hwnd);
  // Once the window is gone its low word no longer finds it, and the 16-bit value comes back
  // merely widened.
  EXPECT_EQ(reinterpret_cast<HANDLE>(static_cast<DWORD_PTR>(h16)), WOWHandle32(h16, WOW_TYPE_HWND));
  EXPECT_EQ(nullptr, WOWHandle32(0, WOW_TYPE_HWND));
}

}  // namespace
