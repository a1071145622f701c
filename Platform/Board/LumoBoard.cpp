/*
 * Assembles a board from its model: the constructor puts the latch, decoder, switch, audio codec
 * and encoder on the guest or I2C bus, then creates the codec chips and the engines working with
 * them. On boards with the MSE3000 it also feeds the IM bus from the I2C lines and the GPIO ident
 * line. The remaining methods pick the answer that fits the fitted chips.
 */
#include "Board/LumoBoard.h"

#include "Board/Vpx3220.h"

namespace SimBoard {

LumoBoard::LumoBoard(const BoardModel& model)
    : model_(model), bridge_(model.Pci, model.BoardId), fields_(model.Lines), latch_(fields_) {
  Guest().Attach(kLatchDevice, &latch_);
  Guest().Attach(kGuest5Device, &guest5_);
  decoder_ = MakeDecoder(model);
  if (decoder_) I2c().AddSlave(decoder_.get());
  if (auto* vpx = DecoderAs<Vpx3220>()) vpx->FollowInput(fields_);
  if (model.VideoSwitch) {
    switch_ = std::make_unique<Tea6415>(model.SwitchAddress);
    I2c().AddSlave(switch_.get());
  }
  if (model.AudioCodec) {
    audio_ = std::make_unique<AudioCodec>();
    audio_->AttachTo(*this);
  }
  if (model.Encoder == EncoderChip::ADV7176) {
    adv_ = std::make_unique<Adv7176>(model.EncoderAddress);
    I2c().AddSlave(adv_.get());
  }
  AttachCodecAndEngines();
  // Comes after the codec and engines, which every board needs; only the IM bus wiring below is
  // skipped.
  if (model.Encoder != EncoderChip::MSE3000) return;
  im_ = std::make_unique<ImBus>();
  mse_ = std::make_unique<Mse3000>();
  mse_->AttachTo(*im_);
  I2c().AddObserver(im_.get());
  // The encoder sees its ident line only while the bridge drives it; an input line floats
  // high, which leaves the IM bus idle.
  ImBus* im = im_.get();
  I2cBus* i2c = &I2c();
  bridge_.AddGpioListener([im, i2c](uint8_t latch, uint8_t inputs) {
    const uint8_t bit = 1u << kImIdentLine;
    // Low only when both the latch and the input bit are 0.
    const bool high = (inputs & bit) || (latch & bit);
    if (!high) i2c->Abandon();  // what follows on the lines is IM-bus traffic
    im->SetIdent(high);
  });
}

void LumoBoard::AttachCodecAndEngines() {
  if (model_.Variant == BridgeVariant::Second) {
    c060_ = std::make_unique<Zr36060>();
    c060_->AttachTo(*this);
  } else {
    c050_ = std::make_unique<Zr36050>();
    c050_->AttachTo(*this);
    strip_ = std::make_unique<Zr36016>();
    strip_->AttachTo(*this);
  }
  // The engines take a reference from Codec(), so the codec chips must exist by now.
  dma_ = std::make_unique<CodeDma>(*this, Codec());
  play_ = std::make_unique<CodePlay>(*this, Codec(), output_);
  overlay_ = std::make_unique<OverlayDma>(*this);
  snapshot_ = std::make_unique<SnapshotDma>(*this, Codec());
  still_ = std::make_unique<StillTransfer>(*this, Codec());
}

OverlayDma::ActiveStart LumoBoard::ActiveVideoStart() {
  const bool lines525 = fields_.Lines() == LineSystem::Lines525;
  if (model_.Decoder == DecoderChip::SAA7110) return {lines525 ? 55 : 89, lines525 ? 12 : 16};
  return {2, lines525 ? 0 : 2};
}

// AttachCodecAndEngines creates either the ZR36060 or the strip controller, so one of the two is
// there.
VideoWindow LumoBoard::CodingWindow() { return c060_ ? c060_->ActiveArea() : strip_->CaptureWindow(); }

std::optional<VideoWindow> LumoBoard::DecoderWindow() {
  if (const auto* vpx = dynamic_cast<const VpxChip*>(decoder_.get())) return vpx->OutputWindow();
  return std::nullopt;
}

CodecCore& LumoBoard::Codec() {
  if (c060_) return *c060_;
  return *c050_;
}

}  // namespace SimBoard
