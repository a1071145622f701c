// Fields coded by the codec model, opened by an outside decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "Board/JpegCoder.h"
#include "CodecImage.h"
#include "Testing/JpegCheck.h"

namespace {

using namespace SimBoard;
using namespace SimBoardTest;

// Compresses a 640 x 240 picture with JpegCoder, has ffmpeg turn the result into raw samples, and
// measures those against both the source picture and JpegCoder's own decoding. The exchange goes
// through two files in a fresh temporary directory. The test is skipped where the probe command
// does not exit with 0, which includes a shell that cannot find ffmpeg.
bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

TEST(JpegExternalTest, FfmpegDecodesTheFieldToTheSamePicture) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ImageLayout wanted;
  wanted.Scale = ScaleOf(7500);
  wanted.BudgetBits = (63500 - 195) * 8;
  const CodecPicture picture = Picture(640, 240);
  const auto memory = BuildImage(wanted);
  const auto field = JpegCoder::Compress(memory.data(), wanted.SofIndex, picture);
  ASSERT_FALSE(field.empty());

  char dir[] = "/tmp/lumo-jpeg-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/field.jpg", out = std::string(dir) + "/field.yuv";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ffmpeg opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(field.data()), field.size());
  const std::string command = "ffmpeg -v error -y -i " + in + " -f rawvideo -pix_fmt yuvj444p " + out;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream read(out, std::ios::binary);
  const std::vector<uint8_t> planar((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  ASSERT_EQ(planar.size(), 640u * 240 * 3);

  const auto ours = JpegCoder::Decode(field.data(), field.size());
  ASSERT_TRUE(ours);
  std::vector<uint8_t> interleaved(planar.size());
  const size_t plane = 640 * 240;
  // ffmpeg writes whole planes, while the comparison wants the three samples of a pixel together:
  // pixel 1, component 2 moves from 2 * 153600 + 1 = 307201 to index 5.
  for (size_t i = 0; i < plane; ++i)
    for (size_t c = 0; c < 3; ++c) interleaved[i * 3 + c] = planar[c * plane + i];
  EXPECT_GT(LumoTest::Psnr(interleaved, picture.Samples), 30.0);
  EXPECT_GT(LumoTest::Psnr(interleaved, ours->Samples), 40.0);  // two decoders, rounding apart
}

}  // namespace
