/*
 * Builds and reads JPEG streams around libjpeg, using the marker segments held in codec memory.
 * Compress finds each segment with SegmentAt, parses it, fits the picture to the coded frame, then
 * runs libjpeg repeatedly with coarser quantisation until the scan fits the code volume. Only the
 * entropy-coded scan is kept from libjpeg's output; the headers around it are assembled from codec
 * memory. Decompress adds the loaded Huffman tables to a stream without any and hands it to
 * Decode. Fatal libjpeg errors leave through a longjmp, so each run keeps its state in a
 * heap-allocated job.
 */
#include "Board/JpegCoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace SimBoard {

namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kDqt = 0xDB;
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kDri = 0xDD;
constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kCom = 0xFE;
constexpr uint32_t kUnitScale = 256;           // scale factor of the tables as loaded
constexpr uint32_t kCoarsestScale = 255 * 256;  // every step at its 8-bit limit
// A backstop only: the scale grows by more than a quarter each pass, so even from 1 it reaches
// kCoarsestScale in about 50 passes.
constexpr uint32_t kMaxPasses = 64;

// Position in the 8x8 block of each coefficient in zig-zag order.
constexpr std::array<uint8_t, 64> kZigZagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

struct Segment {
  const uint8_t* Data = nullptr;
  size_t Length = 0;  // with the marker
  const uint8_t* Body() const { return Data + 4; }
  size_t BodyLength() const { return Length - 4; }
};

// Returns a view into `memory`, not a copy, so the snapshot must outlive it. The length field
// counts itself but not the marker, hence the + 2: a one-component SOF0 stores 11, giving Length
// 13 and BodyLength 9.
std::optional<Segment> SegmentAt(const uint8_t* memory, uint16_t index, uint8_t marker) {
  if (index + 4u > kCodecMemorySize) return std::nullopt;
  const uint8_t* p = memory + index;
  if (p[0] != 0xFF || p[1] != marker) return std::nullopt;
  const size_t length = Be16(p + 2) + 2;
  // A length field of 0 or 1 would make BodyLength wrap around, and a segment running past the
  // memory would be read out of bounds; both count as absent.
  if (length < 4 || index + length > kCodecMemorySize) return std::nullopt;
  return Segment{p, length};
}

struct Component {
  int Id, H, V, Tq, Td, Ta;
};

struct Header {
  int Precision = 0, Width = 0, Height = 0;
  std::vector<Component> Components;
};

// Appends to header.Components, so it expects a fresh Header. ParseScan fills in the Huffman table
// ids afterwards.
bool ParseFrame(const Segment& sof, Header& header) {
  const uint8_t* b = sof.Body();
  if (sof.BodyLength() < 6) return false;
  header.Precision = b[0];
  header.Height = static_cast<int>(Be16(b + 1));
  header.Width = static_cast<int>(Be16(b + 3));
  const int n = b[5];
  // The body must be exactly 6 bytes plus 3 per component: 9 for grey, 15 for colour.
  if ((n != 1 && n != 3) || sof.BodyLength() != 6 + 3u * n) return false;
  if (header.Precision != 8 || header.Width == 0 || header.Height == 0) return false;
  for (int i = 0; i < n; ++i) {
    const uint8_t* c = b + 6 + 3 * i;
    // The sampling byte packs H in the high nibble and V in the low one, so 0x21 is H 2, V 1.
    const Component comp{c[0], c[1] >> 4, c[1] & 15, c[2], 0, 0};
    if (comp.H < 1 || comp.H > 2 || comp.V < 1 || comp.V > 2 || comp.Tq > 3) return false;
    header.Components.push_back(comp);
  }
  return true;
}

// Needs the components from ParseFrame: the scan must name the same ids in the same order, because
// the tables are assigned by position.
bool ParseScan(const Segment& sos, Header& header) {
  const uint8_t* b = sos.Body();
  const size_t n = header.Components.size();
  if (sos.BodyLength() != 4 + 2 * n || b[0] != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (b[1 + 2 * i] != header.Components[i].Id) return false;
    header.Components[i].Td = b[2 + 2 * i] >> 4;
    header.Components[i].Ta = b[2 + 2 * i] & 15;
    if (header.Components[i].Td > 3 || header.Components[i].Ta > 3) return false;
  }
  const uint8_t* tail = b + 1 + 2 * n;
  return tail[0] == 0 && tail[1] == 63 && tail[2] == 0;  // baseline: one full spectral pass
}

