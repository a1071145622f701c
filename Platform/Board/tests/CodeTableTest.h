// A board with a STAT_COM table, fragment entries and buffers of its code engines in contiguous
// memory, the field interrupt enabled; the test plays the driver.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Board/CodeDma.h"
#include "Board/LumoBoard.h"
#include "Kernel/Mm.h"

namespace SimBoardTest {

class CodeTableTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kBufferSize = 0x20000;
  static constexpr Machine::Time kField = SimBoard::FieldClock::kPeriod625;

  struct Memory {
    uint32_t StatCom[4];
    uint32_t Fragment[4][2];
    uint8_t Buffer[4][kBufferSize];
  };

  void Prepare(SimBoard::BoardPreset preset) {
    Machine::ResetForTest();
    board_ = std::make_unique<SimBoard::LumoBoard>(preset);
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    mem_ = static_cast<Memory*>(MmAllocateContiguousMemory(sizeof(Memory), highest));
    ASSERT_NE(mem_, nullptr);
    std::memset(mem_, 0, sizeof(Memory));
    for (int s = 0; s < 4; ++s) {
      mem_->StatCom[s] = 1;
      mem_->Fragment[s][0] = Phys(mem_->Buffer[s]);
      mem_->Fragment[s][1] = kBufferSize | 1;
    }
    SimBoard::Bridge& b = board_->GetBridge();
    b.Write32(SimBoard::CodeDma::kCodeBase, Phys(mem_->StatCom));
    b.Write32(SimBoard::Bridge::kIntControl, SimBoard::Bridge::kIntGirq1 | SimBoard::Bridge::kIntPinEnable);
  }
  void TearDown() override {
    if (mem_) MmFreeContiguousMemory(mem_);
  }
  static uint32_t Phys(void* p) { return MmGetPhysicalAddress(p).LowPart; }
  // Hands slot `slot` its buffer.
  void Hand(int slot) { mem_->StatCom[slot] = Phys(mem_->Fragment[slot]); }
  // Starts the process in `direction` (capture unless said).
  void Run(uint32_t mode, uint32_t direction = SimBoard::CodeDma::kLiveVideo | SimBoard::CodeDma::kCodeToMemory) {
    board_->GetBridge().Write32(SimBoard::CodeDma::kJpegMode, direction | mode);
    board_->GetBridge().Write32(SimBoard::CodeDma::kJpegProcess, SimBoard::CodeDma::kProcessRunning);
  }
  // Lets `n` fields pass, counting the field interrupts (acknowledged as they come).
  int Fields(int n) {
    int irqs = 0;
    for (int i = 0; i < n; ++i) {
      Machine::Stall(kField);
      SimBoard::Bridge& b = board_->GetBridge();
      if (b.Read32(SimBoard::Bridge::kIntStatus) & SimBoard::Bridge::kIntGirq1) {
        ++irqs;
        b.Write32(SimBoard::Bridge::kIntStatus, SimBoard::Bridge::kIntGirq1);
      }
    }
    return irqs;
  }

  std::unique_ptr<SimBoard::LumoBoard> board_;
  Memory* mem_ = nullptr;
};

}  // namespace SimBoardTest
