// The GUID name table: the symbolic names of the media SDK's GUIDs, so that the properties
// window shows "MEDIATYPE_Video" rather than a bare number.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "Win/Guid.h"

struct TGuidName {
  GUID Guid;
  const char* Name;
};

// The whole table, in its group order (a GUID may appear under several names).
std::span<const TGuidName> GuidNames();

// The name of a GUID as the properties window shows it: "FourCC:xxxx " first for a FOURCC
// GUID, then the name of the last record holding the GUID and a blank, then the braces form.
std::string GuidName(const GUID& guid);
