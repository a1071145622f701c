// An argument vector written as one command line, quoted so that the started program's runtime
// splits it back into exactly these arguments, whatever blanks, quotes or backslashes they hold.
#pragma once

#include <string>
#include <vector>

std::string BuildCommandLine(const std::vector<std::string>& arguments);
