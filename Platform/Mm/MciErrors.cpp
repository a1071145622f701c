// mciGetErrorString: the texts of the MCI errors.
#include <algorithm>
#include <string>

#include "Mm/Mci.h"
#include "Win/Strings.h"

namespace {

struct ErrorText {
  MCIERROR code;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {0, "The specified command was carried out."},
    {MCIERR_INVALID_DEVICE_ID, "Invalid MCI device ID. Use the ID returned when opening the MCI device."},
    {MCIERR_UNRECOGNIZED_KEYWORD, "The driver cannot recognize the specified command parameter."},
    {MCIERR_UNRECOGNIZED_COMMAND, "The driver cannot recognize the specified command."},
    {MCIERR_HARDWARE, "There is a problem with your media device."},
    {MCIERR_INVALID_DEVICE_NAME, "The specified device is not open or is not recognized by MCI."},
    {MCIERR_OUT_OF_MEMORY, "Not enough memory is available for this task."},
    {MCIERR_DEVICE_OPEN, "The device is open or cannot play the specified material."},
    {MCIERR_CANNOT_LOAD_DRIVER, "The specified device driver could not be loaded or refused to open."},
    {MCIERR_MISSING_COMMAND_STRING, "No command was specified."},
    {MCIERR_PARAM_OVERFLOW, "The output string was too large to fit in the return buffer."},
    {MCIERR_MISSING_STRING_ARGUMENT, "The specified command requires a character-string parameter."},
    {MCIERR_BAD_INTEGER, "The specified integer is invalid for this command."},
    {MCIERR_DRIVER_INTERNAL, "The device driver has an internal problem."},
    {MCIERR_MISSING_PARAMETER, "The specified command requires a parameter."},
    {MCIERR_UNSUPPORTED_FUNCTION, "The MCI device does not support the specified command."},
    {MCIERR_FILE_NOT_FOUND, "Cannot find the specified file."},
    {MCIERR_DEVICE_NOT_READY, "The device driver is not ready."},
    {MCIERR_INTERNAL, "A problem occurred in initializing MCI."},
    {MCIERR_DRIVER, "The device driver reported an error."},
    {MCIERR_CANNOT_USE_ALL, "Cannot use 'all' as the device name with the specified command."},
    {MCIERR_EXTENSION_NOT_FOUND, "No MCI device type is listed for the file's extension."},
    {MCIERR_OUTOFRANGE, "The specified parameter is out of range for the specified command."},
    {MCIERR_FLAGS_NOT_COMPATIBLE, "The specified parameters cannot be used together."},
    {MCIERR_DUPLICATE_ALIAS, "The specified alias is already used by an open device."},
    {MCIERR_BAD_CONSTANT, "The value of the specified parameter is not known."},
    {MCIERR_MISSING_DEVICE_NAME, "The command requires a device name."},
    {MCIERR_BAD_TIME_FORMAT, "The specified time format is invalid for this device."},
    {MCIERR_NO_CLOSING_QUOTE, "A closing quotation mark is missing from the parameter value."},
    {MCIERR_DUPLICATE_FLAGS, "A parameter or value was specified twice."},
    {MCIERR_INVALID_FILE, "The specified file cannot be played on the specified MCI device."},
    {MCIERR_NULL_PARAMETER_BLOCK, "A null parameter block was passed to MCI."},
    {MCIERR_EXTRA_CHARACTERS, "Extra characters follow the command's last parameter."},
    {MCIERR_NO_WINDOW, "There is no display window."},
    {MCIERR_CREATEWINDOW, "Could not create or use the window."},
};

const char* TextOf(MCIERROR error) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == error) return e.text;
  return nullptr;
}

}  // namespace

BOOL mciGetErrorStringA(MCIERROR error, LPSTR text, UINT length) {
  if (!text || length == 0) return FALSE;
  const char* known = TextOf(error);
  std::string message = known ? known : "";
  size_t n = std::min<size_t>(message.size(), length - 1);
  message.copy(text, n);
  text[n] = '\0';
  return known ? TRUE : FALSE;
}

BOOL mciGetErrorStringW(MCIERROR error, LPWSTR text, UINT length) {
  if (!text || length == 0) return FALSE;
  const char* known = TextOf(error);
  std::u16string message = WinStrings::Widen(known ? known : "");
  size_t n = std::min<size_t>(message.size(), length - 1);
  message.copy(text, n);
  text[n] = u'\0';
  return known ? TRUE : FALSE;
}
