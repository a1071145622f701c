/*
 * Turns a kernel status into the C++ exception that __except catches.
 */
#include "Kernel/Seh.h"

void ExRaiseStatus(NTSTATUS status) { throw Machine::RaisedException(status); }
