/*
 * Chooses the encoder's driver by the decoder and encoder flags in BoardFlags, which EncoderInit
 * must have set before EncoderDeinit relies on them.
 */
#include "ENCODER.h"

#include "ADV7176RS.h"
#include "Decoder.h"
#include "Vexil.h"
#include "adv7176.h"
#include "mse3000.h"

namespace {

bool IsSaa7110(const BoardExtension* board) {
  return (board->BoardFlags & DECODER_KIND_MASK) == LUMO_DECODER_SAA7110;
}

}  // namespace

ULONG EncoderInit(BoardExtension* board, LumoModeParams* params) {
  board->BoardFlags &= ~(LUMO_BOARD_TYPE_MASK | ENCODER_KIND_MASK);
  if (IsSaa7110(board)) {
    board->BoardFlags |= LUMO_ENCODER_ADV7176 | LUMO_BOARD_TYPE_SAA7110;
    // The second address is tried only after the first fails, and its result is the one returned.
    if (ADV7176_EncoderInit(board, params, ADV7176_ADDRESS) == 0) return 0;
    return ADV7176_EncoderInit(board, params, ADV7176_ADDRESS_ALT);
  }
  if (ADV_EncoderInit(board, params, ADV7176_ADDRESS) == 0 || ADV_EncoderInit(board, params, ADV7176_ADDRESS_ALT) == 0) {
    board->BoardFlags |= LUMO_ENCODER_ADV7176 | LUMO_BOARD_TYPE_VPX;
    return 0;
  }
  // Reached with LUMO_ENCODER_ADV7176 still clear, which later leads EncoderDeinit to the MSE3000.
  Vexil_InitForMSE3000(board);
  MSE3000_EncoderInit(board, params);
  board->BoardFlags |= LUMO_BOARD_TYPE_VPX;
  return 0;
}

void EncoderDeinit(BoardExtension* board) {
  if (IsSaa7110(board)) {
    ADV7176_EncoderDeinit(board);
  } else if (board->BoardFlags & LUMO_ENCODER_ADV7176) {
    ADV_EncoderDeinit(board);
  } else {
    MSE3000_EncoderDeinit(board);
  }
}
