// What the program prints and calls in the command-line and serial-file
// cases, built from the switches and the serial number that should take effect.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/program_run.h"

// One factory-fresh bridge with serial string "0001", its calls logged.
const std::string oneBridge = R"({"bridges": [{}]})";

struct Switches {
    bool vid;
    bool pid;
    bool resetPid;
    bool lock;
};

const Switches noSwitch = {false, false, false, false};

// The usage screen for a program started under the name argv0.
inline std::string usageScreen(const std::string& argv0) {
    const std::string name = argv0.substr(argv0.find_last_of('\\') + 1);
    return "usage: " + name + " [options] <serial-file>\n"
           "Options:\n"
           "   -v     Setzen der Vendor-ID 0x10C4 (Silicon Labs)\n"
           "   -p     Setzen der Product-ID 0x813F (Nolt Quintavelor)\n"
           "   -r     R\xFC" "cksetzen der Product-ID auf 0xEA60 (SI-Labs CP2102)\n"
           "   -l     Abschlie\xDF" "end das Device locken (Kann nicht r\xFC" "ckg\xE4" "ngig gemacht werden!)\n"
           "\n"
           "   Es wird der USB-Chip der angeschlossen Stellomatikon programmiert.\n"
           "   Das Programm liest die Seriennummer aus <serial-file> und schreibt sie in der\n"
           "   Form 'nn nnn nnn' in das USB-Device.\n"
           "   Wird kein Seriennummern-File spezifiziert, werden lediglich die gefundenen\n"
           "   Devices aufgelistet.\n";
}

// The usage screen under the name the cases run the program with.
inline std::string usageScreen() {
    return usageScreen(programName());
}

// Ends before discovery with `err` on standard error: the bridge sees no call.
inline ProgramCase endsEarly(const std::string& name, const std::vector<std::string>& args,
                             const std::vector<CaseFile>& files, const std::string& err, int32_t code) {
    return {name, oneBridge, args, files, "", err, code, {}};
}

inline ProgramCase usageShown(const std::string& name, const std::vector<std::string>& args,
                              const std::vector<CaseFile>& files = {}, const std::string& before = "") {
    return endsEarly(name, args, files, before + usageScreen(), -1);
}

inline ProgramCase zeroRefused(const std::string& name, const std::vector<std::string>& args,
                               const std::vector<CaseFile>& files) {
    return endsEarly(name, args, files, "failed: 0 is not a valid serial number!\n", -2);
}

// Which switch, if any, a write of the sequence waits for.
enum class When { always, vid, pid, resetPid, serial, lock };

// One write of stelloprog's sequence as the simulated bridge logs it, and
// what the program prints for it.
struct ExpectedWrite {
    When when;
    std::string call;     // without its " = status"
    std::string success;  // empty: silent
    std::string failure;  // "%s" takes the status text
};

// The whole sequence in its order; `serial` is the text the serial write carries.
inline std::vector<ExpectedWrite> expectedWrites(const std::string& serial) {
    return {
        {When::vid, "SetVid(0x10C4)", "VID is set\n", "Kann VID nicht setzen (%s)\n"},
        {When::pid, "SetPid(0x813F)", "PID is set to NOLT\n", "Kann PID nicht setzen (%s)\n"},
        {When::resetPid, "SetPid(0xEA60)", "PID is reset to SI-Labs\n", "Kann PID nicht setzen (%s)\n"},
        {When::always, "SetProductString(\"nolt Quintavelor\", 16, 1)", "", "Kann Productstring nicht setzen (%s)\n"},
        {When::serial, "SetSerialNumber(\"" + serial + "\", " + std::to_string(serial.size()) + ", 1)",
         "SERIAL # is set\n", "Kann Seriennummer nicht setzen (%s)\n"},
        {When::always, "SetSelfPower(1)", "", "Kann Self-Power-Flag nicht setzen (%s)\n"},
        {When::always, "SetMaxPower(0)", "", "Kann Max-Power (0 mA) nicht setzen (%s)\n"},
        {When::always, "SetDeviceVersion(0x0100)", "", "Kann Versionsnummer nicht setzen (%s)\n"},
        {When::always, "SetBaudRateConfig(32 x FE5F FF63 1 57600)", "", "Kann Baudraten nicht setzen (%s)\n"},
        {When::lock, "SetLockValue()", "device is locked\n", "Kann Device-Lock nicht setzen (%s)\n"},
    };
}

