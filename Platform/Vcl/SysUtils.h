// Number conversion as the form programs use it.
#pragma once

#include "Vcl/Classes.h"

// Decimal, or hexadecimal after "$" or "0x", with an optional sign; hexadecimal takes up to
// 32 bits (so "$FFFFFFFF" is -1). False for anything else or a value outside 32 bits.
bool TryStrToInt(const AnsiString& text, int& value);
// As TryStrToInt; a text that is no number raises EConvertError.
int StrToInt(const AnsiString& text);