// Quantisation tables as loaded, in zig-zag order, by table id; the order they sit in memory.
struct QuantTables {
  // Indexed by table id. A table that is not loaded stays all zero, so Present must be checked
  // before a component uses it.
  std::array<std::array<uint8_t, 64>, 4> Steps{};
  std::array<bool, 4> Present{};
  // An id that is loaded twice is listed twice; Steps then holds the later table.
  std::vector<int> Order;
};

// Each table takes 65 bytes, an id byte and 64 steps; a remainder shorter than that fails the
// whole segment.
bool ParseQuant(const Segment& dqt, QuantTables& tables) {
  const uint8_t* b = dqt.Body();
  size_t at = 0;
  while (at < dqt.BodyLength()) {
    if (at + 65 > dqt.BodyLength()) return false;
    const int pq = b[at] >> 4, tq = b[at] & 15;
    if (pq != 0 || tq > 3) return false;  // the codec works with 8-bit tables only
    std::copy(b + at + 1, b + at + 65, tables.Steps[tq].begin());
    tables.Present[tq] = true;
    tables.Order.push_back(tq);
    at += 65;
  }
  return !tables.Order.empty();
}

struct HuffTable {
  int Class, Id;
  std::array<uint8_t, 17> Bits{};  // Bits[1..16]
  std::vector<uint8_t> Values;
};

// One segment may hold several tables, each with an id byte, 16 counts and as many values as the
// counts add up to. An empty body succeeds and leaves `tables` empty, which later selects the
// standard tables.
bool ParseHuffman(const Segment& dht, std::vector<HuffTable>& tables) {
  const uint8_t* b = dht.Body();
  size_t at = 0;
  while (at < dht.BodyLength()) {
    if (at + 17 > dht.BodyLength()) return false;
    HuffTable t{b[at] >> 4, b[at] & 15, {}, {}};
    if (t.Class > 1 || t.Id > 3) return false;
    size_t count = 0;
    // Stores the number of codes of each length and sums them in the same step; the sum is checked
    // before any value is read.
    for (int i = 1; i <= 16; ++i) count += t.Bits[i] = b[at + i];
    if (count > 256 || at + 17 + count > dht.BodyLength()) return false;
    t.Values.assign(b + at + 17, b + at + 17 + count);
    tables.push_back(std::move(t));
    at += 17 + count;
  }
  return true;
}

// Rounds to nearest and keeps the result in 1..255, since a step of 0 cannot divide. Step 16 at
// scale 384 gives (6144 + 128) / 256 = 24; step 1 at scale 64 would give 0 and becomes 1.
uint8_t ScaleStep(uint8_t step, uint32_t scale) {
  const uint32_t scaled = (step * scale + kUnitScale / 2) / kUnitScale;
  return static_cast<uint8_t>(std::clamp<uint32_t>(scaled, 1, 255));
}

// --- libjpeg, behind a trap that turns its fatal errors into a return ---

struct ErrorTrap {
  // Must stay the first member: the callbacks get only cinfo->err and cast that pointer back to
  // the whole ErrorTrap.
  jpeg_error_mgr Manager;
  jmp_buf Jump;
  int Warnings;
  char Message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return. The text is formatted first, while cinfo still holds
// the error's parameters, then control jumps to the setjmp in RunEncode or RunDecode.
void TrapExit(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->Message);
  longjmp(trap->Jump, 1);
}

// Negative levels are corrupt-data warnings, which are counted; trace messages at 0 and above are
// dropped.
void TrapEmit(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<ErrorTrap*>(cinfo->err)->Warnings;
}

void TrapOutput(j_common_ptr) {}

// jpeg_std_error fills in every handler, so the overrides have to come after it. The trap must be
// installed before the first libjpeg call on the object.
void InstallTrap(ErrorTrap& trap) {
  jpeg_std_error(&trap.Manager);
  trap.Manager.error_exit = TrapExit;
  trap.Manager.emit_message = TrapEmit;
  trap.Manager.output_message = TrapOutput;
  trap.Warnings = 0;
  trap.Message[0] = 0;
}

// Everything one libjpeg run touches, kept outside its frame so a longjmp loses nothing.
struct EncodeJob {
  const Header* Frame;
  const std::vector<HuffTable>* Huffman;  // empty: the standard tables
  std::array<std::array<uint8_t, 64>, 4> Steps;  // scaled, zig-zag order
  const std::vector<uint8_t>* Pixels;            // Width * Height * components
  unsigned RestartInterval;
  // Null on entry, so libjpeg allocates the buffer; the caller releases it with std::free.
  unsigned char* Output;
  unsigned long OutputSize;
  ErrorTrap Trap;
  jpeg_compress_struct Info;
};

