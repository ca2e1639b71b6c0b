// The operations of vendor/cp210x.h on real CP210x bridges, through libusb-1.0.
//
// Counting takes a snapshot of the bridges; string reads and opens refer to
// it by index. An open reads the part number once and keeps it with the
// handle, so every write is refused before it goes out when the part can't
// take it, or when the bridge didn't say which part it is. Nothing here
// claims an interface or detaches the kernel's driver: the configuration
// requests go to the device itself.
//
// A rehearsal asks for the simulated bridge with CP210X_SIM_STATE; should
// this module be loaded instead, it lists no bridge at all and says so.
//
// The IDs, the device version and the power fields are read from the
// descriptors the bridge enumerated with, and the strings from the bridge
// as it answers now; a write to the chip shows in them only once the bridge
// has enumerated again (replug or reset).
#include <dlfcn.h>
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cp210x_requests.h"
#include "modules/extras.h"
#include "usb_bus.h"
#include "vendor/cp210x.h"

namespace {

struct ListedStrings {
    bool read = false;
    CP210x_STATUS serialStatus = CP210x_SUCCESS;
    CP210x_STATUS productStatus = CP210x_SUCCESS;
    // Room for the longest string the listing hands out, and its terminator.
    char serial[CP210x_MAX_SERIAL_STRLEN + 1] = {};
    char product[CP210x_MAX_DESCRIPTION_STRLEN + 1] = {};
};

struct OpenBridge {
    libusb_device_handle* handle;
    const PartInfo* part;  // nullptr: not identified, or a part no row knows; takes no write
    CP210x_STATUS partNumberStatus;  // of the read at the open
    uint8_t partNumber;              // as read there
};

struct Module {
    bool initTried = false;
    libusb_context* context = nullptr;
    bool listed = false;
    std::vector<UsbBridge> bridges;
    std::vector<ListedStrings> strings;  // beside bridges, read when first asked for
    // Handles are numbers that are never reused, so a closed or made-up one
    // is recognised instead of followed.
    std::map<uintptr_t, OpenBridge> open;
    uintptr_t lastHandle = 0;
    bool refusalReported = false;
    bool rehearsalReported = false;

    ~Module() {
        for (auto& o : open) libusb_close(o.second.handle);
        releaseBridges(&bridges);
        if (context != nullptr) libusb_exit(context);
    }
};

Module& module() {
    static Module m;
    return m;
}

libusb_context* context(Module& m) {
    if (!m.initTried) {
        m.initTried = true;
        if (libusb_init(&m.context) != 0) m.context = nullptr;
    }
    return m.context;
}

namespace fs = std::filesystem;

// Where the simulated module is, seen from this module's folder: installed,
// and in the build tree.
const char* const simulatedModuleFolders[] = {STELLO_SIM_FROM_INSTALLED, STELLO_SIM_FROM_BUILD};

// The file this module was loaded from (the one that holds this very
// function), without links; empty when the loader can't say.
fs::path moduleFile() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&moduleFile), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    const fs::path file = fs::weakly_canonical(info.dli_fname, error);
    return error ? fs::path(info.dli_fname) : file;
}

// The folder of the simulated module beside this one: the first of
// simulatedModuleFolders that holds it, else the installed one.
fs::path simulatedModuleFolder(const fs::path& module) {
    std::error_code error;
    for (const char* folder : simulatedModuleFolders) {
        const fs::path candidate = (module.parent_path() / folder).lexically_normal();
        if (fs::exists(candidate / "libcp210xmanufacturing.so.1", error)) return candidate;
    }
    return (module.parent_path() / simulatedModuleFolders[0]).lexically_normal();
}

// Whether a rehearsal asked for the simulated bridge; says once per run that
// it got this module instead, and where the simulated one is.
bool rehearsalMissedTheSimulation(Module& m) {
    const char* state = getenv("CP210X_SIM_STATE");
    if (state == nullptr) return false;
    if (!m.rehearsalReported) {
        m.rehearsalReported = true;
        const fs::path module = moduleFile();
        fprintf(stderr,
                "CP210X_SIM_STATE asks for the simulated bridge, but the USB module is loaded (%s), so no "
                "bridge is listed: rehearse with LD_LIBRARY_PATH=%s\n",
                module.c_str(), simulatedModuleFolder(module).c_str());
    }
    return true;
}

