/*
 * Routes the video signal between inputs, codec and output for live, playback and loop modes. The
 * decoder and encoder kinds in the board flags pick one of three routines: SAA7110 boards program
 * decoder and encoder only, the others also send code sets to a TEA6415 crosspoint. VideoInOutInit
 * has to run first on crosspoint boards, because it finds the switch and stores the address that
 * later writes use. RoutingMode in the board extension remembers the last accepted mode, so a
 * repeated request can skip the switch; a refused mode leaves it alone.
 */
#include "vidinout.h"

#include <cstddef>

#include "ADV7176RS.h"
#include "Decoder.h"
#include "ENCODER.h"
#include "I2C.h"
#include "SAA7110.h"
#include "adv7176.h"
#include "mse3000.h"

namespace {

// TEA6415 crosspoint codes (bits 0-2 the switch input, bits 3-5 the output), sent in order.
struct Codes {
  // Points at one of the constant arrays below and owns nothing, so the array has to outlive it.
  const UCHAR* Bytes;
  size_t Count;
};
// Takes the length from the array type, so a set can grow or shrink without a count to keep in
// step.
template <size_t N>
constexpr Codes Of(const UCHAR (&bytes)[N]) {
  return {bytes, N};
}

// Also the length of kAdvLive, which is indexed by the input number; callers check against it
// first.
constexpr ULONG kInputs = 3;        // composite, S-Video, third input
constexpr ULONG kModeWordLive = 1;  // the mode word's live value between capture and play

// ADV7176 boards.
constexpr UCHAR kAdvLive0[] = {0x0C, 0x04, 0x1C, 0x14};
// 0x1D is 011 101 in binary: output 3 from input 5. The set goes on with output 2 from input 7 and
// outputs 1 and 0 both from input 6.
constexpr UCHAR kAdvLive1[] = {0x1D, 0x17, 0x0E, 0x06};
constexpr UCHAR kAdvLive2[] = {0x0B, 0x03, 0x1B, 0x13};
// Indexed by VideoInput. Sets 0 and 2 put outputs 0 to 3 all on one switch input, 4 or 3; set 1
// needs three different ones.
constexpr Codes kAdvLive[kInputs] = {Of(kAdvLive0), Of(kAdvLive1), Of(kAdvLive2)};
constexpr UCHAR kAdvOutput[] = {0x18, 0x11, 0x0A, 0x02};

// MSE3000 boards: the last pair of each live set and of the playback set depends on where the
// switch sits.
constexpr UCHAR kMseLive0[] = {0x0C, 0x04, 0x1C, 0x14, 0x22, 0x2A};
constexpr UCHAR kMseLive1[] = {0x0E, 0x06, 0x1D, 0x17};
constexpr UCHAR kMseLive2[] = {0x0B, 0x03, 0x1B, 0x13, 0x22, 0x2A};
// Outputs 4 and 5 from inputs 5 and 7. kMseTail sets the same two outputs, both from input 2, so
// exactly one of the pairs is sent.
constexpr UCHAR kMseSVideoAlt[] = {0x25, 0x2F};
constexpr UCHAR kMseTail[] = {0x22, 0x2A};
constexpr UCHAR kMseLoop[] = {0x0A, 0x02, 0x1A, 0x12, 0x22, 0x2A};
constexpr UCHAR kMsePlayHead[] = {0x18, 0x11};
constexpr UCHAR kMsePlayAlt[] = {0x20, 0x29};
constexpr UCHAR kMsePlayEnd[] = {0x0E, 0x06};
// Sets all six outputs by itself, so it is sent alone and not together with the other playback
// parts.
constexpr UCHAR kMsePlayNoSelect[] = {0x1A, 0x12, 0x22, 0x2A, 0x08, 0x00};

bool IsSaa7110(const BoardExtension* board) {
  return (board->BoardFlags & DECODER_KIND_MASK) == LUMO_DECODER_SAA7110;
}
bool HasAdv7176(const BoardExtension* board) {
  return (board->BoardFlags & ENCODER_KIND_MASK) == LUMO_ENCODER_ADV7176;
}
// Holds only after VideoInOutInit has stored the address it found.
bool SwitchAtAlt(const BoardExtension* board) { return board->SwitchAddress == TEA6415_ADDRESS_ALT; }

// Unacknowledged crosspoint writes are not reported: the routing has no way to recover them.
void Send(BoardExtension* board, Codes codes) {
  for (size_t i = 0; i < codes.Count; ++i)
    WriteI2C_Primitive(board, static_cast<UCHAR>(board->SwitchAddress), codes.Bytes[i]);
}

// Live needs new codes when the input differs or another mode was routed last.
// VideoInCurrent.Input is only read here; until it follows the new input, a repeated live request
// sends the codes again.
bool LiveNeedsSwitch(const BoardExtension* board, const LumoModeParams* params) {
  return params->VideoInput != board->VideoInCurrent.Input || board->RoutingMode != VIDINOUT_MODE_LIVE;
}

ULONG RouteAdv7176(BoardExtension* board, LumoModeParams* params, ULONG mode) {
  VideoInOutShowMode(board, mode);
  const ULONG current = board->RoutingMode;
  switch (mode) {
    case VIDINOUT_MODE_LIVE:
      // The crosspoint sets exist for three inputs only.
      if (params->VideoInput >= kInputs) return VIDINOUT_REFUSED;
      // The check above has to come first, since the input number indexes the array.
      if (LiveNeedsSwitch(board, params)) Send(board, kAdvLive[params->VideoInput]);
      break;
    case VIDINOUT_MODE_PLAY:
    case VIDINOUT_MODE_LOOP:
      // Play and loop use the same crosspoint set here, so going from one to the other changes
      // only the encoder.
      if (current != VIDINOUT_MODE_PLAY && current != VIDINOUT_MODE_LOOP) Send(board, Of(kAdvOutput));
      ADV_EncoderSet(board, params, mode == VIDINOUT_MODE_PLAY ? 1 : 0);
      break;
    default:
      return VIDINOUT_REFUSED;
  }
  // Reached only by accepted modes. Storing a refused one would make the next request skip codes
  // that were never sent.
  board->RoutingMode = mode;
  return 0;
}

void SendMseLive(BoardExtension* board, DWORD input) {
  if (input == 0) return Send(board, Of(kMseLive0));
  if (input == 2) return Send(board, Of(kMseLive2));
  // Left for input 1, as the caller refuses 3 and above. The four common codes go first, then the
  // pair for outputs 4 and 5 that fits the switch address.
  Send(board, Of(kMseLive1));
  Send(board, SwitchAtAlt(board) ? Of(kMseSVideoAlt) : Of(kMseTail));
}

void SendMsePlay(BoardExtension* board, DWORD select) {
  if (select == 0) return Send(board, Of(kMsePlayNoSelect));
  Send(board, Of(kMsePlayHead));
  Send(board, SwitchAtAlt(board) ? Of(kMsePlayAlt) : Of(kMseTail));
  Send(board, Of(kMsePlayEnd));
}

ULONG RouteMse3000(BoardExtension* board, LumoModeParams* params, ULONG mode) {
  VideoInOutShowMode(board, mode);
  const ULONG current = board->RoutingMode;
  switch (mode) {
    case VIDINOUT_MODE_LIVE:
      if (params->VideoInput >= kInputs) return VIDINOUT_REFUSED;
      if (LiveNeedsSwitch(board, params)) SendMseLive(board, params->VideoInput);
      break;
    case VIDINOUT_MODE_LOOP:
      // Loop and play have different sets on these boards, so each checks for its own mode only.
      if (current != VIDINOUT_MODE_LOOP) Send(board, Of(kMseLoop));
      MSE3000_EncoderSet(board, params, 0);
      break;
    case VIDINOUT_MODE_PLAY:
      if (current != VIDINOUT_MODE_PLAY) SendMsePlay(board, params->VideoOutSelect);
      MSE3000_EncoderSet(board, params, 1);
      break;
    default:
      return VIDINOUT_REFUSED;
  }
  board->RoutingMode = mode;
  return 0;
}

// Modes 3 and 4 on SAA7110 boards.
void RouteSaaLoop(BoardExtension* board, LumoModeParams* params, ULONG mode) {
  // Two separate numbers: board->Mode is what the driver is doing, mode is the routing asked for.
  const ULONG driverMode = board->Mode;
  // While capturing, the decoder follows the input, and the output standard in the caller's
  // parameters is overwritten to match. Otherwise the decoder runs free in the output standard.
  if (driverMode == LUMO_MODE_CAPTURE || driverMode == kModeWordLive || driverMode == LUMO_MODE_CAPTURE_FRAME) {
    SAA7110_DecoderSetTVStandard(board, params->VideoInStandard);
    SAA7110_FreeRunningMode(board, 0);
    params->VideoOutStandard = params->VideoInStandard;
  } else {
    SAA7110_DecoderSetTVStandard(board, params->VideoOutStandard);
    SAA7110_FreeRunningMode(board, 1);
  }
  // Render shows codec output in both routing modes, play only in loop mode. Every other
  // combination falls through to the test bar.
  if (driverMode == LUMO_MODE_RENDER || (driverMode == LUMO_MODE_PLAY && mode == VIDINOUT_MODE_LOOP)) {
    ADV7176_EnableTestBar(board, 0);
    ADV7176_EncoderMode(board, params, ADV7176_MODE_PLAY);
    ADV7176_EncoderSet(board, params, 0, 0);
    return;
  }
  ADV7176_EncoderMode(board, params, ADV7176_MODE_LIVE);
  ADV7176_EnableTestBar(board, 1);
  ADV7176_EncoderSet(board, params, 1, 0);
}

ULONG RouteSaa7110(BoardExtension* board, LumoModeParams* params, ULONG mode) {
  VideoInOutShowMode(board, mode);
  const ULONG current = board->RoutingMode;
  switch (mode) {
    case VIDINOUT_MODE_LIVE: {
      // The encoder passes the live signal through in the input's standard.
      SAA7110_DecoderSetTVStandard(board, params->VideoInStandard);
      SAA7110_FreeRunningMode(board, 0);
      params->VideoOutStandard = params->VideoInStandard;
      ADV7176_EnableTestBar(board, 0);
      ADV7176_EncoderMode(board, params, ADV7176_MODE_LIVE);
      // The last argument is 1 except for SECAM input, where it is 0.
      ADV7176_EncoderSet(board, params, 1, params->VideoInStandard == LUMO_STD_SECAM ? 0 : 1);
      break;
    }
    case VIDINOUT_MODE_PLAY:
      // Coming from loop, the decoder and encoder mode have been set by RouteSaaLoop already, so
      // only the final encoder call is made.
      if (current != VIDINOUT_MODE_LOOP) {
        SAA7110_DecoderSetTVStandard(board, params->VideoOutStandard);
        SAA7110_FreeRunningMode(board, 1);
        ADV7176_EnableTestBar(board, 0);
        ADV7176_EncoderMode(board, params, ADV7176_MODE_PLAY);
      }
      ADV7176_EncoderSet(board, params, 1, 0);
      break;
    case VIDINOUT_MODE_LOOP:
    case VIDINOUT_MODE_STARTUP:
      RouteSaaLoop(board, params, mode);
      break;
    case VIDINOUT_MODE_5:
    // Nothing is programmed for these two, but they are still recorded as the current mode.
    case VIDINOUT_MODE_6:
      break;
    default:
      return VIDINOUT_REFUSED;
  }
  // Keeps the mode that was active before this call; asking for the same mode twice makes both
  // fields equal.
  board->RoutingCompanion = current;
  board->RoutingMode = mode;
  return 0;
}

// The switch's address: 0x06, else 0x86; 0 when neither answers. On a VPX3225 board 0x86 is
// the decoder's own address, so an answer there is not the switch.
UCHAR FindSwitch(BoardExtension* board) {
  // An acknowledged write returns 0 and counts as found. The probe byte 0 is itself a valid code,
  // output 0 from input 0, so probing can change the routing.
  if (WriteI2C_Primitive(board, TEA6415_ADDRESS, 0) == 0) return TEA6415_ADDRESS;
  if (board->IsVpx3225) return 0;
  if (WriteI2C_Primitive(board, TEA6415_ADDRESS_ALT, 0) == 0) return TEA6415_ADDRESS_ALT;
  return 0;
}

}  // namespace

