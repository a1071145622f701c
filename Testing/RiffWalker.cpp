/*
 * Parses a RIFF/AVI file into a flat list of chunks and checks that its indexes agree with them.
 * Walker::Run first walks every top-level RIFF recursively, then maps header positions to chunks,
 * and only then checks idx1, the OpenDML indexes and the ends of the 'movi' lists. Problems are
 * collected as text in the report instead of being thrown. A structural error stops the run before
 * the index checks, because later chunk positions can no longer be known. The same walker serves
 * buffers and files through ByteSource.
 */
#include "Testing/RiffWalker.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace LumoTesting {

namespace {

// The bytes walked: a buffer, or a file read in blocks (files past 4 GiB do not fit in memory).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  virtual void Read(uint64_t at, void* out, size_t n) = 0;
  uint8_t operator[](uint64_t at) { return Get<uint8_t>(at); }
  // Copies the bytes as they lie, so RIFF's little-endian fields come out right on a little-endian
  // host, at any alignment.
  template <class T>
  T Get(uint64_t at) {
    T v{};
    Read(at, &v, sizeof v);
    return v;
  }
};

class BufferSource : public ByteSource {
 public:
  explicit BufferSource(const std::vector<uint8_t>& b) : b_(b) {}
  uint64_t size() const override { return b_.size(); }
  // Past the end reads as zeros, as a file's does.
  void Read(uint64_t at, void* out, size_t n) override {
    std::memset(out, 0, n);
    // The copy is clamped to what is left: four bytes read at 8 of a 10-byte buffer give two real
    // bytes and two zeros.
    if (at < b_.size()) std::memcpy(out, b_.data() + at, static_cast<size_t>(std::min<uint64_t>(n, b_.size() - at)));
  }

 private:
  // Held by reference, so the caller's buffer must outlive the source.
  const std::vector<uint8_t>& b_;
};

// Keeps one block of the file in memory, so neighbouring reads cost no file access.
class FileSource : public ByteSource {
 public:
  explicit FileSource(std::ifstream& in) : in_(in) {
    in_.seekg(0, std::ios::end);
    size_ = static_cast<uint64_t>(in_.tellg());
  }
  uint64_t size() const override { return size_; }
  void Read(uint64_t at, void* out, size_t n) override {
    auto* to = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) {
      uint64_t block = (at + i) / kBlock;
      // The check is made for each byte because a field may straddle blocks: four bytes at 65534
      // take two from block 0 and two from block 1.
      if (block != block_) Load(block);
      to[i] = buffer_[(at + i) % kBlock];
    }
  }

 private:
  static constexpr uint64_t kBlock = 64 * 1024;
  void Load(uint64_t block) {
    // A read that ran into the end of the file leaves the stream failed, and later seeks would
    // fail with it.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(block * kBlock));
    in_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(kBlock));
    // Clears what a short read did not fill, so offsets past the end read as zeros and not as
    // bytes of the previous block.
    std::fill(buffer_.begin() + in_.gcount(), buffer_.end(), 0);
    block_ = block;
  }
  std::ifstream& in_;
  uint64_t size_ = 0;
  // Matches no real block number, so the first read loads one.
  uint64_t block_ = UINT64_MAX;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBlock);
};

uint32_t U32(ByteSource& b, uint64_t at) { return b.Get<uint32_t>(at); }
uint64_t U64(ByteSource& b, uint64_t at) { return b.Get<uint64_t>(at); }
uint16_t U16(ByteSource& b, uint64_t at) { return b.Get<uint16_t>(at); }

const uint32_t kRiff = Fourcc("RIFF");
const uint32_t kList = Fourcc("LIST");

class Walker {
 public:
  Walker(ByteSource& bytes, RiffReport& report) : b_(bytes), r_(report) {}

  void Run() {
    r_.fileSize = b_.size();
    uint64_t pos = 0;
    // Twelve bytes hold the chunk id, the size and the form type.
    if (b_.size() < 12 || U32(b_, 0) != kRiff) {
      Error("the file does not start with a RIFF chunk");
      return;
    }
    // Large OpenDML files hold several RIFF chunks in a row; each is walked as a root with depth 0
    // and parent -1.
    while (pos + 12 <= b_.size() && U32(b_, pos) == kRiff) {
      uint64_t end = Chunk(pos, b_.size(), 0, -1);
      // 0 can stand for failure because a valid chunk ends at least 8 bytes after its start.
      if (end == 0) return;
      pos = end;
    }
    r_.riffEnd = pos;
    // Readers meet whatever follows the last RIFF as a chunk.
    if (pos != b_.size()) Error(std::to_string(b_.size() - pos) + " bytes after the last RIFF, at " + std::to_string(pos));
    // The map is filled once the walk is over. From here on the chunk list no longer grows, so the
    // pointers At returns into it stay valid during the checks.
    for (size_t i = 0; i < r_.chunks.size(); ++i) byHeader_[r_.chunks[i].header] = static_cast<int>(i);
    CheckIdx1();
    CheckOdml();
    CheckMoviEnds();
  }

