#include "usb_bus.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vendor/cp1252.h"

std::string portName(uint8_t bus, const std::vector<uint8_t>& ports) {
    if (ports.empty()) return "usb" + std::to_string(bus);
    std::string name = std::to_string(bus) + "-";
    for (size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) name += '.';
        name += std::to_string(ports[i]);
    }
    return name;
}

std::string deviceNode(uint8_t bus, uint8_t address) {
    char node[32];
    snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, address);
    return node;
}

bool boundToCp210x(const char* sysfs, const std::string& port) {
    // The driver's folder holds one link per interface it drives, named
    // "<port>:<configuration>.<interface>".
    const std::string folder = std::string(sysfs) + "/bus/usb/drivers/cp210x";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    const std::string prefix = port + ":";
    bool bound = false;
    while (const dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
            bound = true;
            break;
        }
    }
    closedir(dir);
    return bound;
}

namespace {

// The names in `folder` that begin with `prefix`, sorted.
std::vector<std::string> entriesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// ttyUSB9 before ttyUSB10.
bool byTtyNumber(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

std::vector<std::string> serialPorts(const char* sysfs, const std::string& port) {
    // An interface is "<port>:<configuration>.<interface>"; the driver puts
    // each port it made there as a child "ttyUSBn".
    const std::string devices = std::string(sysfs) + "/bus/usb/devices";
    std::vector<std::string> ports;
    for (const std::string& interface : entriesStartingWith(devices, port + ":")) {
        std::vector<std::string> ttys = entriesStartingWith(devices + "/" + interface, "ttyUSB");
        std::sort(ttys.begin(), ttys.end(), byTtyNumber);
        for (const std::string& tty : ttys) ports.push_back("/dev/" + tty);
    }
    return ports;
}

int findBridges(libusb_context* ctx, const char* sysfs, std::vector<UsbBridge>* bridges) {
    releaseBridges(bridges);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    if (count < 0) return static_cast<int>(count);
    for (ssize_t i = 0; i < count; ++i) {
        // Only what libusb already holds is looked at here: nothing is sent
        // to a device before it is known to be a bridge.
        UsbBridge b = {};
        b.device = list[i];
        if (libusb_get_device_descriptor(b.device, &b.descriptor) != 0) continue;
        b.bus = libusb_get_bus_number(b.device);
        b.address = libusb_get_device_address(b.device);
        uint8_t ports[8];
        const int depth = libusb_get_port_numbers(b.device, ports, sizeof ports);
        if (depth > 0) b.ports.assign(ports, ports + depth);
        if (!isBridgeId(b.descriptor.idVendor, b.descriptor.idProduct) &&
            !boundToCp210x(sysfs, portName(b.bus, b.ports))) {
            continue;
        }
        libusb_ref_device(b.device);
        bridges->push_back(b);
    }
    libusb_free_device_list(list, 1);
    std::sort(bridges->begin(), bridges->end(), [](const UsbBridge& a, const UsbBridge& b) {
        if (a.bus != b.bus) return a.bus < b.bus;
        return a.ports < b.ports;
    });
    return 0;
}

void releaseBridges(std::vector<UsbBridge>* bridges) {
    for (UsbBridge& b : *bridges) libusb_unref_device(b.device);
    bridges->clear();
}

int sendRequest(libusb_device_handle* handle, ControlRequest* request) {
    return libusb_control_transfer(handle, request->requestType, request->request, request->value,
                                   request->index, request->data, request->length, transferTimeoutMs);
}

int readStringUnits(libusb_device_handle* handle, uint8_t index, std::vector<uint8_t>* units) {
    units->clear();
    if (index == 0) return 0;
    ControlRequest request = stringDescriptorRequest(index);
    const int result = sendRequest(handle, &request);
    if (result < 0) return result;
    // A descriptor that came back shorter than it says is not the string.
    const uint8_t length = request.data[0];
    if (result < 2 || request.data[1] != LIBUSB_DT_STRING || length < 2 || length > result) return LIBUSB_ERROR_IO;
    units->assign(request.data + 2, request.data + length);
    return 0;
}

bool readStringDescriptor(libusb_device_handle* handle, uint8_t index, char* out, size_t size) {
    std::vector<uint8_t> units;
    const bool read = readStringUnits(handle, index, &units) == 0;
    textFromStringDescriptor(units.data(), units.size(), out, size);
    return read;
}

int readPowerAttributes(libusb_device* device, uint8_t* attributes, uint8_t* maxPower) {
    libusb_config_descriptor* config = nullptr;
    int error = libusb_get_active_config_descriptor(device, &config);
    // An unconfigured device still describes the configuration it would take.
    if (error == LIBUSB_ERROR_NOT_FOUND) error = libusb_get_config_descriptor(device, 0, &config);
    if (error != 0) return error;
    *attributes = config->bmAttributes;
    *maxPower = config->MaxPower;
    libusb_free_config_descriptor(config);
    return 0;
}

bool readSysfsString(const char* sysfs, const std::string& port, const char* attribute, char* out,
                     size_t size) {
    out[0] = '\0';
    const std::string path = std::string(sysfs) + "/bus/usb/devices/" + port + "/" + attribute;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char text[1024];
    size_t length = fread(text, 1, sizeof text, file);
    fclose(file);
    // The kernel ends every attribute with a line feed.
    if (length > 0 && text[length - 1] == '\n') --length;
    textFromUtf8(text, length, out, size);
    return true;
}

size_t textFromStringDescriptor(const uint8_t* descriptor, size_t length, char* out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < length && n + 1 < size; i += 2) {
        const unsigned unit = descriptor[i] | descriptor[i + 1] << 8;
        const int byte = cp1252FromUnicode(unit);
        out[n++] = byte >= 0 ? static_cast<char>(byte) : '?';
    }
    out[n] = '\0';
    return n;
}

size_t textFromUtf8(const char* utf8, size_t length, char* out, size_t size) {
    const std::string bytes = cp1252FromUtf8(std::string(utf8, length));
    const size_t n = std::min(bytes.size(), size - 1);
    memcpy(out, bytes.data(), n);
    out[n] = '\0';
    return n;
}
