/*
 * Writes filter and category registrations into the registry and builds the binary FilterData
 * value that goes with each filter. A registration of either version is first turned into one list
 * of pins; the fixed records are sized from that list, and the GUIDs and mediums are appended
 * behind them through a pool that answers with offsets. Registering and unregistering derive the
 * key path by the same rule, so a filter is found again only under the same category and instance.
 * The mapper object keeps no state of its own between calls.
 */
#include "DirectShow/Graph/FilterMapper.h"

#include <cstring>
#include <string>

#include "DirectShow/Uuids.h"
#include "User/Registry.h"
#include "Win/Strings.h"

namespace {

constexpr DWORD kFilterDataVersion = 2;
// These sizes must match the offsets BuildFilterData writes: the last field of a pin record lies
// at 20, that of a media-type record at 12, each 4 bytes long.
constexpr DWORD kHeadBytes = 16, kPinBytes = 24, kTypeBytes = 16;

// One pin as the layout needs it, from either registration version.
struct PinEntry {
  DWORD flags;
  UINT instances;
  std::vector<std::pair<GUID, GUID>> types;
  std::vector<REGPINMEDIUM> mediums;
  // Points into the caller's registration, unlike the types and mediums, which are copied. An
  // entry must not outlive that registration.
  const CLSID* category;
};

GUID Or(const CLSID* guid) { return guid ? *guid : GUID_NULL; }

// Any version other than 1 is read as version 2, so the caller has to check dwVersion beforehand,
// as RegisterFilter does.
std::vector<PinEntry> PinsOf(const REGFILTER2& rf2) {
  std::vector<PinEntry> pins;
  if (rf2.dwVersion == 1) {
    for (ULONG i = 0; i < rf2.cPins; ++i) {
      const REGFILTERPINS& p = rf2.rgPins[i];
      // An output pin that may exist many times becomes 0x8 | 0x4 = 0xC. Version 1 has no instance
      // count, mediums or category, so these stay 0, empty and null.
      PinEntry e{(p.bOutput ? REG_PINFLAG_B_OUTPUT : 0u) | (p.bZero ? REG_PINFLAG_B_ZERO : 0u) |
                     (p.bRendered ? REG_PINFLAG_B_RENDERER : 0u) | (p.bMany ? REG_PINFLAG_B_MANY : 0u),
                 0, {}, {}, nullptr};
      for (UINT t = 0; t < p.nMediaTypes; ++t)
        e.types.push_back({Or(p.lpMediaType[t].clsMajorType), Or(p.lpMediaType[t].clsMinorType)});
      pins.push_back(std::move(e));
    }
    return pins;
  }
  for (ULONG i = 0; i < rf2.cPins2; ++i) {
    const REGFILTERPINS2& p = rf2.rgPins2[i];
    PinEntry e{p.dwFlags, p.cInstances, {}, {}, p.clsPinCategory};
    for (UINT t = 0; t < p.nMediaTypes; ++t)
      e.types.push_back({Or(p.lpMediaType[t].clsMajorType), Or(p.lpMediaType[t].clsMinorType)});
    for (UINT m = 0; m < p.nMediums; ++m) e.mediums.push_back(p.lpMedium[m]);
    pins.push_back(std::move(e));
  }
  return pins;
}

// Takes the vector and an offset, not a pointer: a pool.Put among the arguments may move the
// storage, and the address is formed only after it has run.
void PutDword(std::vector<BYTE>& out, size_t at, DWORD v) { std::memcpy(&out[at], &v, sizeof(v)); }
DWORD Signature(char first, char a, char b, char c) { return MAKEFOURCC(first, a, b, c); }

// The pool after the records: each GUID or medium once, at the offset it was first put.
class Pool {
 public:
  explicit Pool(std::vector<BYTE>& out) : out_(out) {}
  // A match needs equal size and equal bytes, so a GUID never shares the place of a medium that
  // merely begins with it. The data must lie outside out_, because the resize may move that buffer
  // before the copy.
  DWORD Put(const void* data, size_t size) {
    for (const auto& [offset, bytes] : entries_)
      if (bytes == size && std::memcmp(&out_[offset], data, size) == 0) return offset;
    const DWORD offset = static_cast<DWORD>(out_.size());
    out_.resize(out_.size() + size);
    std::memcpy(&out_[offset], data, size);
    entries_.push_back({offset, size});
    return offset;
  }

