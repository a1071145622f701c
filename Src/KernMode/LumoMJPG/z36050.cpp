/*
 * Sets up, starts and polls the JPEG codec of both bridge variants, branching on the board flags
 * wherever the ZR36050 and ZR36060 differ. CoderCfg resets the codec, then either writes header
 * segments and a bit budget for compression or loads just the Huffman tables for expansion. The
 * segment writers store their lengths in the board extension, and the budget is computed from
 * those lengths, so the markers have to be written first. Register traffic goes through
 * CoderWriteReg and CoderReadReg, which hide the two addressing schemes. CoderInit comes before
 * all of this, and CoderStart follows a successful CoderCfg.
 */
#include "z36050.h"

#include "VexilLOW.h"
#include "Z36060.h"
#include "misc.h"

// ---------------------------------------------------------------------------------------------
// Constant tables
// ---------------------------------------------------------------------------------------------

const UCHAR QTid[CODER_MAX_COMPONENTS] = {0, 1, 1};
// Both chrominance components share DC and AC table 1; the ids must match the class/id bytes 0x00,
// 0x01, 0x10 and 0x11 that head the four blocks of DefaultHuffTables.
const UCHAR SCAN1_HDCid[CODER_MAX_COMPONENTS] = {0, 1, 1};
const UCHAR SCAN1_HACid[CODER_MAX_COMPONENTS] = {0, 1, 1};
const UCHAR HMCU_SIZE[3] = {8, 16, 16};
const UCHAR VMCU_SIZE[3] = {8, 16, 8};
// Rows follow the CODER_SAMPLING_ values (grey, 4:2:0, 4:2:2) and columns the components; the zero
// padding is not read, as at most three components exist. HMCU_SIZE and VMCU_SIZE are 8 times the
// first column, so the four tables have to change together.
const UCHAR H_S_R[3][8] = {{1}, {2, 1, 1}, {2, 1, 1}};
const UCHAR V_S_R[3][8] = {{1}, {2, 1, 1}, {1, 1, 1}};

// ITU-T T.81 Annex K tables K.1 and K.2 (zig-zag order) and K.3-K.6.
const UCHAR gYQtable[64] = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
    26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
    56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
    95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99,};
const UCHAR gUVQtable[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,};
// Luminance DC, chrominance DC, luminance AC, chrominance AC: class/id, 16 counts, values.
const UCHAR DefaultHuffTables[DEFAULT_HUFF_TABLES_SIZE] = {
    0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06,
    0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08,
    0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4,
    0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
    0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41,
    0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91,
    0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74,
    0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4,
    0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
    0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4,
    0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,};

