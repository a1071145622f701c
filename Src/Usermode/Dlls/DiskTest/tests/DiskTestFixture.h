// A scratch drive D: with an exact counter: counter reads do not move the machine clock, and
// every platform transfer lets a fixed time pass, so measured rates come out exact.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "Kernel/MachineClock.h"
#include "Testing/RegistrySandbox.h"
#include "Testing/ScratchDrive.h"
#include "User/FileApi.h"
#include "User/Module.h"
#include "User/Resources.h"
#include "User/PerfCounter.h"
#include "User/VersionApi.h"
#include "User/Volume.h"

class DiskTestFixture : public ::testing::Test {
 protected:
  static constexpr Machine::Time kTransferTime = Machine::kMillisecond;  // 10000 counts

  DiskTestFixture() {
    UserPerfCounter::Reset();
    UserPerfCounter::SetExactReads(true);
    UserVersion::ResetVersion();
    UserVolumes::Reset();
    Machine::Modules::ClearInjections();
    UserFiles::SetIoSpy([this](const UserFiles::IoRecord& r) { OnTransfer(r); });
  }
  ~DiskTestFixture() override {
    UserFiles::ResetFaults();
    UserPerfCounter::Reset();
    UserVersion::ResetVersion();
    UserVolumes::Reset();
  }

  void OnTransfer(const UserFiles::IoRecord& r) {
    int n = r.kind == UserFiles::IoRecord::Write ? ++writes : ++reads;
    Machine::Time t = kTransferTime;
    if (slowTransfer && slowTransfer(r.kind, n)) t *= 2;
    Machine::Stall(t);
    if (afterTransfer) afterTransfer(r.kind, n);
  }

  size_t FilesOnDrive() const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(drive.HostRoot())) n += e.is_regular_file();
    return n;
  }

  // Stored speeds and settings of one test never reach the next.
  LumoTesting::RegistrySandbox registry;
  LumoTesting::ScratchDrive drive{'D'};
  std::atomic<int> writes{0}, reads{0};
  // Optional hooks by transfer kind and its number (from 1).
  std::function<bool(UserFiles::IoRecord::Kind, int)> slowTransfer;
  std::function<void(UserFiles::IoRecord::Kind, int)> afterTransfer;
};

constexpr int kDriveD = 3;
