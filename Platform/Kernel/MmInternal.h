// The memory manager's books, shared by its contiguous-memory and MDL parts: contiguous
// blocks (memfd, physical range, kernel view) and the user views mapped onto them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "Kernel/Mm.h"

namespace Machine::Mm {

struct Block {
  int fd;
  size_t size;      // bytes asked for
  size_t mapped;    // page-rounded length of the kernel view
  uint64_t physical;
  uint8_t* kernel;
  uint64_t serial;
};

struct UserView {
  DWORD process;
  PMDL mdl;
  uint8_t* base;     // page-aligned
  size_t length;     // page-rounded
  uint8_t* kernel;   // the kernel view of base
  uint64_t serial;
};

struct MdlRecord {
  uint64_t serial;
  int userViews = 0;
};

struct Books {
  std::mutex lock;
  std::map<uintptr_t, Block> blocks;        // by kernel address
  std::map<uintptr_t, UserView> userViews;  // by user address
  std::map<PMDL, MdlRecord> mdls;
};

Books& B();

enum class Where { Nowhere, KernelBlock, UserView, OtherProcessView, Pool };

struct Location {
  Where where = Where::Nowhere;
  const Block* block = nullptr;  // KernelBlock and the views
  uint8_t* kernel = nullptr;     // the kernel view of the address (blocks and views)
  size_t offset = 0;             // from the start of the block
  DWORD process = 0;             // the views
};

// Under B().lock: what memory `address` belongs to, seen from the current process.
Location LocateLocked(const void* address);

}  // namespace Machine::Mm
