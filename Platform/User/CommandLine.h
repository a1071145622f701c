// Command lines as the target's programs see them: one line split into arguments by the
// runtime's rules (blanks separate, double quotes group, backslashes escape only before quotes).
#pragma once

#include <string>
#include <vector>

namespace UserCommandLine {

std::vector<std::string> Split(const std::string& commandLine);

}  // namespace UserCommandLine
