// The headless dialogs' layout and radio groups, and the gdi32 subset painting on them: window
// surfaces, monochrome bitmaps of a module, colours, raster operations and what is left behind.
#include <gtest/gtest.h>

#include "User/Dialogs.h"
#include "User/Gdi.h"
#include "User/Resources.h"

namespace {

constexpr int kDialog = 7, kFrame = 10, kFirst = 20, kSecond = 21, kThird = 22, kFourth = 23;

// Only the frame gives a position and size, in dialog units; the buttons leave theirs zero.
// WS_GROUP on A and C starts a group at each, so the order of the rows makes the groups A with B
// and C with D.
const DialogControl kControls[] = {
    {kFrame, "STATIC", "", WS_CHILD, 8, 16, 40, 24},
    {kFirst, "BUTTON", "A", WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON},
    {kSecond, "BUTTON", "B", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON},
    {kThird, "BUTTON", "C", WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON},
    {kFourth, "BUTTON", "D", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON},
};
const DialogResource kDialogs[] = {{kDialog, "", kControls, sizeof(kControls) / sizeof(kControls[0]), 100, 80}};
const DialogTable kDialogTable = {kDialogs, 1};
const StringTable kNoStrings = {nullptr, 0};
// One string for each row: '#' is a black bit and '.' a white one. The blit test reads the first
// row as black then white and the third as black twice.
const char* const kPatternRows[] = {"#.", ".#", "##"};
const BitmapResource kBitmaps[] = {{"PATTERN", 2, 3, kPatternRows}};
const BitmapTable kBitmapTable = {kBitmaps, 1};

// Handles no message, so whatever a test sees happen, painting included, is the default handling.
INT_PTR CALLBACK Quiet(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Each test starts with a fresh dialog and must give back what it takes: the live object count
// after the dialog is destroyed has to match the one from before it was created.
class Gdi : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = UserResources::AddLinkedModule("GDITEST", &kNoStrings);
    UserDialogs::AddLinkedDialogs(instance_, &kDialogTable);
    UserGdi::AddLinkedBitmaps(instance_, &kBitmapTable);
    // Counted before the dialog exists, so anything its creation allocates must go away with it
    // too.
    objects_ = UserGdi::LiveObjects();
    dialog_ = CreateDialogParamA(instance_, MAKEINTRESOURCEA(kDialog), nullptr, Quiet, 0);
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override {
    DestroyDialog(dialog_);
    EXPECT_EQ(UserGdi::LiveObjects(), objects_) << "a device context or bitmap was left";
  }
  HINSTANCE instance_ = nullptr;
  HWND dialog_ = nullptr;
  size_t objects_ = 0;
};

// The font's base units are 6 x 13 pixels, so x becomes x * 6 / 4 and y becomes y * 13 / 8.
TEST_F(Gdi, DialogUnitsBecomePixelsOfTheTemplatesFont) {
  RECT client{};
  ASSERT_TRUE(GetClientRect(dialog_, &client));
  EXPECT_EQ(client.right, 150);   // 100 units of a quarter of 6 pixels
  EXPECT_EQ(client.bottom, 130);  // 80 units of an eighth of 13
  RECT frame{};
  ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog_, kFrame), &frame));
  // A RECT is passed as two points. The zero result says the dialog's client area lies at the
  // screen's origin, so screen and client coordinates agree here.
  EXPECT_EQ(MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&frame), 2), 0);
  // Left is 8 * 6 / 4 = 12 and top 16 * 13 / 8 = 26. The size 40 x 24 becomes 60 x 39, which puts
  // the right edge at 72 and the bottom at 65.
  EXPECT_EQ(frame.left, 12);
  EXPECT_EQ(frame.top, 26);
  EXPECT_EQ(frame.right, 72);
  EXPECT_EQ(frame.bottom, 65);
  RECT units{1, 2, 5, 8};
  ASSERT_TRUE(MapDialogRect(dialog_, &units));
  // 5 * 6 / 4 is 7.5, and the fraction is dropped.
  EXPECT_EQ(units.right, 7);
  EXPECT_EQ(units.bottom, 13);
  EXPECT_FALSE(GetClientRect(nullptr, &units));
}

// The clicks alternate between the groups, so each check can tell a button cleared by its own
// group from one wrongly cleared by the other.
TEST_F(Gdi, AutomaticRadioButtonsKeepToTheirGroup) {
  ASSERT_TRUE(UserDialogs::Click(dialog_, kFirst));
  ASSERT_TRUE(UserDialogs::Click(dialog_, kFourth));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kFirst), BST_CHECKED) << "another group";
  ASSERT_TRUE(UserDialogs::Click(dialog_, kThird));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kFourth), BST_UNCHECKED);
  ASSERT_TRUE(UserDialogs::Click(dialog_, kSecond));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kFirst), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kThird), BST_CHECKED) << "another group";
}

