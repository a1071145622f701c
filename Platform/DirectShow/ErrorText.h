// quartz's error texts: the message a program shows for an HRESULT of the graph or of COM.
#pragma once

#include "Win/WinTypes.h"

// Copies the text of `hr` (cut to maxLength - 1 characters, terminated) and returns its length;
// 0 for a code without a text or a buffer of no room.
DWORD AMGetErrorTextA(HRESULT hr, LPSTR buffer, DWORD maxLength);
