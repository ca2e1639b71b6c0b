// The real stelloprog and stelloprog-show with the real USB module on the
// fake libusb: what each bridge is sent, transfer by transfer, and what the
// program says about it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program_run.h"
#include "tests/test_support.h"
#include "usb_test_bus.h"

namespace {

struct UsbCase {
    std::string name;
    std::vector<std::string> devices;  // the fake's device objects
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int32_t code;
    std::vector<std::string> log;  // the fake's whole log
    std::string program = std::string();  // "": stelloprog; showProgram: stelloprog-show
};

void PrintTo(const UsbCase& c, std::ostream* os) { *os << c.name; }

const CaseFile serialFile = {"serial.txt", "12345678\n"};

// Runs the program in the bus's folder with the module and the fake in
// front of the loader's search.
ProgramResult runOnBus(const FakeBus& bus, const std::vector<std::string>& args,
                       const std::string& moduleDirs = USB_MODULE_DIR ":" FAKE_LIBUSB_DIR,
                       const std::string& program = std::string(),
                       ModuleSearch search = ModuleSearch::LibraryPath, const std::string& state = std::string()) {
    ProgramCase c = {"usb", state, args, {serialFile}, "", "", 0, {}, program};
    ScopedEnv moduleDir("STELLOPROG_MODULE_DIR", moduleDirs);
    return runProgram(c, bus.folder + "/run", search);
}

const std::string p = "1-1";  // where the fake puts a device unless told otherwise
const std::string cp2102Product = "CP2102 USB to UART Bridge Controller";
const std::string listing = "Found 1 devices\n0: 0001 | " + cp2102Product + " | /dev/bus/usb/001/002\n";
const std::vector<std::string> listed = {opened(p), stringRead(p, 3, "0001"), stringRead(p, 2, cp2102Product),
                                         closed(p)};

// On the wire: "nolt Quintavelor" and "12 345 678" as string descriptors,
// the 57600-baud entry 32 times and two zero bytes.
const std::vector<uint8_t> productDescriptor = bytes(
    "22 03 6E 00 6F 00 6C 00 74 00 20 00 51 00 75 00 69 00 6E 00 74 00 61 00 76 00 65 00 6C 00 6F 00 72 00");
const std::vector<uint8_t> serialDescriptor = bytes("16 03 31 00 32 00 20 00 33 00 34 00 35 00 20 00 36 00 37 00 38 00");
std::vector<uint8_t> baudTable() {
    std::vector<uint8_t> table = repeated(bytes("FE 5F FF 63 01 00 00 E1 00 00"), 32);
    table.insert(table.end(), {0, 0});
    return table;
}

// The writes of -v -p -l with a serial file, up to (not including) the one
// at `until`, for the bridge at `port`.
std::vector<std::string> writesUntil(size_t until, const std::string& port = p) {
    const std::vector<std::string> writes = {
        vendorWrite(port, 0x3701, 0x10C4),          vendorWrite(port, 0x3702, 0x813F),
        vendorWrite(port, 0x3703, productDescriptor), vendorWrite(port, 0x3704, serialDescriptor),
        vendorWrite(port, 0x3705, 0x00C0),          vendorWrite(port, 0x3706, 0x0000),
        vendorWrite(port, 0x3707, 0x0100),          vendorWrite(port, 0x3709, baudTable()),
        vendorWrite(port, 0x370A, 0x00F0),
    };
    return std::vector<std::string>(writes.begin(), writes.begin() + static_cast<long>(until));
}

// The open with its part-number read, then writesUntil(until).
std::vector<std::string> fullRunUntil(size_t until, uint8_t part, const std::string& port = p) {
    return join({{opened(port), partRead(port, part)}, writesUntil(until, port)});
}

const std::string fullRunOut = listing + "Serial# '12 345 678'\nVID is set\nPID is set to NOLT\nSERIAL # is set\n";

// stelloprog-show's first line on the USB module of the build tree.
std::string usbModuleLine() {
    return "Module: USB module, loaded from " +
           std::filesystem::canonical(USB_MODULE_DIR "/libcp210xmanufacturing.so.1").string() + "\n";
}

// What stelloprog-show prints of one bridge, fields in its order.
std::string shown(const std::string& node, const std::vector<std::string>& values) {
    const char* labels[] = {"port:", "part:", "vendor ID:", "product ID:", "product:", "serial:", "self-powered:",
                            "maximum power:", "device version:", "locked:", "stelloprog:"};
    std::vector<ShownField> fields;
    for (size_t i = 0; i < values.size(); ++i) fields.push_back({labels[i], values[i]});
    return shownBridge(node, fields);
}
const std::string openRefused = "Fehler beim \xD6" "ffnen des Devices!\n";

const UsbCase cases[] = {
    {"full_run_sends_every_write_in_order", {"{}"}, {"-v", "-p", "-l", "serial.txt"},
     fullRunOut + "device is locked\n", "", 0,
     join({listed, fullRunUntil(9, 0x02), {closed(p), "exit"}})},
    {"reset_pid_keeps_the_serial_of_the_bridge", {R"({"serial": "01 234 567"})"}, {"-r"},
     "Found 1 devices\n0: 01 234 567 | " + cp2102Product + " | /dev/bus/usb/001/002\n"
     "Serial# '01 234 567'\nPID is reset to SI-Labs\n", "", 0,
     {opened(p), stringRead(p, 3, "01 234 567"), stringRead(p, 2, cp2102Product), closed(p),
      opened(p), partRead(p, 0x02), vendorWrite(p, 0x3702, 0xEA60), vendorWrite(p, 0x3703, productDescriptor),
      vendorWrite(p, 0x3705, 0x00C0), vendorWrite(p, 0x3706, 0x0000), vendorWrite(p, 0x3707, 0x0100),
      vendorWrite(p, 0x3709, baudTable()), closed(p), "exit"}},
    {"bridges_listed_by_bus_then_port_path_foreign_device_untouched",
     {R"({"bus": 2, "ports": [1], "address": 3, "serial": "D"})",
      R"({"bus": 42, "ports": [7], "address": 8, "vid": "0x0403", "pid": "0x6001"})",
      R"({"bus": 1, "ports": [4, 1], "address": 9, "serial": "C"})",
      R"({"bus": 1, "ports": [2], "address": 5, "serial": "A"})",
      R"({"bus": 1, "ports": [4], "address": 7, "pid": "0x813F", "serial": "B"})"},
     {"serial.txt"},
     "Found 4 devices\n0: A | " + cp2102Product + " | /dev/bus/usb/001/005\n1: B | " + cp2102Product +
         " | /dev/bus/usb/001/007\n2: C | " + cp2102Product + " | /dev/bus/usb/001/009\n3: D | " + cp2102Product +
         " | /dev/bus/usb/002/003\n",
     "Mehr als ein CP210x-Device gefunden!\n", -1,
     {opened("1-2"), stringRead("1-2", 3, "A"), stringRead("1-2", 2, cp2102Product), closed("1-2"),
      opened("1-4"), stringRead("1-4", 3, "B"), stringRead("1-4", 2, cp2102Product), closed("1-4"),
      opened("1-4.1"), stringRead("1-4.1", 3, "C"), stringRead("1-4.1", 2, cp2102Product), closed("1-4.1"),
      opened("2-1"), stringRead("2-1", 3, "D"), stringRead("2-1", 2, cp2102Product), closed("2-1"), "exit"}},
    {"foreign_device_alone_is_no_bridge",
     {R"({"bus": 42, "ports": [7], "vid": "0x0403", "pid": "0x6001"})"}, {"-v", "serial.txt"},
     "Found 0 devices\n", "Keine CP210x-Devices gefunden!\n", -1,
     {"exit"}},
    {"cp2104_stops_at_the_baud_table_after_every_earlier_write", {R"({"part": "0x04"})"},
     {"-v", "-p", "-l", "serial.txt"},
     fullRunOut, "Kann Baudraten nicht setzen (Function not supported)\n", 4,
     join({listed, fullRunUntil(7, 0x04), {closed(p), "exit"}})},
    {"cp2102n_is_sent_no_write", {R"({"part": "0x20"})"}, {"-v", "-p", "-l", "serial.txt"},
     listing + "Serial# '12 345 678'\n", "Kann VID nicht setzen (Function not supported)\n", 4,
     join({listed, fullRunUntil(0, 0x20), {closed(p), "exit"}})},
    // Any device stalls a request it doesn't know: the part is not guessed.
    {"part_that_stalls_the_part_number_is_sent_no_write", {R"({"part": "stall"})"},
     {"-v", "-p", "-l", "serial.txt"},
     listing + "Serial# '12 345 678'\n", "Kann VID nicht setzen (Function not supported)\n", 4,
     join({listed, {opened(p), "1-1 C0 FF 370B 0000 0001 t1000 = PIPE", closed(p), "exit"}})},
    {"part_number_answered_short_is_sent_no_write", {R"({"fail": {"370B": "SHORT"}})"}, {"serial.txt"},
     listing + "Serial# '12 345 678'\n", "Kann Productstring nicht setzen (Function not supported)\n", 4,
     join({listed, {opened(p), "1-1 C0 FF 370B 0000 0001 t1000 = 0", closed(p), "exit"}})},
    // The listing hands out the whole 63-character serial string, so the
    // serial number comes from all of its digits.
    {"longest_serial_and_product_listed_whole",
     {R"({"serial": ")" + std::string(55, '-') + R"(12345678", "product": ")" + std::string(126, 'P') + R"("})"},
     {},
     "Found 1 devices\n0: " + std::string(55, '-') + "12345678 | " + std::string(126, 'P') +
         " | /dev/bus/usb/001/002\nSerial# '12 345 678'\n",
     "", 0,
     {opened(p), stringRead(p, 3, std::string(55, '-') + "12345678"), stringRead(p, 2, std::string(126, 'P')),
      closed(p), opened(p), partRead(p, 0x02), vendorWrite(p, 0x3703, productDescriptor),
      vendorWrite(p, 0x3705, 0x00C0), vendorWrite(p, 0x3706, 0x0000), vendorWrite(p, 0x3707, 0x0100),
      vendorWrite(p, 0x3709, baudTable()), closed(p), "exit"}},
    // Each bridge is sent the part-number read at the open, a CP2102 the
    // two-byte one that tells a clone, each its two string reads and, where
    // the part has a lock, the lock-state read: no write. On a bus no real
    // machine has, so no sysfs of this one gives a serial port.
    {"show_reads_every_field_of_every_bridge",
     {R"({"bus": 42})",
      R"({"bus": 42, "ports": [2], "address": 3, "part": "0x04", "pid": "0x813F", "selfPowered": true,
          "maxPower": 0, "version": "0x0123", "locked": true, "product": "nolt Quintavelor",
          "serial": "12 345 678"})",
      R"({"bus": 42, "ports": [3], "address": 4, "part": "0x20", "serial": null})"},
     {},
     usbModuleLine() + "Found 3 devices\n" +
         shown("0: /dev/bus/usb/042/002", {"none", "CP2102", "0x10C4", "0xEA60", "\"" + cp2102Product + "\"",
                                           "\"0001\"", "no", "100 mA", "1.00 (0x0100)", "no", "yes"}) +
         shown("1: /dev/bus/usb/042/003", {"none", "CP2104", "0x10C4", "0x813F", "\"nolt Quintavelor\"",
                                           "\"12 345 678\"", "yes", "0 mA", "1.23 (0x0123)", "yes",
                                           "no: the bridge is locked"}) +
         shown("2: /dev/bus/usb/042/004",
               {"none", "CP2102N-QFN28", "0x10C4", "0xEA60", "\"" + cp2102Product + "\"", "\"\"", "no", "100 mA",
                "1.00 (0x0100)", "not read on a CP2102N-QFN28",
                "no: its configuration is one checksummed block, not written field by field"}),
     "", 0,
     {opened("42-1"), partRead("42-1", 0x02), cloneRead("42-1", 0x02), stringRead("42-1", 2, cp2102Product),
      stringRead("42-1", 3, "0001"), lockStateRead("42-1", 0xFF), closed("42-1"),
      opened("42-2"), partRead("42-2", 0x04), stringRead("42-2", 2, "nolt Quintavelor"),
      stringRead("42-2", 3, "12 345 678"), lockStateRead("42-2", 0x00), closed("42-2"),
      opened("42-3"), partRead("42-3", 0x20), stringRead("42-3", 2, cp2102Product), closed("42-3"), "exit"},
     showProgram},
    // A CP2102 that answers the two-byte read with one byte: named, and not
    // one stelloprog programs with confidence.
    {"show_names_a_clone", {R"({"bus": 42, "clone": true})"}, {},
     usbModuleLine() + "Found 1 devices\n" +
         shown("0: /dev/bus/usb/042/002",
               {"none", "CP2102 (answers like a clone)", "0x10C4", "0xEA60", "\"" + cp2102Product + "\"", "\"0001\"",
                "no", "100 mA", "1.00 (0x0100)", "no",
                "no: it answers like a clone, and stelloprog can't program a clone with confidence"}),
     "", 0,
     {opened("42-1"), partRead("42-1", 0x02), cloneRead("42-1", 0x02, true), stringRead("42-1", 2, cp2102Product),
      stringRead("42-1", 3, "0001"), lockStateRead("42-1", 0xFF), closed("42-1"), "exit"},
     showProgram},
    // The clone check fails: the part is shown with what failed, and the
    // verdict is that it is not known.
    {"show_clone_check_fails", {R"({"bus": 42, "answers": {"370B": ["02", "PIPE"]}})"}, {},
     usbModuleLine() + "Found 1 devices\n" +
         shown("0: /dev/bus/usb/042/002",
               {"none", "CP2102 (clone or not: ? (Device IO failed))", "0x10C4", "0xEA60",
                "\"" + cp2102Product + "\"", "\"0001\"", "no", "100 mA", "1.00 (0x0100)", "no",
                "not known: whether it is a clone could not be read"}),
     "", 2,
     {opened("42-1"), partRead("42-1", 0x02), "42-1 C0 FF 370B 0000 0002 t1000 = PIPE",
      stringRead("42-1", 2, cp2102Product), stringRead("42-1", 3, "0001"), lockStateRead("42-1", 0xFF),
      closed("42-1"), "exit"},
     showProgram},
    {"show_marks_the_field_it_cannot_read", {R"({"bus": 42, "fail": {"0302": "TIMEOUT"}})"}, {},
     usbModuleLine() + "Found 1 devices\n" +
         shown("0: /dev/bus/usb/042/002", {"none", "CP2102", "0x10C4", "0xEA60", "? (Device IO failed)", "\"0001\"",
                                           "no", "100 mA", "1.00 (0x0100)", "no", "yes"}),
     "", 2,
     {opened("42-1"), partRead("42-1", 0x02), cloneRead("42-1", 0x02), "42-1 80 06 0302 0409 00FF t1000 = TIMEOUT",
      stringRead("42-1", 3, "0001"), lockStateRead("42-1", 0xFF), closed("42-1"), "exit"},
     showProgram},
    // A part number no row knows: every field read but the lock state, which
    // such a part is not asked, nor whether it is a clone.
    {"show_asks_a_part_not_known_no_lock_state", {R"({"bus": 42, "part": "0x55"})"}, {},
     usbModuleLine() + "Found 1 devices\n" +
         shown("0: /dev/bus/usb/042/002",
               {"none", "unknown (0x55)", "0x10C4", "0xEA60", "\"" + cp2102Product + "\"", "\"0001\"", "no",
                "100 mA", "1.00 (0x0100)", "not read on a part not known", "not known: a part this tool does not know"}),
     "", 0,
     {opened("42-1"), partRead("42-1", 0x55), stringRead("42-1", 2, cp2102Product), stringRead("42-1", 3, "0001"),
      closed("42-1"), "exit"},
     showProgram},
    // A part that doesn't answer the part-number read: shown as far as it
    // can be read, with no verdict but that the part is not known.
    {"show_part_not_read", {R"({"bus": 42, "part": "stall"})"}, {},
     usbModuleLine() + "Found 1 devices\n" +
         shown("0: /dev/bus/usb/042/002",
               {"none", "? (Device IO failed)", "0x10C4", "0xEA60", "\"" + cp2102Product + "\"", "\"0001\"", "no",
                "100 mA", "1.00 (0x0100)", "not read on a part not known", "not known: the part could not be read"}),
     "", 2,
     {opened("42-1"), "42-1 C0 FF 370B 0000 0001 t1000 = PIPE", stringRead("42-1", 2, cp2102Product),
      stringRead("42-1", 3, "0001"), closed("42-1"), "exit"},
     showProgram},
    {"locked_bridge_stalls_the_first_write", {R"({"locked": true})"}, {"serial.txt"},
     listing + "Serial# '12 345 678'\n", "Kann Productstring nicht setzen (Device IO failed)\n", 3,
     join({listed, {opened(p), partRead(p, 0x02), vendorWrite(p, 0x3703, productDescriptor, "PIPE"), closed(p),
                    "exit"}})},
    // Two string reads while listing, the part number and four writes, then it is gone.
    {"bridge_gone_mid_run_ends_with_the_step_and_is_closed", {R"({"goneAfter": 7})"}, {"-v", "-p", "serial.txt"},
     fullRunOut, "Kann Self-Power-Flag nicht setzen (Device not found)\n", 255,
     join({listed, fullRunUntil(4, 0x02), {vendorWrite(p, 0x3705, 0x00C0, "NO_DEVICE"), closed(p), "exit"}})},
    // On a bus no real machine has, so no sysfs of this one fills in the strings.
    {"permission_refused_says_so_once", {R"({"bus": 42, "ports": [9], "address": 4, "openError": "ACCESS"})"},
     {"serial.txt"},
     "Found 1 devices\n0:  |  | /dev/bus/usb/042/004\n",
     "No access to /dev/bus/usb/042/004: install the udev rule " CP210X_UDEV_RULE " and replug the bridge\n" +
         openRefused,
     -1,
     {opened("42-9", "ACCESS"), opened("42-9", "ACCESS"), "exit"}},
};