// Replaces one of the tables jpeg_set_defaults put in place, or allocates the slot when it is
// still empty. Class 0 is DC, 1 is AC.
void LoadHuffman(j_compress_ptr cinfo, const HuffTable& t) {
  JHUFF_TBL** slot = t.Class == 0 ? &cinfo->dc_huff_tbl_ptrs[t.Id] : &cinfo->ac_huff_tbl_ptrs[t.Id];
  if (*slot == nullptr) *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
  std::memcpy((*slot)->bits, t.Bits.data(), 17);
  (*slot)->bits[0] = 0;
  std::memset((*slot)->huffval, 0, sizeof((*slot)->huffval));
  std::copy(t.Values.begin(), t.Values.end(), (*slot)->huffval);
  (*slot)->sent_table = FALSE;
}

// Codes the whole picture once with the steps in job->Steps. On a fatal error control comes back
// at the setjmp, and the reason is left in job->Trap.Message.
bool RunEncode(EncodeJob* job) {
  j_compress_ptr cinfo = &job->Info;
  InstallTrap(job->Trap);
  cinfo->err = &job->Trap.Manager;
  if (setjmp(job->Trap.Jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &job->Output, &job->OutputSize);
  const Header& frame = *job->Frame;
  const int n = static_cast<int>(frame.Components.size());
  cinfo->image_width = static_cast<JDIMENSION>(frame.Width);
  cinfo->image_height = static_cast<JDIMENSION>(frame.Height);
  cinfo->input_components = n;
  // Input and coded colour space are the same, so libjpeg passes the samples through without
  // conversion.
  cinfo->in_color_space = n == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  // Needs the input colour space set first, and must precede the settings below because it resets
  // sampling factors, tables and coding options.
  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, n == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
  cinfo->write_JFIF_header = FALSE;
  cinfo->write_Adobe_marker = FALSE;
  // Optimised coding would build new Huffman tables, and the scan would no longer match the DHT
  // segment or the standard tables a reader assumes.
  cinfo->optimize_coding = FALSE;
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->restart_interval = job->RestartInterval;
  // The scan is later placed behind the loaded SOF0 and SOS, so ids, sampling and table numbers
  // must be the ones those headers declare.
  for (int i = 0; i < n; ++i) {
    const Component& c = frame.Components[i];
    jpeg_component_info& info = cinfo->comp_info[i];
    info.component_id = c.Id;
    info.h_samp_factor = c.H;
    info.v_samp_factor = c.V;
    info.quant_tbl_no = c.Tq;
    info.dc_tbl_no = c.Td;
    info.ac_tbl_no = c.Ta;
  }
  for (int t = 0; t < 4; ++t) {
    if (cinfo->quant_tbl_ptrs[t] == nullptr)
      cinfo->quant_tbl_ptrs[t] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(cinfo));
    // libjpeg keeps its steps in natural order while job->Steps is in zig-zag order: entry 2 of
    // the scan order goes to position 8, the first column of the second row.
    for (int k = 0; k < 64; ++k) cinfo->quant_tbl_ptrs[t]->quantval[kZigZagToNatural[k]] = job->Steps[t][k];
    cinfo->quant_tbl_ptrs[t]->sent_table = FALSE;
  }
  for (const HuffTable& t : *job->Huffman) LoadHuffman(cinfo, t);
  jpeg_start_compress(cinfo, TRUE);
  const size_t stride = static_cast<size_t>(frame.Width) * n;
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(job->Pixels->data() + cinfo->next_scanline * stride);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

// The entropy-coded data between libjpeg's SOS segment and its EOI.
bool ExtractScan(const unsigned char* data, unsigned long size, std::vector<uint8_t>& scan) {
  if (size < 4 || data[0] != 0xFF || data[1] != kSoi || data[size - 2] != 0xFF || data[size - 1] != kEoi) return false;
  // Starts behind SOI and hops from segment to segment by their length fields until SOS.
  size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return false;
    const uint8_t marker = data[at + 1];
    const size_t length = Be16(data + at + 2);
    if (marker == kSos) {
      // The scan begins behind the SOS segment: with three components its length field is 12, so
      // 14 bytes after the marker starts. The last two bytes, EOI, are left out because Compress
      // appends its own.
      scan.assign(data + at + 2 + length, data + size - 2);
      return true;
    }
    at += 2 + length;
  }
  return false;
}

