// The error texts travel with the class library so that any program or filter that links it
// can show them.
#include "DirectShow/ErrorText.h"

#include <cstring>

#include "Com/Unknwn.h"
#include "DirectShow/StrmIf.h"

namespace {

// Pairs a result code with a static text. AMGetErrorTextA copies the text out, so its callers hold
// no pointer into the table.
struct ErrorText {
  HRESULT Code;
  const char* Text;
};

// Searched from the top for an exact match, so if a code were listed twice the first entry would
// win. The codes here are all failures; success codes find no text. A new entry needs no change
// elsewhere, since the search loop takes its bounds from the array.
const ErrorText kErrorTexts[] = {
    {E_UNEXPECTED, "Catastrophic failure."},
    {E_NOTIMPL, "Not implemented."},
    {E_NOINTERFACE, "No such interface supported."},
    {E_POINTER, "Invalid pointer."},
    {E_ABORT, "Operation aborted."},
    {E_FAIL, "Unknown error."},
    {E_ACCESSDENIED, "General access denied error."},
    {E_HANDLE, "Invalid handle."},
    {E_OUTOFMEMORY, "Ran out of memory."},
    {E_INVALIDARG, "One or more arguments are invalid."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)."},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class."},
    {REGDB_E_CLASSNOTREG, "Class not registered."},
    {VFW_E_INVALIDMEDIATYPE, "An invalid media type was given."},
    {VFW_E_NO_ALLOCATOR, "No allocator has been set."},
    {VFW_E_NOT_CONNECTED, "The operation cannot be performed because the pins are not connected."},
    {VFW_E_ALREADY_CONNECTED, "The operation cannot be performed because the pin is already connected."},
    {VFW_E_TYPE_NOT_ACCEPTED, "This pin cannot use the supplied media type."},
    {VFW_E_NO_ACCEPTABLE_TYPES, "There is no common media type between these pins."},
    {VFW_E_INVALID_DIRECTION, "Two pins of the same direction cannot be connected together."},
    {VFW_E_NOT_COMMITTED, "Cannot allocate a sample when the allocator is not active."},
    {VFW_E_SIZENOTSET, "Cannot allocate memory because no size has been set."},
    {VFW_E_BUFFERS_OUTSTANDING, "Cannot change allocated memory while buffers are still active."},
    {VFW_E_NOT_STOPPED, "The operation could not be performed because the filter is not stopped."},
    {VFW_E_WRONG_STATE, "The operation could not be performed because the filter is in the wrong state."},
    {VFW_E_RUNTIME_ERROR, "A run-time error occurred."},
    {VFW_E_SAMPLE_TIME_NOT_SET, "No time stamp has been set for this sample."},
    {VFW_E_MEDIA_TIME_NOT_SET, "No media time stamp has been set for this sample."},
    {VFW_E_ENUM_OUT_OF_SYNC, "The state of the enumerated object has changed and is now inconsistent with the state of the enumerator."},
    {VFW_E_NOT_FOUND, "An object or name was not found."},
    {VFW_E_DUPLICATE_NAME, "Cannot add a filter with a duplicate name."},
    {VFW_E_NO_CLOCK, "The filter graph has no reference clock."},
    {VFW_E_NOT_IN_GRAPH, "The operation cannot be performed on a filter that is not in a filter graph."},
};

}  // namespace

// Returns the number of characters copied, without the terminator. Zero comes back for a code that
// is not in the table and for a buffer that is null or has no room. Whenever there is a buffer
// with room, it ends up terminated.
DWORD AMGetErrorTextA(HRESULT hr, LPSTR buffer, DWORD maxLength) {
  // This must precede the length calculation: with maxLength 0, maxLength - 1 would wrap round to
  // the largest DWORD and no longer limit the copy.
  if (!buffer || maxLength == 0) return 0;
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.Code != hr) continue;
    // One place is kept for the terminator. "Not implemented." has 16 characters: with maxLength
    // 10, 9 are copied and the terminator goes to index 9; with 17 or more the whole text fits.
    const size_t length = std::min<size_t>(std::strlen(entry.Text), maxLength - 1);
    std::memcpy(buffer, entry.Text, length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
  }
  // An unknown code leaves an empty string, so a caller that ignores the result does not show old
  // buffer contents.
  buffer[0] = '\0';
  return 0;
}
