/*
 * Prepares registrations for the filter manager tests and drives its windows without a user. SetUp
 * starts COM, registers the system modules and creates both forms; TearDown undoes this and resets
 * the scripted dialogs, so that tests do not affect each other. The registration helpers write
 * below HKEY_CLASSES_ROOT either directly, which allows malformed data, or through the filter
 * mapper. OpenProperties goes the way of a double click and collects the text while the properties
 * window is modal.
 */
#include "FilterManagerFixture.h"

#include "Testing/ModuleExports.h"

#include "Com/ObjBase.h"
#include "DirectShow/Uuids.h"
#include "User/Module.h"
#include "User/Registry.h"
#include "User/WinUser.h"
#include "Vcl/Toolkit.h"

namespace FilterManagerTesting {

HRESULT CallExport(const char* module, const char* entry) { return LumoTesting::CallModuleExport(module, entry); }

// No leading backslash here, unlike the key built by the window itself: the registry API takes a
// subkey relative to the open root.
std::string InstanceKey(const GUID& category, const GUID& filter) {
  return "CLSID\\" + GuidToString(category) + "\\Instance\\" + GuidToString(filter);
}

// A key that cannot be created fails the test and returns at once, before the null handle is used;
// a failed write is only recorded, so the key is still closed.
void WriteValue(const std::string& key, const char* name, DWORD type, const std::vector<BYTE>& data) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  RegCloseKey(k);
}

void WriteText(const std::string& key, const char* name, const std::string& text) {
  // The extra byte is the terminating zero, which belongs to the stored size of a REG_SZ value.
  WriteValue(key, name, REG_SZ, std::vector<BYTE>(text.c_str(), text.c_str() + text.size() + 1));
}

void WriteDword(const std::string& key, const char* name, DWORD value) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
  WriteValue(key, name, REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof value));
}

std::vector<BYTE> ReadBinary(const std::string& key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  DWORD size = 0, type = 0;
  // The first query asks only for the size. A missing value leaves it at 0, so the result is
  // empty, as for a missing key.
  RegQueryValueExA(k, name, nullptr, &type, nullptr, &size);
  std::vector<BYTE> data(size);
  RegQueryValueExA(k, name, nullptr, &type, data.data(), &size);
  RegCloseKey(k);
  return data;
}

bool KeyExists(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

void FilterManager::SetUp() {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(CallExport("QUARTZ.DLL", "DllRegisterServer"), S_OK);
  if (registerDeviceEnumerator_) ASSERT_EQ(CallExport("DEVENUM.DLL", "DllRegisterServer"), S_OK);
  // Drops messages recorded earlier, so a test sees only its own.
  UserWindows::ClearMessageBoxes();
  Application->CreateForm(frMain);
  Application->CreateForm(frFilter);
}

void FilterManager::TearDown() {
  Vcl::SetModalHook(nullptr);
  Vcl::ClearOpenDialogScript();
  // The main form's destruction calls CoUninitialize for its own CoInitialize, so the forms go
  // before the fixture's matching call below.
  Application->DestroyForms();
  frMain = nullptr;
  frFilter = nullptr;
  UserWindows::SetMessageBoxAnswer(IDOK);
  UserWindows::ClearMessageBoxes();
  CoUninitialize();
  Machine::Com::ResetForTest();
}

// Null for filterData or classMerit leaves that value out, which gives a registration without
// FilterData or without a merit on the class key.
void FilterManager::AddHandRegistration(const GUID& clsid, const std::string& name,
                                        const std::vector<BYTE>* filterData, const DWORD* classMerit) {
  const std::string instance = InstanceKey(CLSID_LegacyAmFilterCategory, clsid);
  WriteText(instance, "FriendlyName", name);
  WriteText(instance, "CLSID", GuidToString(clsid));
  if (filterData) WriteValue(instance, "FilterData", REG_BINARY, *filterData);
  if (classMerit) WriteDword("CLSID\\" + GuidToString(clsid), "Merit", *classMerit);
}

HRESULT FilterManager::RegisterThroughMapper(const GUID& clsid, const char16_t* name, const REGFILTER2& setup) {
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  hr = mapper->RegisterFilter(clsid, name, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &setup);
  mapper->Release();
  return hr;
}

// The first row with the name is returned, or null when there is none.
TListItem* FilterManager::Row(const std::string& name) const {
  for (int i = 0; i < frMain->lvFilters.ItemCount(); ++i)
    if (frMain->lvFilters.Item(i)->Caption() == name) return frMain->lvFilters.Item(i);
  return nullptr;
}

std::vector<std::string> FilterManager::InfoLines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < frFilter->reInfo.Lines.Count(); ++i) lines.push_back(frFilter->reInfo.Lines[i]);
  return lines;
}

std::vector<std::string> FilterManager::OpenProperties(const std::string& name) {
  std::vector<std::string> shown;
  // The hook runs in place of a user: it copies the text and closes the form so that ShowModal can
  // return.
  Vcl::SetModalHook([&](TForm* form) {
    shown = InfoLines();
    form->Close();
  });
  TListItem* row = Row(name);
  // An unknown name is passed as -1, a double click on no row. If no window opens, the hook does
  // not run and the result is empty.
  frMain->lvFilters.UserDoubleClickItem(row ? row->Index() : -1);
  // The hook refers to the local `shown`, so it must be removed before this function returns.
  Vcl::SetModalHook(nullptr);
  return shown;
}

}  // namespace FilterManagerTesting