 private:
  void Error(const std::string& e) { r_.errors.push_back(e); }

  // Walks the chunk at `pos` inside a parent ending at `limit`; returns the position after it
  // (pad byte included), 0 on a structural error.
  uint64_t Chunk(uint64_t pos, uint64_t limit, int depth, int parent) {
    if (pos + 8 > limit) {
      Error("chunk header at " + std::to_string(pos) + " runs past its parent");
      return 0;
    }
    RiffChunkInfo c{U32(b_, pos), 0, pos, U32(b_, pos + 4), depth, parent};
    uint64_t dataEnd = pos + 8 + c.size;
    // Chunks are padded to even length, and the size field leaves the pad out. A chunk at 100 of
    // size 5 has data up to 113 and its successor at 114. The sums are 64-bit, so a size near 4
    // GiB does not wrap.
    uint64_t end = dataEnd + (c.size & 1);
    if (end > limit) {
      Error(FourccText(c.ckid) + " at " + std::to_string(pos) + " of size " + std::to_string(c.size) +
            " runs past its parent's end " + std::to_string(limit));
      return 0;
    }
    if (pos & 1) Error(FourccText(c.ckid) + " at " + std::to_string(pos) + " starts on an odd offset");
    bool list = c.ckid == kRiff || c.ckid == kList;
    if (list && depth > 0 && c.ckid == kRiff) Error("a RIFF chunk nested at " + std::to_string(pos));
    if (list) {
      if (c.size < 4) {
        Error("list at " + std::to_string(pos) + " too short for its type");
        return 0;
      }
      c.fccType = U32(b_, pos + 8);
    }
    // Parents are kept as indexes because growing the vector moves its elements. A list is stored
    // before its children, which leaves the chunks in file order; CheckMoviEnds relies on that.
    int self = static_cast<int>(r_.chunks.size());
    r_.chunks.push_back(c);
    if (list) {
      // Children start after the 8-byte header and the 4-byte list type. A list of size 4 has
      // none.
      uint64_t child = pos + 12;
      while (child < dataEnd) {
        uint64_t next = Chunk(child, dataEnd, depth + 1, self);
        if (next == 0) return 0;
        child = next;
      }
    }
    return end;
  }

  const RiffChunkInfo* At(uint64_t header) const {
    auto it = byHeader_.find(header);
    return it == byHeader_.end() ? nullptr : &r_.chunks[static_cast<size_t>(it->second)];
  }

  // Problems of the idx1 entries when their offsets count from `base` (0 = all fine).
  size_t Idx1Mismatches(const RiffChunkInfo& idx1, uint64_t base, std::string* first) {
    size_t bad = 0;
    // An entry is 16 bytes, with the id at 0, the offset at 8 and the length at 12. A partial
    // entry at the end is left out.
    for (uint32_t i = 0; i + 16 <= idx1.size; i += 16) {
      uint64_t at = idx1.DataStart() + i;
      uint32_t ckid = U32(b_, at);
      uint64_t header = base + U32(b_, at + 8);
      uint32_t length = U32(b_, at + 12);
      const RiffChunkInfo* c = At(header);
      std::string problem;
      if (!c) {
        problem = "points at no chunk header (" + std::to_string(header) + ")";
      } else if (ckid == Fourcc("rec ")) {
        // A 'rec ' entry stands for a whole LIST, so its id is compared with the list's type and
        // not with its chunk id.
        if (c->ckid != kList || c->fccType != ckid) problem = "'rec ' entry at a " + FourccText(c->ckid);
        else if (length != c->size) problem = "'rec ' length " + std::to_string(length) + " != " + std::to_string(c->size);
      } else if (c->ckid != ckid) {
        problem = "id " + FourccText(ckid) + " at a " + FourccText(c->ckid) + " chunk";
      } else if (c->size != length) {
        problem = FourccText(ckid) + " length " + std::to_string(length) + " != chunk size " + std::to_string(c->size);
      }
      if (!problem.empty()) {
        // Only the first problem is kept as text; the rest are just counted, so a wrong base does
        // not flood the report.
        if (bad == 0 && first) *first = "idx1 entry " + std::to_string(i / 16) + ": " + problem;
        ++bad;
      }
    }
    return bad;
  }