// Pixels belongs to the caller. The dimensions are set only once decompression has started, so
// they mean nothing after an early failure.
struct DecodeJob {
  const uint8_t* Stream;
  size_t Length;
  std::vector<uint8_t>* Pixels;
  int Width, Height, Components;
  ErrorTrap Trap;
  jpeg_decompress_struct Info;
};

bool RunDecode(DecodeJob* job) {
  j_decompress_ptr cinfo = &job->Info;
  InstallTrap(job->Trap);
  cinfo->err = &job->Trap.Manager;
  if (setjmp(job->Trap.Jump)) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, job->Stream, static_cast<unsigned long>(job->Length));
  jpeg_read_header(cinfo, TRUE);
  // The codec knows no colour transforms: three components are always Y, Cb, Cr.
  if (cinfo->num_components == 3) {
    cinfo->jpeg_color_space = JCS_YCbCr;
    cinfo->out_color_space = JCS_YCbCr;
  } else if (cinfo->num_components == 1) {
    cinfo->out_color_space = JCS_GRAYSCALE;
  } else {
    std::snprintf(job->Trap.Message, sizeof(job->Trap.Message), "%d components", cinfo->num_components);
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_decompress(cinfo);
  // Output dimensions are final only after jpeg_start_decompress, so the pixel buffer is sized
  // here and not after the header.
  job->Width = static_cast<int>(cinfo->output_width);
  job->Height = static_cast<int>(cinfo->output_height);
  job->Components = cinfo->output_components;
  const size_t stride = static_cast<size_t>(job->Width) * job->Components;
  job->Pixels->assign(stride * job->Height, 0);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = job->Pixels->data() + cinfo->output_scanline * stride;
    // A stream that ends early still completes this loop: libjpeg's memory source supplies an EOI
    // and raises a warning, which the trap counts.
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return true;
}

// The picture resampled to the coded frame: edges repeated, components matched.
std::vector<uint8_t> FramePixels(const CodecPicture& picture, const Header& frame) {
  // Nothing is scaled: a larger picture loses its right and bottom part, a smaller one is padded.
  // For a 352-pixel line in a 360-pixel frame, 352 pixels are copied and column 351 is repeated 8
  // times.
  const int n = static_cast<int>(frame.Components.size());
  std::vector<uint8_t> out(static_cast<size_t>(frame.Width) * frame.Height * n);
  size_t at = 0;
  // Lines of the same components are copied whole; only the repeated edge goes pixel by pixel.
  const int copied = n == picture.Components ? std::min(frame.Width, picture.Width) : 0;
  for (int y = 0; y < frame.Height; ++y) {
    const int sy = std::min(y, picture.Height - 1);
    const uint8_t* line = &picture.Samples[static_cast<size_t>(sy) * picture.Width * picture.Components];
    std::copy(line, line + static_cast<size_t>(copied) * n, out.begin() + static_cast<std::ptrdiff_t>(at));
    at += static_cast<size_t>(copied) * n;
    for (int x = copied; x < frame.Width; ++x) {
      const int sx = std::min(x, picture.Width - 1);
      // A grey picture in a colour frame gets 128, neutral chroma, for Cb and Cr; a colour picture
      // in a grey frame gives only its Y.
      for (int c = 0; c < n; ++c)
        out[at++] = c < picture.Components ? picture.At(sx, sy, c) : 128;
    }
  }
  return out;
}

void Append(std::vector<uint8_t>& out, const Segment& s) { out.insert(out.end(), s.Data, s.Data + s.Length); }

void AppendMarker(std::vector<uint8_t>& out, uint8_t marker) {
  out.push_back(0xFF);
  out.push_back(marker);
}

// The marker and length are copied unchanged. They stay right because every entry in Order,
// repeats included, writes the same 65 bytes it took in memory.
void AppendScaledQuant(std::vector<uint8_t>& out, const Segment& dqt, const QuantTables& loaded,
                       const std::array<std::array<uint8_t, 64>, 4>& scaled) {
  out.insert(out.end(), dqt.Data, dqt.Data + 4);
  for (int tq : loaded.Order) {
    out.push_back(static_cast<uint8_t>(tq));
    out.insert(out.end(), scaled[tq].begin(), scaled[tq].end());
  }
}

