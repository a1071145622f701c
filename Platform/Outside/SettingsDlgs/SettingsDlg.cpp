// A board's settings dialog library, as the capture server loads it by name: "SettingsDlg"
// takes the server's automation object, with a reference the dialog owns, and returns when
// the dialog is closed. The emulated machine shows no dialog; the module keeps a record of
// its calls, which "SettingsDlgCalls" reads back.
#include <atomic>

#include "Com/OleAuto.h"

#define DLG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<LONG> g_calls{0};
std::atomic<IDispatch*> g_last{nullptr};

}  // namespace

DLG_EXPORT LONG STDAPICALLTYPE SettingsDlg(IDispatch* server) {
  g_last = server;
  ++g_calls;
  // The reference handed over is the dialog's to give back.
  if (server) server->Release();
  return 0;
}

// How many times "SettingsDlg" was called, and with which object last.
DLG_EXPORT LONG STDAPICALLTYPE SettingsDlgCalls(IDispatch** last) {
  if (last) *last = g_last;
  return g_calls;
}
