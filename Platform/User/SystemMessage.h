// FormatMessage of the emulated machine: the system's texts for the Win32 codes its callers
// report, in the neutral (English) language.
#pragma once

#include "User/Locale.h"
#include "Win/WinError.h"
#include "Win/WinTypes.h"

#ifndef ERROR_PROCESS_ABORTED
#define ERROR_PROCESS_ABORTED 1067L
#endif
#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif
#ifndef ERROR_RESOURCE_LANG_NOT_FOUND
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L
#endif

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

// Only FORMAT_MESSAGE_FROM_SYSTEM into the caller's buffer is served (with or without
// FORMAT_MESSAGE_IGNORE_INSERTS; the system texts served here have no inserts). Returns the
// characters stored without the terminating zero; 0 with ERROR_MR_MID_NOT_FOUND for a code
// without a text, ERROR_INSUFFICIENT_BUFFER when text and zero do not fit, and
// ERROR_RESOURCE_LANG_NOT_FOUND for a language other than neutral or English.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void* arguments);
#define FormatMessage FormatMessageA
