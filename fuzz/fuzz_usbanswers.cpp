// Fuzz target: what a bridge answers, against the USB module on the fake
// libusb (linked in). The bytes describe one device: its IDs, release and
// power fields, the answers to the IN requests the module may send (the part
// number, the lock state, the string descriptors: any bytes of any length,
// or an error), a write it fails, and then the operations to run over it
// with their arguments. Whatever it answers, the module must not write past
// a caller's buffer, must send no write and no lock unless the part-number
// read before it named a part that takes it, and must send no read but its
// own (never an IN request on the vendor and product ID registers).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_libusb_present.h"
#include "modules/extras.h"
#include "modules/usb/cp210x_requests.h"
#include "vendor/cp210x.h"
#include "vendor/parts.h"

// No sysfs: the bridges are the fake's alone.
const char* sysfsRoot() { return "/nonexistent"; }

namespace {

// The fuzzer's bytes, taken from the front; 0 once they run out.
struct Input {
    const uint8_t* data;
    size_t size;

    bool empty() const { return size == 0; }
    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint16_t word() {
        const uint8_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    std::vector<uint8_t> bytes(size_t n) {
        if (n > size) n = size;
        std::vector<uint8_t> out(data, data + n);
        data += n;
        size -= n;
        return out;
    }
};

void fail(const char* what) {
    fprintf(stderr, "fuzz_usbanswers: %s\n", what);
    abort();
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

std::string hexWord(uint16_t value) { return "\"" + hex({uint8_t(value >> 8), uint8_t(value)}) + "\""; }

const char* const errors[] = {"PIPE", "TIMEOUT", "IO", "NO_DEVICE", "OVERFLOW", "OTHER"};

// One scripted answer: an error, or bytes of any length (the fake cuts them
// to what the request asks for, as a real transfer would).
std::string answer(Input& in) {
    const uint8_t kind = in.byte();
    if (kind % 5 == 0) return std::string("\"") + errors[kind / 5 % 6] + "\"";
    return "\"" + hex(in.bytes(in.byte())) + "\"";
}

// The device as the fake's JSON description.
std::string device(Input& in) {
    const uint8_t shape = in.byte();
    std::string json = "{";
    const uint16_t pid = bridgeProductIds[in.byte() % bridgeProductIdCount];
    json += "\"vid\": " + hexWord((shape & 0x01) != 0 ? in.word() : bridgeVendorId);
    json += ", \"pid\": " + hexWord((shape & 0x02) != 0 ? in.word() : pid);
    json += ", \"version\": " + hexWord(in.word());
    json += ", \"maxPower\": " + std::to_string(in.byte());
    json += std::string(", \"selfPowered\": ") + ((shape & 0x04) != 0 ? "true" : "false");
    json += std::string(", \"configured\": ") + ((shape & 0x08) != 0 ? "false" : "true");
    json += std::string(", \"clone\": ") + ((shape & 0x10) != 0 ? "true" : "false");
    if ((shape & 0x20) != 0) json += ", \"product\": null";
    if ((shape & 0x40) != 0) json += ", \"serial\": null";
    if ((shape & 0x80) != 0) json += ", \"openError\": \"ACCESS\"";
    const uint8_t part = in.byte();
    json += ", \"part\": " + (part == 0xFF ? std::string("\"stall\"") : hexWord(part));
    const uint8_t gone = in.byte();
    if (gone < 16) json += ", \"goneAfter\": " + std::to_string(gone);

    // Up to three answers for each IN request; the last one repeats.
    const uint16_t inRequests[] = {0x370B, 0x370A, 0x0302, 0x0303};
    json += ", \"answers\": {";
    bool first = true;
    for (uint16_t value : inRequests) {
        const unsigned count = in.byte() % 4;
        if (count == 0) continue;
        json += std::string(first ? "" : ", ") + hexWord(value) + ": [";
        for (unsigned i = 0; i < count; ++i) json += (i > 0 ? ", " : "") + answer(in);
        json += "]";
        first = false;
    }
    json += "}";

    const uint8_t failed = in.byte();
    if (failed < 0x40) {
        const uint16_t registers[] = {0x3701, 0x3702, 0x3703, 0x3704, 0x3705, 0x3706, 0x3707, 0x3709, 0x370A};
        json += ", \"fail\": {" + hexWord(registers[failed % 9]) + ": \"" +
                (failed % 2 != 0 ? std::string("SHORT") : std::string(errors[failed / 9 % 6])) + "\"}";
    }
    return json + "}";
}

// A buffer with guard bytes behind the `size` the callee may fill.
struct Guarded {
    explicit Guarded(size_t size) : bytes(size + 64, 0xA5), size(size) {}
    void* data() { return bytes.data(); }
    void check(const char* what) const {
        for (size_t i = size; i < bytes.size(); ++i) {
            if (bytes[i] != 0xA5) fail(what);
        }
    }
    std::vector<uint8_t> bytes;
    size_t size;
};

// Text or UTF-16 from a string read: the buffer and the length it reports.
void deviceString(CP210x_STATUS(CP210X_API* read)(CP210x_HANDLE, void*, uint8_t*, int32_t), CP210x_HANDLE h,
                  int32_t convert) {
    Guarded text(CP210x_MAX_DEVICE_STRLEN);
    uint8_t length = 0;
    if (read(h, text.data(), &length, convert) == CP210x_SUCCESS && !convert &&
        2u * length > CP210x_MAX_DEVICE_STRLEN) {
        fail("a UTF-16 string read reports more characters than its buffer holds");
    }
    text.check("a string read wrote past its buffer");
}

// The operations, with arguments from the input; at most one handle is open
// at a time, so each write follows the part-number read of its own open.
void run(Input& in) {
    uint32_t count = 0;
    CP210x_GetNumDevices(&count);
    CP210x_HANDLE h = nullptr;
    const std::string text = "nolt Quintavelor, 12 345 678 \xE4\x85";
    BAUD_CONFIG table[NUM_BAUD_CONFIGS] = {};
    const auto length = [&](uint8_t a) { return static_cast<uint8_t>(a % (text.size() / 2 + 1)); };
    for (int step = 0; step < 40 && !in.empty(); ++step) {
        const uint8_t op = in.byte();
        const uint8_t a = in.byte();
        switch (op % 20) {
            case 0: CP210x_GetNumDevices(&count); break;
            case 1: {
                const uint32_t sizes[] = {CP210x_MAX_SERIAL_STRLEN, CP210x_MAX_DESCRIPTION_STRLEN,
                                          CP210x_MAX_PATH_STRLEN, 16};
                Guarded buffer(sizes[a % 4]);
                CP210x_GetProductString(a / 4 % 2, buffer.data(), a % 4);
                buffer.check("the listing wrote past the selector's buffer");
                break;
            }
            case 2:
                if (h != nullptr) CP210x_Close(h);
                h = nullptr;
                CP210x_Open(a % 2, &h);
                break;
            case 3:
                CP210x_Close(h);
                h = nullptr;
                break;
            case 4: CP210x_SetVid(h, in.word()); break;
            case 5: CP210x_SetPid(h, in.word()); break;
            // As text, or half as many UTF-16 characters.
            case 6: CP210x_SetProductString(h, (void*)text.data(), length(a), a & 1); break;
            case 7: CP210x_SetSerialNumber(h, (void*)text.data(), length(a), a & 1); break;
            case 8: CP210x_SetSelfPower(h, a & 1); break;
            case 9: CP210x_SetMaxPower(h, a); break;
            case 10: CP210x_SetDeviceVersion(h, in.word()); break;
            case 11: CP210x_SetBaudRateConfig(h, table); break;
            case 12: CP210x_SetLockValue(h); break;
            case 13: {
                uint8_t part = 0, lock = 0, power = 0;
                uint16_t word = 0;
                int32_t flag = 0;
                CP210x_GetPartNumber(h, &part);
                CP210x_GetDeviceVid(h, &word);
                CP210x_GetDevicePid(h, &word);
                CP210x_GetDeviceVersion(h, &word);
                CP210x_GetSelfPower(h, &flag);
                CP210x_GetMaxPower(h, &power);
                if ((a & 1) != 0) CP210x_GetLockValue(h, &lock);
                break;
            }
            case 14: deviceString(CP210x_GetDeviceProductString, h, a & 1); break;
            case 15: deviceString(CP210x_GetDeviceSerialNumber, h, a & 1); break;
            case 16: {
                int32_t clone = -1;
                if (Stello_AnswersLikeClone(h, &clone) == CP210x_SUCCESS && clone != 0 && clone != 1) {
                    fail("the clone check gave neither 0 nor 1");
                }
                break;
            }
            case 17: {
                Guarded ports(a % 40);
                Stello_GetSerialPorts(a / 40 % 2, static_cast<char*>(ports.data()), a % 40);
                ports.check("the serial ports wrote past their buffer");
                break;
            }
            case 18: {
                Guarded name(a % 16);
                Stello_DescribeModule(static_cast<char*>(name.data()), a % 16);
                name.check("the module's name went past its buffer");
                break;
            }
            case 19: {
                uint8_t lock = 0;
                CP210x_GetLockValue(h, &lock);
                break;
            }
        }
    }
    if (h != nullptr) CP210x_Close(h);
}

// What a part needs to be sent a write on `value`; false for a value that
// is no write of the module's.
bool writeNeeds(uint16_t value, PartAbility* needs) {
    const struct {
        uint16_t value;
        PartAbility needs;
    } writes[] = {
        {0x3701, PartAbility::fieldWrites}, {0x3702, PartAbility::fieldWrites}, {0x3703, PartAbility::fieldWrites},
        {0x3704, PartAbility::fieldWrites}, {0x3705, PartAbility::fieldWrites}, {0x3706, PartAbility::fieldWrites},
        {0x3707, PartAbility::fieldWrites}, {0x3709, PartAbility::baudTable},   {0x370A, PartAbility::lock},
    };
    for (const auto& w : writes) {
        if (w.value == value) {
            *needs = w.needs;
            return true;
        }
    }
    return false;
}

// Every write went to a part the read before it named, and one that takes it.
void checkRequests() {
    const FakeRequest* requests = nullptr;
    const size_t n = fake_libusb_requests(&requests);
    const PartInfo* part = nullptr;
    for (size_t i = 0; i < n; ++i) {
        const FakeRequest& r = requests[i];
        const bool in = (r.requestType & 0x80) != 0;
        if (in && (r.value == 0x3701 || r.value == 0x3702)) fail("an IN request on the vendor or product ID");
        const bool knownRead = (r.requestType == 0x80 && r.value >> 8 == 0x03) ||
                               (r.requestType == 0xC0 && (r.value == 0x370B || r.value == 0x370A));
        if (in && !knownRead) fail("an IN request that is no read of the module's");
        if (r.requestType == 0xC0 && r.value == 0x370B && r.length == 1) {
            part = r.result == 1 ? partByNumber(r.first) : nullptr;
        }
        if (in) continue;
        PartAbility needs = PartAbility::fieldWrites;
        if (!writeNeeds(r.value, &needs)) fail("an OUT request that is no write of the module's");
        if (!partSupports(part, needs)) fail("a write to a part that was not identified as one that takes it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in = {data, size};
    const std::string description = "{\"devices\": [" + device(in) + "]}";
    fake_libusb_present(description.c_str());
    run(in);
    checkRequests();
    return 0;
}
