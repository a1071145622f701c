#include "Vexil_Rimble.h"

#include <iterator>

#include "Decoder.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "misc.h"

namespace {

// [720-pixel output][625 lines]: horizontal sync and active portion of the play timing.
struct HorizontalTiming {
  ULONG HSync;
  ULONG HActive;
};
constexpr HorizontalTiming kPlayHorizontal[2][2] = {
    {{0x02D2030C, 0x00390280}, {0x036C03B0, 0x00570300}},   // normal width
    {{0x031B035A, 0x003C02D0}, {0x03210360, 0x004602D0}}};  // 720 pixels
constexpr ULONG kPlayVSync525 = 0x0006020D;
constexpr ULONG kPlayVSync625 = 0x00060271;

// The latch status (bit 0 field, bit 1 high once the sync is over) through a field pair: each
// field reads its indicator first with the sync active, then without. The walk ends at the
// start of a field with indicator 0 (edge 1) or 1 (edge 0).
constexpr LONG kSequenceToField0[] = {0, 2, 1, 3, 0};
constexpr LONG kSequenceToField1[] = {1, 3, 0, 2, 1};

LONG ReadLatchStatus(BoardExtension* board) {
  ULONG status = 0;
  if (!Vexil_GetVSyncStatus(board, &status)) return -1;
  return static_cast<LONG>(status);
}
LONG ReadVSync(BoardExtension* board) { return static_cast<LONG>(Vexil_GetVSync(board)); }

}  // namespace

void Vexil_SetSyncPolarity_Rimble(BoardExtension* board, ULONG workPath) {
  Vexil_SetFrontEndSync(board, workPath, true);
}

ULONG Vexil_SetupWorkPath_Rimble(BoardExtension* board, const LumoModeParams* /*params*/, const DWORD* /*standard*/,
                                 ULONG workPath) {
  Vexil_SetSyncPolarity_Rimble(board, workPath);
  switch (workPath) {
    case VEXIL_PATH_CAPTURE:
    case VEXIL_PATH_CAPTURE_ALT:
      DecoderEnable(board, 1);
      Vexil_ModifyGPIO(board, VEXIL_RIMBLE_ROUTE_MASK, VEXIL_RIMBLE_ROUTE_CAPTURE);
      break;
    case VEXIL_PATH_PLAY:
      DecoderEnable(board, 0);
      Vexil_ModifyGPIO(board, VEXIL_RIMBLE_ROUTE_MASK, VEXIL_RIMBLE_ROUTE_PLAY);
      break;
    case VEXIL_PATH_COMPRESS:
    case VEXIL_PATH_DECOMPRESS:
      Vexil_ModifyGPIO(board, VEXIL_RIMBLE_ROUTE_MASK, VEXIL_RIMBLE_ROUTE_CODEC);
      DecoderEnable(board, 1);
      break;
    default:
      return 0;
  }
  Waitms(VEXIL_WORK_PATH_SETTLE_MS);
  return 1;
}

ULONG Vexil_SetupPlay_Rimble(BoardExtension* board, const LumoModeParams* params, const DWORD* standard) {
  if (!standard) return 0;
  const bool lines525 = LumoStandardHas480Lines(*standard);
  if (!Vexil_SetupWorkPath_Rimble(board, params, standard, VEXIL_PATH_PLAY)) return 0;
  const HorizontalTiming& h = kPlayHorizontal[Vexil_Output720(params)][!lines525];
  Vexil_WriteSyncTiming(board, {lines525 ? kPlayVSync525 : kPlayVSync625,
                                lines525 ? VEXIL_PLAY_VACTIVE_525 : VEXIL_PLAY_VACTIVE_625, h.HSync, h.HActive});
  return 1;
}

ULONG Vexil_WaitBeginField_Rimble(BoardExtension* board, ULONG edge) {
  const bool second = edge != VEXIL_EDGE_FALLING;
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
    case VEXIL_MODE_CAPTURE_ALT:
      return Vexil_WaitSequence(board, ReadLatchStatus, second ? kSequenceToField0 : kSequenceToField1,
                                std::size(kSequenceToField0));
    case LUMO_MODE_PLAY:
      return Vexil_WaitEdge(board, ReadVSync, !second);
    default:
      return 1;
  }
}
