// A filter module registers its classes and its filter through the class library and the
// filter mapper, and its filter is then made by CLSID from that module; the mapper's
// FilterData layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DirectShow/DevEnum.h"
#include "DirectShow/FilterMapper.h"
#include "DirectShow/StrmIf.h"
#include "DirectShow/Uuids.h"
#include "TestFilterModule.h"
#include "Testing/ModuleExports.h"
#include "Testing/RegistrySandbox.h"
#include "User/Module.h"
#include "User/Registry.h"

namespace {

HRESULT CallExport(const char* module, const char* entry) { return LumoTesting::CallModuleExport(module, entry); }

std::string InstanceKey(const CLSID& category, const std::string& instance) {
  return "CLSID\\" + GuidToString(category) + "\\Instance\\" + instance;
}

// Asks for the value twice: the first query has no buffer and only fills in `size`, the second
// fetches that many bytes. A missing value leaves `size` at 0, so a missing key and a missing
// value both give an empty vector, which the tests below read as "not registered".
std::vector<BYTE> ReadBinary(const std::string& key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  DWORD size = 0, type = 0;
  RegQueryValueExA(k, name, nullptr, &type, nullptr, &size);
  std::vector<BYTE> data(size);
  RegQueryValueExA(k, name, nullptr, &type, data.data(), &size);
  RegCloseKey(k);
  return data;
}

// The text ends at the first NUL, so this relies on the value being stored with its terminator.
// The empty check keeps a missing value from being read through a data pointer that may be null.
std::string ReadString(const std::string& key, const char* name) {
  std::vector<BYTE> bytes = ReadBinary(key, name);
  return bytes.empty() ? std::string() : std::string(reinterpret_cast<const char*>(bytes.data()));
}

// `at(at + 3)` checks the last of the four bytes and the pointer then steps back to the first, so
// a blob that is too short throws instead of being read past its end. Word(data, 16) checks byte
// 19 and copies bytes 16 to 19.
DWORD Word(const std::vector<BYTE>& data, size_t at) {
  DWORD v = 0;
  std::memcpy(&v, &data.at(at + 3) - 3, 4);
  return v;
}

// `at` counts from the start of the blob, which is also how the type records refer to their GUIDs.
// The bounds check is the one of Word, made on byte at + 15.
GUID GuidAt(const std::vector<BYTE>& data, size_t at) {
  GUID g;
  std::memcpy(&g, &data.at(at + 15) - 15, 16);
  return g;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CallExport("QUARTZ.DLL", "DllRegisterServer"), S_OK);
    ASSERT_EQ(CallExport("DEVENUM.DLL", "DllRegisterServer"), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    Machine::Com::ResetForTest();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the registrations of
  // SetUp and of the test body fall within its lifetime.
  LumoTesting::RegistrySandbox registry_;
};

// Follows one filter through its whole life: the keys written by registration, the bytes of its
// FilterData, creation by CLSID, unloading of its module, and the removal of all of it again.
TEST_F(Registration, AFilterModuleRegistersItsClassesAndFilterData) {
  ASSERT_EQ(CallExport("DSTESTFILTERS.DLL", "DllRegisterServer"), S_OK);
  for (const CLSID& clsid : {CLSID_NullRenderer, CLSID_NullHelper}) {
    const std::string server = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
    // Only the module's name is looked for, so a path or an extension around it does not matter.
    EXPECT_NE(ReadString(server, "").find("DSTESTFILTERS"), std::string::npos);
    EXPECT_EQ(ReadString(server, "ThreadingModel"), "Both");
  }
  EXPECT_EQ(ReadString("CLSID\\" + GuidToString(CLSID_NullRenderer), ""), "Null Renderer");

  // No instance name is given for this filter, so its key is named by the CLSID's text; the mapper
  // test below passes a name and finds the key under that.
  const std::string instance = InstanceKey(CLSID_LegacyAmFilterCategory, GuidToString(CLSID_NullRenderer));
  EXPECT_EQ(ReadString(instance, "FriendlyName"), "Null Renderer");
  EXPECT_EQ(ReadString(instance, "CLSID"), GuidToString(CLSID_NullRenderer));
  const std::vector<BYTE> data = ReadBinary(instance, "FilterData");
  // A 16-byte head, one 24-byte pin record, one 16-byte type record and two GUIDs make 88 bytes.
  // It is an assertion because the reads below depend on that much data.
  ASSERT_GE(data.size(), 16u + 24 + 16 + 32);
  EXPECT_EQ(Word(data, 0), 2u);
  EXPECT_EQ(Word(data, 4), kNullRendererMerit);
  EXPECT_EQ(Word(data, 8), 1u);
  // The pin record starts right after the head, at 16. The first character of its tag is the pin's
  // index, so a second pin would carry '1'.
  EXPECT_EQ(Word(data, 16), MAKEFOURCC('0', 'p', 'i', '3'));
  EXPECT_EQ(Word(data, 20), static_cast<DWORD>(REG_PINFLAG_B_RENDERER));
  EXPECT_EQ(Word(data, 28), 1u);  // media types
  // The type record follows the pin record at 16 + 24 = 40. Its words at 48 and 52 are not GUIDs
  // but the offsets of the major type and the subtype within the blob.
  EXPECT_EQ(Word(data, 40), MAKEFOURCC('0', 't', 'y', '3'));
  EXPECT_EQ(GuidAt(data, Word(data, 48)), MEDIATYPE_Video);
  EXPECT_EQ(GuidAt(data, Word(data, 52)), GUID_NULL);

  // Made by CLSID from the module that registered it, which goes when nothing of it lives.
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), S_OK);
  IPin* pin = nullptr;
  EXPECT_EQ(filter->FindPin(u"In", &pin), S_OK);
  pin->Release();
  CLSID clsid{};
  filter->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_NullRenderer);
  // With the filter still alive this must leave the module loaded; the same call after the last
  // Release must unload it. The pin's reference was given back earlier so that the filter's is the
  // last one.
  CoFreeUnusedLibraries();
  EXPECT_NE(GetModuleHandleA("DSTESTFILTERS"), nullptr);
  filter->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleA("DSTESTFILTERS"), nullptr);

  ASSERT_EQ(CallExport("DSTESTFILTERS.DLL", "DllUnregisterServer"), S_OK);
  EXPECT_TRUE(ReadBinary(instance, "FilterData").empty());
  EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Registration, TheMapperKeepsEachGuidOnceAndNamesInstances) {
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)), S_OK);
  // Both pins point at this array. The first takes one entry and so offers only MJPG, the second
  // takes both, which makes Video occur three times in the input.
  const REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG}, {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
  // The four flags are rendered, output, zero and many, in that order. The second pin sets the
  // last three, and the flag word checked below must show exactly those.
  const REGFILTERPINS pins[] = {
      {const_cast<LPWSTR>(u"~Capture"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, types},
      {const_cast<LPWSTR>(u"Preview"), FALSE, TRUE, TRUE, TRUE, &CLSID_NULL, nullptr, 2, types}};
  REGFILTER2 rf2{};
  rf2.dwVersion = 1;
  rf2.dwMerit = MERIT_DO_NOT_USE;
  rf2.cPins = 2;
  rf2.rgPins = pins;
  ASSERT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"Board Capture", nullptr, &CLSID_VideoInputDeviceCategory,
                                   u"Board Capture", &rf2),
            S_OK);
  const std::string instance = InstanceKey(CLSID_VideoInputDeviceCategory, "Board Capture");
  const std::vector<BYTE> data = ReadBinary(instance, "FilterData");
  // Head, two pins with one and two types, then Video, MJPG and YUY2 once each.
  ASSERT_EQ(data.size(), 16u + (24 + 16) + (24 + 32) + 3 * 16);
  EXPECT_EQ(Word(data, 16 + 4), static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
  // The first pin takes 24 bytes and its single type 16, so the second pin's record starts at 56.
  const size_t second = 16 + 24 + 16;
  EXPECT_EQ(Word(data, second), MAKEFOURCC('1', 'p', 'i', '3'));
  EXPECT_EQ(Word(data, second + 4),
            static_cast<DWORD>(REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY));
  // The major-type offset is 8 bytes into a type record: at 88 for the second pin and at 48 for
  // the first. Equal offsets prove that both share one stored GUID.
  EXPECT_EQ(Word(data, second + 24 + 8), Word(data, 16 + 24 + 8));  // Video stored once
  // The second type record of this pin starts at 56 + 24 + 16 = 96, and its subtype offset is the
  // word at 108.
  EXPECT_EQ(GuidAt(data, Word(data, second + 24 + 16 + 12)), MEDIASUBTYPE_YUY2);

  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, u"Board Capture", CLSID_NullRenderer), S_OK);
  EXPECT_TRUE(ReadBinary(instance, "FilterData").empty());
  // The instance is already gone, so a repeated removal has to report a failure rather than
  // succeed silently.
  EXPECT_TRUE(FAILED(mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, u"Board Capture", CLSID_NullRenderer)));
  mapper->Release();
}