namespace {

constexpr UCHAR kMarker = 0xFF;
constexpr UCHAR kSOF0 = 0xC0;
constexpr UCHAR kSOS = 0xDA;
constexpr UCHAR kDRI = 0xDD;
constexpr UCHAR kDQT = 0xDB;
constexpr UCHAR kDHT = 0xC4;
constexpr UCHAR kAPP0 = 0xE0;
constexpr UCHAR kCOM = 0xFE;
// 2 length bytes, 4 tag characters and 4 tail bytes; the two marker bytes are not counted, hence
// the "+ 2" wherever a stored segment length is set.
constexpr ULONG kTagLength = 10;  // APP0 and COM length fields
// 2 length bytes plus two tables of 1 id byte and 64 entries: 2 + 2 * 65 = 132. Grey has a single
// table: 2 + 65 = 67.
constexpr ULONG kDqtLengthColour = 0x84;
constexpr ULONG kDqtLengthGrey = 0x43;
constexpr ULONG kDhtLength = DEFAULT_HUFF_TABLES_SIZE + 2;
// Both segments start in page 3 (0x380 and 0x3C0) and are 12 bytes long, so neither leaves the
// page and WriteTagged can set it once.
constexpr UCHAR kAppPage = 3;  // index bits 8-9 of APP0 and COM
constexpr UCHAR kDhtPage = 1;
constexpr UCHAR kPolarityBoth = 1;
constexpr UCHAR kTagTail[4] = {1, 0, 0, 1};
constexpr ULONG kResetWaitMs = 1;
constexpr ULONG kResetSettle060Ms = 2;
constexpr ULONG kBoardTypeFineSf = 1;  // board type with its own scale-factor curve

bool IsSecond(const BoardExtension* board) { return LumoIsRimble(board->BoardFlags); }
ULONG BoardType(const BoardExtension* board) { return board->BoardFlags & LUMO_BOARD_TYPE_MASK; }
// Works for any non-zero step, not just powers of two: 360 by 16 gives 375 / 16 * 16 = 368.
ULONG RoundUp(ULONG value, ULONG step) { return (value + step - 1) / step * step; }
// Field values 0 and 3 both mean two fields per frame and differ only in the tag WriteCOM picks; 1
// and 2 are single fields.
bool BothFields(ULONG fields) { return fields == 0 || fields == 3; }

// One marker writer's cursor through codec memory.
struct MarkerCursor {
  // The index moves on by one with each byte, so a segment is written strictly in order. The
  // cursor does not touch the page register; on the second variant the writer has to do that.
  BoardExtension* Board;
  ULONG Index;
  void Byte(UCHAR value) { CoderWriteReg(Board, Index++, value); }
  // JPEG words go most significant byte first. Only the low 16 bits are kept, so larger values
  // would be cut.
  void Word(ULONG value) {
    Byte(static_cast<UCHAR>(value >> 8));
    Byte(static_cast<UCHAR>(value));
  }
};

// Most significant byte at the lowest index: 506440 (0x0007BA48) at 0x09 puts 00, 07, BA, 48 into
// registers 0x09 to 0x0C.
void WriteLong(BoardExtension* board, ULONG index, ULONG value) {
  for (ULONG i = 0; i < 4; ++i) CoderWriteReg(board, index + i, static_cast<UCHAR>(value >> (24 - 8 * i)));
}

ULONG Components(const LumoModeParams* params) { return params->ColorSpace == LUMO_COLORSPACE_GREY ? 1 : 3; }

// The result indexes HMCU_SIZE, H_S_R and V_S_R. Grey is decided first, so the subsampling field
// has no effect there; with colour, anything but 4:2:0 counts as 4:2:2.
ULONG SamplingIndex(const LumoModeParams* params) {
  if (Components(params) == 1) return CODER_SAMPLING_GREY;
  return params->VerticalSubsampling == LUMO_SUBSAMPLING_420 ? CODER_SAMPLING_420 : CODER_SAMPLING_422;
}

void WriteSOF(BoardExtension* board, const LumoModeParams* params) {
  const ULONG n = board->CoderComponents;
  const ULONG s = board->CoderSampling;
  // 8 fixed bytes (length, precision, height, width, count) and 3 per component: 17 for colour, 11
  // for grey.
  const ULONG length = 3 * n + 8;
  MarkerCursor c{board, IsSecond(board) ? CODER_SOF_INDEX060 : CODER_SOF_INDEX050};
  c.Byte(kMarker);
  c.Byte(kSOF0);
  c.Word(length);
  c.Byte(static_cast<UCHAR>(params->BitsPerSample));
  c.Word(RoundUp(params->WindowHeight, 8));
  // The width is padded to whole MCUs, 16 pixels wide in both colour formats and 8 in grey: a
  // 360-pixel window is coded as 368 in colour and stays 360 in grey.
  c.Word(RoundUp(params->WindowWidth, n == 1 ? 8 : 16));
  c.Byte(static_cast<UCHAR>(n));
  for (ULONG i = 0; i < n; ++i) {
    c.Byte(static_cast<UCHAR>(i));
    // Horizontal factor in the high nibble, vertical in the low: luminance gets 0x22 for 4:2:0 and
    // 0x21 for 4:2:2, chrominance 0x11.
    c.Byte(static_cast<UCHAR>((H_S_R[s][i] << 4) + V_S_R[s][i]));
    c.Byte(QTid[i]);
  }
  board->CoderSofLength = length + 2;
}

void WriteSOS(BoardExtension* board) {
  const ULONG n = board->CoderComponents;
  // 6 fixed bytes and 2 per component: 12 for colour, 8 for grey.
  const ULONG length = 2 * n + 6;
  MarkerCursor c{board, CODER_SOS_INDEX};
  c.Byte(kMarker);
  c.Byte(kSOS);
  c.Word(length);
  c.Byte(static_cast<UCHAR>(n));
  for (ULONG i = 0; i < n; ++i) {
    c.Byte(static_cast<UCHAR>(i));
    c.Byte(static_cast<UCHAR>((SCAN1_HDCid[i] << 4) + SCAN1_HACid[i]));
  }
  c.Byte(0x00);  // spectral selection 0..63, no approximation: one baseline scan
  c.Byte(0x3F);
  c.Byte(0x00);
  board->CoderSosLength = length + 2;
}

void WriteDRI(BoardExtension* board, const LumoModeParams* params) {
  const ULONG mcu = HMCU_SIZE[board->CoderSampling];
  MarkerCursor c{board, CODER_DRI_INDEX};
  c.Byte(kMarker);
  c.Byte(kDRI);
  c.Word(4);
  // The restart interval is one row of MCUs, a partial one counted as whole: 360 pixels at 16 per
  // MCU give 375 / 16 = 23.
  c.Word((params->WindowWidth + mcu - 1) / mcu);
}

void WriteDQT(BoardExtension* board) {
  const bool colour = board->CoderComponents == 3;
  const ULONG length = colour ? kDqtLengthColour : kDqtLengthGrey;
  MarkerCursor c{board, CODER_DQT_INDEX};
  c.Byte(kMarker);
  c.Byte(kDQT);
  c.Word(length);
  // Precision 0 (8-bit entries) in the high nibble and table id 0 in the low; this id and the 0x01
  // below are what QTid refers to.
  c.Byte(0x00);
  for (UCHAR q : gYQtable) c.Byte(q);
  if (colour) {
    c.Byte(0x01);
    for (UCHAR q : gUVQtable) c.Byte(q);
  }
  board->CoderDqtLength = length + 2;
}

void WriteDHT(BoardExtension* board) {
  const bool second = IsSecond(board);
  if (second) CoderSetPage(board, kDhtPage);
  MarkerCursor c{board, CODER_DHT_INDEX};
  c.Byte(kMarker);
  c.Byte(kDHT);
  c.Word(kDhtLength);
  for (UCHAR b : DefaultHuffTables) {
    // The segment starts at 0x1D4 and its 420 bytes run through pages 1, 2 and 3, so the page is
    // taken from the cursor before each byte.
    if (second) CoderSetPage(board, static_cast<UCHAR>(c.Index >> 8));
    c.Byte(b);
  }
  // Registers 0x00 to 0x21 lie in page 0, and the set-up code goes on to write them after this.
  if (second) CoderSetPage(board, 0);
}

void WriteTagged(BoardExtension* board, ULONG index, UCHAR marker, const char* tag, const UCHAR* tail) {
  const bool second = IsSecond(board);
  if (second) CoderSetPage(board, kAppPage);
  MarkerCursor c{board, index};
  c.Byte(kMarker);
  c.Byte(marker);
  c.Word(kTagLength);
  for (ULONG i = 0; i < 4; ++i) c.Byte(static_cast<UCHAR>(tag[i]));
  for (ULONG i = 0; i < 4; ++i) c.Byte(tail[i]);
  if (second) CoderSetPage(board, 0);
}

void WriteAPP0(BoardExtension* board, const LumoModeParams* params) {
  const UCHAR tail[4] = {static_cast<UCHAR>(BothFields(params->Fields) ? kPolarityBoth : 0), 0, 0, 0};
  WriteTagged(board, CODER_APP_INDEX, kAPP0, "AVI1", tail);
  board->CoderApp0Length = kTagLength + 2;
}

// The playback side takes a "Tarn" frame as field order 0.
void WriteCOM(BoardExtension* board, const LumoModeParams* params) {
  // Together with BothFields this gives four cases: 0 is two fields "Tarn", 1 one field "Tarn", 2
  // one field "Lumo", 3 two fields "Lumo".
  const bool lumo = params->Fields == 2 || params->Fields == 3;
  WriteTagged(board, CODER_COM_INDEX, kCOM, lumo ? "Lumo" : "Tarn", kTagTail);
  board->CoderComLength = kTagLength + 2;
}

void WriteMarkers(BoardExtension* board, const LumoModeParams* params) {
  // Component count and sampling index are stored first because the SOF, SOS, DRI and DQT writers
  // read them from the board, not from the parameters.
  board->CoderComponents = Components(params);
  board->CoderSampling = SamplingIndex(params);
  WriteSOF(board, params);
  WriteSOS(board);
  WriteDRI(board, params);
  WriteDQT(board);
  WriteDHT(board);
  WriteAPP0(board, params);
  WriteCOM(board, params);
}

// Polls the ZR36050's ready bit until it reads `set`, for at most `ms`; each wait ends with a
// read of register 0x00. True when it got there.
bool WaitReady050(BoardExtension* board, bool set, ULONG ms) {
  // The status is read before the time is checked, so at least one poll happens even if the thread
  // is held up.
  const ULONG start = GetTime_ms();
  bool reached = false;
  do {
    const bool ready = (CoderReadReg(board, CODER_STATUS050) & CODER_STATUS050_READY) != 0;
    if (ready == set) {
      reached = true;
      break;
    }
  } while (ElapsedMs(start) < ms);
  CoderReadReg(board, CODER_GO);
  return reached;
}

// Pulses the codec's reset and waits for it to settle. CoderCfg runs this before each set-up, so
// the Cfg functions must write every register they depend on.
void ResetForCfg(BoardExtension* board) {
  if (!IsSecond(board)) {
    Vexil_ResetCodec(board);
    Waitms(kResetWaitMs);
    return;
  }
  Reset060(board, TRUE);
  Waitms(kResetWaitMs);
  Reset060(board, FALSE);
  Waitms(kResetSettle060Ms);
  Default060(board);
}

void WriteScaleFactor(BoardExtension* board, ULONG sf) {
  CoderWriteReg(board, CODER_SF_HI, static_cast<UCHAR>(sf >> 8));
  CoderWriteReg(board, CODER_SF_LO, static_cast<UCHAR>(sf & 0xFF));
}

ULONG CfgCompression(BoardExtension* board, const LumoModeParams* params) {
  // Checked before any register is written, since WriteSOF puts this value into the frame header
  // as a single byte.
  if (params->BitsPerSample != CODER_BITS_PER_SAMPLE) return 0;
  const bool second = IsSecond(board);
  if (second) {
    CoderWriteReg(board, CODER_HARDWARE, CODER_HARDWARE060);
  } else {
    CoderWriteReg(board, CODER_HARDWARE, CODER_HARDWARE050);
    CoderWriteReg(board, CODER_INT_REQ1, CODER_INT_REQ1_050);
  }
  CoderWriteReg(board, CODER_MODE, CODER_MODE_LOAD_COMPRESS);
  CoderWriteReg(board, CODER_OPTIONS, 0);
  const ULONG type = BoardType(board);
  CoderWriteReg(board, CODER_MBCV, type == 3 || type == 4 || type == 8 ? CODER_MBCV_FULL : CODER_MBCV_DEFAULT);
  CoderWriteReg(board, CODER_INT_REQ0, 0);
  WriteScaleFactor(board, CoderCalcScaleFactor(board, params->Quality));
  for (ULONG i = 0; i < 3; ++i) CoderWriteReg(board, CODER_AF + i, 0xFF);
  WriteMarkers(board, params);
  CoderWriteReg(board, CODER_MARKERS_EN, CODER_MARKERS_LOAD);
  if (!second) {
    // The codec takes the tables in; how long it took is not judged here.
    CoderWriteReg(board, CODER_GO, 1);
    // Waits for ready to drop and then to rise. With the second wait alone, a ready bit still set
    // from before the load would pass for its completion. Together they take up to about twice
    // CODER_READY_WAIT_MS.
    WaitReady050(board, false, CODER_READY_WAIT_MS);
    WaitReady050(board, true, CODER_READY_WAIT_MS);
  }
  // The load mode and load marker setting are replaced only after the table load; on the first
  // variant, GO would otherwise start another load instead of compression.
  CoderWriteReg(board, CODER_MODE, CODER_MODE_COMPRESS);
  CoderWriteReg(board, CODER_MARKERS_EN, CODER_MARKERS_FIELD);
  // Needs the lengths WriteMarkers has just stored. Two colour fields with no maximum given:
  // (63500 - 195) * 8 = 506440 bits.
  const ULONG budget = CoderCalcCodeVolume(board, params, CoderHeaderSize(board));
  const ULONG trimmed = budget - budget / 128;
  // The data share is the budget less 1/128, then less 5/64 of the rest: 506440 becomes 502484,
  // then 463228. The product stays small: the default largest buffer gives 3145728 bits, about
  // 15.7 million after the factor 5.
  const ULONG data = trimmed - (trimmed * 5) / 64;
  WriteLong(board, CODER_TCV_NET, budget);
  WriteLong(board, CODER_TCV_DATA, data);
  for (ULONG i = CODER_ACCOUNTS; i <= CODER_ACCOUNTS_END; ++i) CoderWriteReg(board, i, 0);
  if (second) {
    CoderWriteReg(board, CODER_GO, 0);
    StartLoadTables060(board);  // its result is the strip set-up's to judge
  } else {
    CoderReadReg(board, CODER_GO);
  }
  return 1;
}

// Takes no parameters: window size, sampling and quantisation tables are not written on this path,
// just the Huffman tables. The first variant needs an explicit load run with GO; the second is
// given the tables and left in mode 0.
ULONG CfgExpansion(BoardExtension* board) {
  if (IsSecond(board)) {
    CoderWriteReg(board, CODER_HARDWARE, CODER_HARDWARE060);
    WriteDHT(board);
    CoderWriteReg(board, CODER_MODE, 0);
    CoderWriteReg(board, CODER_INT_REQ0, 0);
    CoderWriteReg(board, CODER_MARKERS_EN, 0);
    return 1;
  }
  CoderWriteReg(board, CODER_HARDWARE, CODER_HARDWARE050);
  CoderWriteReg(board, CODER_MODE, CODER_MODE_LOAD_EXPAND);
  CoderWriteReg(board, CODER_INT_REQ0, 0);
  CoderWriteReg(board, CODER_INT_REQ1, CODER_INT_REQ1_050);
  WriteDHT(board);
  CoderWriteReg(board, CODER_MARKERS_EN, CODER_MARKERS_LOAD);
  CoderWriteReg(board, CODER_GO, 1);
  // The result is dropped, so a time-out does not fail the set-up, and this function returns 1
  // either way.
  CoderWaitReady(board);
  CoderWriteReg(board, CODER_MODE, 0);
  CoderWriteReg(board, CODER_MARKERS_EN, 0);
  CoderReadReg(board, CODER_GO);
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Register access
// ---------------------------------------------------------------------------------------------

void CoderWriteReg(BoardExtension* board, ULONG index, UCHAR value) {
  if (IsSecond(board)) {
    Write060(board, index, value);
    return;
  }
  // The 10-bit index splits into an 8-bit page and a 2-bit register: 0x1D4 becomes page 0x75,
  // register 0. The page has to be set first, and no other codec access may come between the two
  // writes, as it would move the page.
  Vexil_WriteGuest(board, VEXIL_GUEST_CODEC_PAGE, 0, static_cast<UCHAR>((index >> 2) & 0xFF));
  Vexil_WriteGuest(board, VEXIL_GUEST_CODEC_DATA, index & 3, value);
}

UCHAR CoderReadReg(BoardExtension* board, ULONG index) {
  if (IsSecond(board)) return Read060(board, index);
  Vexil_WriteGuest(board, VEXIL_GUEST_CODEC_PAGE, 0, static_cast<UCHAR>((index >> 2) & 0xFF));
  return Vexil_ReadGuest(board, VEXIL_GUEST_CODEC_DATA, index & 3);
}

void CoderSetPage(BoardExtension* board, UCHAR page) {
  Vexil_WriteGuest(board, Z060_GUEST_INDEX, Z060_REG_INDEX_HIGH, page);
}

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

ULONG CoderInit(BoardExtension* board) {
  if (!IsSecond(board)) {
    Vexil_ResetCodec(board);
    Vexil_Set050Clock(board, TRUE);
    Waitms(CODER_INIT_SETTLE_MS);
    return 0;
  }
  CoderSetPage(board, 0);
  Reset060(board, TRUE);
  Waitms(kResetWaitMs);
  Reset060(board, FALSE);
  SleepMode060(board, TRUE);
  SleepMode060(board, FALSE);
  Waitms(Z060_IDLE_WAIT_MS);
  const ULONG start = GetTime_ms();
  // The wait is bounded; when it runs out, initialisation carries on with the version read and
  // still returns 0.
  while (!CheckIdle060(board) && ElapsedMs(start) < Z060_INIT_IDLE_WAIT_MS) {
  }
  UCHAR id = 0, revision = 0;
  GetVersion060(board, &id, &revision);
  board->CoderId = id;
  board->CoderRevision = revision;
  Default060(board);
  CoderWriteReg(board, CODER_GO, 0);
  return 0;
}

void CoderDeinit(BoardExtension* board) {
  if (IsSecond(board)) SleepMode060(board, TRUE);
}

ULONG CoderCfg(BoardExtension* board, const LumoModeParams* params, ULONG mode) {
  // The reset comes before the mode is looked at, so a return of 0 leaves the codec reset and not
  // configured.
  ResetForCfg(board);
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
    case LUMO_MODE_COMPRESS:
      return CfgCompression(board, params);
    case LUMO_MODE_PLAY:
    case LUMO_MODE_DECOMPRESS:
      return CfgExpansion(board);
    default:
      return 0;
  }
}

void CoderStart(BoardExtension* board) {
  if (IsSecond(board)) {
    CoderStart060(board);
    return;
  }
  // The same GO write loads tables during set-up; it starts coding here because CoderCfg has by
  // then replaced the load mode.
  CoderWriteReg(board, CODER_GO, 1);
}

// Changes the scale factor alone; the bit budget from CoderCfg stays in force.
void CoderSetQuality(BoardExtension* board, ULONG quality) {
  WriteScaleFactor(board, CoderCalcScaleFactor(board, quality));
  if (!IsSecond(board)) CoderReadReg(board, CODER_GO);
}

ULONG IsCoderIdle(BoardExtension* board) {
  if (!IsSecond(board)) return 1;
  const ULONG start = GetTime_ms();
  do {
    if (CheckIdle060(board)) return 1;
  } while (ElapsedMs(start) < Z060_IDLE_WAIT_MS);
  return 0;
}

// Zero means ready, the reverse of IsCoderIdle, where 1 is the good result.
ULONG CoderWaitReady(BoardExtension* board) {
  if (IsSecond(board)) return 1;
  const ULONG start = GetTime_ms();
  do {
    if (CoderReadReg(board, CODER_STATUS050) & CODER_STATUS050_READY) return 0;
  } while (ElapsedMs(start) < CODER_READY_WAIT_MS);
  return 1;
}

// The mask 0xDF clears bit 5 of the status byte. `status` is written without a check and must
// point to valid storage; the return value carries no information.
ULONG CoderStatus050(BoardExtension* board, PULONG status) {
  *status = CoderReadReg(board, CODER_STATUS050) & CODER_STATUS050_MASK;
  return 1;
}

ULONG CoderCalcScaleFactor(BoardExtension* board, ULONG quality) {
  // Signed: the codec mode passes qualities up to 100000, above the curves' range; the factor
  // is kept within what the 16-bit register holds.
  const LONG q = quality > LUMO_QUALITY_MAX ? static_cast<LONG>(LUMO_QUALITY_MAX) : static_cast<LONG>(quality);
  // Two straight lines that meet at the break point, falling as quality rises. On the general
  // curve, 0 gives 530 + 215 = 745, 6362 gives 214 + 1 = 215 and 10000 gives 1; on the board type
  // 1 curve the same ends give 756 and 51, with 256 at 6500.
  LONG sf;
  if (BoardType(board) == kBoardTypeFineSf)
    sf = q < 6500 ? (6500 - q) / 13 + 256 : (10000 - q) / 17 + 51;
  else
    sf = q < 6362 ? (6362 - q) / 12 + 215 : (10000 - q) / 17 + 1;
  // Compared while still signed, because a negative factor cast to unsigned would land at the
  // upper limit instead of the lower.
  if (sf < static_cast<LONG>(CODER_SF_MIN)) return CODER_SF_MIN;
  if (sf > static_cast<LONG>(CODER_SF_MAX)) return CODER_SF_MAX;
  return static_cast<ULONG>(sf);
}

ULONG CoderCalcCodeVolume(BoardExtension* board, const LumoModeParams* params, ULONG headerSize) {
  // A maximum beyond the buffer cannot be used and would overflow in bits.
  const ULONG buffer = board->VideoBufferSize ? board->VideoBufferSize : CODER_LARGEST_VIDEO_BUFFER;
  ULONG maximum = params->MaxFrameBytes < buffer ? params->MaxFrameBytes : buffer;
  ULONG fallback = CODER_VOLUME_ONE_FIELD;
  if (BothFields(params->Fields)) {
    // A buffer holds both fields, so each gets half. A maximum of 100000 with a 195-byte colour
    // header leaves 50000 - 195 = 49805 bytes, or 398440 bits, per field.
    maximum /= 2;
    fallback = CODER_VOLUME_TWO_FIELDS;
  }
  // No room left for data after the header: the default volume, not a wrapped-around one.
  const ULONG bytes = params->MaxFrameBytes != 0 && maximum > headerSize ? maximum - headerSize : fallback - headerSize;
  return bytes * 8;
}

ULONG CoderHeaderSize(const BoardExtension* board) {
  // The lengths date from the last compression set-up. Colour: 19 + 14 + 134 + 12 + 12 + 4 = 195;
  // grey: 13 + 10 + 69 + 12 + 12 + 4 = 120.
  return board->CoderSofLength + board->CoderSosLength + board->CoderDqtLength + board->CoderApp0Length +
         board->CoderComLength + CODER_HEADER_EXTRA;
}
