#include "overlay.h"

#include "Vexil.h"
#include "VexilLOW.h"

namespace {

// A full field pair: each wait gives up on its own after its bound, so a missing signal delays
// the switch but never holds it.
void WaitFieldPair(BoardExtension* board) {
  Vexil_WaitBeginField(board, VEXIL_EDGE_FALLING);
  Vexil_WaitBeginField(board, VEXIL_EDGE_RISING);
}

}  // namespace

ULONG OverlayEnable(BoardExtension* board, BOOLEAN on, BOOLEAN wait) {
  if ((board->OverlayDisplay != 0) == (on != 0)) return 1;
  if (on) {
    OverlayStartDisplay(board);
    board->OverlayDisplay = 1;
    if (wait) WaitFieldPair(board);
    return 1;
  }
  if (wait) WaitFieldPair(board);
  OverlayStopDisplay(board);
  board->OverlayDisplay = 0;
  return 1;
}

void OverlayStopDisplay(BoardExtension* board) {
  if (Vexil_ReadReg(board, VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE)
    Vexil_ModifyReg(board, VEXIL_DISP_CONFIG, VEXIL_DISP_VIDEO_ENABLE, 0);
}

void OverlayStartDisplay(BoardExtension* board) { Vexil_ModifyReg(board, VEXIL_DISP_CONFIG, 0, VEXIL_DISP_VIDEO_ENABLE); }
