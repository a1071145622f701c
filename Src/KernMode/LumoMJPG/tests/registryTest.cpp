/*
 * Checks how driver settings pass between a board extension and the registry, using a sandbox
 * instead of the system's own registry. A typical test seeds raw values under the driver's
 * parameter key, a board subkey or the user's locale key, calls a read or write routine, and
 * compares the filled fields with what the registry then holds. The driver-wide parameters are
 * used only when bit 31 marks them, while board values are plain numbers without a mark. Sandbox
 * and board are rebuilt for each fixture test, so nothing carries over.
 */
#include <gtest/gtest.h>

#include "RegConv.h"
#include "Testing/RegistrySandbox.h"
#include "registry.h"

namespace {

// Driver-wide values sit directly under this key and per-slot values in its subkeys. It must be
// defined before the board paths, which are built from it during static initialisation.
const std::u16string kParams = LumoTesting::RegistrySandbox::ServicePath(u"LumoMJPG\\DriverParameters");
const std::u16string kBoard0 = kParams + u"\\Board0";
const std::u16string kBoard1 = kParams + u"\\Board1";
const std::u16string kInternational = u"\\Registry\\User\\CurrentUser\\Control Panel\\International";

class DriverRegistry : public ::testing::Test {
 protected:
  void SetAllParameters(DWORD overlay, DWORD cap, DWORD play, DWORD delay, DWORD latency) {
    registry.SetDword(kParams, u"ThresholdOverlay", overlay);
    registry.SetDword(kParams, u"ThresholdCapFiFo", cap);
    registry.SetDword(kParams, u"ThresholdPlayFiFo", play);
    registry.SetDword(kParams, u"CaptureStartDelay", delay);
    registry.SetDword(kParams, u"PciLatency", latency);
  }
  // The bridge's special-settings step at board start: read, and write back when incomplete.
  BOOLEAN StartSettings() {
    BOOLEAN all = ReadPCISettingsFromRegistry(&board);
    // FALSE stores the values without bit 31, so the next read finds them present but still uses
    // the defaults.
    if (!all) WritePCISettingsToRegistry(&board, FALSE);
    return all;
  }

  LumoTesting::RegistrySandbox registry;
  BoardExtension board{};
};

}  // namespace

TEST_F(DriverRegistry, ParametersAreTakenOnlyWhenMarkedValidAndInRange) {
  // Bit 31 is the mark and the rest is the value: 0x80000096 is a marked 150 and is taken, while
  // 151 is out of range and gives the default 20. A marked 0 is a real value, not a missing one.
  struct Case {
    DWORD stored;
    ULONG expected;
  } cap[] = {{0x80000096, 150}, {0x80000097, 20}, {0x00000014, 20}, {0x80000000, 0}};
  for (const auto& c : cap) {
    SetAllParameters(0x80000009, c.stored, 0x80000064, 0x80000028, 0x80000020);
    // The result reports whether the values were present, not whether they were usable, so it is
    // TRUE even for rejected ones.
    ASSERT_TRUE(ReadPCISettingsFromRegistry(&board));
    EXPECT_EQ(board.CapFifoThreshold, c.expected) << std::hex << c.stored;
    // The field holds the stored number in its top byte: 9 without bit 0 is 8, and 8 shifted left
    // by 24 is 0x08000000.
    EXPECT_EQ(board.OverlayThreshold, 0x08000000u);  // 9: bit 0 dropped
    EXPECT_EQ(board.PlayFifoThreshold, 100u);
    EXPECT_EQ(board.CaptureStartDelay, 40u);
    EXPECT_EQ(board.PciLatency, 0x20u);
  }
  // The capture threshold 0x10 is marked and taken as 16. The overlay 0x33, play 151 and delay 41
  // fall back to 8, 140 and 0, and the unmarked latency becomes unknown.
  SetAllParameters(0x80000033, 0x80000010, 0x80000097, 0x80000029, 0x00000040);  // each out of range or unmarked
  ASSERT_TRUE(ReadPCISettingsFromRegistry(&board));
  EXPECT_EQ(board.OverlayThreshold, 0x08000000u);
  EXPECT_EQ(board.CapFifoThreshold, 16u);
  EXPECT_EQ(board.PlayFifoThreshold, 140u);
  EXPECT_EQ(board.CaptureStartDelay, 0u);
  EXPECT_EQ(board.PciLatency, LUMO_PCI_LATENCY_UNKNOWN);
}

