// Checks the structure of any RIFF file: every chunk fits its parent, odd sizes are padded,
// lists nest, further top-level RIFF pieces follow the first, and the AVI indexes ('idx1', the
// OpenDML 'indx' super and standard indexes) point at real chunk headers of the right id and
// size. The file ends where its last RIFF piece does, and no chunk after the last data chunk of
// a 'movi' list has an id that starts with two digits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace LumoTesting {

struct RiffChunkInfo {
  uint32_t ckid;
  uint32_t fccType;  // lists only
  uint64_t header;   // file offset of the chunk header
  uint32_t size;     // as written in the header
  int depth;         // 0 for a top-level RIFF
  int parent;        // index in RiffReport::chunks, -1 at top level
  uint64_t DataStart() const { return header + 8; }
};

struct RiffReport {
  bool ok = false;
  std::vector<std::string> errors;
  std::vector<RiffChunkInfo> chunks;  // in file order
  uint64_t fileSize = 0;
  uint64_t riffEnd = 0;  // end of the last top-level RIFF piece
  int idx1Entries = 0;
  bool idx1FromFileStart = false;  // idx1 offsets count from the file start (else from 'movi')
  int superIndexEntries = 0;
  int stdIndexEntries = 0;

  // Chunks with that id (and list type, when given), in file order.
  std::vector<RiffChunkInfo> Find(const char* ckid, const char* fccType = nullptr) const;
  std::string Describe() const;  // errors, one a line
};

uint32_t Fourcc(const char* s);
std::string FourccText(uint32_t fcc);

RiffReport WalkRiff(const std::vector<uint8_t>& bytes);
RiffReport WalkRiffFile(const std::string& hostPath);

}  // namespace LumoTesting
