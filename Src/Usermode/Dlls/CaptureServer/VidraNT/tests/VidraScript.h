// A script's view of the capture server: members called by name through IDispatch.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "Com/ObjBase.h"
#include "Com/OleAuto.h"
#include "Testing/ModuleExports.h"

namespace VidraTest {

// An argument as a script passes it.
using Arg = std::variant<LONG, LONG*, std::u16string, void*, IUnknown**>;

// A file that cannot be opened gives an empty vector, not an error, so a test that depends on the
// contents has to check them.
inline std::vector<BYTE> HostFileBytes(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Borrows the interface pointer without AddRef or Release, so the caller must keep its reference
// for as long as the Script is used.
class Script {
 public:
  explicit Script(IDispatch* d) : d_(d) {}
  DISPID Id(const std::string& name) {
    std::u16string wide(name.begin(), name.end());
    LPOLESTR text = wide.data();
    // The HRESULT is dropped: a name that is not found shows as DISPID_UNKNOWN.
    DISPID id = DISPID_UNKNOWN;
    d_->GetIDsOfNames(IID_NULL, &text, 1, 0, &id);
    return id;
  }
  // The member's result; a failed Invoke fails the test.
  LONG Call(const std::string& name, std::vector<Arg> args = {}) {
    std::vector<VARIANT> v(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      // DISPPARAMS holds arguments in reverse: of three, the first goes to v[2] and the last to
      // v[0].
      VARIANT& x = v[args.size() - 1 - i];  // last first
      VariantInit(&x);
      if (auto* n = std::get_if<LONG>(&args[i])) {
        x.vt = VT_I4;
        x.lVal = *n;
      } else if (auto* p = std::get_if<LONG*>(&args[i])) {
        // The server writes straight into the caller's variable, which must live until Invoke
        // returns.
        x.vt = VT_I4 | VT_BYREF;
        x.plVal = *p;
      } else if (auto* s = std::get_if<std::u16string>(&args[i])) {
        x.vt = VT_BSTR;
        // This allocation belongs to the caller and is freed after Invoke.
        x.bstrVal = SysAllocString(s->c_str());
      } else if (auto* pp = std::get_if<IUnknown**>(&args[i])) {
        x.vt = VT_UNKNOWN | VT_BYREF;
        x.ppunkVal = *pp;
      } else {
        x.vt = VT_UNKNOWN;
        // Carries buffers and callback addresses as well as objects. Such a value may be no COM
        // object at all, so the clean-up frees strings only: VariantClear would call Release
        // through it.
        x.punkVal = static_cast<IUnknown*>(std::get<void*>(args[i]));
      }
    }
    DISPPARAMS params{v.data(), nullptr, static_cast<UINT>(v.size()), 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = d_->Invoke(Id(name), IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    for (VARIANT& x : v)
      if (x.vt == VT_BSTR) SysFreeString(x.bstrVal);
    EXPECT_EQ(hr, S_OK) << name;
    // The members answer with a LONG code, so a refusal by the server arrives here while the
    // HRESULT is still S_OK.
    return result.lVal;
  }
  LONG Get(const std::string& name) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(d_->Invoke(Id(name), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    return result.lVal;
  }
  void Put(const std::string& name, LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    // A property put must pass its new value as a named argument with this id.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&v, &named, 1, 1};
    EXPECT_EQ(d_->Invoke(Id(name), IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
  }

 private:
  IDispatch* d_;
};

// One of the server module's own exports, called as regsvr32 calls them.
inline HRESULT CallExport(const char* name) { return LumoTesting::CallModuleExport("VidraNT.dll", name); }

// The server's class object, by ProgID alone.
inline IDispatch* CreateByProgId() {
  // Gives null when the ProgID is not registered or the object cannot be made. Otherwise the
  // caller owns one reference.
  CLSID clsid{};
  if (CLSIDFromProgID(u"QuilloOleCaptureServer", &clsid) != S_OK) return nullptr;
  IDispatch* d = nullptr;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d));
  return d;
}

}  // namespace VidraTest
