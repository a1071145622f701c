#include "Testing/ScratchDrive.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "User/FileApi.h"

namespace LumoTesting {

ScratchDrive::ScratchDrive(char letter) : letter_(letter) {
  namespace fs = std::filesystem;
  // Beside the build tree rather than in /tmp, so direct I/O meets a real disk file system.
  std::string tmpl = (fs::current_path() / "scratch-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) root_ = buf.data();
  UserFiles::ResetFaults();
  UserFiles::MapDrive(letter_, root_);
}

ScratchDrive::~ScratchDrive() {
  UserFiles::ResetFaults();
  UserFiles::MapDrive(letter_, "");
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string ScratchDrive::Path(const std::string& name) const {
  std::string p = std::string(1, letter_) + ":\\" + name;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string ScratchDrive::Host(const std::string& name) const { return root_ + "/" + name; }

}  // namespace LumoTesting