// The writes that the switches and a serial file ask for, in their order;
// `serial` empty: the bridge keeps its own.
inline std::vector<ExpectedWrite> writesAskedFor(Switches on, const std::string& serial) {
    std::vector<ExpectedWrite> asked;
    for (const ExpectedWrite& w : expectedWrites(serial)) {
        const bool wanted = w.when == When::always || (w.when == When::vid && on.vid) ||
                            (w.when == When::pid && on.pid) || (w.when == When::resetPid && on.resetPid) ||
                            (w.when == When::serial && !serial.empty()) || (w.when == When::lock && on.lock);
        if (wanted) asked.push_back(w);
    }
    return asked;
}

// The operation a write calls, as a fault in the state names it: "SetPid".
inline std::string operationOf(const ExpectedWrite& w) {
    return w.call.substr(0, w.call.find('('));
}

// What the writes add after the open: their calls, each answered 0 up to the
// one at index `refused` (none when past the end), which answers `status`
// and ends the sequence; the success lines before it, its failure message.
struct ExpectedSequence {
    std::vector<std::string> calls;
    std::string out;
    std::string err;
    int32_t code = 0;
};
inline ExpectedSequence expectedSequence(const std::vector<ExpectedWrite>& writes, size_t refused = SIZE_MAX,
                                         int32_t status = 0, const std::string& statusText = "") {
    ExpectedSequence s;
    for (size_t i = 0; i < writes.size(); ++i) {
        if (i == refused) {
            std::string failure = writes[i].failure;
            s.err = failure.replace(failure.find("%s"), 2, statusText);
            s.calls.push_back(writes[i].call + " = " + std::to_string(status));
            s.code = status;
            break;
        }
        s.out += writes[i].success;
        s.calls.push_back(writes[i].call + " = 0");
    }
    return s;
}

// The index in `writes` of the one that calls `operation`.
inline size_t writeOf(const std::vector<ExpectedWrite>& writes, const std::string& operation) {
    for (size_t i = 0; i < writes.size(); ++i) {
        if (operationOf(writes[i]) == operation) return i;
    }
    return SIZE_MAX;
}

// The serial text of n, as the program writes it.
inline std::string serialTextOf(int32_t n) {
    char text[32];
    snprintf(text, sizeof text, "%02d %03d %03d", n / 1000000, (n / 1000) % 1000, n % 1000);
    return text;
}

// The bridge programmed with `serial` from a file (0: it keeps its own) and
// the optional writes the switches ask for.
inline ProgramCase programmed(const std::string& name, const std::vector<std::string>& args,
                              const std::vector<CaseFile>& files, int32_t serial, Switches on) {
    const std::string written = serial > 0 ? serialTextOf(serial) : "";
    const ExpectedSequence run = expectedSequence(writesAskedFor(on, written));
    ProgramCase c = {name, oneBridge, args, files, "", "", 0, {}};
    c.out = "Found 1 devices\n0: 0001 | CP2102 USB to UART Bridge Controller | simulated-bridge-0\n"
            "Serial# '" + (serial > 0 ? written : "00 000 001") + "'\n" + run.out;
    c.calls = join({{"GetNumDevices() = 0, count 1",
                     "GetProductString(0, 0) = 0, \"0001\"",
                     "GetProductString(0, 1) = 0, \"CP2102 USB to UART Bridge Controller\"",
                     "GetProductString(0, 2) = 0, \"simulated-bridge-0\"",
                     "Open(0) = 0"},
                    run.calls,
                    {"Close() = 0"}});
    return c;
}
