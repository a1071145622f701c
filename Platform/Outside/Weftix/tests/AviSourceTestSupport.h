// What the reader tests share: a scratch drive with the writers' registry setting, captures
// written by our writers, and everything a reader hands out of one stream, copied.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AviSource.h"
#include "Testing/RegistrySandbox.h"
#include "Testing/ScratchDrive.h"
#include "WriterTestSupport.h"

namespace WeftixTest {

using Bytes = std::vector<uint8_t>;

struct ReadSample {
  Bytes data;
  REFERENCE_TIME start = 0;  // GetPosition before the sample
  REFERENCE_TIME end = 0;    // the time GetNextSample advanced to
};

// Every sample of a stream from its current position on, released again; stops at `limit`.
std::vector<ReadSample> ReadAll(CAVISource& source, FOURCC stream, size_t limit = 1000000);

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Our writers' capture of `frames` frames with audio; odml -1 for AVI 1.0, 3 OpenDML with
  // 'idx1', 2 OpenDML only; `split` > 0 starts a new RIFF piece past that many bytes.
  WriterTest::CaptureResult Write(const std::string& name, int frames, int odml = -1, LONGLONG split = 0,
                                  bool audio = true);
  Bytes Load(const std::string& name) const;
  void Store(const std::string& name, const Bytes& bytes) const;

  LumoTesting::RegistrySandbox registry;
  LumoTesting::ScratchDrive drive;
};

size_t Find(const Bytes& b, const char* fourcc, size_t from = 0);

}  // namespace WeftixTest