// A new snapshot of the bridges; a libusb error leaves none, and so does a
// rehearsal that reached this module. libusb keeps its device list up to
// date only where udev tells it of devices coming and going, so a count
// after the first starts libusb afresh while no bridge is open: a program
// that polls the count sees a bridge plugged meanwhile.
int list(Module& m) {
    if (m.listed && m.open.empty() && m.context != nullptr) {
        releaseBridges(&m.bridges);
        libusb_exit(m.context);
        m.context = nullptr;
        m.initTried = false;
    }
    m.listed = true;
    m.strings.clear();
    if (rehearsalMissedTheSimulation(m)) {
        releaseBridges(&m.bridges);
        return 0;
    }
    libusb_context* ctx = context(m);
    if (ctx == nullptr) {
        releaseBridges(&m.bridges);
        return LIBUSB_ERROR_OTHER;
    }
    const int error = findBridges(ctx, sysfsRoot(), &m.bridges);
    m.strings.resize(m.bridges.size());
    return error;
}

// Opens a listed bridge. When the platform refuses access, says once per run
// which node it is and what grants access.
int openBridge(Module& m, const UsbBridge& b, libusb_device_handle** handle) {
    const int error = libusb_open(b.device, handle);
    if (error == LIBUSB_ERROR_ACCESS && !m.refusalReported) {
        m.refusalReported = true;
        fprintf(stderr, "No access to %s: install the udev rule " CP210X_UDEV_RULE
                        " and replug the bridge\n",
                deviceNode(b.bus, b.address).c_str());
    }
    return error;
}

// Serial string and product description from the device, or from sysfs
// where the device can't be opened or doesn't answer.
void readStrings(Module& m, size_t index) {
    ListedStrings& s = m.strings[index];
    if (s.read) return;
    s.read = true;
    const UsbBridge& b = m.bridges[index];
    libusb_device_handle* handle = nullptr;
    const int error = openBridge(m, b, &handle);
    bool serialRead = false, productRead = false;
    if (error == 0) {
        serialRead = readStringDescriptor(handle, b.descriptor.iSerialNumber, s.serial, sizeof s.serial);
        productRead = readStringDescriptor(handle, b.descriptor.iProduct, s.product, sizeof s.product);
        libusb_close(handle);
    }
    const std::string port = portName(b.bus, b.ports);
    if (!serialRead) serialRead = readSysfsString(sysfsRoot(), port, "serial", s.serial, sizeof s.serial);
    if (!productRead) productRead = readSysfsString(sysfsRoot(), port, "product", s.product, sizeof s.product);
    const CP210x_STATUS failed = error != 0 ? openStatus(error) : CP210x_DEVICE_IO_FAILED;
    s.serialStatus = serialRead ? CP210x_SUCCESS : failed;
    s.productStatus = productRead ? CP210x_SUCCESS : failed;
}

// Copies `text` into a buffer of `size` bytes, cut to fit; terminated when
// there is room left, as the listing's operation promises no more.
void copyText(const char* text, void* buffer, size_t size) {
    const size_t n = strnlen(text, size);
    memcpy(buffer, text, n);
    if (n < size) static_cast<char*>(buffer)[n] = '\0';
}

OpenBridge* openBridgeOf(Module& m, CP210x_HANDLE hDev) {
    auto it = m.open.find(reinterpret_cast<uintptr_t>(hDev));
    return it != m.open.end() ? &it->second : nullptr;
}

// A write: the handle, then the request as the part and the arguments allow
// it, then one transfer.
template <typename Build>
CP210x_STATUS write(CP210x_HANDLE hDev, Build build) {
    OpenBridge* b = openBridgeOf(module(), hDev);
    if (b == nullptr) return CP210x_INVALID_HANDLE;
    ControlRequest request;
    if (CP210x_STATUS refused = build(b->part, &request)) return refused;
    return transferStatus(sendRequest(b->handle, &request), request.length);
}

// A read: the handle, then somewhere to put the value, then `read`.
template <typename Value, typename Read>
CP210x_STATUS read(CP210x_HANDLE hDev, Value* value, Read read) {
    OpenBridge* b = openBridgeOf(module(), hDev);
    if (b == nullptr) return CP210x_INVALID_HANDLE;
    if (value == nullptr) return CP210x_INVALID_PARAMETER;
    return read(*b, value);
}

