// The toolkit side of the forms: FLTK windows and widgets kept in step with the form models.
// Only Vcl/Toolkit.cpp calls these, and only with windows in use.
#pragma once

#include <optional>

#include "Vcl/Toolkit.h"

namespace Vcl::Fltk {

// False when no X display answers.
bool OpenDisplay();
void Pump();
void Show(TForm* form);
void Hide(TForm* form);
// The toolkit's loop while the form is showing (the user closes it).
void RunWhileShowing(TForm* form);
bool Capture(TForm* form, TPixels* pixels);
int AskMessageBox(const AnsiString& text, const AnsiString& caption, UINT flags);
std::optional<AnsiString> ChooseFile(const AnsiString& filter, const AnsiString& start);

}  // namespace Vcl::Fltk