TEST_F(Gdi, MonochromeBitmapsTakeTheTargetsColoursUnderEachRasterOperation) {
  HDC window = GetDC(dialog_);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetPixel(window, 0, 0), UserGdi::kWindowColor);
  // The client area is 150 pixels wide, so x = 150 is the first column outside it.
  EXPECT_EQ(GetPixel(window, 150, 0), CLR_INVALID);
  HDC memory = CreateCompatibleDC(window);
  HBITMAP pattern = LoadBitmapA(instance_, "pattern");  // names are found in any case
  ASSERT_NE(pattern, nullptr);
  EXPECT_EQ(LoadBitmapA(instance_, "missing"), nullptr);
  BITMAP info{};
  ASSERT_EQ(GetObjectA(pattern, sizeof(info), &info), static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.bmWidth, 2);
  EXPECT_EQ(info.bmHeight, 3);
  EXPECT_EQ(info.bmBitsPixel, 1);
  const HGDIOBJ original = SelectObject(memory, pattern);
  ASSERT_NE(original, nullptr);
  // A bitmap cannot be deleted while a context holds it. The end of the test selects the original
  // back first, and only then does the deletion succeed.
  EXPECT_FALSE(DeleteObject(pattern)) << "still selected";

  // The setters return the previous colour, which shows a new context's defaults: black text on a
  // white background.
  EXPECT_EQ(SetTextColor(window, 0x0000FF), 0u);       // black bits: text colour
  EXPECT_EQ(SetBkColor(window, 0x00FF00), 0xFFFFFFu);  // white bits: background colour
  // The expected colours combine the source colour with the window colour 0xC0C0C0. For the black
  // bit, SRCPAINT gives 0xC0C0FF and SRCAND gives 0x0000C0.
  const struct {
    DWORD rop;
    COLORREF black, white;
  } ops[] = {
      {SRCCOPY, 0x0000FF, 0x00FF00},
      {SRCPAINT, 0xC0C0C0 | 0x0000FF, 0xC0C0C0 | 0x00FF00},
      {SRCAND, 0xC0C0C0 & 0x0000FF, 0xC0C0C0 & 0x00FF00},
  };
  int x = 0;
  for (const auto& op : ops) {
    SCOPED_TRACE(op.rop);
    ASSERT_TRUE(BitBlt(window, x, 0, 2, 3, memory, 0, 0, op.rop));
    EXPECT_EQ(GetPixel(window, x, 0), op.black);
    EXPECT_EQ(GetPixel(window, x + 1, 0), op.white);
    EXPECT_EQ(GetPixel(window, x + 1, 2), op.black);
    EXPECT_EQ(GetPixel(window, x + 2, 0), UserGdi::kWindowColor) << "nothing past the bitmap";
    // Steps past the two columns just drawn and two untouched ones, so the next operation again
    // starts from the plain window colour.
    x += 4;
  }
  EXPECT_FALSE(BitBlt(window, 0, 0, 2, 3, memory, 0, 0, 0x00660046));  // no other operation
  // A blit partly outside the surface draws the part inside.
  ASSERT_TRUE(BitBlt(window, 149, 129, 2, 3, memory, 0, 0, SRCCOPY));
  // This is the last pixel of the client area. It takes the bitmap's corner bit, which is black
  // and so the text colour; the other five pixels fall outside.
  EXPECT_EQ(GetPixel(window, 149, 129), 0x0000FFu);

  // What was painted stays on the window for the next context.
  ReleaseDC(dialog_, window);
  HDC again = GetDC(dialog_);
  // Left by the SRCCOPY pass at x = 0: the first column of the pattern is black in row 0 and white
  // in row 1.
  EXPECT_EQ(GetPixel(again, 0, 0), 0x0000FFu);
  EXPECT_EQ(GetPixel(again, 0, 1), 0x00FF00u);
  // Without its window the release is refused and the context stays live, so the next call can
  // still release it.
  EXPECT_EQ(ReleaseDC(nullptr, again), 0);
  EXPECT_EQ(ReleaseDC(dialog_, again), 1);

  EXPECT_EQ(SelectObject(memory, original), pattern);
  EXPECT_TRUE(DeleteObject(pattern));
  EXPECT_TRUE(DeleteDC(memory));
}