TEST_F(DriverRegistry, MissingParametersKeepTheDefaultsAndAreWrittenBackUnmarked) {
  // A fresh registry: not even the service key exists, and the write-back must not be lost.
  ASSERT_FALSE(registry.HasKey(kParams));
  EXPECT_FALSE(StartSettings());
  EXPECT_EQ(board.OverlayThreshold, 0x08000000u);
  EXPECT_EQ(board.CapFifoThreshold, 20u);
  EXPECT_EQ(board.PlayFifoThreshold, 140u);
  EXPECT_EQ(board.CaptureStartDelay, 0u);
  EXPECT_EQ(registry.ValueNames(kParams),
            (std::vector<std::u16string>{u"ThresholdOverlay", u"ThresholdCapFiFo", u"ThresholdPlayFiFo", u"PciLatency",
                                         u"CaptureStartDelay"}));
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdOverlay"), 8u);
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdCapFiFo"), 20u);
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdPlayFiFo"), 140u);
  EXPECT_EQ(registry.Dword(kParams, u"CaptureStartDelay"), 0u);

  // The unmarked values do not override the defaults at the next start.
  board.CapFifoThreshold = 99;
  // All five values exist now, so the read succeeds, and it replaces the 99 instead of leaving the
  // field alone.
  EXPECT_TRUE(ReadPCISettingsFromRegistry(&board));
  EXPECT_EQ(board.CapFifoThreshold, 20u);
}

TEST_F(DriverRegistry, OneMissingOrEmptyParameterFailsTheRead) {
  SetAllParameters(0x80000009, 0x80000096, 0x80000064, 0x80000028, 0x80000020);
  // The value exists but has no data, which counts as missing and ends the read. A FALSE result
  // therefore does not mean that the board is unchanged.
  registry.SetBytes(kParams, u"ThresholdPlayFiFo", REG_DWORD, {});
  EXPECT_FALSE(ReadPCISettingsFromRegistry(&board));
  EXPECT_EQ(board.CapFifoThreshold, 150u);    // read before the empty value
  EXPECT_EQ(board.CaptureStartDelay, 0u);     // after it: not reached
  // The bytes spell 100, which would be in range, but bit 31 lies in the absent fourth byte. The
  // value counts as present and yields the default 140.
  registry.SetBytes(kParams, u"ThresholdPlayFiFo", REG_BINARY, {0x64, 0x00});  // two bytes: no valid mark
  EXPECT_TRUE(ReadPCISettingsFromRegistry(&board));
  EXPECT_EQ(board.PlayFifoThreshold, 140u);
}

TEST_F(DriverRegistry, ValidWriteMarksEveryValue) {
  board.OverlayThreshold = 0x20000000;
  board.CapFifoThreshold = 30;
  board.PlayFifoThreshold = 130;
  board.PciLatency = 0x40;
  board.CaptureStartDelay = 5;
  ASSERT_TRUE(WritePCISettingsToRegistry(&board, TRUE));
  // The overlay goes back to its stored form, 0x20000000 shifted right by 24 giving 0x20, and the
  // mark is added on top.
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdOverlay"), 0x80000020u);
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdCapFiFo"), 0x8000001Eu);
  EXPECT_EQ(registry.Dword(kParams, u"ThresholdPlayFiFo"), 0x80000082u);
  EXPECT_EQ(registry.Dword(kParams, u"PciLatency"), 0x80000040u);
  EXPECT_EQ(registry.Dword(kParams, u"CaptureStartDelay"), 0x80000005u);
  // A second, zeroed board shows that the numbers come from the registry and not from fields left
  // over from the write.
  BoardExtension again{};
  ASSERT_TRUE(ReadPCISettingsFromRegistry(&again));
  EXPECT_EQ(again.OverlayThreshold, 0x20000000u);
  EXPECT_EQ(again.CapFifoThreshold, 30u);
}

