// The "FilterData" value of the registry object's current key, read whole whatever its size.
#pragma once

#include <vector>

#include "Vcl/Registry.h"

// Empty for a missing value; a value that is not binary raises ERegistryException.
std::vector<BYTE> ReadFilterData(TRegistry& reg);
// The word at `at`, when the bytes hold it.
bool FilterDataWord(const std::vector<BYTE>& data, size_t at, DWORD* value);