TEST_F(Registration, TheDeviceEnumeratorListsACategorysMembers) {
  ICreateDevEnum* devices = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)), S_OK);
  // A non-null start value shows that the enumerator itself clears the pointer when the category
  // is empty, where it answers S_FALSE and not an error.
  IEnumMoniker* members = reinterpret_cast<IEnumMoniker*>(1);
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &members, 0), S_FALSE);
  EXPECT_EQ(members, nullptr);

  ASSERT_EQ(CallExport("DSTESTFILTERS.DLL", "DllRegisterServer"), S_OK);
  ASSERT_EQ(devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &members, 0), S_OK);
  IMoniker* moniker = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(members->Next(1, &moniker, &fetched), S_OK);
  // The module's helper class has no filter data, so the renderer is the only member. `moniker` is
  // passed again and used afterwards, so a call that fetches nothing must leave it as it was.
  EXPECT_EQ(members->Next(1, &moniker, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  members->Release();

  // BindToStorage at its slot: three of IUnknown, one of IPersist, four of IPersistStream,
  // then BindToObject and BindToStorage.
  typedef HRESULT(STDMETHODCALLTYPE * BindSlot)(void*, IBindCtx*, IMoniker*, REFIID, void**);
  IPropertyBag* bag = nullptr;
  // Called through the table by number, which pins the binary layout: 3 + 1 + 4 = 8 is
  // BindToObject, so BindToStorage is 9. The object itself is passed as the explicit first
  // argument.
  ASSERT_EQ(reinterpret_cast<BindSlot>((*reinterpret_cast<void***>(moniker))[9])(
                moniker, nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)),
            S_OK);
  VARIANT name;
  VariantInit(&name);
  ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
  ASSERT_EQ(name.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(name.bstrVal), u"Null Renderer");
  // Frees the string that Read allocated for the caller.
  VariantClear(&name);
  VARIANT missing;
  VariantInit(&missing);
  EXPECT_EQ(bag->Read(u"NoSuchValue", &missing, nullptr), E_FAIL);
  bag->Release();

  LPOLESTR display = nullptr;
  ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &display), S_OK);
  // The name is a prefix, the category's GUID, a backslash and the instance name, which here is
  // the filter's own CLSID.
  EXPECT_EQ(std::u16string(display), u"@device:sw:" + GuidToWideString(CLSID_LegacyAmFilterCategory) + u"\\" +
                                         GuidToWideString(CLSID_NullRenderer));
  CoTaskMemFree(display);

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  CLSID clsid{};
  filter->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_NullRenderer);
  filter->Release();
  moniker->Release();
  devices->Release();
}

}  // namespace
