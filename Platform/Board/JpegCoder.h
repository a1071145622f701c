// The coding engine inside the JPEG codec models. Both codecs keep their control registers and
// the marker segments the driver loaded in one 1024-byte memory with the same layout (only the
// frame header sits at a different index), so one engine codes for both: it reads the frame
// and scan headers, quantisation and Huffman tables, scale factor, marker enables and code
// volume from that memory, and emits the code stream the codec would put out for a field.
//
// The stream carries SOI, then the enabled segments APP0, COM, DRI, DQT (with the tables as
// scaled by the scale factor), DHT, then SOF0 and SOS as loaded, the entropy-coded scan and
// EOI. Without DHT the standard Huffman tables are implied, as Motion-JPEG in AVI expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SimBoard {

// Register and marker indexes shared by both codecs.
namespace CodecIndex {
inline constexpr uint16_t kGo = 0x00;
inline constexpr uint16_t kMode = 0x03;       // bit 7: compression
inline constexpr uint16_t kMarkerEnable = 0x06;
inline constexpr uint16_t kCodeVolume = 0x09;  // 4 bytes, bits, most significant first
inline constexpr uint16_t kDataVolume = 0x0D;  // 4 bytes
inline constexpr uint16_t kScaleFactor = 0x11; // 2 bytes, 256 = tables as loaded
inline constexpr uint16_t kSof050 = 0x040;
inline constexpr uint16_t kSof060 = 0x060;
inline constexpr uint16_t kSos = 0x07A;
inline constexpr uint16_t kDri = 0x0C0;
inline constexpr uint16_t kDqt = 0x0CC;
inline constexpr uint16_t kDht = 0x1D4;
inline constexpr uint16_t kApp = 0x380;
inline constexpr uint16_t kCom = 0x3C0;
}  // namespace CodecIndex

inline constexpr uint8_t kModeCompress = 0x80;

// Bits of the marker-enable register: which loaded segments go into every field.
namespace MarkerEnable {
inline constexpr uint8_t kApp = 0x80;
inline constexpr uint8_t kCom = 0x40;
inline constexpr uint8_t kDri = 0x20;
inline constexpr uint8_t kDqt = 0x10;
inline constexpr uint8_t kDht = 0x08;
}  // namespace MarkerEnable

inline constexpr size_t kCodecMemorySize = 1024;

// Pixels as the strip side hands them to the codec: interleaved samples, one (Y) or three
// (Y, Cb, Cr) per pixel at full resolution; the codec subsamples as its frame header says.
struct CodecPicture {
  int Width = 0;
  int Height = 0;
  int Components = 3;
  std::vector<uint8_t> Samples;  // Width * Height * Components

  uint8_t At(int x, int y, int c) const { return Samples[(static_cast<size_t>(y) * Width + x) * Components + c]; }

  // A picture from interleaved samples (no samples when the arguments describe none).
  static CodecPicture FromSamples(const uint8_t* samples, int width, int height, int components) {
    CodecPicture picture{width, height, components, {}};
    if (samples && width > 0 && height > 0 && components > 0)
      picture.Samples.assign(samples, samples + static_cast<size_t>(width) * height * components);
    return picture;
  }
};

// What the last coding did, for tests and for the code DMA path.
struct CodeReport {
  bool Ok = false;
  std::string Failure;            // why nothing was coded
  uint32_t ScaleFactor = 0;       // the factor the tables were finally scaled by
  uint32_t Passes = 0;            // coding passes needed to fit the volume
  uint32_t BudgetBits = 0;        // 0 = no volume set
  size_t ScanBytes = 0;           // entropy-coded data with EOI
  bool Truncated = false;         // even the coarsest tables did not fit; the scan was cut
};

struct DecodeReport {
  bool Ok = false;
  std::string Failure;
  int Warnings = 0;  // corrupt or short data the decoder went past
};

class JpegCoder {
 public:
  // `memory` is a snapshot of the codec's 1024 bytes; `sofIndex` where its frame header is.
  static std::vector<uint8_t> Compress(const uint8_t* memory, uint16_t sofIndex, const CodecPicture& picture,
                                       CodeReport* report = nullptr);
  // Decodes a field or frame. A stream without DHT is decoded with the Huffman tables loaded
  // in memory when there are any, else the standard ones.
  static std::optional<CodecPicture> Decompress(const uint8_t* memory, const uint8_t* stream, size_t length,
                                                DecodeReport* report = nullptr);
  // The same for any JPEG stream, without codec memory.
  static std::optional<CodecPicture> Decode(const uint8_t* stream, size_t length, DecodeReport* report = nullptr);
};

}  // namespace SimBoard
