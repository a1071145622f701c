// Exceptions raised by kernel routines (MmProbeAndLockPages, ExRaiseStatus), written in driver
// code as on the target:
//
//   __try {
//     MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
//   } __except (EXCEPTION_EXECUTE_HANDLER) {
//     status = GetExceptionCode();
//   }
//
// A raised status is a C++ exception of type Machine::RaisedException; __except catches it and
// runs the handler (the filter expression is not evaluated: every handler here executes).
// GetExceptionCode() is valid inside the handler. An exception nobody catches ends the program,
// as an unhandled one stops the target.
#pragma once

#include "Win/NtStatus.h"

namespace Machine {

class RaisedException {
 public:
  explicit RaisedException(NTSTATUS code) : code_(code) {}
  NTSTATUS Code() const { return code_; }

 private:
  NTSTATUS code_;
};

}  // namespace Machine

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0

#ifndef __try
#define __try try
#endif
#define __except(filter) catch (const ::Machine::RaisedException& lumoRaisedException__)
#define GetExceptionCode() (lumoRaisedException__.Code())

[[noreturn]] void ExRaiseStatus(NTSTATUS status);
