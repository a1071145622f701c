/*
 * Decodes a captured sample into RGB and saves RGB pictures as PNG. DecodeSample looks for a
 * second JPEG stream, passes each stream to DecodeJpeg and weaves two fields line by line.
 * WritePng builds the whole file in memory from chunks, with StoredZlib wrapping the rows
 * uncompressed, and writes it in one go.
 */
#include "FramePicture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <jpeglib.h>

namespace CaptureDemo {

namespace {

// Manager must stay the first member: libjpeg hands back a pointer to it, and JumpOut casts that
// to the whole struct.
struct ErrorJump {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

// libjpeg's default error_exit ends the process, and a replacement must not return, so this jumps
// back to the setjmp in DecodeJpeg.
void JumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->Jump, 1); }
void Quiet(j_common_ptr) {}

// Where the second JPEG stream of a two-field sample starts, or 0.
size_t SecondStream(const std::vector<uint8_t>& s) {
  // Starts past the first stream's own start marker. Writing the bound as i + 3 avoids an unsigned
  // wrap on samples shorter than 4 bytes.
  for (size_t i = 4; i + 3 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == 0xD8 && s[i + 2] == 0xFF && s[i + 3] == 0xE0) return i;
  return 0;
}

uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // 0u - 1 is all ones and 0u - 0 is zero, so the constant is applied exactly when the low bit
    // is set, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& body) {
  PutBe32(out, static_cast<uint32_t>(body.size()));
  // An offset, not a pointer, because the inserts may move the vector's storage. The checksum
  // covers type and body but not the length before them.
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  PutBe32(out, Crc32(out.data() + typeAt, body.size() + 4));
}

// A zlib stream of stored deflate blocks.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
  // The largest length the block's 16-bit field can hold.
  constexpr size_t kBlock = 65535;
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  // Runs at least once, so empty input still gets its final block. 100000 bytes become a block of
  // 65535 with flag 0 and one of 34465 with flag 1.
  do {
    const size_t n = std::min(kBlock, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    // The length goes low byte first, then its complement the same way; the checksum at the end
    // goes high byte first.
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    // Reducing at every step keeps both sums below 65521, so each fits its 16-bit half of the
    // result.
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(z, b << 16 | a);
  return z;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t length, RgbPicture* picture) {
  jpeg_decompress_struct info{};
  ErrorJump error{};
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JumpOut;
  error.Manager.output_message = Quiet;
  // An error in any libjpeg call below lands here with a nonzero value. The jump skips
  // destructors, so add no local that needs one between here and the end. *picture may be partly
  // filled by then.
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, const_cast<uint8_t*>(data), static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  // Must come after jpeg_read_header, which sets the default, and before jpeg_start_decompress,
  // which uses it. The buffer below counts on 3 bytes a pixel.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture->Width = static_cast<int>(info.output_width);
  picture->Height = static_cast<int>(info.output_height);
  picture->Pixels.assign(static_cast<size_t>(picture->Width) * picture->Height * 3, 0);
  // jpeg_read_scanlines advances output_scanline, which ends the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture->Pixels.data() + static_cast<size_t>(info.output_scanline) * picture->Width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool DecodeSample(const std::vector<uint8_t>& sample, RgbPicture* picture) {
  const size_t second = SecondStream(sample);
  if (second == 0) return DecodeJpeg(sample.data(), sample.size(), picture);
  RgbPicture a, b;
  if (!DecodeJpeg(sample.data(), second, &a) || !DecodeJpeg(sample.data() + second, sample.size() - second, &b))
    return false;
  // Rows are paired using the first field's size, so a different second field would be read out of
  // bounds.
  if (a.Width != b.Width || a.Height != b.Height) return false;
  picture->Width = a.Width;
  picture->Height = a.Height * 2;
  picture->Pixels.resize(a.Pixels.size() * 2);
  const size_t row = static_cast<size_t>(a.Width) * 3;
  for (int y = 0; y < a.Height; ++y) {
    std::memcpy(&picture->Pixels[(2 * y) * row], &a.Pixels[y * row], row);
    std::memcpy(&picture->Pixels[(2 * y + 1) * row], &b.Pixels[y * row], row);
  }
  return true;
}

bool WritePng(const std::string& hostPath, const RgbPicture& picture) {
  if (picture.Width <= 0 || picture.Height <= 0) return false;
  std::vector<uint8_t> raw;
  const size_t row = static_cast<size_t>(picture.Width) * 3;
  // One extra byte a row for the filter type. Pixels must hold Width * Height * 3 bytes.
  raw.reserve((row + 1) * picture.Height);
  for (int y = 0; y < picture.Height; ++y) {
    raw.push_back(0);  // filter type: none
    raw.insert(raw.end(), picture.Pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
               picture.Pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  std::vector<uint8_t> header;
  PutBe32(header, static_cast<uint32_t>(picture.Width));
  PutBe32(header, static_cast<uint32_t>(picture.Height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", StoredZlib(raw));
  PutChunk(png, "IEND", {});
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // A failed open or write leaves the stream in a failed state, so this one test covers open,
  // write and flush.
  return static_cast<bool>(out.flush());
}

}  // namespace CaptureDemo
