// The machine's dispatch-level lock (see KeDpc.h), for the kernel stand-ins that move a thread
// across DISPATCH_LEVEL. Holders never wait on the scheduler (waits that could block are
// refused at DISPATCH_LEVEL), so a thread that finds it taken only spins until its running
// holder gives it back; that cannot hang and does not need the machine clock.
#pragma once

namespace Machine::DispatchLock {

// Takes the lock, waiting while another thread holds it. Recursive.
void Acquire();
// Gives one level of it back; the last release first runs the DPCs queued meanwhile.
void Release();
bool HeldByCurrentThread();
// Runs queued DPCs now if the calling thread is below DISPATCH_LEVEL, holds no interrupt lock
// and the lock is free; otherwise leaves them to the holder. Never waits.
void RunDpcsIfPossible();

}  // namespace Machine::DispatchLock
