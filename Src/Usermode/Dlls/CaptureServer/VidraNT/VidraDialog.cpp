// VidraDialog: the board's settings dialog library, named in the machine-wide settings or
// chosen by the board model.
#include <cctype>
#include <string>

#include "RegEntry.h"
#include "User/FileApi.h"
#include "User/Module.h"
#include "User/SystemDirectory.h"
#include "Vidraifc.h"

namespace {

constexpr char kDlgDll[] = "DlgDll";
constexpr DWORD kDlgDllBytes = 512;
constexpr char kTarnDialogs[] = "TarnDlgs.dll";
constexpr char kBriskDialogs[] = "BriskDlgs.dll";
constexpr char kSettingsDlg[] = "SettingsDlg";
constexpr LONG kProbe = 0;
constexpr LONG kShow = 1;

typedef LONG(STDMETHODCALLTYPE* SettingsDlgProc)(LPDISPATCH server);

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The settings only name a library the server may load: one of the two known dialog libraries,
// or a full path straight inside the system folder. Anything else could load code from
// wherever the value points.
bool AllowedLibrary(const std::string& name) {
  const std::string lower = Lower(name);
  if (lower == Lower(kTarnDialogs) || lower == Lower(kBriskDialogs)) return true;
  if (lower.find("..") != std::string::npos) return false;
  char systemFolder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(systemFolder, sizeof(systemFolder));
  if (length == 0 || length >= sizeof(systemFolder)) return false;
  std::string folder = Lower(Folder(lower));
  std::string wanted = Lower(systemFolder);
  for (std::string* s : {&folder, &wanted})
    for (char& c : *s)
      if (c == '/') c = '\\';
  return !folder.empty() && folder == wanted && lower.size() > folder.size() + 1;
}

// The library the settings name, else the board model's; "" when the board has none.
std::string DialogLibrary(DWORD capabilityWord, bool* fromSettings) {
  char name[kDlgDllBytes + 1] = {};
  DWORD size = kDlgDllBytes;
  *fromSettings = RegRead(HKEY_LOCAL_MACHINE, kEngineSettingsKey, kDlgDll, name, REG_SZ, &size) == 1;
  if (*fromSettings) {
    name[kDlgDllBytes] = 0;
    return name;
  }
  switch (capabilityWord & KIV_CAPS_MODEL_MASK) {
    case 3:
    case KIV_MODEL_TARN_PLUS: return kTarnDialogs;
    case KIV_MODEL_BRISK: return kBriskDialogs;
    default: return {};
  }
}

}  // namespace

LONG CVidraifc::VidraDialog(LONG mode) {
  if (mode != kProbe && mode != kShow) return CAPERR_RANGE;
  bool fromSettings = false;
  const DWORD caps = ServerHasEngine() ? g_pCaptureEngine->CapabilityWord() : 0;
  const std::string library = DialogLibrary(caps, &fromSettings);
  // Only the probe of a library the settings name needs no open server.
  if (!ServerHasEngine() && !(fromSettings && mode == kProbe)) return CAPERR_STATE;
  if (library.empty()) return CAPERR_NOTSUPPORTED;
  if (!AllowedLibrary(library)) return CAPERR_DLGLOAD;
  HMODULE module = LoadLibraryA(library.c_str());
  if (!module) return CAPERR_DLGLOAD;
  auto dialog = reinterpret_cast<SettingsDlgProc>(reinterpret_cast<void*>(GetProcAddress(module, kSettingsDlg)));
  if (!dialog) {
    FreeLibrary(module);
    return CAPERR_STATE;
  }
  if (mode == kShow) {
    // No callback reaches the client while its dialog runs.
    CaptureCallback callback = nullptr;
    long user = 0;
    CCaptureEngine* engine = ServerHasEngine() ? g_pCaptureEngine : nullptr;
    if (engine) {
      engine->GetCallback(&callback, &user);
      engine->SuspendCallback();
      engine->SetCallback(nullptr, 0);
    }
    // The reference goes with the call: the dialog gives it back.
    dialog(GetIDispatch(TRUE));
    if (engine && engine == g_pCaptureEngine) {
      engine->SuspendCallback();
      engine->SetCallback(callback, user);
    }
  }
  FreeLibrary(module);
  return 0;
}
