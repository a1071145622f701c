// The two windows drawn for real on an X display (run under xvfb-run), saved as PNG files in
// the build folder: the main window listing the registered filters and the properties window
// of one of them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FilterManagerFixture.h"
#include "FramePicture.h"
#include "Vcl/Toolkit.h"

namespace FilterManagerTesting {
namespace {

class Screenshots : public FilterManager {
 protected:
  void SetUp() override {
    if (!Vcl::UseWindows(true)) GTEST_SKIP() << "no X display; run under xvfb-run";
    FilterManager::SetUp();
  }
  void TearDown() override {
    FilterManager::TearDown();
    Vcl::UseWindows(false);
  }

  static void Save(const Vcl::TPixels& pixels, const std::string& name) {
    CaptureDemo::RgbPicture picture{pixels.Width, pixels.Height, pixels.Rgb};
    ASSERT_TRUE(CaptureDemo::WritePng(std::string(LUMO_SCREENSHOT_DIR) + "/" + name, picture));
  }

  // The lowest row between two heights with dark (text) pixels in the first columns, or -1;
  // the frame and the scroll bars of the widget lie outside.
  static int LowestText(const Vcl::TPixels& p, int top, int bottom, int width) {
    int lowest = -1;
    for (int y = top + kFramePixels; y < bottom - kScrollBarPixels && y < p.Height; ++y)
      for (int x = kFramePixels; x < width && x < p.Width; ++x) {
        const size_t at = (size_t(y) * size_t(p.Width) + size_t(x)) * 3;
        if (p.Rgb[at] + p.Rgb[at + 1] + p.Rgb[at + 2] < 200) lowest = y;
      }
    return lowest;
  }
  // Text rows are at least this many pixels apart.
  static constexpr int kMinLinePixels = 10;
  static constexpr int kFramePixels = 4;
  static constexpr int kScrollBarPixels = 24;
};

TEST_F(Screenshots, TheMainWindowListsTheFiltersAndThePropertiesWindowDecodesOne) {
  ASSERT_EQ(CallExport("DSTESTFILTERS.DLL", "DllRegisterServer"), S_OK);
  ASSERT_EQ(CallExport("Syncle.dll", "DllRegisterServer"), S_OK);
  frMain->Show();
  const int rows = frMain->lvFilters.ItemCount();
  ASSERT_GE(rows, 2);

  Vcl::TPixels main;
  ASSERT_TRUE(Vcl::CaptureWindow(frMain, &main));
  EXPECT_EQ(main.Width, 551);
  EXPECT_EQ(main.Height, 365);
  Save(main, "sievra-main.png");
  // A filter registered and the list refreshed: the drawn rows reach one line further down.
  const TRect& list = frMain->lvFilters.Bounds;
  const int before = LowestText(main, list.Top, list.Top + list.Height, 200);
  const GUID zulu = {0xA1000001u, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  AddHandRegistration(zulu, "Zulu", nullptr, nullptr);
  frMain->sbRefresh.Click();
  Vcl::TPixels refreshed;
  ASSERT_TRUE(Vcl::CaptureWindow(frMain, &refreshed));
  EXPECT_GE(LowestText(refreshed, list.Top, list.Top + list.Height, 200), before + kMinLinePixels);
  EXPECT_GT(before, list.Top + rows * kMinLinePixels) << "a line of text per listed filter";

  Vcl::TPixels properties;
  Vcl::SetModalHook([&](TForm* form) {
    EXPECT_TRUE(Vcl::CaptureWindow(form, &properties));
    form->Close();
  });
  frMain->lvFilters.UserDoubleClickItem(Row("Null Renderer")->Index());
  ASSERT_EQ(properties.Width, 538);
  Save(properties, "sievra-filter.png");
  // The decoded lines are drawn one below the other.
  const int shown = frFilter->reInfo.Lines.Count();
  EXPECT_GT(LowestText(properties, 0, frFilter->reInfo.Bounds.Height, 300), (shown - 1) * kMinLinePixels);
  std::set<uint8_t> levels(properties.Rgb.begin(), properties.Rgb.end());
  EXPECT_GT(levels.size(), 2u) << "a drawn window, not a blank one";
}

}  // namespace
}  // namespace FilterManagerTesting
