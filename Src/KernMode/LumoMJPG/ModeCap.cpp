#include "ModeCap.h"

#include "Decoder.h"
#include "Vexil.h"
#include "vidinout.h"
#include "z36016.h"
#include "z36050.h"

namespace {

// The field period's 525-line set (LUMO_STD_NTSC_ALT included).
bool FieldPeriodIs525(DWORD standard) {
  return standard == LUMO_STD_NTSC || standard == LUMO_STD_PAL_M || (standard >= LUMO_STD_NTSC_443 && standard <= LUMO_STD_PAL_60);
}

}  // namespace

ULONG SetupHardwareCapture(BoardExtension* board, LumoModeParams* params, PULONG failures) {
  *failures = 0;
  board->Mode = LUMO_MODE_CAPTURE;
  board->CaptureTimeout = MODECAP_TIMEOUT_OFF;

  if (!Vexil_SetupCapture(board, params, &params->VideoInStandard)) {
    *failures = LUMO_FAILED_COMPRESSION;
    return 0;
  }
  VideoInOutSelectMode(board, params, (params->VideoInFlags & LUMO_VIN_FLAG_LOOP) ? MODECAP_ROUTE_LIVE : MODECAP_ROUTE_LOOP);
  if (!DecoderSetColor(board, params, 0)) {
    *failures = LUMO_FAILED_VIDEO_IN;
    return 0;
  }
  if (!CoderCfg(board, params, LUMO_MODE_CAPTURE)) {
    *failures = LUMO_FAILED_COMPRESSION;
    return 0;
  }
  if (!Z016_SetupCapture(board, params)) {
    *failures = LUMO_FAILED_VIDEO_IN | LUMO_FAILED_COMPRESSION;
    return 0;
  }
  board->BufferPeriod = FieldPeriodIs525(params->VideoInStandard) ? MODECAP_FIELD_PERIOD_525 : MODECAP_FIELD_PERIOD_625;
  LumoKeepGroup(board->CurrentParams, *params, LumoGroup::Compression);
  return 1;
}
