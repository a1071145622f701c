// The bus-master view of memory for device models: physical addresses of contiguous blocks
// (Mm.h) resolved to host memory. An address range that does not lie wholly inside one
// allocated block is a DMA outside allocated memory: reported to the verifier.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Machine {

// Host pointer to `length` bytes at physical `address` (the kernel view), or nullptr after
// reporting. The pointer is valid until the block is freed; prefer DmaRead/DmaWrite, which copy
// while the block cannot go away.
void* ResolvePhysical(uint64_t address, size_t length);
// True when the range lies inside one allocated block (no report).
bool IsPhysicalAllocated(uint64_t address, size_t length);
// Copies between device and memory; false (after reporting) outside allocated blocks.
bool DmaRead(uint64_t address, void* to, size_t length);
bool DmaWrite(uint64_t address, const void* from, size_t length);

}  // namespace Machine