// Cuts a scan to `bytes` without leaving half of a stuffed FF 00 pair at the end.
void CutScan(std::vector<uint8_t>& scan, size_t bytes) {
  // For example, 12 FF 00 cut to two bytes leaves 12 FF; the FF has lost its stuffing byte and is
  // dropped too, leaving 12.
  if (scan.size() <= bytes) return;
  scan.resize(bytes);
  while (!scan.empty() && scan.back() == 0xFF) scan.pop_back();
}

// Walks the segments behind SOI and stops at SOS, since bytes in the scan are not segments. Needs
// at least the two SOI bytes; a malformed stream counts as having no tables.
bool HasHuffmanBeforeScan(const uint8_t* stream, size_t length) {
  size_t at = 2;
  while (at + 4 <= length && stream[at] == 0xFF) {
    const uint8_t marker = stream[at + 1];
    if (marker == kDht) return true;
    if (marker == kSos) return false;
    at += 2 + Be16(stream + at + 2);
  }
  return false;
}

}  // namespace

std::vector<uint8_t> JpegCoder::Compress(const uint8_t* memory, uint16_t sofIndex, const CodecPicture& picture,
                                         CodeReport* report) {
  CodeReport local;
  CodeReport& r = report ? *report : local;
  r = CodeReport{};
  // Every failure returns an empty stream with the reason in the report; nothing is thrown for bad
  // codec memory.
  auto fail = [&r](const char* why) {
    r.Failure = why;
    return std::vector<uint8_t>{};
  };
  // The sample count is checked here because FramePixels indexes Samples without bounds checks.
  if (picture.Width <= 0 || picture.Height <= 0 || (picture.Components != 1 && picture.Components != 3) ||
      picture.Samples.size() < static_cast<size_t>(picture.Width) * picture.Height * picture.Components)
    return fail("no picture");

  const auto sof = SegmentAt(memory, sofIndex, kSof0);
  const auto sos = SegmentAt(memory, CodecIndex::kSos, kSos);
  const auto dqt = SegmentAt(memory, CodecIndex::kDqt, kDqt);
  Header frame;
  if (!sof || !ParseFrame(*sof, frame)) return fail("no baseline frame header in codec memory");
  if (!sos || !ParseScan(*sos, frame)) return fail("no scan header matching the frame in codec memory");
  QuantTables quant;
  if (!dqt || !ParseQuant(*dqt, quant)) return fail("no quantisation tables in codec memory");
  for (const Component& c : frame.Components)
    if (!quant.Present[c.Tq]) return fail("a component names a quantisation table that is not loaded");

  std::vector<HuffTable> huffman;
  const auto dht = SegmentAt(memory, CodecIndex::kDht, kDht);
  if (dht && !ParseHuffman(*dht, huffman)) return fail("malformed Huffman tables in codec memory");
  // With no tables loaded, libjpeg's standard ones exist only for ids 0 and 1.
  for (const Component& c : frame.Components)
    if (huffman.empty() && (c.Td > 1 || c.Ta > 1)) return fail("a component names a Huffman table that is not loaded");

  const uint8_t enable = memory[CodecIndex::kMarkerEnable];
  const auto dri = SegmentAt(memory, CodecIndex::kDri, kDri);
  // A DRI segment is exactly 6 bytes: marker, length and a 2-byte interval. The same flag sets the
  // coder's interval and emits the segment, so the stream never announces restarts that the scan
  // lacks.
  const bool restarts = (enable & MarkerEnable::kDri) && dri && dri->Length == 6;
  r.BudgetBits = Be32(memory + CodecIndex::kCodeVolume);
  const uint32_t loadedScale = std::max<uint32_t>(1, Be16(memory + CodecIndex::kScaleFactor));

  // Built once, since only the quantisation steps change between passes.
  const std::vector<uint8_t> pixels = FramePixels(picture, frame);
  auto job = std::make_unique<EncodeJob>();
  job->Frame = &frame;
  job->Huffman = &huffman;
  job->Pixels = &pixels;
  job->RestartInterval = restarts ? Be16(dri->Body()) : 0;

  // Coarser tables until the scan and EOI fit the code volume, as the codec's rate control does.
  std::vector<uint8_t> scan;
  uint32_t scale = loadedScale;
  for (;;) {
    // Each pass scales the tables as loaded, not those of the previous pass, so rounding errors do
    // not add up.
    for (int t = 0; t < 4; ++t)
      for (int k = 0; k < 64; ++k) job->Steps[t][k] = ScaleStep(quant.Steps[t][k], scale);
    job->Output = nullptr;
    job->OutputSize = 0;
    const bool coded = RunEncode(job.get());
    const bool extracted = coded && ExtractScan(job->Output, job->OutputSize, scan);
    std::free(job->Output);
    ++r.Passes;
    if (!coded) return fail(job->Trap.Message[0] ? job->Trap.Message : "coding failed");
    if (!extracted) return fail("coder produced no scan");
    // The two extra bytes are the EOI, which counts against the code volume.
    const size_t bits = (scan.size() + 2) * 8;
    if (r.BudgetBits == 0 || bits <= r.BudgetBits) break;
    // No coarser table is left to try, so the scan is cut. A budget of 80000 bits is 10000 bytes,
    // which leaves 9998 for the scan and 2 for EOI.
    if (scale >= kCoarsestScale || r.Passes >= kMaxPasses) {
      const size_t room = r.BudgetBits / 8;
      CutScan(scan, room > 2 ? room - 2 : 0);
      r.Truncated = true;
      break;
    }
    // The scale grows by the square root of the overshoot, but by at least a quarter. At scale
    // 256, twice the budget gives 362; 10% over would give only 268, so 321 is used.
    const double over = std::sqrt(static_cast<double>(bits) / r.BudgetBits);
    const uint32_t next = std::max<uint32_t>(scale * 5 / 4 + 1, static_cast<uint32_t>(scale * over));
    // Clamping makes the coarsest tables get a pass of their own before the scan is cut.
    scale = std::min(next, kCoarsestScale);
  }
  r.ScaleFactor = scale;
  r.ScanBytes = scan.size() + 2;

  std::vector<uint8_t> out;
  out.reserve(scan.size() + 1024);
  AppendMarker(out, kSoi);
  const auto app = SegmentAt(memory, CodecIndex::kApp, kApp0);
  const auto com = SegmentAt(memory, CodecIndex::kCom, kCom);
  if ((enable & MarkerEnable::kApp) && app) Append(out, *app);
  if ((enable & MarkerEnable::kCom) && com) Append(out, *com);
  if (restarts) Append(out, *dri);
  // job->Steps still holds the steps of the last pass, the ones the kept scan was coded with; a
  // reader needs exactly these.
  if (enable & MarkerEnable::kDqt) AppendScaledQuant(out, *dqt, quant, job->Steps);
  if ((enable & MarkerEnable::kDht) && dht) Append(out, *dht);
  Append(out, *sof);
  Append(out, *sos);
  out.insert(out.end(), scan.begin(), scan.end());
  AppendMarker(out, kEoi);
  r.Ok = true;
  return out;
}