TEST_F(DriverRegistry, MissingBoardValuesGetTheirDefaultsWrittenBack) {
  // The zeroed board has slot index 0, hence Board0. A stored 0 must survive as a value and not be
  // replaced as if it were missing.
  registry.SetDword(kBoard0, u"VtxLoop", 0);
  registry.SetBytes(kBoard0, u"VideoOutMode", REG_BINARY, {0x01});  // short data widens with zeros
  LumoNonDsSettings settings{};
  ReadNonDsSettings(&board, &settings);
  EXPECT_EQ(settings.VideoLoop, 1u);
  EXPECT_EQ(settings.AutomaticGainControl, 1u);
  EXPECT_EQ(settings.VtxLoop, 0u);
  EXPECT_EQ(settings.VideoOutMode, 1u);
  EXPECT_EQ(settings.AudioLoop, 1u);
  EXPECT_EQ(registry.Dword(kBoard0, u"VideoLoop"), 1u);
  EXPECT_EQ(registry.Dword(kBoard0, u"AutomaticGainControl"), 1u);
  EXPECT_EQ(registry.Dword(kBoard0, u"AudioLoop"), 1u);
  EXPECT_EQ(registry.Get(kBoard0, u"VideoOutMode")->type, static_cast<DWORD>(REG_BINARY));  // present: untouched
}

TEST_F(DriverRegistry, BoardValuesOnAFreshRegistryAreStoredNotLost) {
  board.SlotIndex = 1;
  LumoNonDsSettings settings{};
  ReadNonDsSettings(&board, &settings);
  EXPECT_EQ(registry.ValueNames(kBoard1),
            (std::vector<std::u16string>{u"VideoLoop", u"AutomaticGainControl", u"VtxLoop", u"VideoOutMode",
                                         u"AudioLoop"}));
  EXPECT_FALSE(registry.HasKey(kBoard0));

  // The zeros for VideoLoop, AutomaticGainControl and AudioLoop differ from their default of 1, so
  // reading them back proves they were saved.
  settings.VideoLoop = 0;
  settings.AutomaticGainControl = 0;
  settings.VtxLoop = 0;
  settings.VideoOutMode = 1;
  settings.AudioLoop = 0;
  SaveNonDsSettings(&board, &settings);
  LumoNonDsSettings back{};
  ReadNonDsSettings(&board, &back);
  EXPECT_EQ(back.VideoLoop, 0u);
  EXPECT_EQ(back.AutomaticGainControl, 0u);
  EXPECT_EQ(back.VtxLoop, 0u);
  EXPECT_EQ(back.VideoOutMode, 1u);
  EXPECT_EQ(back.AudioLoop, 0u);
}

TEST_F(DriverRegistry, SlotOneReadsFromBoard1) {
  // The two slots hold different standards, so reading the wrong subkey would show. The slot
  // argument decides here, as the board's own slot index is still 0.
  registry.SetDword(kBoard0, u"VideoStandard", 3);
  registry.SetDword(kBoard1, u"VideoStandard", 2);
  ULONG code = 99;
  ASSERT_TRUE(ReadTVStandardFromRegistry(&board, &code, 1));
  EXPECT_EQ(code, static_cast<ULONG>(LUMO_STD_SECAM));
  ULONG value = 0;
  EXPECT_FALSE(ReadDwordFromRegistryBoard(u"VideoLoop", &value, 1));
  EXPECT_FALSE(ReadTVStandardFromRegistry(&board, &code, 2));
}

TEST(RegConv, VideoStandardNumbering) {
  for (ULONG v = 0; v <= 12; ++v) {
    // The two directions are not mirror images: 9 and 10 read as 0, yet writing 9 or 10 stores 1.
    // Numbers 2 to 8 pass unchanged both ways, and the remaining nonzero ones become 1.
    ULONG expected = (v == 0 || v == 9 || v == 10) ? 0 : (v >= 2 && v <= 8) ? v : 1;
    EXPECT_EQ(ConvertRegistry2InternalVideoStandard(v), expected) << v;
    ULONG stored = (v == 0 || (v >= 2 && v <= 8)) ? v : 1;
    EXPECT_EQ(ConvertInternalVideoStandard2Registry(v), stored) << v;
  }
  EXPECT_EQ(ConvertRegistry2InternalVideoStandard(0xFFFFFFFF), 1u);
}

