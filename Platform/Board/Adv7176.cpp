/*
 * Packs four byte registers into one word, starting with the highest.
 */
#include "Board/Adv7176.h"

namespace SimBoard {

uint32_t Adv7176::Subcarrier() const {
  uint32_t word = 0;
  for (size_t reg = 5; reg >= 2; --reg) word = word << 8 | Get(reg);
  return word;
}

}  // namespace SimBoard
