// Windows keeps each device's location path, e.g.
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)": the socket it is
// plugged into, the same whatever is plugged there. The vendor's DLL tells
// no place, and its paths name the device's interface, which holds the
// serial, so the station asks Windows by that path.
#include <windows.h>

#include <setupapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "place.h"
#include "vendor/cp210x.h"

namespace {

// The location path of the device whose interface is `path`; "" where
// Windows has none for it.
std::string locationOf(const char* path) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) return "";
    std::string place;
    SP_DEVICE_INTERFACE_DATA face = {};
    face.cbSize = sizeof face;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    DWORD needed = 0;
    if (SetupDiOpenDeviceInterfaceA(set, path, 0, &face)) {
        // Asked without room for the detail, it still names the device.
        SetupDiGetDeviceInterfaceDetailA(set, &face, nullptr, 0, &needed, &device);
    }
    if (device.DevInst != 0) {
        for (const DWORD property : {static_cast<DWORD>(SPDRP_LOCATION_PATHS), static_cast<DWORD>(SPDRP_LOCATION_INFORMATION)}) {
            std::vector<char> text(1024, '\0');
            if (SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, reinterpret_cast<BYTE*>(text.data()),
                                                  static_cast<DWORD>(text.size() - 2), nullptr) &&
                text[0] != '\0') {
                place = text.data();  // the first of a list of strings
                break;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return place;
}

CP210x_STATUS CP210X_API placeFromWindows(uint32_t index, char* text, uint32_t size) {
    if (text == nullptr || size == 0) return CP210x_INVALID_PARAMETER;
    char path[CP210x_MAX_PATH_STRLEN + 1] = {};
    const CP210x_STATUS status = CP210x_GetProductString(index, path, CP210x_RETURN_FULL_PATH);
    if (status != CP210x_SUCCESS) return status;
    const std::string place = locationOf(path);
    if (place.empty()) return CP210x_FUNCTION_NOT_SUPPORTED;
    snprintf(text, size, "%s", place.c_str());
    return CP210x_SUCCESS;
}

}  // namespace

StelloGetPlace systemPlaceOperation() {
    return placeFromWindows;
}
