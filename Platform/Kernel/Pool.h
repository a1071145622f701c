// Executive pool: tagged allocations with per-tag leak counts and fault injection.
//
// Paged pool above APC_LEVEL and nonpaged pool above DISPATCH_LEVEL break the rule. New blocks
// are filled with kPoolFillByte (pool contents are arbitrary on the target, and a fixed
// non-zero filling shows a missing initialisation). Freeing a block that is not allocated (a
// double free) and a tag that does not match are reported.
#pragma once

#include <cstdint>
#include <string>

#include "Kernel/KeTypes.h"

typedef enum _POOL_TYPE {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
} POOL_TYPE;

// Tags are written as multi-character literals read backwards on the target ('gaTm' shows as
// "mTag"); the value is what is compared.
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// Untagged allocations carry the tag kPoolNoTag.
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
void ExFreePool(PVOID p);
void ExFreePoolWithTag(PVOID p, ULONG tag);

namespace Machine::Pool {

constexpr ULONG kPoolNoTag = 0x656E6F4E;  // "None"
constexpr unsigned char kPoolFillByte = 0xA5;
constexpr ULONG kProtectedPoolBit = 0x80000000u;

// Live allocations (and their bytes), overall or with one tag.
size_t OutstandingCount();
size_t OutstandingCount(ULONG tag);
size_t OutstandingBytes();
// True when `address` lies inside a live block; `paged` tells its pool.
bool Contains(const void* address, bool* paged);
// Live allocations made after `serial`; `report` receives "tag N blocks" lines.
size_t OutstandingSince(uint64_t serial, std::string* report);

// Fault injection: the `n`th allocation from now (1 = the next one) fails and returns nullptr.
// 0 cancels. Optionally only allocations with `tag` count.
void FailAllocation(unsigned n);
void FailAllocationWithTag(unsigned n, ULONG tag);

}  // namespace Machine::Pool
