// mciGetErrorString: the texts of the MCI errors.
#include <algorithm>
#include <string>

#include "Mm/Mci.h"
#include "Win/Strings.h"

namespace {

// Pairs a code with a string literal, so the text needs no freeing and outlives every call.
struct ErrorText {
  MCIERROR code;
  const char* text;
};

// Code 0 has an entry too, so asking for the text of success counts as a known code. The search
// takes the first match, so a second entry for the same code would never be reached; otherwise the
// order is free.
constexpr ErrorText kErrorTexts[] = {
    {0, "The command was carried out."},
    {MCIERR_INVALID_DEVICE_ID, "Invalid MCI device ID. Use the ID returned when opening the MCI device."},
    {MCIERR_UNRECOGNIZED_KEYWORD, "The driver does not know this command parameter."},
    {MCIERR_UNRECOGNIZED_COMMAND, "The driver does not know this command."},
    {MCIERR_HARDWARE, "There is a problem with your media device."},
    {MCIERR_INVALID_DEVICE_NAME, "This device is not open or is not known to MCI."},
    {MCIERR_OUT_OF_MEMORY, "Not enough memory is available for this task."},
    {MCIERR_DEVICE_OPEN, "The device is open or cannot play this material."},
    {MCIERR_CANNOT_LOAD_DRIVER, "The device driver could not be loaded or refused to open."},
    {MCIERR_MISSING_COMMAND_STRING, "No command was given."},
    {MCIERR_PARAM_OVERFLOW, "The output string was too large to fit in the return buffer."},
    {MCIERR_MISSING_STRING_ARGUMENT, "This command needs a character-string parameter."},
    {MCIERR_BAD_INTEGER, "This integer is not valid for the command."},
    {MCIERR_DRIVER_INTERNAL, "The device driver has an internal problem."},
    {MCIERR_MISSING_PARAMETER, "This command needs a parameter."},
    {MCIERR_UNSUPPORTED_FUNCTION, "The MCI device does not support this command."},
    {MCIERR_FILE_NOT_FOUND, "Cannot find the file."},
    {MCIERR_DEVICE_NOT_READY, "The device driver is not ready."},
    {MCIERR_INTERNAL, "A problem occurred in initializing MCI."},
    {MCIERR_DRIVER, "The device driver reported an error."},
    {MCIERR_CANNOT_USE_ALL, "Cannot use 'all' as the device name with this command."},
    {MCIERR_EXTENSION_NOT_FOUND, "No MCI device type is listed for the file's extension."},
    {MCIERR_OUTOFRANGE, "The parameter is out of range for this command."},
    {MCIERR_FLAGS_NOT_COMPATIBLE, "These parameters cannot be used together."},
    {MCIERR_DUPLICATE_ALIAS, "The alias is already used by an open device."},
    {MCIERR_BAD_CONSTANT, "The value of the parameter is not known."},
    {MCIERR_MISSING_DEVICE_NAME, "The command requires a device name."},
    {MCIERR_BAD_TIME_FORMAT, "The time format is not valid for this device."},
    {MCIERR_NO_CLOSING_QUOTE, "A closing quotation mark is missing from the parameter value."},
    {MCIERR_DUPLICATE_FLAGS, "A parameter or value was given twice."},
    {MCIERR_INVALID_FILE, "The file cannot be played on this MCI device."},
    {MCIERR_NULL_PARAMETER_BLOCK, "A null parameter block was passed to MCI."},
    {MCIERR_EXTRA_CHARACTERS, "Extra characters follow the command's last parameter."},
    {MCIERR_NO_WINDOW, "There is no display window."},
    {MCIERR_CREATEWINDOW, "Could not create or use the window."},
};

// Compares the whole value without masking any bits. Null, rather than an empty text, marks an
// unlisted code, and both functions below derive their text and their result from it.
const char* TextOf(MCIERROR error) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == error) return e.text;
  return nullptr;
}

}  // namespace

// The length counts the terminator. With length 5 and code 0, four characters are copied and the
// buffer holds "The " plus the null. A cut text still returns TRUE; FALSE means an unlisted code
// or no usable buffer.
BOOL mciGetErrorStringA(MCIERROR error, LPSTR text, UINT length) {
  // The zero check also protects the subtraction below: length is unsigned, so 0 - 1 would wrap to
  // a huge limit.
  if (!text || length == 0) return FALSE;
  const char* known = TextOf(error);
  // A std::string must not be built from a null pointer, so an unlisted code becomes an empty text
  // and the caller's buffer is still terminated.
  std::string message = known ? known : "";
  size_t n = std::min<size_t>(message.size(), length - 1);
  message.copy(text, n);
  // std::string::copy writes no terminator, so it is added here; n is at most length - 1, which
  // keeps the index inside the buffer.
  text[n] = '\0';
  return known ? TRUE : FALSE;
}

// Works as the A version does, but length counts UTF-16 units, not bytes.
BOOL mciGetErrorStringW(MCIERROR error, LPWSTR text, UINT length) {
  if (!text || length == 0) return FALSE;
  const char* known = TextOf(error);
  // Widening comes before the cut, so the size compared with length is already in the units of the
  // caller's buffer.
  std::u16string message = WinStrings::Widen(known ? known : "");
  size_t n = std::min<size_t>(message.size(), length - 1);
  message.copy(text, n);
  text[n] = u'\0';
  return known ? TRUE : FALSE;
}
