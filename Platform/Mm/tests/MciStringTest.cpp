/*
 * Sends command strings through mciSendStringA to a test driver and checks both ends: the text or
 * error the caller gets, and the message, flags and text the driver logged. Send folds the two
 * outcomes into one string, and Last reads the driver's newest call. The fixture closes the
 * devices after each test, and the expected ids count from 1 again.
 */
#include <gtest/gtest.h>

#include <string>

#include "Mm/DriverLog.h"
#include "Mm/Mci.h"
#include "Mm/tests/MciFixture.h"
#include "User/WinUser.h"

namespace {

class MciStringTest : public MciTesting::MciFixture {
 protected:
  // The command's answer, or "error N".
  std::string Send(const std::string& command, UINT length = 64, HWND callback = nullptr) {
    // Filled beforehand, so an expected empty answer shows that the buffer was cleared and not
    // left alone. The length passed must not exceed these 256 bytes.
    char answer[256] = "unchanged";
    MCIERROR error = mciSendStringA(command.c_str(), answer, length, callback);
    return error ? "error " + std::to_string(error) : std::string(answer);
  }
  MmDriverLog::Call Last() { return MmDriverLog::Calls("mcitest").back(); }
};

TEST_F(MciStringTest, OpenByElementOrTypeAnswersTheDeviceId) {
  // The quotes keep the path with its blank one word, and being no device type it is sent as the
  // element.
  EXPECT_EQ("1", Send("open \"C:\\my clips\\take.ltv\" alias movie"));
  EXPECT_EQ(MCI_OPEN_DRIVER, Last().message);
  EXPECT_EQ(static_cast<LPARAM>(MCI_OPEN_ELEMENT | MCI_OPEN_ALIAS), Last().param1);
  EXPECT_EQ("C:\\my clips\\take.ltv", Last().text);

  EXPECT_EQ("2", Send("open lumotest"));
  EXPECT_EQ(static_cast<LPARAM>(MCI_OPEN_TYPE), Last().param1);
  // Opened without an alias, the device is found under its type name.
  EXPECT_EQ(2u, mciGetDeviceIDA("lumotest"));

  EXPECT_EQ("3", Send("open odd.name type lumotest alias other wait"));
  EXPECT_EQ(static_cast<LPARAM>(MCI_OPEN_ELEMENT | MCI_OPEN_TYPE | MCI_OPEN_ALIAS | MCI_WAIT), Last().param1);
  EXPECT_EQ("", Send("close all"));
  EXPECT_EQ(0u, MmMci::OpenDeviceCount());
}

TEST_F(MciStringTest, AnswersAreWrittenAsText) {
  Send("open lumotest alias movie");
  EXPECT_EQ("stopped", Send("status movie mode"));
  EXPECT_EQ("1234", Send("STATUS Movie Length"));
  EXPECT_EQ("true", Send("status movie window visible"));
  EXPECT_EQ("0 0 336 268", Send("where movie destination"));
  EXPECT_EQ("Lumo", Send("info movie product", 5));  // the driver cuts to the buffer
  EXPECT_EQ("", Send("stop movie"));
  // 1234 needs five bytes with its terminator, so four give MCIERR_PARAM_OVERFLOW.
  EXPECT_EQ("error 268", Send("status movie length", 4));
}

TEST_F(MciStringTest, KeywordsFillTheBlockTheDriverReads) {
  Send("open lumotest alias movie");
  EXPECT_EQ("", Send("put movie window at 10 20 330 260"));
  EXPECT_EQ(static_cast<LPARAM>(MCI_DGV_PUT_WINDOW | MCI_DGV_RECT), Last().param1);
  EXPECT_EQ("10 20 330 260", Last().text);

  // Here show maximized is the argument of state and adds no flag of its own.
  EXPECT_EQ("", Send("window movie text \"A movie\" state show maximized"));
  EXPECT_EQ(static_cast<LPARAM>(MCI_DGV_WINDOW_TEXT | MCI_DGV_WINDOW_STATE), Last().param1);
  EXPECT_EQ("A movie", Last().text);

  EXPECT_EQ("", Send("play movie from 0 to 2500 repeat"));
  EXPECT_EQ(static_cast<LPARAM>(MCI_FROM | MCI_TO | MCI_DGV_PLAY_REPEAT), Last().param1);
}

TEST_F(MciStringTest, NotifyReachesTheCallbackWindow) {
  HWND window = CreateWindowExA(0, "static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  Send("open lumotest alias movie");
  EXPECT_EQ("", Send("play movie notify", 64, window));
  MSG msg;
  // PeekMessageA does not wait, so the notification must already be posted when Send returns; its
  // lParam is the device id.
  ASSERT_TRUE(PeekMessageA(&msg, window, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
  EXPECT_EQ(MCI_NOTIFY_SUCCESSFUL, msg.wParam);
  EXPECT_EQ(1, msg.lParam);
  DestroyWindow(window);
}

TEST_F(MciStringTest, CommandSetFollowsTheDeviceType) {
  Send("open lumoplain alias plain");
  EXPECT_EQ(MCI_DEVTYPE_OTHER, MmMci::DeviceType(1));
  EXPECT_EQ("", Send("play plain from 5"));
  // The device is of type other, so put is unknown to it, and repeat and window handle are hidden
  // by the digitalVideo filter, while play and from remain.
  EXPECT_EQ("error " + std::to_string(MCIERR_UNRECOGNIZED_COMMAND), Send("put plain window"));
  EXPECT_EQ("error " + std::to_string(MCIERR_UNRECOGNIZED_KEYWORD), Send("play plain repeat"));
  EXPECT_EQ("error " + std::to_string(MCIERR_UNRECOGNIZED_KEYWORD), Send("status plain window handle"));
}

TEST_F(MciStringTest, BadStringsAreRefusedBeforeTheDriverSeesThem) {
  Send("open lumotest alias movie");
  // Drops the open call from the log, which must then stay empty through the cases below.
  MmDriverLog::Clear();
  struct Case {
    const char* command;
    MCIERROR error;
  } cases[] = {
      {"", MCIERR_MISSING_COMMAND_STRING},
      {"fly movie", MCIERR_UNRECOGNIZED_COMMAND},
      {"play", MCIERR_MISSING_DEVICE_NAME},
      {"play nosuch", MCIERR_INVALID_DEVICE_NAME},
      {"play movie sideways", MCIERR_UNRECOGNIZED_KEYWORD},
      {"play movie from x", MCIERR_BAD_INTEGER},
      {"play movie from", MCIERR_MISSING_PARAMETER},
      {"put movie at 1 2 3", MCIERR_MISSING_PARAMETER},
      {"set movie time format hours", MCIERR_BAD_CONSTANT},
      {"window movie text \"unclosed", MCIERR_NO_CLOSING_QUOTE},
      {"window movie text", MCIERR_MISSING_STRING_ARGUMENT},
      {"play movie notify notify", MCIERR_DUPLICATE_FLAGS},
      {"stop all", MCIERR_CANNOT_USE_ALL},
      {"open nosuchtype", MCIERR_EXTENSION_NOT_FOUND},
  };
  // The last case, open nosuchtype, passes the parser as an element; its error comes back from
  // mciSendCommandW.
  for (const Case& c : cases) EXPECT_EQ("error " + std::to_string(c.error), Send(c.command)) << c.command;
  EXPECT_TRUE(MmDriverLog::Calls("mcitest").empty());
  EXPECT_EQ(MCIERR_MISSING_COMMAND_STRING, mciSendStringA(nullptr, nullptr, 0, nullptr));
}

TEST_F(MciStringTest, TestFlagAsksWithoutAnswering) {
  Send("open lumotest alias movie");
  // The driver sees the query with MCI_TEST, but no answer is formatted, so the cleared buffer
  // comes back empty.
  EXPECT_EQ("", Send("status movie mode test"));
  EXPECT_EQ(static_cast<LPARAM>(MCI_STATUS_ITEM | MCI_TEST), Last().param1);
}

}  // namespace
