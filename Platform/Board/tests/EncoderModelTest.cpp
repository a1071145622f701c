// The encoder and video-switch models: where the presets put them, what they keep, and their
// absence switches, driven by the same bus traffic the driver sends.
#include "Board/Adv7176.h"
#include "Board/LumoBoard.h"
#include "Board/Mse3000.h"
#include "Board/Tea6415.h"

#include <gtest/gtest.h>

#include <vector>

#include "BusMaster.h"
#include "Win/Verifier.h"

namespace {

using namespace SimBoard;
using SimBoardTest::BusMaster;

TEST(EncoderModelTest, PresetsPlaceEncoderAndSwitch) {
  for (BoardPreset preset : AllPresets()) {
    Machine::ResetForTest();
    LumoBoard board(preset);
    const BoardModel& m = board.Model();
    // Comparing two booleans catches both directions: a chip missing from a board whose model
    // names it, and a chip on a board whose model does not.
    EXPECT_EQ(board.Adv() != nullptr, m.Encoder == EncoderChip::ADV7176) << m.Name;
    EXPECT_EQ(board.Mse() != nullptr, m.Encoder == EncoderChip::MSE3000) << m.Name;
    EXPECT_EQ(board.Switch() != nullptr, m.VideoSwitch) << m.Name;
    if (board.Adv()) {
      EXPECT_EQ(board.Adv()->Address(), m.EncoderAddress) << m.Name;
    }
    if (board.Switch()) {
      EXPECT_EQ(board.Switch()->Address(), m.SwitchAddress) << m.Name;
    }
    // The SAA7110 boards carry the ADV7176: their encoder set-up knows no other.
    if (m.Decoder == DecoderChip::SAA7110) {
      EXPECT_EQ(m.Encoder, EncoderChip::ADV7176) << m.Name;
    }
  }
}

TEST(EncoderModelTest, Adv7176KeepsWhatIsWrittenAndCanBeAbsent) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::TarnPlus);
  Adv7176& adv = *board.Adv();
  BusMaster m(board.Pci());
  EXPECT_TRUE(m.WriteI2C(0x54, 1, Adv7176::kMode1Off));
  EXPECT_FALSE(adv.Encoding());
  EXPECT_TRUE(m.WriteI2C(0x54, 1, 0x80));
  EXPECT_TRUE(adv.Encoding());
  EXPECT_TRUE(adv.ColourBars());
  // Registers 2 to 5 receive 0x12, 0x13, 0x14 and 0x15. Register 5 supplies the top byte, which
  // gives 0x15141312.
  for (uint8_t reg = 2; reg <= 5; ++reg) EXPECT_TRUE(m.WriteI2C(0x54, reg, static_cast<uint8_t>(0x10 + reg)));
  EXPECT_EQ(adv.Subcarrier(), 0x15141312u);
  uint8_t value = 0;
  EXPECT_TRUE(m.ReadI2C(0x54, 13, value));
  EXPECT_TRUE(m.WriteI2C(0x54, 13, 0x49));
  EXPECT_TRUE(m.ReadI2C(0x54, 13, value));
  EXPECT_EQ(value, 0x49);
  // The two reads of register 13 leave no entry in the write log.
  EXPECT_EQ(adv.Writes().At(13).size(), 1u);
  // Nothing answers at the other address, nor at this one once the chip is gone.
  EXPECT_FALSE(m.WriteI2C(0x56, 1, 0));
  adv.SetPresent(false);
  EXPECT_FALSE(m.WriteI2C(0x54, 1, 0));
  // The refused write left the 0x80 from earlier in place, and the stored registers survive the
  // chip being set absent.
  EXPECT_EQ(adv.Get(1), 0x80);
}

class Mse3000ModelTest : public ::testing::Test {
 protected:
  Mse3000ModelTest() {
    Machine::ResetForTest();
    board_ = std::make_unique<LumoBoard>(BoardPreset::TarnPlusMse);
    m_ = std::make_unique<BusMaster>(board_->Pci());
    board_->Pci().Write32(0x028, 0x01000000);  // line 6 an output: the ident line
    m_->SetIMIdent(true);
  }
  Mse3000& Chip() { return *board_->Mse(); }