std::optional<CodecPicture> JpegCoder::Decompress(const uint8_t* memory, const uint8_t* stream, size_t length,
                                                  DecodeReport* report) {
  const auto dht = SegmentAt(memory, CodecIndex::kDht, kDht);
  std::vector<HuffTable> tables;
  // Codec memory without usable tables, or a stream that brings its own, goes to Decode unchanged,
  // as does one too short for SOI, which Decode rejects.
  if (!dht || !ParseHuffman(*dht, tables) || length < 2 || HasHuffmanBeforeScan(stream, length))
    return Decode(stream, length, report);
  // A stream that carries no tables is decoded with the ones the driver loaded.
  std::vector<uint8_t> withTables(stream, stream + 2);
  Append(withTables, *dht);
  // The tables go directly behind SOI, so they are defined before the scan that uses them.
  withTables.insert(withTables.end(), stream + 2, stream + length);
  return Decode(withTables.data(), withTables.size(), report);
}

std::optional<CodecPicture> JpegCoder::Decode(const uint8_t* stream, size_t length, DecodeReport* report) {
  DecodeReport local;
  DecodeReport& r = report ? *report : local;
  r = DecodeReport{};
  if (stream == nullptr || length < 4) {
    r.Failure = "no stream";
    return std::nullopt;
  }
  CodecPicture picture;
  auto job = std::make_unique<DecodeJob>();
  job->Stream = stream;
  job->Length = length;
  // The decoder writes straight into the picture, which is dropped if the run fails.
  job->Pixels = &picture.Samples;
  const bool ok = RunDecode(job.get());
  // Read before the failure check, so the count is reported for failed streams too.
  r.Warnings = job->Trap.Warnings;
  if (!ok) {
    r.Failure = job->Trap.Message[0] ? job->Trap.Message : "decoding failed";
    return std::nullopt;
  }
  picture.Width = job->Width;
  picture.Height = job->Height;
  picture.Components = job->Components;
  r.Ok = true;
  return picture;
}

}  // namespace SimBoard
