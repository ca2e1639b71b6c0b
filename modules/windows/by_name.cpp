// The operations stelloprog-show and stelloprog-station use, bound by name
// to the vendor's CP210xManufacturing.dll when first called. The vendor
// documents the read operations and the reset by name only, so these
// programs take every operation that way; an operation the DLL doesn't have
// answers "Function not supported" instead of keeping the program from
// starting.
#include <windows.h>

#include "vendor/cp210x.h"

namespace {

// The static local runs LoadLibraryA once, on the first call of any operation; if the load fails,
// the null handle is kept, it is never tried again, and every operation then answers
// CP210x_FUNCTION_NOT_SUPPORTED.
HMODULE library() {
    static const HMODULE module = LoadLibraryA("CP210xManufacturing.dll");
    return module;
}

// Calls the DLL's entry `name`, of the same type as `declared`, our own
// declaration of it.
template <typename... Args>
CP210x_STATUS forward(CP210x_STATUS(CP210X_API* declared)(Args...), const char* name, Args... args) {
    // The entry is looked up by name on every call rather than cached; a null module skips
    // GetProcAddress entirely.
    const FARPROC entry = library() != nullptr ? GetProcAddress(library(), name) : nullptr;
    // A missing DLL or export becomes a status the caller can print, so the program still starts
    // and fails only at the operation it lacks.
    if (entry == nullptr) return CP210x_FUNCTION_NOT_SUPPORTED;
    // Args is deduced from both `declared` and the passed arguments, so a call whose arguments
    // differ in type from the declaration fails to compile instead of being converted silently;
    // the FARPROC is cast through void* to that declared pointer type before the call.
    return reinterpret_cast<decltype(declared)>(reinterpret_cast<void*>(entry))(args...);
}

}  // namespace