  // Destroyed after m_, which works on this board's PCI device.
  std::unique_ptr<LumoBoard> board_;
  std::unique_ptr<BusMaster> m_;
};

TEST_F(Mse3000ModelTest, RegistersAndCommandsArriveApart) {
  // The address byte decides where a write ends up: 0xA8 goes to the command log with 0xC0 as its
  // position, and 0xA9 goes to the register file.
  m_->ImWrite(0xA8, 0xC0, 0xAA);
  m_->ImWrite(0xA9, 0, 0x4A);
  m_->ImWrite(0xA9, 41, 0x65);
  {
    Verifier::Capture capture;
    m_->ImWrite(0xA9, 42, 0x11);  // past the last register
    EXPECT_TRUE(capture.Saw("past register 41"));
  }
  EXPECT_EQ(Chip().Get(0), 0x4A);
  EXPECT_EQ(Chip().Get(41), 0x65);
  // The write to 42 is counted as dropped and does not appear among the two register writes
  // checked below.
  EXPECT_EQ(Chip().Dropped(), 1u);
  const auto commands = Chip().Commands().Entries();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Where, 0xC0u);
  EXPECT_EQ(commands[0].Value, 0xAAu);
  EXPECT_EQ(Chip().Writes().Size(), 2u);
  // An absent chip takes nothing.
  Chip().SetPresent(false);
  m_->ImWrite(0xA9, 0, 0x00);
  EXPECT_EQ(Chip().Get(0), 0x4A);
  EXPECT_EQ(Chip().Writes().Size(), 2u);
}

TEST(Tea6415ModelTest, CodesConnectInputsToOutputs) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::TarnPlus);
  Tea6415& sw = *board.Switch();
  BusMaster m(board.Pci());
  EXPECT_EQ(sw.InputOf(1), Tea6415::kUnconnected);
  // Bits 3 to 5 of a code select the output and bits 0 to 2 the input. 0x0C is output 1 from input
  // 4, 0x04 output 0 from input 4, and 0x2F output 5 from input 7. 0x37 names output 6, so it is
  // logged but connects nothing.
  for (uint8_t code : {0x0C, 0x04, 0x2F, 0x37}) EXPECT_TRUE(m.WriteI2C_Primitive(0x06, code));
  EXPECT_EQ(sw.Codes(), (std::vector<uint8_t>{0x0C, 0x04, 0x2F, 0x37}));
  EXPECT_EQ(sw.InputOf(1), 4);
  EXPECT_EQ(sw.InputOf(0), 4);
  EXPECT_EQ(sw.InputOf(5), 7);
  EXPECT_EQ(sw.InputOf(2), Tea6415::kUnconnected) << "output 6 of code 0x37 is no output";
  // A later code for the same output replaces the connection.
  EXPECT_TRUE(m.WriteI2C_Primitive(0x06, 0x09));
  EXPECT_EQ(sw.InputOf(1), 1);
  EXPECT_FALSE(m.WriteI2C_Primitive(0x86, 0x00)) << "nothing at the other address";
  sw.SetPresent(false);
  EXPECT_FALSE(m.WriteI2C_Primitive(0x06, 0x00));
  // Four codes plus the replacement; the refused ones are not recorded.
  EXPECT_EQ(sw.Codes().size(), 5u);
}

TEST(Tea6415ModelTest, AnswersAtTheAlternativeAddress) {
  Machine::ResetForTest();
  LumoBoard board(BoardPreset::TarnPlus);
  // Silences the board's own switch, so that an answer can come only from the second one added
  // below.
  board.Switch()->SetPresent(false);
  Tea6415 alt(Tea6415::kAddressAlt);
  board.I2c().AddSlave(&alt);
  BusMaster m(board.Pci());
  EXPECT_FALSE(m.WriteI2C_Primitive(0x06, 0x00));
  // 0x25 is output 4 from input 5.
  EXPECT_TRUE(m.WriteI2C_Primitive(0x86, 0x25));
  EXPECT_EQ(alt.Codes(), (std::vector<uint8_t>{0x25}));
  EXPECT_EQ(alt.InputOf(4), 5);
  // The bus holds a pointer to this local object, which is destroyed before the board, so it has
  // to be taken off first.
  board.I2c().RemoveSlave(&alt);
}

}  // namespace
