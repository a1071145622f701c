#include "RingHost.h"

#include <cstdio>
#include <jpeglib.h>

#include "Testing/JpegCheck.h"

namespace RingTest {

long RecordingHost::LockData(BUFFERHDR* slot) {
  std::lock_guard<std::mutex> hold(lock_);
  ++locks_;
  if (!locked_.insert(slot).second) mismatched_ = true;
  return 0;
}

long RecordingHost::Unlock(BUFFERHDR* slot) {
  std::lock_guard<std::mutex> hold(lock_);
  ++unlocks_;
  if (locked_.erase(slot) == 0) mismatched_ = true;
  return 0;
}

size_t RecordingHost::Locked() const {
  std::lock_guard<std::mutex> hold(lock_);
  return locked_.size();
}

int RecordingHost::Locks() const {
  std::lock_guard<std::mutex> hold(lock_);
  return locks_;
}

int RecordingHost::Unlocks() const {
  std::lock_guard<std::mutex> hold(lock_);
  return unlocks_;
}

bool RecordingHost::Mismatched() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mismatched_;
}

BUFFERHDR* Samples::Add(std::vector<BYTE> bytes) {
  headers_.push_back(std::make_unique<Sample>());
  Sample& s = *headers_.back();
  s.bytes = std::move(bytes);
  s.hdr = {};
  s.hdr.cbSize = BHDR_SIZE;
  s.hdr.pData = s.bytes.data();
  s.hdr.cbBuffer = static_cast<DWORD>(s.bytes.size());
  s.hdr.dwLength = static_cast<LONG>(s.bytes.size());
  s.hdr.hFile = reinterpret_cast<HANDLE>(0x100);
  s.hdr.llPosition = static_cast<LONGLONG>(headers_.size()) << 32 | 0x1234;
  return &s.hdr;
}

std::vector<BYTE> JpegFrame(int width, int height, int seed) {
  std::vector<uint8_t> picture = LumoTest::TestPicture(width, height, 3, seed);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&info);
  info.comp_info[0].h_samp_factor = 2;
  info.comp_info[0].v_samp_factor = 1;
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < height; ++y) {
    JSAMPROW row = picture.data() + static_cast<size_t>(y) * width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<BYTE> frame(out, out + size);
  jpeg_destroy_compress(&info);
  free(out);
  return frame;
}

std::vector<BYTE> PcmBlock(size_t bytes, size_t first) {
  std::vector<BYTE> block(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const auto value = static_cast<uint16_t>((first + i / 2) * 7);
    block[i] = static_cast<BYTE>(value);
    block[i + 1] = static_cast<BYTE>(value >> 8);
  }
  return block;
}

}  // namespace RingTest
