/*
 * Copies a registry value of any size into a vector and reads words from it with bounds checks.
 */
#include "FilterDataValue.h"

#include <cstring>

std::vector<BYTE> ReadFilterData(TRegistry& reg) {
  const int size = reg.GetDataSize("FilterData");
  if (size <= 0) return {};
  std::vector<BYTE> data(static_cast<size_t>(size));
  data.resize(static_cast<size_t>(reg.ReadBinaryData("FilterData", data.data(), size)));
  return data;
}

bool FilterDataWord(const std::vector<BYTE>& data, size_t at, DWORD* value) {
  // Subtracting only after the first test keeps a large `at` from wrapping.
  if (at > data.size() || data.size() - at < sizeof(DWORD)) return false;
  std::memcpy(value, &data[at], sizeof(DWORD));
  return true;
}
