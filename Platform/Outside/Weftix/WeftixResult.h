// Results of the AVI source reader: 0 is success, failures are small negative numbers.
#pragma once

#include "Win/WinTypes.h"

constexpr LONG WFX_OK = 0;
constexpr LONG WFX_E_ARG = -1;        // missing or unusable argument, unknown stream or segment
constexpr LONG WFX_E_OPEN = -2;       // the file cannot be opened or read
constexpr LONG WFX_E_FORMAT = -3;     // not an AVI file, or a header that does not fit its chunk
constexpr LONG WFX_E_TRUNCATED = -4;  // a chunk the file announces goes past the file's end
constexpr LONG WFX_E_INDEX = -5;      // an index entry points outside the data that holds it
constexpr LONG WFX_E_MEMORY = -6;     // the reader's cache or a sample could not be had
constexpr LONG WFX_E_MISMATCH = -7;   // a segment's streams differ from the material's
constexpr LONG WFX_E_SAMPLE = -8;     // a sample's chunk in the file is not what the index says
constexpr LONG WFX_E_EMPTY = -9;      // no material: nothing opened, or every segment deleted