extern "C" {

// Each definition has the DLL export's own name, and &CP210x_GetNumDevices here names this very
// function only to fix the signature: the call goes to the DLL entry found by the string, so it
// does not recurse.
CP210x_STATUS CP210X_API CP210x_GetNumDevices(uint32_t* count) {
    return forward(&CP210x_GetNumDevices, "CP210x_GetNumDevices", count);
}
CP210x_STATUS CP210X_API CP210x_GetProductString(uint32_t index, void* buffer, uint32_t selector) {
    return forward(&CP210x_GetProductString, "CP210x_GetProductString", index, buffer, selector);
}
CP210x_STATUS CP210X_API CP210x_Open(uint32_t index, CP210x_HANDLE* hDev) {
    return forward(&CP210x_Open, "CP210x_Open", index, hDev);
}
CP210x_STATUS CP210X_API CP210x_Close(CP210x_HANDLE hDev) {
    return forward(&CP210x_Close, "CP210x_Close", hDev);
}
CP210x_STATUS CP210X_API CP210x_SetVid(CP210x_HANDLE hDev, uint16_t vid) {
    return forward(&CP210x_SetVid, "CP210x_SetVid", hDev, vid);
}
CP210x_STATUS CP210X_API CP210x_SetPid(CP210x_HANDLE hDev, uint16_t pid) {
    return forward(&CP210x_SetPid, "CP210x_SetPid", hDev, pid);
}
// The text pointer and length go to the DLL unchanged; isText is passed through as given, with no
// check here.
CP210x_STATUS CP210X_API CP210x_SetProductString(CP210x_HANDLE hDev, void* text, uint8_t length, int32_t isText) {
    return forward(&CP210x_SetProductString, "CP210x_SetProductString", hDev, text, length, isText);
}
CP210x_STATUS CP210X_API CP210x_SetSerialNumber(CP210x_HANDLE hDev, void* text, uint8_t length, int32_t isText) {
    return forward(&CP210x_SetSerialNumber, "CP210x_SetSerialNumber", hDev, text, length, isText);
}
CP210x_STATUS CP210X_API CP210x_SetSelfPower(CP210x_HANDLE hDev, int32_t selfPower) {
    return forward(&CP210x_SetSelfPower, "CP210x_SetSelfPower", hDev, selfPower);
}
CP210x_STATUS CP210X_API CP210x_SetMaxPower(CP210x_HANDLE hDev, uint8_t maxPower) {
    return forward(&CP210x_SetMaxPower, "CP210x_SetMaxPower", hDev, maxPower);
}
CP210x_STATUS CP210X_API CP210x_SetDeviceVersion(CP210x_HANDLE hDev, uint16_t version) {
    return forward(&CP210x_SetDeviceVersion, "CP210x_SetDeviceVersion", hDev, version);
}
// The baud table is forwarded as the caller's pointer, so its size and layout are whatever
// BAUD_CONFIG declares.
CP210x_STATUS CP210X_API CP210x_SetBaudRateConfig(CP210x_HANDLE hDev, BAUD_CONFIG* table) {
    return forward(&CP210x_SetBaudRateConfig, "CP210x_SetBaudRateConfig", hDev, table);
}
// The lock takes no value here, only the handle; whatever it does to the bridge is up to the DLL.
CP210x_STATUS CP210X_API CP210x_SetLockValue(CP210x_HANDLE hDev) {
    return forward(&CP210x_SetLockValue, "CP210x_SetLockValue", hDev);
}
CP210x_STATUS CP210X_API CP210x_Reset(CP210x_HANDLE hDev) {
    return forward(&CP210x_Reset, "CP210x_Reset", hDev);
}
CP210x_STATUS CP210X_API CP210x_GetPartNumber(CP210x_HANDLE hDev, uint8_t* partNumber) {
    return forward(&CP210x_GetPartNumber, "CP210x_GetPartNumber", hDev, partNumber);
}
CP210x_STATUS CP210X_API CP210x_GetDeviceVid(CP210x_HANDLE hDev, uint16_t* vid) {
    return forward(&CP210x_GetDeviceVid, "CP210x_GetDeviceVid", hDev, vid);
}
CP210x_STATUS CP210X_API CP210x_GetDevicePid(CP210x_HANDLE hDev, uint16_t* pid) {
    return forward(&CP210x_GetDevicePid, "CP210x_GetDevicePid", hDev, pid);
}
// `length` is a pointer, so it can carry the DLL's count back to the caller.
CP210x_STATUS CP210X_API CP210x_GetDeviceProductString(CP210x_HANDLE hDev, void* text, uint8_t* length,
                                                       int32_t convertToText) {
    return forward(&CP210x_GetDeviceProductString, "CP210x_GetDeviceProductString", hDev, text, length,
                   convertToText);
}
CP210x_STATUS CP210X_API CP210x_GetDeviceSerialNumber(CP210x_HANDLE hDev, void* text, uint8_t* length,
                                                      int32_t convertToText) {
    return forward(&CP210x_GetDeviceSerialNumber, "CP210x_GetDeviceSerialNumber", hDev, text, length,
                   convertToText);
}
CP210x_STATUS CP210X_API CP210x_GetSelfPower(CP210x_HANDLE hDev, int32_t* selfPower) {
    return forward(&CP210x_GetSelfPower, "CP210x_GetSelfPower", hDev, selfPower);
}
CP210x_STATUS CP210X_API CP210x_GetMaxPower(CP210x_HANDLE hDev, uint8_t* maxPower) {
    return forward(&CP210x_GetMaxPower, "CP210x_GetMaxPower", hDev, maxPower);
}
CP210x_STATUS CP210X_API CP210x_GetDeviceVersion(CP210x_HANDLE hDev, uint16_t* version) {
    return forward(&CP210x_GetDeviceVersion, "CP210x_GetDeviceVersion", hDev, version);
}
// Like every other operation, this answers CP210x_FUNCTION_NOT_SUPPORTED when the DLL lacks the
// export, which callers must tell apart from a device error.
CP210x_STATUS CP210X_API CP210x_GetLockValue(CP210x_HANDLE hDev, uint8_t* lockValue) {
    return forward(&CP210x_GetLockValue, "CP210x_GetLockValue", hDev, lockValue);
}

}  // extern "C"
