/*
 * Answers a driver's identity and privilege questions from the emulated process the calling thread
 * currently runs in.
 */
#include "Kernel/Se.h"

#include "Kernel/Irql.h"
#include "Kernel/Process.h"

// The handle is the address of the process's table entry, which does not move, so equal pointers
// mean the same process.
PEPROCESS IoGetCurrentProcess() {
  return reinterpret_cast<PEPROCESS>(const_cast<Machine::Process*>(&Machine::CurrentProcess()));
}

PEPROCESS PsGetCurrentProcess() { return IoGetCurrentProcess(); }

BOOLEAN SeTokenIsAdmin(PVOID) { return Machine::CurrentProcess().Administrator ? TRUE : FALSE; }

BOOLEAN SeSinglePrivilegeCheck(LUID privilegeValue, KPROCESSOR_MODE previousMode) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "SeSinglePrivilegeCheck");
  if (previousMode == KernelMode) return TRUE;
  if (Machine::CurrentProcess().Administrator) return TRUE;
  // An ordinary user's token holds only the privilege to traverse directories.
  return privilegeValue.HighPart == 0 && privilegeValue.LowPart == SE_CHANGE_NOTIFY_PRIVILEGE ? TRUE : FALSE;
}