// Between BeginPaint and EndPaint exactly one more object is alive, and EndPaint gives it back.
TEST_F(Gdi, PaintingBracketsAContextOfTheWindow) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog_, &paint);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(paint.hdc, dc);
  EXPECT_EQ(paint.rcPaint.right, 150);
  EXPECT_EQ(UserGdi::LiveObjects(), objects_ + 1);
  EXPECT_TRUE(EndPaint(dialog_, &paint));
  EXPECT_EQ(UserGdi::LiveObjects(), objects_);
}

TEST_F(Gdi, FillsAndOpaqueTextPaintWhatTheyRecord) {
  HDC dc = GetDC(dialog_);
  ASSERT_NE(dc, nullptr);
  // Drops earlier records, so the three calls counted at the end are the ones made below.
  UserGdi::ClearCalls(dc);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Clipping leaves columns 140 to 149 and rows 120 to 129, so (149, 129) is filled and column 139
  // is not.
  RECT corner{140, 120, 160, 140};  // partly outside the 150 x 130 client area
  EXPECT_EQ(FillRect(dc, &corner, red), 1);
  EXPECT_EQ(GetPixel(dc, 149, 129), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 139, 129), UserGdi::kWindowColor);

  SetBkColor(dc, RGB(0, 0, 255));
  ASSERT_TRUE(TextOutA(dc, 0, 0, "ab", 2));  // two cells of the background colour
  // The last pixel of the second cell is painted, and the column right after it keeps the window
  // colour.
  EXPECT_EQ(GetPixel(dc, 2 * UserGdi::kCharWidth - 1, UserGdi::kLineHeight - 1), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 2 * UserGdi::kCharWidth, 0), UserGdi::kWindowColor);
  SetBkMode(dc, TRANSPARENT);
  ASSERT_TRUE(TextOutA(dc, 0, 40, "a", 1));
  EXPECT_EQ(GetPixel(dc, 0, 40), UserGdi::kWindowColor) << "a transparent background is not painted";

  // Changes of colour or mode are not drawing calls of their own; the mode in force is recorded
  // with the text it applied to.
  const auto calls = UserGdi::Calls(dc);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, UserGdi::DrawCall::Kind::Fill);
  EXPECT_EQ(calls[1].text, "ab");
  EXPECT_EQ(calls[2].bkMode, TRANSPARENT);
  SetBkMode(dc, OPAQUE);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_EQ(ReleaseDC(dialog_, dc), 1);
}

// Creating the dialog leaves a paint pending. Dispatching the message clears it, so a second look
// at the queue finds nothing.
TEST_F(Gdi, AShownDialogIsPaintedThroughItsQueueOnce) {
  ASSERT_TRUE(UserWindows::NeedsPaint(dialog_));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, dialog_, WM_PAINT, WM_PAINT, PM_REMOVE));
  DispatchMessageA(&msg);  // the dialog procedure leaves it to the system
  EXPECT_FALSE(UserWindows::NeedsPaint(dialog_));
  EXPECT_FALSE(PeekMessageA(&msg, dialog_, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(Gdi, AChildDialogIsPlacedInItsParentsClientArea) {
  HWND frame = CreateWindowExA(0, "#32770", "Frame", 0, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateDialogParamA(instance_, MAKEINTRESOURCEA(kDialog), frame, Quiet, 0);
  ASSERT_NE(child, nullptr);
  RECT place{};
  ASSERT_TRUE(GetWindowRect(GetDlgItem(child, kFrame), &place));
  // The frame window's corner at (100, 50) is added to the control's own (12, 26), giving (112,
  // 76).
  EXPECT_EQ(place.left, 112);
  EXPECT_EQ(place.top, 76);
  // The shift comes back packed, x in the low word and y in the high word. Both are negative here,
  // so each must be read as a signed 16-bit value.
  const int offset = MapWindowPoints(nullptr, child, reinterpret_cast<POINT*>(&place), 2);
  EXPECT_EQ(static_cast<SHORT>(LOWORD(offset)), -100);
  EXPECT_EQ(static_cast<SHORT>(HIWORD(offset)), -50);
  EXPECT_EQ(place.left, 12);
  EXPECT_EQ(place.bottom, 65);
  DestroyDialog(child);
  DestroyWindow(frame);
}

TEST_F(Gdi, AFrameWindowsFirstChildIsItsDialog) {
  HWND frame = CreateWindowExA(0, "#32770", "Frame", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetWindow(frame, GW_CHILD), nullptr);
  HWND child = CreateDialogParamA(instance_, MAKEINTRESOURCEA(kDialog), frame, Quiet, 0);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetWindow(frame, GW_CHILD), child);
  // A relation that GetWindow does not know yields no window.
  EXPECT_EQ(GetWindow(frame, 99), nullptr);
  // The child goes before its parent, while its handle is still valid.
  DestroyDialog(child);
  DestroyWindow(frame);
}

}  // namespace
