// The table of boards the streaming tests run on: every preset the driver serves, in both line
// systems, alternating one field and both fields per buffer.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "Board/BoardPresets.h"
#include "Board/FieldClock.h"
#include "Win/WinTypes.h"

namespace DriverTest {

struct BoardRow {
  SimBoard::BoardPreset Preset;
  SimBoard::LineSystem Lines;
  DWORD Fields;  // field selection: 1 one field per buffer, 0 both
};

// The rows of one bridge variant.
inline std::vector<BoardRow> BoardRows(SimBoard::BridgeVariant variant) {
  using SimBoard::BoardPreset;
  using SimBoard::LineSystem;
  if (variant == SimBoard::BridgeVariant::Second)
    return {{BoardPreset::TarnPlusRimble, LineSystem::Lines625, 1}, {BoardPreset::TarnPlusRimble, LineSystem::Lines525, 0},
            {BoardPreset::VelaPlusRimble, LineSystem::Lines625, 0}, {BoardPreset::VelaPlusRimble, LineSystem::Lines525, 1}};
  return {{BoardPreset::Tarn, LineSystem::Lines625, 1},        {BoardPreset::Tarn, LineSystem::Lines525, 0},
          {BoardPreset::TarnPlus, LineSystem::Lines625, 0},    {BoardPreset::TarnPlus, LineSystem::Lines525, 1},
          {BoardPreset::VelaPlus, LineSystem::Lines625, 1},    {BoardPreset::VelaPlus, LineSystem::Lines525, 0},
          {BoardPreset::TarnPlusMse, LineSystem::Lines625, 0}, {BoardPreset::TarnPlusMse, LineSystem::Lines525, 1}};
}

inline std::string BoardRowName(const ::testing::TestParamInfo<BoardRow>& info) {
  const BoardRow& r = info.param;
  std::string name = SimBoard::Preset(r.Preset).Name;
  std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
  return name + (r.Lines == SimBoard::LineSystem::Lines625 ? "Pal" : "Ntsc") + (r.Fields ? "Field" : "Frame");
}

}  // namespace DriverTest
