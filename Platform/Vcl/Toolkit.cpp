/*
 * Sends each form operation either to FLTK or nowhere, depending on two flags that UseWindows
 * sets. Message boxes and file dialogs follow the second flag, so windows can be on while nobody
 * is asked.
 */
#include "Vcl/Toolkit.h"

#include <atomic>
#include <mutex>

#include "User/WinUser.h"
#include "Vcl/FltkWindows.h"
#include "Vcl/Forms.h"

namespace Vcl {
namespace {
std::atomic<bool> windows{false};
std::atomic<bool> interactive{false};
std::mutex hookLock;
std::function<void(TForm*)> modalHook;

// Returns a copy, so the hook runs with the lock released and may itself call SetModalHook.
std::function<void(TForm*)> CurrentHook() {
  std::lock_guard<std::mutex> hold(hookLock);
  return modalHook;
}
}  // namespace

bool UseWindows(bool on, bool askUser) {
  // A display that can't be opened leaves both flags as they were.
  if (on && !Fltk::OpenDisplay()) return false;
  windows = on;
  interactive = on && askUser;
  return true;
}

bool WindowsInUse() { return windows; }

void SetModalHook(std::function<void(TForm*)> hook) {
  std::lock_guard<std::mutex> hold(hookLock);
  modalHook = std::move(hook);
}

void ProcessMessages() {
  if (windows) Fltk::Pump();
}

bool CaptureWindow(TForm* form, TPixels* pixels) { return windows && Fltk::Capture(form, pixels); }

void ShowWindow(TForm* form) {
  if (windows) Fltk::Show(form);
}

void HideWindow(TForm* form) {
  if (windows) Fltk::Hide(form);
}

void RunModal(TForm* form) {
  if (auto hook = CurrentHook()) {
    // Draws the form before the hook acts on it.
    if (windows) Fltk::Pump();
    RunHandler([&] { hook(form); });
  }
  // After a hook this loop still runs, and ends only once the form is no longer showing.
  if (windows) Fltk::RunWhileShowing(form);
}

void RunUntilClosed(TForm* form) {
  if (windows) Fltk::RunWhileShowing(form);
}

int ShowMessageBox(const AnsiString& text, const AnsiString& caption, UINT flags) {
  // Recorded in every mode, so what a user saw can be read back.
  const int recorded = MessageBoxA(nullptr, text.c_str(), caption.c_str(), flags);
  return interactive ? Fltk::AskMessageBox(text, caption, flags) : recorded;
}

std::optional<AnsiString> ChooseFile(const AnsiString& filter, const AnsiString& start) {
  if (!interactive) return std::nullopt;
  return Fltk::ChooseFile(filter, start);
}

}  // namespace Vcl
