// The file-open dialog. Tests answer it: each Execute takes the next scripted answer (a path,
// or a cancel); with windows in use and nothing scripted the toolkit's chooser asks the user,
// and headless with nothing scripted the dialog is cancelled.
#pragma once

#include <optional>

#include "Vcl/Controls.h"

class TOpenDialog : public TObject {
 public:
  AnsiString Filter;  // "Description|patterns|Description|patterns"
  AnsiString FileName;
  // True when the user picked a file (now in FileName).
  bool Execute();
};

namespace Vcl {
// Queues the answer of a coming Execute: a path, or std::nullopt for a cancel.
void ScriptOpenDialog(std::optional<AnsiString> answer);
void ClearOpenDialogScript();
}  // namespace Vcl