class UsbProgram : public testing::TestWithParam<UsbCase> {};

TEST_P(UsbProgram, SendsExactlyTheseTransfers) {
    const UsbCase& c = GetParam();
    FakeBus bus;
    bus.devices(c.devices);
    const ProgramResult r = runOnBus(bus, c.args, USB_MODULE_DIR ":" FAKE_LIBUSB_DIR, c.program);
    EXPECT_EQ(r.out, platformText(c.out)) << "standard output";
    EXPECT_EQ(r.err, platformText(c.err)) << "standard error";
    EXPECT_EQ(r.code, platformExitCode(c.code)) << "exit code";
    EXPECT_EQ(bus.log(), c.log) << "transfers";
}

std::string usbCaseName(const testing::TestParamInfo<UsbCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(FakeBridges, UsbProgram, testing::ValuesIn(cases), usbCaseName);

// Which module the build-tree program reaches with the fake libusb preloaded,
// so that no LD_LIBRARY_PATH is needed for it: with none at all its RUNPATH
// leads to the USB module, which lists the fake's bridges; LD_LIBRARY_PATH
// naming the simulated module's folder comes first and the fake is never
// asked.
struct ModuleChoice {
    std::string name;
    ModuleSearch search;
    std::string out;
    std::string err;
    int32_t code;
    std::vector<std::string> log;
};

void PrintTo(const ModuleChoice& c, std::ostream* os) { *os << c.name; }

const ModuleChoice moduleChoices[] = {
    {"runpath_leads_to_the_usb_module", ModuleSearch::Runpath,
     "Found 2 devices\n0: U1 | " + cp2102Product + " | /dev/bus/usb/001/002\n1: U2 | " + cp2102Product +
         " | /dev/bus/usb/001/003\n",
     "Mehr als ein CP210x-Device gefunden!\n", -1,
     {opened("1-1"), stringRead("1-1", 3, "U1"), stringRead("1-1", 2, cp2102Product), closed("1-1"),
      opened("1-2"), stringRead("1-2", 3, "U2"), stringRead("1-2", 2, cp2102Product), closed("1-2"), "exit"}},
    {"library_path_to_the_simulated_module_wins", ModuleSearch::LibraryPath,
     "Found 1 devices\n0: 0001 | " + cp2102Product + " | simulated-bridge-0\nSerial# '00 000 001'\n", "", 0,
     {}},
};

// Whether this machine may have a bridge attached, which the real listing would show.
bool bridgeMayBeAttached() {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists("/sys/bus/usb/drivers/cp210x", error)) return true;
    for (const auto& entry : fs::directory_iterator("/sys/bus/usb/devices", error)) {
        std::ifstream vendor(entry.path() / "idVendor");
        std::string id;
        if (vendor >> id && id == "10c4") return true;
    }
    return false;
}

