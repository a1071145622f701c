#include "DSGUIDs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "DirectShow/Uuids.h"
#include "DirectShow/DevEnum.h"

namespace {

struct NamedCase {
  GUID guid;
  const char* shown;
};

TEST(GuidName, ShowsFourccNameAndTextForm) {
  const NamedCase cases[] = {
      {MEDIASUBTYPE_MJPG, "FourCC:MJPG MEDIASUBTYPE_MJPG {47504A4D-0000-0010-8000-00AA00389B71}"},
      {{0x00000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "GUID_NULL {00000000-0000-0000-0000-000000000000}"},
      // A GUID no record holds is shown bare.
      {{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}, "{12345678-9ABC-DEF0-0102-030405060708}"},
      // Bytes outside the printable range show as '?'; the FOURCC prefix needs no record.
      {FourccGuid(0x417B0201), "FourCC:???A {417B0201-0000-0010-8000-00AA00389B71}"},
  };
  for (const NamedCase& c : cases) EXPECT_EQ(GuidName(c.guid), c.shown);
}

TEST(GuidName, VideoMajorTypeHasTheVidsPrefixAndAName) {
  const std::string shown = GuidName(MEDIATYPE_Video);
  EXPECT_EQ(shown.rfind("FourCC:vids ", 0), 0u) << shown;
  EXPECT_NE(shown.find("{73646976-0000-0010-8000-00AA00389B71}"), std::string::npos) << shown;
  EXPECT_GT(shown.size(), std::strlen("FourCC:vids {73646976-0000-0010-8000-00AA00389B71}")) << shown;
}

TEST(GuidName, LastRecordOfASharedGuidNamesIt) {
  // Both names stand for one GUID in the file-format header; the later record is shown.
  const GUID header = {0x3D82AB43, 0x62DA, 0x11CF, {0xAB, 0x39, 0x00, 0x20, 0xAF, 0x71, 0xE4, 0x33}};
  EXPECT_EQ(GuidName(header), "TID_DXFILEHeader {3D82AB43-62DA-11CF-AB39-0020AF71E433}");
}

// The table's values agree with the identifiers this system declares on its own, so a record
// the generator misread (a shifted field, a name paired with a neighbour's value) shows up.
TEST(GuidNames, AgreeWithTheSystemsOwnDeclarations) {
  const std::pair<const char*, GUID> ours[] = {
      {"MEDIATYPE_Video", MEDIATYPE_Video},         {"MEDIATYPE_Audio", MEDIATYPE_Audio},
      {"MEDIASUBTYPE_MJPG", MEDIASUBTYPE_MJPG},     {"MEDIASUBTYPE_YUY2", MEDIASUBTYPE_YUY2},
      {"MEDIASUBTYPE_RGB565", MEDIASUBTYPE_RGB565}, {"MEDIASUBTYPE_RGB24", MEDIASUBTYPE_RGB24},
      {"FORMAT_VideoInfo", FORMAT_VideoInfo},       {"FORMAT_WaveFormatEx", FORMAT_WaveFormatEx},
      {"FORMAT_None", FORMAT_None},                 {"TIME_FORMAT_MEDIA_TIME", TIME_FORMAT_MEDIA_TIME},
      {"CLSID_FilterGraph", CLSID_FilterGraph},     {"CLSID_SystemClock", CLSID_SystemClock},
      {"CLSID_FilterMapper2", CLSID_FilterMapper2}, {"CLSID_SystemDeviceEnum", CLSID_SystemDeviceEnum},
      {"CLSID_VideoInputDeviceCategory", CLSID_VideoInputDeviceCategory},
      {"CLSID_ActiveMovieCategories", CLSID_ActiveMovieCategories},
  };
  for (const auto& [name, guid] : ours) {
    int found = 0;
    for (const TGuidName& record : GuidNames()) {
      if (std::strcmp(record.Name, name) != 0) continue;
      ++found;
      EXPECT_EQ(GuidToString(record.Guid), GuidToString(guid)) << name;
    }
    EXPECT_GE(found, 1) << name << " is missing from the table";
  }
}

// A name declared in several headers must mean one GUID everywhere; two values under one
// name would make the window show a wrong name for one of them.
TEST(GuidNames, EveryNameStandsForOneGuid) {
  std::map<std::string, GUID> seen;
  for (const TGuidName& record : GuidNames()) {
    const auto [it, fresh] = seen.emplace(record.Name, record.Guid);
    if (!fresh) {
      EXPECT_EQ(GuidToString(it->second), GuidToString(record.Guid)) << record.Name;
    }
  }
  EXPECT_GT(seen.size(), 1000u);
}

}  // namespace
