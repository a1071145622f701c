// Decodes one Motion-JPEG frame to RGB: either one picture of the frame's size, or two fields
// of half its height one after the other (as the board codes an interlaced frame), woven into
// one picture with the first field on the even lines.
#pragma once

#include <cstddef>
#include <vector>

#include "Win/WinTypes.h"

enum class MjpegDecodeResult { Ok, Corrupt, WrongSize };

MjpegDecodeResult DecodeMjpegFrame(const BYTE* data, size_t length, int width, int height, std::vector<BYTE>* rgb);
