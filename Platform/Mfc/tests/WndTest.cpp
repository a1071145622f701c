// CWnd: messages of a window it made reach the object's map, the rest get the default handling,
// and handles belong to one object at a time.
#include <gtest/gtest.h>

#include <vector>

#include "Mfc/AfxWin.h"

namespace {

// The handlers leave what they received in public fields, which the tests read right after the
// call that caused the message.
class CProbeWnd : public CWnd {
 public:
  std::vector<UINT> seen;
  SIZE size{};
  POINT clicked{};
  BOOL eraseAnswer = TRUE;

 protected:
  afx_msg void OnPaint() {
    // Noted before Default, because the default painting sends WM_ERASEBKGND from inside it;
    // noting it afterwards would turn the expected order around.
    seen.push_back(WM_PAINT);
    Default();  // validates
  }
  afx_msg void OnSize(UINT, int cx, int cy) { size = SIZE{cx, cy}; }
  afx_msg BOOL OnEraseBkgnd(CDC* dc) {
    // An erase that comes without a usable DC is noted as 0, so the exact comparison of seen
    // fails.
    seen.push_back(dc && dc->GetSafeHdc() ? WM_ERASEBKGND : 0);
    return eraseAnswer;
  }
  afx_msg void OnRButtonDblClk(UINT, CPoint point) { clicked = point; }
  afx_msg void OnDestroy() {
    seen.push_back(WM_DESTROY);
    Default();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbeWnd, CWnd)
  ON_WM_PAINT()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_WM_RBUTTONDBLCLK()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

LPCSTR ProbeClass() { return AfxRegisterWndClass(CS_OWNDC | CS_DBLCLKS, nullptr, nullptr, nullptr); }

TEST(CWndTest, AWindowItMadeSendsItsMessagesToTheObject) {
  CProbeWnd wnd;
  // The WM_SIZE expected below is 200 by 100, the size asked for here, so no frame is deducted
  // although WS_OVERLAPPEDWINDOW is set.
  ASSERT_TRUE(wnd.CreateEx(0, ProbeClass(), "probe", WS_OVERLAPPEDWINDOW, 30, 40, 200, 100, nullptr, nullptr));
  ASSERT_NE(nullptr, wnd.m_hWnd);
  EXPECT_EQ(&wnd, CWnd::FromHandlePermanent(wnd.m_hWnd));
  EXPECT_EQ(200, wnd.size.cx) << "creation's WM_SIZE reached the map";
  EXPECT_EQ(100, wnd.size.cy);

  wnd.MoveWindow(0, 0, 64, 32);
  EXPECT_EQ(64, wnd.size.cx);
  // MAKELPARAM puts 5 in the low word and 7 in the high word, which the handler must get as
  // point.x and point.y.
  SendMessageA(wnd.m_hWnd, WM_RBUTTONDBLCLK, 0, MAKELPARAM(5, 7));
  EXPECT_EQ(5, wnd.clicked.x);
  EXPECT_EQ(7, wnd.clicked.y);

  // Drops what creation and the move recorded, since the comparison below covers the whole vector.
  wnd.seen.clear();
  wnd.Invalidate(TRUE);
  wnd.UpdateWindow();
  EXPECT_EQ((std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}), wnd.seen) << "the default painting erases through the map";
  EXPECT_FALSE(UserWindows::NeedsPaint(wnd.m_hWnd));

  // A message without an entry gets the default handling.
  wnd.SetWindowText("renamed");
  // The map has no WM_SETTEXT entry, so reading back "sent" and not "renamed" shows that the
  // message got through to the default handling.
  SendMessageA(wnd.m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("sent"));
  char text[16] = {};
  GetWindowTextA(wnd.m_hWnd, text, sizeof(text));
  EXPECT_STREQ("sent", text);

  RECT client{};
  wnd.GetClientRect(&client);
  // The move to 0, 0 above makes screen and client coordinates agree, hence 0 and 64.
  wnd.ClientToScreen(&client);
  EXPECT_EQ(0, client.left);
  EXPECT_EQ(64, client.right);

  // Kept because DestroyWindow clears m_hWnd, while the checks after it still need the old handle.
  const HWND hWnd = wnd.m_hWnd;
  EXPECT_TRUE(wnd.DestroyWindow());
  EXPECT_EQ(WM_DESTROY, wnd.seen.back());
  EXPECT_EQ(nullptr, wnd.m_hWnd);
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(hWnd));
  EXPECT_FALSE(IsWindow(hWnd));
}

TEST(CWndTest, TheObjectsDeathTakesItsWindowAlong) {
  HWND hWnd = nullptr;
  {
    CProbeWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, ProbeClass(), "probe", 0, 0, 0, 10, 10, nullptr, nullptr));
    hWnd = wnd.m_hWnd;
  }
  EXPECT_FALSE(IsWindow(hWnd));
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(hWnd));
}

TEST(CWndTest, AttachLendsAWindowToOneObjectAtATime) {
  const HWND foreign = CreateWindowExA(0, "static", "caller", 0, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, foreign);
  CProbeWnd first, second;
  EXPECT_FALSE(first.Attach(nullptr));
  ASSERT_TRUE(first.Attach(foreign));
  EXPECT_EQ(&first, CWnd::FromHandlePermanent(foreign));
  EXPECT_FALSE(second.Attach(foreign)) << "a handle belongs to one object";
  EXPECT_FALSE(first.Attach(foreign)) << "an object holds one window";

  first.MoveWindow(0, 0, 20, 20);
  EXPECT_EQ(0, first.size.cx) << "a lent window's messages stay with its own procedure";

  EXPECT_EQ(foreign, first.Detach());
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(foreign));
  EXPECT_TRUE(IsWindow(foreign)) << "detaching leaves the window alive";
  // The handle is free again after Detach, so the second object may take it, and its DestroyWindow
  // ends even a window it did not create.
  ASSERT_TRUE(second.Attach(foreign));
  EXPECT_TRUE(second.DestroyWindow());
  EXPECT_EQ(nullptr, second.m_hWnd);
  EXPECT_FALSE(IsWindow(foreign));
}

TEST(CWndTest, ClassesAreRegisteredOncePerAttributes) {
  LPCSTR a = AfxRegisterWndClass(CS_HREDRAW, nullptr, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  LPCSTR b = AfxRegisterWndClass(CS_HREDRAW, nullptr, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  LPCSTR c = AfxRegisterWndClass(CS_VREDRAW);
  ASSERT_NE(nullptr, a);
  // Only the text of the names has to match; the two calls may return different pointers.
  EXPECT_STREQ(a, b);
  EXPECT_STRNE(a, c);
  WNDCLASSA wc{};
  ASSERT_TRUE(GetClassInfoA(nullptr, a, &wc));
  EXPECT_EQ(static_cast<UINT>(CS_HREDRAW), wc.style);
  EXPECT_EQ(GetStockObject(BLACK_BRUSH), wc.hbrBackground);
}

}  // namespace