// `text` into a buffer of `size` bytes, cut to fit and terminated; 2 for no buffer.
CP210x_STATUS terminatedText(const std::string& text, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return CP210x_INVALID_PARAMETER;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return CP210x_SUCCESS;
}

// The device descriptor libusb holds for an open bridge.
libusb_device_descriptor deviceDescriptor(const OpenBridge& b) {
    libusb_device_descriptor descriptor = {};
    libusb_get_device_descriptor(libusb_get_device(b.handle), &descriptor);
    return descriptor;
}

// One of the power fields of the bridge's configuration descriptor.
template <typename Value, typename Field>
CP210x_STATUS powerField(const OpenBridge& b, Value* value, Field field) {
    uint8_t attributes = 0, maxPower = 0;
    const int error = readPowerAttributes(libusb_get_device(b.handle), &attributes, &maxPower);
    if (error == 0) *value = field(attributes, maxPower);
    return descriptorStatus(error);
}

// The string descriptor the device descriptor's field `which` names, read
// from the bridge now: single bytes as the listing has them, or UTF-16LE
// code units; never more than CP210x_MAX_DEVICE_STRLEN bytes, no terminator.
CP210x_STATUS deviceString(CP210x_HANDLE hDev, uint8_t libusb_device_descriptor::*which, void* text,
                           uint8_t* length, int32_t convertToText) {
    OpenBridge* b = openBridgeOf(module(), hDev);
    if (b == nullptr) return CP210x_INVALID_HANDLE;
    if (text == nullptr || length == nullptr) return CP210x_INVALID_PARAMETER;
    std::vector<uint8_t> units;
    const int error = readStringUnits(b->handle, deviceDescriptor(*b).*which, &units);
    if (error != 0) return descriptorStatus(error);
    size_t characters = 0;
    if (convertToText) {
        char narrowed[CP210x_MAX_DEVICE_STRLEN + 1];
        characters = textFromStringDescriptor(units.data(), units.size(), narrowed, sizeof narrowed);
        memcpy(text, narrowed, characters);
    } else {
        characters = std::min<size_t>(units.size(), CP210x_MAX_DEVICE_STRLEN) / 2;
        std::copy_n(units.begin(), 2 * characters, static_cast<uint8_t*>(text));
    }
    *length = static_cast<uint8_t>(characters);
    return CP210x_SUCCESS;
}

}  // namespace

