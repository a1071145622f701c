/*
 * Answers a file-open request from a queue of scripted results, or from Vcl::ChooseFile when the
 * queue is empty. The lock covers only the queue, so it is not held while the chooser waits.
 */
#include "Vcl/Dialogs.h"

#include <deque>
#include <mutex>

#include "Vcl/Toolkit.h"

namespace {
std::mutex scriptLock;
std::deque<std::optional<AnsiString>> script;

// The return value tells whether an answer was queued; the optional inside tells a path from a
// cancel.
bool NextScripted(std::optional<AnsiString>* answer) {
  std::lock_guard<std::mutex> hold(scriptLock);
  if (script.empty()) return false;
  *answer = script.front();
  script.pop_front();
  return true;
}
}  // namespace

bool TOpenDialog::Execute() {
  std::optional<AnsiString> answer;
  if (!NextScripted(&answer)) answer = Vcl::ChooseFile(Filter, FileName);
  if (!answer) return false;
  FileName = *answer;
  return true;
}

namespace Vcl {
void ScriptOpenDialog(std::optional<AnsiString> answer) {
  std::lock_guard<std::mutex> hold(scriptLock);
  script.push_back(std::move(answer));
}
void ClearOpenDialogScript() {
  std::lock_guard<std::mutex> hold(scriptLock);
  script.clear();
}
}  // namespace Vcl
