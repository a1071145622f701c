// Each dialog library loads by name, exports "SettingsDlg", records the call and gives back
// the reference it was handed.
#include <gtest/gtest.h>

#include "Com/OleAuto.h"
#include "User/Module.h"

namespace {

using SettingsDlgFn = LONG(STDAPICALLTYPE*)(IDispatch*);
using CallsFn = LONG(STDAPICALLTYPE*)(IDispatch**);

// An object that only counts its references.
class CountedDispatch : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Nothing is deleted at zero, so the object can live on the stack and its count can be read
  // after the dialog has released it.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  ULONG refs = 1;
};

// The cast goes through void* because GetProcAddress returns an unrelated function type; a missing
// export stays null for the caller to check.
template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class SettingsDlgs : public ::testing::TestWithParam<const char*> {};

// The count goes from 1 to 2 for the handed reference and must be back at 1 after the call. Calls
// are compared with an earlier reading because a module that was already loaded keeps its counter.
TEST_P(SettingsDlgs, TheCallIsRecordedAndTheHandedReferenceGivenBack) {
  HMODULE module = LoadLibraryA(GetParam());
  ASSERT_NE(module, nullptr);
  auto dialog = Entry<SettingsDlgFn>(module, "SettingsDlg");
  auto calls = Entry<CallsFn>(module, "SettingsDlgCalls");
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(calls, nullptr);
  IDispatch* last = nullptr;
  const LONG before = calls(&last);

  CountedDispatch server;
  server.AddRef();  // the caller's reference for the dialog
  dialog(&server);
  EXPECT_EQ(server.refs, 1u);
  EXPECT_EQ(calls(&last), before + 1);
  // Only the address is compared; the library gave its reference back and holds none on this
  // object.
  EXPECT_EQ(last, &server);
  FreeLibrary(module);
}

// Test names may not contain a dot, so the extension is cut: "TarnDlgs.dll" runs as "TarnDlgs".
INSTANTIATE_TEST_SUITE_P(Boards, SettingsDlgs, ::testing::Values("TarnDlgs.dll", "BriskDlgs.dll"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

}  // namespace
