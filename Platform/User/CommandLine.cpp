/*
 * Splits a command line into arguments in one left-to-right scan, where each outer pass skips
 * blanks and then builds one argument up to an unquoted blank or the end.
 */
#include "User/CommandLine.h"

namespace UserCommandLine {
std::vector<std::string> Split(const std::string& commandLine) {
  std::vector<std::string> arguments;
  size_t at = 0;
  const size_t n = commandLine.size();
  while (true) {
    while (at < n && (commandLine[at] == ' ' || commandLine[at] == '\t')) ++at;
    if (at >= n) break;
    std::string argument;
    bool quoted = false;
    while (at < n && (quoted || (commandLine[at] != ' ' && commandLine[at] != '\t'))) {
      size_t backslashes = 0;
      while (at < n && commandLine[at] == '\\') {
        ++backslashes;
        ++at;
      }
      if (at < n && commandLine[at] == '"') {
        // Half of the backslashes before a quote are kept, and an odd one left over makes the
        // quote literal: three backslashes and a quote give one backslash and a quote.
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          argument += '"';
        } else if (quoted && at + 1 < n && commandLine[at + 1] == '"') {
          argument += '"';  // "" inside quotes is a literal quote
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
        continue;
      }
      argument.append(backslashes, '\\');
      if (at < n && (quoted || (commandLine[at] != ' ' && commandLine[at] != '\t'))) argument += commandLine[at++];
    }
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace UserCommandLine
