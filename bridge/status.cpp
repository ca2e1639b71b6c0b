/*
 * Turns a CP210x library status code into its display text by scanning a fixed table, falling back
 * to one shared text for any code the table doesn't list.
 */
#include "status.h"

namespace {

struct StatusRow {
    CP210x_STATUS code;
    const char* text;
};

// Row order only matters for a duplicated code, where the first row wins.
const StatusRow statusTable[] = {
    {CP210x_SUCCESS, "SUCCESS"},
    {CP210x_INVALID_HANDLE, "invalid Handle"},
    {CP210x_INVALID_PARAMETER, "invalid PARAMETER"},
    {CP210x_DEVICE_IO_FAILED, "Device IO failed"},
    {CP210x_FUNCTION_NOT_SUPPORTED, "Function not supported"},
    {CP210x_GLOBAL_DATA_ERROR, "Global Data Error"},
    {CP210x_FILE_ERROR, "File Error"},
    {CP210x_DEVICE_NOT_FOUND, "Device not found"},
};

// The text of every code the table doesn't name.
const char* const unknownStatusText = "UNKNOWN CP210x-Error";

}  // namespace

const char* statusText(CP210x_STATUS code) {
    for (const StatusRow& row : statusTable) {
        if (row.code == code) return row.text;
    }
    // Reached for every unlisted code, so the result is never null.
    return unknownStatusText;
}
