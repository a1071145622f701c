// The fragment chains of the bridge's code engines: a STAT_COM entry handed to the bridge is
// the physical address of a list of fragment entries (buffer address, size with bit 0 set on
// the last). The capture engine writes coded fields through a chain, the play engine reads the
// code of a buffer through one.
#pragma once

#include <cstdint>
#include <vector>

namespace SimBoard {

// Writes `data` into the buffer the chain at `entry` describes; the bytes written (the data is
// cut at the end of the buffer).
uint32_t WriteToFragments(uint32_t entry, const std::vector<uint8_t>& data);
// The contents of the buffer the chain at `entry` describes, `most` bytes at the most.
std::vector<uint8_t> ReadFragments(uint32_t entry, uint32_t most);

}  // namespace SimBoard