  void CheckIdx1() {
    for (const auto& idx1 : r_.chunks) {
      if (idx1.ckid != Fourcc("idx1")) continue;
      if (idx1.size % 16) Error("idx1 size is not a multiple of 16");
      r_.idx1Entries += static_cast<int>(idx1.size / 16);
      // The RIFF holding it and the 'movi' list inside that RIFF.
      const RiffChunkInfo* riff = &idx1;
      while (riff->parent >= 0) riff = &r_.chunks[static_cast<size_t>(riff->parent)];
      // 0 means no 'movi' was found, since a real one lies further in. The base is the position of
      // the 'movi' type itself: for a list at 2000 it is 2008, and the first chunk inside, at
      // 2012, has offset 4.
      uint64_t movi = 0;
      for (const auto& c : r_.chunks)
        if (c.ckid == kList && c.fccType == Fourcc("movi") && c.header > riff->header && c.header < idx1.header) movi = c.header + 8;
      std::string fromFile, fromMovi;
      size_t badFile = Idx1Mismatches(idx1, riff->header, &fromFile);
      // With no 'movi' list this base must not pass, hence the largest count.
      size_t badMovi = movi ? Idx1Mismatches(idx1, movi, &fromMovi) : SIZE_MAX;
      // Offsets may count from the RIFF's start or from 'movi', and the index passes if either
      // base fits every entry. An empty idx1 fits both and is taken as counting from the start. If
      // neither fits, the first problem for the RIFF base is reported.
      if (badFile == 0) {
        r_.idx1FromFileStart = true;
      } else if (badMovi != 0) {
        Error(fromFile);
      }
    }
  }

