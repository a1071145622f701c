/*
 * Routes decoder calls to one of three chip drivers. DecoderInit records its choice in two places,
 * the kind bits of BoardFlags and IsVpx3225, and the other functions read them back, so it has to
 * run first. The kind bits are tested before IsVpx3225, because finding an SAA7110 leaves that
 * field as it was.
 */
#include "Decoder.h"

#include "SAA7110.h"
#include "VPX3225.h"
#include "vpx3220.h"

namespace {

bool IsSaa7110(const BoardExtension* board) {
  return (board->BoardFlags & DECODER_KIND_MASK) == LUMO_DECODER_SAA7110;
}

}  // namespace

ULONG DecoderInit(BoardExtension* board, LumoModeParams* params) {
  // Both kind bits go first: a VPX bit left from an earlier probe beside a new SAA7110 bit would
  // make the masked compare in IsSaa7110 fail, and calls would go to a VPX driver.
  board->BoardFlags &= ~DECODER_KIND_MASK;
  if (SAA7110_DecoderInit(board, params) == 0) {
    board->BoardFlags |= LUMO_DECODER_SAA7110;
    return 0;
  }
  if (VPX_DecoderInit(board, params) == 0) {
    board->IsVpx3225 = 0;
    board->BoardFlags |= LUMO_DECODER_VPX;
    return 0;
  }
  const ULONG result = VPX3225_DecoderInit(board, params);
  if (result != 0) return result;
  board->IsVpx3225 = 1;
  board->BoardFlags |= LUMO_DECODER_VPX;
  return 0;
}

void DecoderDeinit(BoardExtension* board) {
  if (IsSaa7110(board)) return;
  if (board->IsVpx3225) {
    VPX3225_DecoderEnable(board, 0);
    return;
  }
  VPX_DecoderDeinit(board);
}

void DecoderEnable(BoardExtension* board, ULONG on) {
  if (IsSaa7110(board)) {
    SAA7110_DecoderEnable(board, on);
  } else if (board->IsVpx3225) {
    VPX3225_DecoderEnable(board, on);
  } else {
    VPX_DecoderEnable(board, on);
  }
}

ULONG DecoderSetColor(BoardExtension* board, LumoModeParams* params, ULONG force) {
  ULONG result;
  if (IsSaa7110(board)) {
    result = SAA7110_DecoderSetColor(board, params, force);
  } else if (board->IsVpx3225) {
    result = VPX3225_DecoderSetColor(board, params, force);
  } else {
    result = VPX_DecoderSetColor(board, params, force);
  }
  // The chip drivers report success as 0, callers of this function expect 1, so the result is
  // turned round.
  return result == 0 ? 1 : 0;
}

NTSTATUS DecoderSetScaler(BoardExtension* board, const LumoScalerParams* scaler) {
  if (IsSaa7110(board)) return STATUS_UNSUCCESSFUL;
  const ULONG result =
      board->IsVpx3225 ? VPX3225_DecoderSetScaler(board, scaler) : VPX_DecoderSetScaler(board, scaler);
  return result == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS ReadVpxRegister(BoardExtension* board, USHORT address, PUSHORT value) {
  if (IsSaa7110(board)) return STATUS_INVALID_PARAMETER;
  // Both VPX drivers have their own FP access routine; any nonzero result becomes
  // STATUS_INVALID_PARAMETER.
  const ULONG result = board->IsVpx3225 ? VPX3225_FpRead(board, address, value) : FpRead(board, address, value);
  return result == 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS WriteVpxRegister(BoardExtension* board, USHORT address, USHORT value) {
  if (IsSaa7110(board)) return STATUS_INVALID_PARAMETER;
  const ULONG result = board->IsVpx3225 ? VPX3225_FpWrite(board, address, value) : FpWrite(board, address, value);
  return result == 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
