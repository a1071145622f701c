/*
 * Puts captures on a scratch drive and turns what a reader delivers into plain copies that tests
 * can compare. SetUp stores the registry value before a test body can call Write, which hands the
 * writers a drive path. Load and Store reach the same file through its host path, so a test can
 * write a capture, alter its bytes and open it again.
 */
#include "AviSourceTestSupport.h"

#include <cstring>
#include <fstream>

#include "CachedFile.h"
#include "RegEntry.h"

namespace WeftixTest {

std::vector<ReadSample> ReadAll(CAVISource& source, FOURCC stream, size_t limit) {
  std::vector<ReadSample> out;
  while (out.size() < limit) {
    ReadSample s;
    s.start = source.GetPosition(stream);
    if (s.start == CAVISource::kNoPosition) break;
    REFERENCE_TIME t = s.start;
    BUFFERHDR* h = source.GetNextSample(stream, t);
    // A failed sample ends the list just as the stream's end does, so callers check the count.
    if (!h) break;
    // Copied before the release below, after which the bytes may leave the cache.
    if (h->pData && h->dwLength > 0) s.data.assign(h->pData, h->pData + h->dwLength);
    s.end = t;
    source.ReleaseSample(h);
    out.push_back(std::move(s));
  }
  return out;
}

void ReaderTest::SetUp() {
  DWORD zero = 0, size = 4;
  RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
}

WriterTest::CaptureResult ReaderTest::Write(const std::string& name, int frames, int odml, LONGLONG split, bool audio) {
  WriterTest::CapturePlan plan;
  plan.path = drive.Path(name);
  plan.frames = frames;
  plan.odml = odml;
  plan.splitThreshold = split;
  plan.withAudio = audio;
  WriterTest::CaptureResult r = WriterTest::WriteCapture(plan);
  EXPECT_EQ(0, r.status) << name;
  return r;
}

Bytes ReaderTest::Load(const std::string& name) const { return WriterTest::ReadHostFile(drive.Host(name)); }

void ReaderTest::Store(const std::string& name, const Bytes& bytes) const {
  std::ofstream out(drive.Host(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

size_t Find(const Bytes& b, const char* fourcc, size_t from) {
  // Adding to i avoids the unsigned wrap that size() - 4 would give for buffers under four bytes.
  for (size_t i = from; i + 4 <= b.size(); ++i)
    if (std::memcmp(&b[i], fourcc, 4) == 0) return i;
  return std::string::npos;
}

}  // namespace WeftixTest