  // Checks one standard index that a super index points at, and each data chunk it lists. A size
  // mismatch is only noted; a bad header ends the check.
  void CheckStdIndex(uint64_t header, uint32_t size) {
    const RiffChunkInfo* c = At(header);
    if (!c) {
      Error("super index entry points at no chunk header (" + std::to_string(header) + ")");
      return;
    }
    if (c->size != size) Error("super index entry size " + std::to_string(size) + " != chunk size " + std::to_string(c->size));
    uint64_t d = c->DataStart();
    if (c->size < 24) {
      Error("standard index chunk too small");
      return;
    }
    // The index header takes 24 bytes: longs per entry at 0, type at 3, entry count at 4, chunk id
    // at 8 and a 64-bit base at 12.
    uint16_t longs = U16(b_, d);
    uint8_t type = b_[d + 3];
    uint32_t entries = U32(b_, d + 4);
    uint32_t chunkId = U32(b_, d + 8);
    uint64_t base = U64(b_, d + 12);
    if (type != 1 || longs != 2) {
      Error("standard index of type " + std::to_string(type) + " with " + std::to_string(longs) + " longs per entry");
      return;
    }
    // Widened before multiplying: 0x20000000 entries of 8 bytes would come to 0 in 32 bits and
    // pass.
    if (24 + static_cast<uint64_t>(entries) * 8 > c->size) {
      Error("standard index entries run past its chunk");
      return;
    }
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t off = U32(b_, d + 24 + i * 8);
      // The top bit flags a frame that is not a key frame and is not part of the length.
      uint32_t len = U32(b_, d + 28 + i * 8) & 0x7FFFFFFFu;
      // Entries point at chunk data, while the map is keyed by headers 8 bytes earlier. Base 4096
      // and offset 108 give data at 4204 and a header at 4196.
      const RiffChunkInfo* data = At(base + off - 8);
      if (!data) {
        Error("standard index entry " + std::to_string(i) + " points at no chunk data (" + std::to_string(base + off) + ")");
        continue;
      }
      if (data->ckid != chunkId) Error("standard index entry " + std::to_string(i) + " at a " + FourccText(data->ckid));
      if (data->size != len) Error("standard index entry " + std::to_string(i) + " length mismatch");
      // Counts entries that reach a chunk, even if its id or length differs.
      ++r_.stdIndexEntries;
    }
  }

  void CheckOdml() {
    for (const auto& indx : r_.chunks) {
      if (indx.ckid != Fourcc("indx")) continue;
      uint64_t d = indx.DataStart();
      if (indx.size < 24) {
        Error("indx chunk too small");
        continue;
      }
      uint16_t longs = U16(b_, d);
      uint8_t type = b_[d + 3];
      uint32_t entries = U32(b_, d + 4);
      if (type != 0 || longs != 4) continue;  // only super indexes point at other chunks
      if (24 + static_cast<uint64_t>(entries) * 16 > indx.size) {
        Error("super index entries run past its chunk");
        continue;
      }
      for (uint32_t i = 0; i < entries; ++i) {
        // The size check above also keeps i * 16 within 32 bits. Each entry starts with the 64-bit
        // file position of a standard index chunk, followed by its 32-bit size.
        uint64_t at = d + 24 + i * 16;
        CheckStdIndex(U64(b_, at), U32(b_, at + 8));
        ++r_.superIndexEntries;
      }
    }
  }

  // Position 0 is the first character, which Fourcc puts in the lowest byte.
  static bool IsDigit(uint32_t ckid, int at) {
    char c = static_cast<char>(ckid >> (8 * at));
    return c >= '0' && c <= '9';
  }
  static bool IsStreamData(uint32_t ckid) {
    // The upper half holds the last two characters, so '01wb' compares equal to '00wb' whatever
    // its stream number.
    uint32_t twocc = ckid >> 16;
    return IsDigit(ckid, 0) && IsDigit(ckid, 1) &&
           (twocc == (Fourcc("00dc") >> 16) || twocc == (Fourcc("00db") >> 16) || twocc == (Fourcc("00wb") >> 16) ||
            twocc == (Fourcc("00pc") >> 16));
  }

  // Readers that walk a 'movi' list past its last data chunk take any id that starts with two
  // digits for stream data.
  void CheckMoviEnds() {
    for (size_t m = 0; m < r_.chunks.size(); ++m) {
      const RiffChunkInfo& movi = r_.chunks[m];
      if (movi.ckid != kList || movi.fccType != Fourcc("movi")) continue;
      bool afterData = false;
      // Goes backwards from the last chunk to the one after the 'movi' header, looking at direct
      // children only. It stops at the first stream data chunk, so a trailing JUNK passes, while a
      // trailing '00xx' is reported, once per list.
      for (size_t i = r_.chunks.size(); i-- > m + 1;) {
        const RiffChunkInfo& c = r_.chunks[i];
        if (c.parent != static_cast<int>(m)) continue;
        if (IsStreamData(c.ckid)) break;
        if (IsDigit(c.ckid, 0) && IsDigit(c.ckid, 1)) afterData = true;
        if (afterData) {
          Error(FourccText(c.ckid) + " at " + std::to_string(c.header) + " after the last data chunk of its 'movi'");
          break;
        }
      }
    }
  }

  ByteSource& b_;
  RiffReport& r_;
  std::map<uint64_t, int> byHeader_;
};

}  // namespace

// The first character goes into the lowest byte, matching how U32 reads an id from the file:
// "RIFF" gives 0x46464952. The string needs at least four characters; the uint8_t casts keep those
// above 127 from sign-extending.
uint32_t Fourcc(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Unprintable bytes become '?', so a damaged id still gives a readable message.
std::string FourccText(uint32_t fcc) {
  std::string s = "'";
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(fcc >> (8 * i));
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s + "'";
}

// A null fccType matches chunks of any list type. The results are copies.
std::vector<RiffChunkInfo> RiffReport::Find(const char* ckid, const char* fccType) const {
  std::vector<RiffChunkInfo> out;
  for (const auto& c : chunks)
    if (c.ckid == Fourcc(ckid) && (!fccType || c.fccType == Fourcc(fccType))) out.push_back(c);
  return out;
}

std::string RiffReport::Describe() const {
  std::ostringstream out;
  for (const auto& e : errors) out << e << "\n";
  return out.str();
}

namespace {

RiffReport Walk(ByteSource& source) {
  RiffReport report;
  Walker(source, report).Run();
  report.ok = report.errors.empty();
  return report;
}

}  // namespace

RiffReport WalkRiff(const std::vector<uint8_t>& bytes) {
  BufferSource source(bytes);
  return Walk(source);
}

RiffReport WalkRiffFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    RiffReport report;
    // A file that cannot be opened is reported like any other problem, not thrown.
    report.errors.push_back("cannot open " + hostPath);
    return report;
  }
  FileSource source(in);
  return Walk(source);
}

}  // namespace LumoTesting
