// A fresh host directory mapped as a machine drive for one test, with the file stand-in's fault
// switches cleared before and after. Paths are built with Path("name") -> "D:\name".
#pragma once

#include <string>

namespace LumoTesting {

class ScratchDrive {
 public:
  explicit ScratchDrive(char letter = 'D');
  ~ScratchDrive();
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;

  // "D:\<name>" for a name relative to the drive's root ('/' or '\' inside).
  std::string Path(const std::string& name) const;
  // The host path of a file on the drive.
  std::string Host(const std::string& name) const;
  const std::string& HostRoot() const { return root_; }
  char Letter() const { return letter_; }

 private:
  char letter_;
  std::string root_;
};

}  // namespace LumoTesting