void VideoInOutShowMode(BoardExtension* /*board*/, ULONG /*mode*/) {}

ULONG VideoInOutSelectMode(BoardExtension* board, LumoModeParams* params, ULONG mode) {
  // The decoder is tested first, so an SAA7110 board goes this way whatever its encoder flags say.
  // Boards with neither chip are handled as MSE3000 boards.
  if (IsSaa7110(board)) return RouteSaa7110(board, params, mode);
  if (HasAdv7176(board)) return RouteAdv7176(board, params, mode);
  return RouteMse3000(board, params, mode);
}

ULONG VideoInOutInit(BoardExtension* board, LumoModeParams* params, ULONG mode) {
  if (IsSaa7110(board)) {
    // The start-up picture is set up as for no driver mode at all.
    const ULONG saved = board->Mode;
    // With no driver mode, RouteSaaLoop takes its free-running branch and ends with the test bar
    // on. The saved mode is put back right after, so the rest of the driver does not see the
    // change.
    if (mode == VIDINOUT_MODE_STARTUP) board->Mode = LUMO_MODE_NONE;
    VideoInOutSelectMode(board, params, mode);
    board->Mode = saved;
    return 0;
  }
  const UCHAR address = FindSwitch(board);
  if (address == 0) return VIDINOUT_ERROR_NO_SWITCH;
  // Has to be stored before the mode is selected, because Send and SwitchAtAlt read it from the
  // board.
  board->SwitchAddress = address;
  return VideoInOutSelectMode(board, params, mode);
}
