// Where forms are shown. Headless (the default): forms keep their model only; a modal form runs
// the test's modal hook and closes; message boxes are the machine's recorded ones. With windows
// in use, every form is a real toolkit window (FLTK) on the X display, kept in step with its
// model, and modal loops run the toolkit until the form closes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Vcl/Classes.h"
#include "Win/WinTypes.h"

class TForm;

namespace Vcl {

// Turns real windows on (false when no display can be opened) or off. Forms shown while off
// stay headless. With `askUser`, message boxes and file dialogs that nothing scripted ask the
// user in toolkit dialogs (a program); without, they stay recorded (screenshot tests).
bool UseWindows(bool on, bool askUser = false);
bool WindowsInUse();

// Runs once a modal form has been shown, in place of a user: it acts on the form and closes it.
// Without one, a headless modal form closes at once; with windows, the toolkit runs.
void SetModalHook(std::function<void(TForm* form)> hook);

// Lets the toolkit draw what changed (nothing when headless).
void ProcessMessages();

struct TPixels {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;  // 3 bytes a pixel, rows top down
};
// The pixels of a shown form's window as drawn; false when headless or not shown.
bool CaptureWindow(TForm* form, TPixels* pixels);

// For the form classes.
void ShowWindow(TForm* form);
void HideWindow(TForm* form);
void RunModal(TForm* form);
void RunUntilClosed(TForm* form);
int ShowMessageBox(const AnsiString& text, const AnsiString& caption, UINT flags);
std::optional<AnsiString> ChooseFile(const AnsiString& filter, const AnsiString& start);

}  // namespace Vcl