class ProgramModule : public testing::TestWithParam<ModuleChoice> {};

TEST_P(ProgramModule, IsTheOneTheLoaderFinds) {
    const ModuleChoice& c = GetParam();
    // Should the preloaded fake ever not take, the USB module would reach
    // the machine's own bridges.
    if (c.search == ModuleSearch::Runpath && bridgeMayBeAttached()) GTEST_SKIP() << "a CP210x may be attached here";
    FakeBus bus;
    bus.devices({R"({"ports": [1], "address": 2, "serial": "U1"})", R"({"ports": [2], "address": 3, "serial": "U2"})"});
    const ProgramResult r = [&] {
        ScopedEnv preload("LD_PRELOAD", FAKE_LIBUSB_DIR "/libusb-1.0.so.0");
        return runOnBus(bus, {}, SIM_MODULE_DIR, std::string(), c.search);
    }();
    EXPECT_EQ(r.out, platformText(c.out)) << "standard output";
    EXPECT_EQ(r.err, platformText(c.err)) << "standard error";
    EXPECT_EQ(r.code, platformExitCode(c.code)) << "exit code";
    EXPECT_EQ(bus.log(), c.log) << "transfers";
}

std::string moduleChoiceName(const testing::TestParamInfo<ModuleChoice>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(BuildTree, ProgramModule, testing::ValuesIn(moduleChoices), moduleChoiceName);

// A rehearsal whose LD_LIBRARY_PATH missed the simulated module: the USB
// module lists no bridge, sends nothing, and names the folder to use instead,
// found beside its own; both programs end as they do without a bridge.
TEST(UsbRehearsal, MissedTheSimulatedModule) {
    namespace fs = std::filesystem;
    const std::string notice = "CP210X_SIM_STATE asks for the simulated bridge, but the USB module is loaded (" +
                               fs::canonical(USB_MODULE_DIR "/libcp210xmanufacturing.so.1").string() +
                               "), so no bridge is listed: rehearse with LD_LIBRARY_PATH=" +
                               fs::canonical(SIM_MODULE_DIR).string() + "\n";
    const std::string state = R"({"bridges": [{}]})";
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string out;
        int32_t code;
    } rows[] = {
        {"", {"serial.txt"}, "Found 0 devices\n", -1},
        {showProgram, {},
         "Module: USB module, loaded from " +
             fs::canonical(USB_MODULE_DIR "/libcp210xmanufacturing.so.1").string() + "\nFound 0 devices\n",
         1},
    };
    for (const auto& row : rows) {
        FakeBus bus;
        bus.devices({"{}"});
        const ProgramResult r = runOnBus(bus, row.args, USB_MODULE_DIR ":" FAKE_LIBUSB_DIR, row.program,
                                         ModuleSearch::LibraryPath, state);
        EXPECT_EQ(r.out, row.out) << row.program;
        EXPECT_EQ(r.err, notice + "Keine CP210x-Devices gefunden!\n") << row.program;
        EXPECT_EQ(r.code, platformExitCode(row.code)) << row.program;
        EXPECT_EQ(r.state, state) << "the state file is left as it is";
        EXPECT_EQ(bus.log(), std::vector<std::string>{}) << "nothing reaches the bus";
    }
}

// With the real libusb and no bridge on the machine the listing is empty.
TEST(UsbProgramOnThisMachine, FindsNoBridge) {
    if (bridgeMayBeAttached()) GTEST_SKIP() << "a CP210x may be attached here";
    FakeBus bus;  // only for its folder: the real libusb doesn't read it
    const ProgramResult r = runOnBus(bus, {"serial.txt"}, USB_MODULE_DIR);
    EXPECT_EQ(r.out, "Found 0 devices\n");
    EXPECT_EQ(r.err, "Keine CP210x-Devices gefunden!\n");
    EXPECT_EQ(r.code, platformExitCode(-1));
}

}  // namespace
