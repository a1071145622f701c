/*
 * Switches the calling thread to another process by id and keeps the previous id in the caller's
 * state block, from which the detach restores it. Nested attaches must be undone in reverse order.
 */
#include "Kernel/KeAttach.h"

#include "Kernel/Irql.h"
#include "Kernel/Process.h"
#include "Win/Verifier.h"

void KeStackAttachProcess(PRKPROCESS process, PRKAPC_STATE apcState) {
  Irql::RequireAtMost(APC_LEVEL, "KeStackAttachProcess");
  apcState->SavedProcessId = Machine::CurrentProcessId();
  // Cleared before the check, so detaching after a failed attach is reported and switches nothing.
  apcState->Attached = FALSE;
  const auto* target = reinterpret_cast<const Machine::Process*>(process);
  if (!target || Machine::FindProcess(target->Id) != target) {
    Verifier::Fail("KeStackAttachProcess to %p, which is no process", static_cast<void*>(process));
    return;
  }
  Machine::SetThreadProcess(target->Id);
  apcState->Attached = TRUE;
}

void KeUnstackDetachProcess(PRKAPC_STATE apcState) {
  Irql::RequireAtMost(APC_LEVEL, "KeUnstackDetachProcess");
  if (!apcState->Attached) {
    Verifier::Fail("KeUnstackDetachProcess without a matching attach");
    return;
  }
  Machine::SetThreadProcess(apcState->SavedProcessId);
  apcState->Attached = FALSE;
}
