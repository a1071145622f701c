// Every kernel interface of the emulated machine, for driver code.
#pragma once

#include "Kernel/Irql.h"
#include "Kernel/IoSpace.h"
#include "Kernel/KeClock.h"
#include "Kernel/KeDpc.h"
#include "Kernel/KeInterrupt.h"
#include "Kernel/KeSync.h"
#include "Kernel/KeTimer.h"
#include "Kernel/KeTypes.h"
#include "Kernel/Mm.h"
#include "Kernel/Pool.h"
#include "Kernel/Se.h"
#include "Kernel/Seh.h"
#include "Win/NtStatus.h"