TEST_F(DriverRegistry, TheStandardComesFromTheBoardValueThenTheLocale) {
  struct Case {
    // Text that matches no known locale, such as 0000G409 or the short 409, still succeeds with
    // PAL. Only a missing or overlong value fails, and PAL is delivered then too.
    const char16_t* locale;  // nullptr: no Locale value
    BOOLEAN ok;
    ULONG standard;
  } cases[] = {
      {u"00000416", TRUE, LUMO_STD_PAL_M},  {u"0000040C", TRUE, LUMO_STD_PAL},    {u"00000409", TRUE, LUMO_STD_NTSC},
      {u"0000041e", TRUE, LUMO_STD_NTSC},   {u"00000411", TRUE, LUMO_STD_NTSC},   {u"0000080A", TRUE, LUMO_STD_NTSC},
      {u"00000C0C", TRUE, LUMO_STD_NTSC},   {u"00001009", TRUE, LUMO_STD_NTSC},   {u"00002C0A", TRUE, LUMO_STD_PAL_N},
      {u"00000407", TRUE, LUMO_STD_PAL},    {u"0000G409", TRUE, LUMO_STD_PAL},    {u"409", TRUE, LUMO_STD_PAL},
      {u"0000040900000", FALSE, LUMO_STD_PAL},  // longer than the 10-character buffer
      {nullptr, FALSE, LUMO_STD_PAL},
  };
  for (const auto& c : cases) {
    // A successful case writes VideoStandard, which would win over the locale in the next case, so
    // each case needs its own empty registry.
    LumoTesting::RegistrySandbox fresh;
    if (c.locale) fresh.SetString(kInternational, u"Locale", c.locale);
    ULONG standard = 99;
    EXPECT_EQ(ReadDefaultVideoStandard(&board, 0, &standard), c.ok) << (c.locale ? "set" : "none");
    EXPECT_EQ(standard, c.standard);
    // The locale's choice becomes the board's value; without a locale nothing is written.
    if (c.ok)
      EXPECT_EQ(fresh.Dword(kBoard0, u"VideoStandard"), c.standard);
    else
      EXPECT_FALSE(fresh.HasValue(kBoard0, u"VideoStandard"));
  }
}

TEST_F(DriverRegistry, ABoardStandardWinsOverTheLocale) {
  // This locale alone would give PAL M, which none of the cases expects, so a match can only come
  // from the board value.
  registry.SetString(kInternational, u"Locale", u"00000416");
  struct Case {
    DWORD stored;
    ULONG standard;
  } cases[] = {{9, LUMO_STD_NTSC}, {10, LUMO_STD_NTSC}, {11, LUMO_STD_PAL}, {8, LUMO_STD_PAL_60}};
  for (const auto& c : cases) {
    registry.SetDword(kBoard0, u"VideoStandard", c.stored);
    ULONG standard = 99;
    EXPECT_TRUE(ReadDefaultVideoStandard(&board, 0, &standard));
    EXPECT_EQ(standard, c.standard) << c.stored;
    EXPECT_EQ(registry.Dword(kBoard0, u"VideoStandard"), c.stored);  // read, not rewritten
  }
}

TEST_F(DriverRegistry, ALocaleThatIsNotAStringIsNotTakenAsText) {
  // The number equals the locale that selects PAL M as text, so the PAL result shows it was not
  // interpreted.
  registry.SetDword(kInternational, u"Locale", 0x416);
  ULONG standard = 99;
  EXPECT_FALSE(ReadDefaultVideoStandard(&board, 0, &standard));
  EXPECT_EQ(standard, static_cast<ULONG>(LUMO_STD_PAL));
}

TEST_F(DriverRegistry, UnknownStandardsAreStoredAsPal) {
  ASSERT_TRUE(WriteTVStandardToRegistry(&board, 12, 0));
  EXPECT_EQ(registry.Dword(kBoard0, u"VideoStandard"), 1u);
  // A standard in the range 2 to 8 is stored under its own number, unlike the 12 above, which
  // falls back to 1.
  ASSERT_TRUE(WriteTVStandardToRegistry(&board, LUMO_STD_NTSC_443, 0));
  EXPECT_EQ(registry.Dword(kBoard0, u"VideoStandard"), 5u);
}
