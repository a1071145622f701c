// One simulated board, whole: the bridge with its guest bus and I2C lines, the board latch on
// guest device 7 with the field clock of the input signal, guest device 5, the IM bus on boards
// with the MSE3000, the JPEG codec of the bridge variant (ZR36050 with the ZR36016 strip
// controller, or ZR36060), the bridge's code DMA engine coding the input signal with it and its
// overlay DMA writing the input's pictures into memory.
// The decoder, the encoder, the video switch and the audio codec sit where the preset says.
#pragma once

#include <memory>
#include <optional>

#include "Board/Adv7176.h"
#include "Board/AudioCodec.h"
#include "Board/BoardLatch.h"
#include "Board/BoardPresets.h"
#include "Board/Bridge.h"
#include "Board/CodeDma.h"
#include "Board/CodePlay.h"
#include "Board/FieldClock.h"
#include "Board/GuestConstant.h"
#include "Board/ImBus.h"
#include "Board/Mse3000.h"
#include "Board/OverlayDma.h"
#include "Board/SnapshotDma.h"
#include "Board/StillTransfer.h"
#include "Board/Tea6415.h"
#include "Board/Zr36016.h"
#include "Board/Zr36050.h"
#include "Board/Zr36060.h"

namespace SimBoard {

class LumoBoard {
 public:
  static constexpr int kLatchDevice = 7;
  static constexpr int kGuest5Device = 5;
  static constexpr int kImIdentLine = 6;

  explicit LumoBoard(const BoardModel& model);
  explicit LumoBoard(BoardPreset preset) : LumoBoard(Preset(preset)) {}
  LumoBoard(const LumoBoard&) = delete;
  LumoBoard& operator=(const LumoBoard&) = delete;

  const BoardModel& Model() const { return model_; }
  // What the emulated PCI bus plugs in.
  PciDevice& Pci() { return bridge_; }

  Bridge& GetBridge() { return bridge_; }
  GuestBus& Guest() { return bridge_.Guest(); }
  I2cBus& I2c() { return bridge_.I2c(); }
  FieldClock& Fields() { return fields_; }
  BoardLatch& Latch() { return latch_; }
  GuestConstant& Guest5() { return guest5_; }
  // Only on boards with the MSE3000 encoder.
  ImBus* Im() { return im_.get(); }
  // The video decoder on the I2C bus (null on boards without one).
  I2cSlave* Decoder() { return decoder_.get(); }
  template <class Chip>
  Chip* DecoderAs() { return dynamic_cast<Chip*>(decoder_.get()); }
  // The video encoder: one of the two, by the preset (both null on boards without one).
  Adv7176* Adv() { return adv_.get(); }
  Mse3000* Mse() { return mse_.get(); }
  // The TEA6415 video switch (null on boards without one).
  Tea6415* Switch() { return switch_.get(); }
  // The audio codec on guest device 4 (null on boards without one).
  AudioCodec* Audio() { return audio_.get(); }
  // The codec chips of the variant: ZR36050 and ZR36016 on the first, ZR36060 on the second
  // (the others null); Codec() is the one that codes.
  Zr36050* C050() { return c050_.get(); }
  Zr36016* Strip() { return strip_.get(); }
  Zr36060* C060() { return c060_.get(); }
  CodecCore& Codec();
  CodeDma& Dma() { return *dma_; }
  CodePlay& Play() { return *play_; }
  // The analogue video output the play engine shows its pictures on.
  VideoOutput& Output() { return output_; }
  OverlayDma& Overlay() { return *overlay_; }
  SnapshotDma& Snapshot() { return *snapshot_; }
  StillTransfer& Still() { return *still_; }
  // Where the decoder's active video begins in the input, by decoder and line system (the
  // SAA7110's 640-pixel start on 525 lines, its wide one on 625).
  OverlayDma::ActiveStart ActiveVideoStart();
  // The window the codec is fed through (the strip controller's, or the ZR36060's active
  // area), and the decoder's output window where its model keeps one (the VPX decoders).
  VideoWindow CodingWindow();
  std::optional<VideoWindow> DecoderWindow();

 private:
  void AttachCodecAndEngines();

  const BoardModel model_;
  Bridge bridge_;
  FieldClock fields_;
  BoardLatch latch_;
  GuestConstant guest5_;
  std::unique_ptr<ImBus> im_;
  std::unique_ptr<I2cSlave> decoder_;
  std::unique_ptr<Adv7176> adv_;
  std::unique_ptr<Mse3000> mse_;
  std::unique_ptr<Tea6415> switch_;
  std::unique_ptr<AudioCodec> audio_;
  // Guest devices leave the bus before the bridge goes; the engines go before their codec.
  std::unique_ptr<Zr36050> c050_;
  std::unique_ptr<Zr36016> strip_;
  std::unique_ptr<Zr36060> c060_;
  std::unique_ptr<CodeDma> dma_;
  VideoOutput output_;
  std::unique_ptr<CodePlay> play_;  // before the output it shows on
  std::unique_ptr<OverlayDma> overlay_;
  std::unique_ptr<SnapshotDma> snapshot_;
  std::unique_ptr<StillTransfer> still_;
};

}  // namespace SimBoard