 private:
  std::vector<BYTE>& out_;
  std::vector<std::pair<DWORD, size_t>> entries_;
};

std::string InstanceKey(const CLSID* category, const std::string& instance) {
  return "CLSID\\" + GuidToString(category ? *category : CLSID_LegacyAmFilterCategory) + "\\Instance\\" + instance;
}

bool SetString(HKEY key, const char* name, const std::string& text) {
  // The length of a REG_SZ value includes the terminator, hence the + 1.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

// Access denied, code 5, becomes 0x80070005, for example.
HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

}  // namespace

std::vector<BYTE> BuildFilterData(const REGFILTER2& rf2) {
  const std::vector<PinEntry> pins = PinsOf(rf2);
  // The records must have their full size before the pool starts, since it appends at the end. One
  // pin with one media type and no mediums takes 16 + 24 + 16 = 56 bytes, so its first pooled GUID
  // lands at offset 56. The zero fill also supplies the reserved fields that are never written
  // below.
  size_t recordBytes = kHeadBytes;
  for (const PinEntry& p : pins) recordBytes += kPinBytes + p.types.size() * kTypeBytes + p.mediums.size() * 4;
  std::vector<BYTE> out(recordBytes, 0);
  Pool pool(out);
  PutDword(out, 0, kFilterDataVersion);
  PutDword(out, 4, rf2.dwMerit);
  PutDword(out, 8, static_cast<DWORD>(pins.size()));
  size_t at = kHeadBytes;
  for (size_t i = 0; i < pins.size(); ++i) {
    const PinEntry& p = pins[i];
    // The first pin is signed 0pi3, the second 1pi3. Media types are numbered afresh within each
    // pin.
    PutDword(out, at, Signature(static_cast<char>('0' + i), 'p', 'i', '3'));
    PutDword(out, at + 4, p.flags);
    PutDword(out, at + 8, p.instances);
    PutDword(out, at + 12, static_cast<DWORD>(p.types.size()));
    PutDword(out, at + 16, static_cast<DWORD>(p.mediums.size()));
    // Offset 0 lies in the head and can never come from the pool, so it is free to mean no
    // category.
    PutDword(out, at + 20, p.category ? pool.Put(p.category, sizeof(GUID)) : 0);
    at += kPinBytes;
    for (size_t t = 0; t < p.types.size(); ++t) {
      PutDword(out, at, Signature(static_cast<char>('0' + t), 't', 'y', '3'));
      PutDword(out, at + 8, pool.Put(&p.types[t].first, sizeof(GUID)));
      PutDword(out, at + 12, pool.Put(&p.types[t].second, sizeof(GUID)));
      at += kTypeBytes;
    }
    for (const REGPINMEDIUM& m : p.mediums) {
      PutDword(out, at, pool.Put(&m, sizeof(m)));
      at += 4;
    }
  }
  return out;
}

CUnknown* CFilterMapper2::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new CFilterMapper2("Filter mapper", pUnk, phr);
}

STDMETHODIMP CFilterMapper2::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFilterMapper2::CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) {
  HKEY key = nullptr;
  // A category is itself an instance under CLSID_ActiveMovieCategories, named by its own CLSID.
  const std::string path = InstanceKey(&CLSID_ActiveMovieCategories, GuidToString(clsidCategory));
  LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  // The first write that fails skips the rest, and values already written stay in the key. An
  // existing key is opened and its values are replaced.
  const bool ok = SetString(key, "FriendlyName", Description ? WinStrings::Narrow(Description) : "") &&
                  SetString(key, "CLSID", GuidToString(clsidCategory)) &&
                  RegSetValueExA(key, "Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwCategoryMerit), 4) ==
                      ERROR_SUCCESS;
  RegCloseKey(key);
  return ok ? S_OK : E_FAIL;
}

STDMETHODIMP CFilterMapper2::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                            const CLSID* pclsidCategory, LPCOLESTR szInstance, const REGFILTER2* prf2) {
  if (!Name || !prf2) return E_POINTER;
  if (prf2->dwVersion != 1 && prf2->dwVersion != 2) return E_INVALIDARG;
  if (ppMoniker) *ppMoniker = nullptr;  // no moniker is handed back on this machine
  // Without an instance name the filter's CLSID serves as one; UnregisterFilter falls back in the
  // same way.
  const std::string instance = szInstance ? WinStrings::Narrow(szInstance) : GuidToString(clsidFilter);
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, InstanceKey(pclsidCategory, instance).c_str(), 0, nullptr,
                                         0, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  const std::vector<BYTE> data = BuildFilterData(*prf2);
  const bool ok = SetString(key, "FriendlyName", WinStrings::Narrow(Name)) &&
                  SetString(key, "CLSID", GuidToString(clsidFilter)) &&
                  RegSetValueExA(key, "FilterData", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) ==
                      ERROR_SUCCESS;
  RegCloseKey(key);
  return ok ? S_OK : E_FAIL;
}

STDMETHODIMP CFilterMapper2::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) {
  const std::string instance = szInstance ? WinStrings::Narrow(szInstance) : GuidToString(Filter);
  // Removing a registration that does not exist reports the registry's error, not success.
  return FromStatus(RegDeleteKeyA(HKEY_CLASSES_ROOT, InstanceKey(pclsidCategory, instance).c_str()));
}

STDMETHODIMP CFilterMapper2::EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                                 const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                                 const REGPINMEDIUM*, const CLSID*) {
  return E_NOTIMPL;
}