extern "C" {

CP210x_STATUS CP210X_API CP210x_GetNumDevices(uint32_t* count) {
    if (count == nullptr) return CP210x_INVALID_PARAMETER;
    Module& m = module();
    const int error = list(m);
    *count = static_cast<uint32_t>(m.bridges.size());
    return error == 0 ? CP210x_SUCCESS : CP210x_DEVICE_IO_FAILED;
}

CP210x_STATUS CP210X_API CP210x_GetProductString(uint32_t index, void* buffer, uint32_t selector) {
    if (buffer == nullptr) return CP210x_INVALID_PARAMETER;
    Module& m = module();
    if (!m.listed) list(m);
    if (index >= m.bridges.size()) return CP210x_INVALID_PARAMETER;
    switch (selector) {
        case CP210x_RETURN_SERIAL_NUMBER:
            readStrings(m, index);
            copyText(m.strings[index].serial, buffer, CP210x_MAX_SERIAL_STRLEN);
            return m.strings[index].serialStatus;
        case CP210x_RETURN_DESCRIPTION:
            readStrings(m, index);
            copyText(m.strings[index].product, buffer, CP210x_MAX_DESCRIPTION_STRLEN);
            return m.strings[index].productStatus;
        case CP210x_RETURN_FULL_PATH: {
            const UsbBridge& b = m.bridges[index];
            copyText(deviceNode(b.bus, b.address).c_str(), buffer, CP210x_MAX_PATH_STRLEN);
            return CP210x_SUCCESS;
        }
        default:
            return CP210x_INVALID_PARAMETER;
    }
}

CP210x_STATUS CP210X_API CP210x_Open(uint32_t index, CP210x_HANDLE* hDev) {
    if (hDev == nullptr) return CP210x_INVALID_PARAMETER;
    *hDev = nullptr;
    Module& m = module();
    if (!m.listed) list(m);
    if (index >= m.bridges.size()) return CP210x_DEVICE_NOT_FOUND;
    libusb_device_handle* handle = nullptr;
    const int error = openBridge(m, m.bridges[index], &handle);
    if (error != 0) return openStatus(error);

    ControlRequest request = partNumberRequest();
    const int result = sendRequest(handle, &request);
    const PartAnswer answer = partFromAnswer(result, request.data[0]);
    if (answer.status != CP210x_SUCCESS) {
        libusb_close(handle);
        return answer.status;
    }
    m.open[++m.lastHandle] = OpenBridge{handle, answer.part, answer.numberStatus, answer.number};
    *hDev = reinterpret_cast<CP210x_HANDLE>(m.lastHandle);
    return CP210x_SUCCESS;
}

CP210x_STATUS CP210X_API CP210x_Close(CP210x_HANDLE hDev) {
    Module& m = module();
    auto it = m.open.find(reinterpret_cast<uintptr_t>(hDev));
    if (it == m.open.end()) return CP210x_INVALID_HANDLE;
    libusb_close(it->second.handle);
    m.open.erase(it);
    return CP210x_SUCCESS;
}

CP210x_STATUS CP210X_API CP210x_SetVid(CP210x_HANDLE hDev, uint16_t vid) {
    return write(hDev, [&](const PartInfo* part, ControlRequest* r) { return vendorIdRequest(part, vid, r); });
}

CP210x_STATUS CP210X_API CP210x_SetPid(CP210x_HANDLE hDev, uint16_t pid) {
    return write(hDev, [&](const PartInfo* part, ControlRequest* r) { return productIdRequest(part, pid, r); });
}

CP210x_STATUS CP210X_API CP210x_SetProductString(CP210x_HANDLE hDev, void* text, uint8_t length,
                                                 int32_t isText) {
    return write(hDev, [&](const PartInfo* part, ControlRequest* r) {
        return productStringRequest(part, text, length, isText, r);
    });
}

CP210x_STATUS CP210X_API CP210x_SetSerialNumber(CP210x_HANDLE hDev, void* text, uint8_t length,
                                                int32_t isText) {
    return write(hDev, [&](const PartInfo* part, ControlRequest* r) {
        return serialStringRequest(part, text, length, isText, r);
    });
}

CP210x_STATUS CP210X_API CP210x_SetSelfPower(CP210x_HANDLE hDev, int32_t selfPower) {
    return write(hDev, [&](const PartInfo* part, ControlRequest* r) { return selfPowerRequest(part, selfPower, r); });
}

CP210x_STATUS CP210X_API CP210x_SetMaxPower(CP210x_HANDLE hDev, uint8_t maxPower) {
    return write(hDev, [&](const PartInfo* part, ControlRequest* r) { return maxPowerRequest(part, maxPower, r); });
}

CP210x_STATUS CP210X_API CP210x_SetDeviceVersion(CP210x_HANDLE hDev, uint16_t version) {
    return write(hDev,
                 [&](const PartInfo* part, ControlRequest* r) { return deviceVersionRequest(part, version, r); });
}

CP210x_STATUS CP210X_API CP210x_SetBaudRateConfig(CP210x_HANDLE hDev, BAUD_CONFIG* table) {
    return write(hDev, [&](const PartInfo* part, ControlRequest* r) { return baudTableRequest(part, table, r); });
}

CP210x_STATUS CP210X_API CP210x_SetLockValue(CP210x_HANDLE hDev) {
    return write(hDev, [](const PartInfo* part, ControlRequest* r) { return lockRequest(part, r); });
}

CP210x_STATUS CP210X_API CP210x_GetPartNumber(CP210x_HANDLE hDev, uint8_t* partNumber) {
    return read(hDev, partNumber, [](const OpenBridge& b, uint8_t* out) {
        if (b.partNumberStatus == CP210x_SUCCESS) *out = b.partNumber;
        return b.partNumberStatus;
    });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceVid(CP210x_HANDLE hDev, uint16_t* vid) {
    return read(hDev, vid, [](const OpenBridge& b, uint16_t* out) {
        *out = deviceDescriptor(b).idVendor;
        return CP210x_SUCCESS;
    });
}

CP210x_STATUS CP210X_API CP210x_GetDevicePid(CP210x_HANDLE hDev, uint16_t* pid) {
    return read(hDev, pid, [](const OpenBridge& b, uint16_t* out) {
        *out = deviceDescriptor(b).idProduct;
        return CP210x_SUCCESS;
    });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceProductString(CP210x_HANDLE hDev, void* text, uint8_t* length,
                                                       int32_t convertToText) {
    return deviceString(hDev, &libusb_device_descriptor::iProduct, text, length, convertToText);
}

CP210x_STATUS CP210X_API CP210x_GetDeviceSerialNumber(CP210x_HANDLE hDev, void* text, uint8_t* length,
                                                      int32_t convertToText) {
    return deviceString(hDev, &libusb_device_descriptor::iSerialNumber, text, length, convertToText);
}

CP210x_STATUS CP210X_API CP210x_GetSelfPower(CP210x_HANDLE hDev, int32_t* selfPower) {
    return read(hDev, selfPower, [](const OpenBridge& b, int32_t* out) {
        return powerField(b, out, [](uint8_t attributes, uint8_t) { return selfPowerFromAttributes(attributes); });
    });
}

CP210x_STATUS CP210X_API CP210x_GetMaxPower(CP210x_HANDLE hDev, uint8_t* maxPower) {
    return read(hDev, maxPower, [](const OpenBridge& b, uint8_t* out) {
        return powerField(b, out, [](uint8_t, uint8_t power) { return power; });
    });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceVersion(CP210x_HANDLE hDev, uint16_t* version) {
    return read(hDev, version, [](const OpenBridge& b, uint16_t* out) {
        *out = deviceDescriptor(b).bcdDevice;
        return CP210x_SUCCESS;
    });
}

CP210x_STATUS CP210X_API CP210x_GetLockValue(CP210x_HANDLE hDev, uint8_t* lockValue) {
    return read(hDev, lockValue, [](const OpenBridge& b, uint8_t* out) {
        ControlRequest request;
        if (CP210x_STATUS refused = lockStateRequest(b.part, &request)) return refused;
        const CP210x_STATUS status = transferStatus(sendRequest(b.handle, &request), request.length);
        if (status == CP210x_SUCCESS) *out = lockValueFromAnswer(request.data[0]);
        return status;
    });
}

// A bridge whose descriptors changed comes back from the reset as a new
// device: libusb reports the old one "not found", or gone when it left
// during the reset. Either is a reset done; the caller counts the bridges
// again.
CP210x_STATUS CP210X_API CP210x_Reset(CP210x_HANDLE hDev) {
    OpenBridge* b = openBridgeOf(module(), hDev);
    if (b == nullptr) return CP210x_INVALID_HANDLE;
    const int error = libusb_reset_device(b->handle);
    const bool done = error == 0 || error == LIBUSB_ERROR_NOT_FOUND || error == LIBUSB_ERROR_NO_DEVICE;
    return done ? CP210x_SUCCESS : CP210x_DEVICE_IO_FAILED;
}

CP210x_STATUS CP210X_API Stello_DescribeModule(char* text, uint32_t size) {
    return terminatedText("USB module", text, size);
}

CP210x_STATUS CP210X_API Stello_AnswersLikeClone(CP210x_HANDLE hDev, int32_t* clone) {
    return read(hDev, clone, [](const OpenBridge& b, int32_t* out) {
        ControlRequest request;
        if (CP210x_STATUS refused = cloneCheckRequest(b.part, &request)) return refused;
        return cloneFromAnswer(sendRequest(b.handle, &request), out);
    });
}

CP210x_STATUS CP210X_API Stello_GetSerialPorts(uint32_t index, char* text, uint32_t size) {
    Module& m = module();
    if (!m.listed) list(m);
    if (index >= m.bridges.size()) return CP210x_INVALID_PARAMETER;
    const UsbBridge& b = m.bridges[index];
    std::string ports;
    for (const std::string& port : serialPorts(sysfsRoot(), portName(b.bus, b.ports))) {
        ports += (ports.empty() ? "" : ", ") + port;
    }
    return terminatedText(ports, text, size);
}

CP210x_STATUS CP210X_API Stello_GetPlace(uint32_t index, char* text, uint32_t size) {
    Module& m = module();
    if (!m.listed) list(m);
    if (index >= m.bridges.size()) return CP210x_INVALID_PARAMETER;
    return terminatedText(portName(m.bridges[index].bus, m.bridges[index].ports), text, size);
}

}  // extern "C"
