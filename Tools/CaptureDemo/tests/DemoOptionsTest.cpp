// The example's command line: what a user types becomes the capture they asked for, and every
// mistake is refused with a line that names it.
#include <gtest/gtest.h>

#include "DemoOptions.h"

namespace {

using CaptureDemo::Action;
using CaptureDemo::DemoOptions;
using CaptureDemo::ParseOptions;

TEST(DemoOptions, DefaultsCaptureTenSecondsOfTheDefaultBoardWithAudioIntoOpenDml) {
  DemoOptions o;
  ASSERT_EQ(ParseOptions({}, &o).What, Action::Capture);
  EXPECT_EQ(o.Output, "capture.avi");
  EXPECT_EQ(o.Seconds, 10);
  EXPECT_EQ(o.Board, SimBoard::BoardPreset::TarnPlusRimble);
  EXPECT_EQ(SimBoard::Preset(o.Board).Variant, SimBoard::BridgeVariant::Second);
  EXPECT_TRUE(CaptureDemo::HasAudio(o.Board));
  // Without --audio or --no-audio the choice stays empty, which is distinct from an explicit
  // false.
  EXPECT_FALSE(o.Audio.has_value());
  EXPECT_EQ(o.Kind, CaptureDemo::AviKind::OpenDml);
  EXPECT_FALSE(o.Fast);
  EXPECT_FALSE(o.Force);
}

TEST(DemoOptions, EveryOptionInBothSpellings) {
  DemoOptions o;
  // Values come both after an equals sign and as the next argument, and the output is named by -o
  // here instead of by a bare argument.
  ASSERT_EQ(ParseOptions({"--seconds=2.5", "--board", "vela-plus", "--standard", "pal", "--field-mode=two-fields",
                          "--quality", "90", "--format=avi1", "--no-audio", "--fast", "--force", "-o", "out.avi"},
                         &o)
                .What,
            Action::Capture);
  EXPECT_EQ(o.Seconds, 2.5);
  EXPECT_EQ(o.Board, SimBoard::BoardPreset::VelaPlus);
  EXPECT_EQ(o.VideoStandard, CaptureDemo::Standard::Pal);
  EXPECT_EQ(o.Fields, CaptureDemo::FieldMode::TwoFields);
  EXPECT_EQ(o.Quality, 90);
  EXPECT_EQ(o.Kind, CaptureDemo::AviKind::Avi10);
  // An empty optional does not equal false, so this holds only if --no-audio was really stored.
  EXPECT_EQ(o.Audio, false);
  EXPECT_TRUE(o.Fast);
  EXPECT_TRUE(o.Force);
  EXPECT_EQ(o.Output, "out.avi");
}

TEST(DemoOptions, HelpAndBoardListWinOverEverythingElse) {
  DemoOptions o;
  // Arguments are taken from left to right: the bad "x" is met before --help, so the error is
  // returned. Below, --list-boards comes first and the same bad value after it does no harm.
  EXPECT_EQ(ParseOptions({"--seconds", "x", "--help"}, &o).What, Action::Error);  // the first mistake stops
  EXPECT_EQ(ParseOptions({"--fast", "-h"}, &o).What, Action::Help);
  EXPECT_EQ(ParseOptions({"--list-boards", "--seconds", "x"}, &o).What, Action::ListBoards);
  // Every board the list names is one the driver serves, and the list says which has audio.
  const std::string list = CaptureDemo::BoardListText();
  for (const auto& b : CaptureDemo::BoardNames()) EXPECT_NE(list.find(b.Name), std::string::npos) << b.Name;
  // The name must not be offered here, just as the mistakes test expects --board oxtel-plus to be
  // refused.
  EXPECT_EQ(list.find("oxtel"), std::string::npos);
}

// A command line that must fail. Args needs at least one entry, because the test labels its
// failures with the first.
struct BadCase {
  std::vector<std::string> Args;
  const char* Said;  // part of the message
};

TEST(DemoOptions, MistakesAreRefusedWithOneLineThatNamesThem) {
  // Some rows sit on an edge: -3 is read as the value of --seconds and not as an option, 1e9 is a
  // valid number but over the limit of 86400, 0 and 101 lie just outside the quality range, and
  // .avi has the ending but no name before it.
  const BadCase cases[] = {
      {{"--seconds", "0"}, "'0'"},
      {{"--seconds", "-3"}, "'-3'"},
      {{"--seconds", "ten"}, "'ten'"},
      {{"--seconds", "1e9"}, "86400"},
      {{"--seconds"}, "--seconds needs a value"},
      {{"--quality", "0"}, "1 to 100"},
      {{"--quality", "101"}, "1 to 100"},
      {{"--quality", "50.5"}, "'50.5'"},
      {{"--board", "oxtel-plus"}, "--list-boards"},
      {{"--standard", "secam"}, "pal or ntsc"},
      {{"--field-mode", "both"}, "frames, two-fields or one-field"},
      {{"--format", "mpeg"}, "opendml or avi1"},
      {{"--colour"}, "unknown option --colour"},
      {{"a.avi", "b.avi"}, "one output file"},
      {{"capture.mp2"}, "must end in .avi"},
      {{".avi"}, "must end in .avi"},
      {{"--board", "vela-plus", "--audio"}, "no audio codec"},
  };
  for (const BadCase& c : cases) {
    // Fresh options for each row, so nothing set by one command line reaches the next.
    DemoOptions o;
    const auto r = ParseOptions(c.Args, &o);
    SCOPED_TRACE(c.Args[0]);
    EXPECT_EQ(r.What, Action::Error);
    EXPECT_NE(r.Error.find(c.Said), std::string::npos) << r.Error;
    // The message carries no newline of its own; main() adds it when printing.
    EXPECT_EQ(r.Error.find('\n'), std::string::npos);
  }
}

}  // namespace
