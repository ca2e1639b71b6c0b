// The simulated bridge's state file, its operations called directly: the
// file read at every operation (a bridge plugged and unplugged between two),
// writes a bridge acknowledges without keeping, a link written through, the
// names beside the state never followed, what is no regular file refused,
// polls that never save it, and the call log beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/sim/state.h"
#include "tests/test_support.h"
#include "vendor/cp210x.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A fresh folder, removed with everything in it at the end of the test; the
// state file in it, named by CP210X_SIM_STATE, and the call log beside the
// folder, named by CP210X_SIM_LOG, so the folder holds what the module makes.
class StateFolder {
public:
    StateFolder()
        : folder(made()),
          state(folder / "state.json"),
          log(folder.string() + ".calls"),
          stateSetting("CP210X_SIM_STATE", state.string()),
          logSetting("CP210X_SIM_LOG", log.string()) {}
    ~StateFolder() {
        fs::remove_all(folder);
        fs::remove(log);
    }
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    Json saved() const { return Json::parse(readFile(state.string())); }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream text(readFile(log.string()));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    // The bridges replaced between two operations of this process, as a
    // plug or an unplug.
    void plug(const std::string& bridges) const {
        Json doc = fs::exists(state) ? saved() : Json::object();
        doc["bridges"] = Json::parse(bridges);
        writeFile(state, doc.dump());
    }

    fs::path folder;
    fs::path state;
    fs::path log;

private:
    static fs::path made() {
        char pattern[] = "/tmp/sim-state-XXXXXX";
        return mkdtemp(pattern);
    }

    ScopedEnv stateSetting;
    ScopedEnv logSetting;
};

CP210x_HANDLE opened(uint32_t index) {
    CP210x_HANDLE hDev = nullptr;
    EXPECT_EQ(CP210x_Open(index, &hDev), CP210x_SUCCESS) << "bridge " << index;
    return hDev;
}

uint32_t counted() {
    uint32_t count = 99;
    EXPECT_EQ(CP210x_GetNumDevices(&count), CP210x_SUCCESS);
    return count;
}

// A bridge unplugged after the open answers as a gone device does (255) and
// its handle still closes; plugged in again it is a bridge of its own, which
// the write before the unplug didn't reach.
TEST(SimState, BridgePluggedAndUnpluggedBetweenOperations) {
    StateFolder f;
    f.plug("[]");
    EXPECT_EQ(counted(), 0u);
    f.plug("[{}]");
    EXPECT_EQ(counted(), 1u);
    CP210x_HANDLE hDev = opened(0);
    EXPECT_EQ(CP210x_SetVid(hDev, 0x1234), CP210x_SUCCESS);

    f.plug("[]");
    uint16_t vid = 0;
    EXPECT_EQ(CP210x_SetPid(hDev, 0x813F), CP210x_DEVICE_NOT_FOUND);
    EXPECT_EQ(CP210x_GetDeviceVid(hDev, &vid), CP210x_DEVICE_NOT_FOUND);
    EXPECT_EQ(counted(), 0u);
    CP210x_HANDLE again = nullptr;
    EXPECT_EQ(CP210x_Open(0, &again), CP210x_DEVICE_NOT_FOUND);
    EXPECT_EQ(CP210x_Close(hDev), CP210x_SUCCESS);
    EXPECT_EQ(CP210x_Close(hDev), CP210x_INVALID_HANDLE);

    f.plug("[{}]");
    hDev = opened(0);
    EXPECT_EQ(CP210x_GetDeviceVid(hDev, &vid), CP210x_SUCCESS);
    EXPECT_EQ(vid, 0x10C4);
    EXPECT_EQ(CP210x_Close(hDev), CP210x_SUCCESS);

    const std::vector<std::string> calls = {
        "GetNumDevices() = 0, count 0",
        "GetNumDevices() = 0, count 1",
        "Open(0) = 0",
        "SetVid(0x1234) = 0",
        "SetPid(0x813F) = 255",
        "GetDeviceVid() = 255",
        "GetNumDevices() = 0, count 0",
        "Open(0) = 255",
        "Close() = 0",
        "Close() = 1",
        "Open(0) = 0",
        "GetDeviceVid() = 0, 0x10C4",
        "Close() = 0",
    };
    EXPECT_EQ(f.calls(), calls);
}

// A handle follows its bridge when others come and go, as a device's handle
// does: a bridge unplugged before it moves it up the list, and a write
// through its handle reaches it, never the bridge that took its old place.
TEST(SimState, AHandleFollowsItsBridgeWhenAnotherIsUnplugged) {
    StateFolder f;
    f.plug(R"([{"path": "a"}, {"path": "b"}])");
    CP210x_HANDLE hDev = opened(1);
    f.plug(R"([{"path": "b"}, {"path": "c"}])");
    EXPECT_EQ(CP210x_SetVid(hDev, 0x1234), CP210x_SUCCESS);
    EXPECT_EQ(CP210x_Close(hDev), CP210x_SUCCESS);
    std::map<std::string, std::string> vids;
    const Json saved = f.saved();
    for (const auto& bridge : saved.at("bridges")) vids[bridge.at("path")] = bridge.at("vid");
    EXPECT_EQ(vids, (std::map<std::string, std::string>{{"b", "0x1234"}, {"c", "0x10C4"}}));
}

// Each write, on a bridge that ignores it and on one that keeps it: both
// answer 0 and log the same success, only the second changes.
TEST(SimState, IgnoredWritesAreAnsweredButNotKept) {
    char product[] = "Tester";
    BAUD_CONFIG table[NUM_BAUD_CONFIGS] = {};
    for (BAUD_CONFIG& entry : table) entry = {0xFE5F, 0xFF63, 1, {0, 0, 0}, 57600};
    const struct {
        const char* operation;
        std::function<CP210x_STATUS(CP210x_HANDLE)> write;
        const char* logged;
    } writes[] = {
        {"SetVid", [](CP210x_HANDLE h) { return CP210x_SetVid(h, 0x1234); }, "SetVid(0x1234) = 0"},
        {"SetPid", [](CP210x_HANDLE h) { return CP210x_SetPid(h, 0x813F); }, "SetPid(0x813F) = 0"},
        {"SetProductString", [&](CP210x_HANDLE h) { return CP210x_SetProductString(h, product, 6, 1); },
         "SetProductString(\"Tester\", 6, 1) = 0"},
        {"SetSerialNumber", [&](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, product, 2, 1); },
         "SetSerialNumber(\"Te\", 2, 1) = 0"},
        {"SetSelfPower", [](CP210x_HANDLE h) { return CP210x_SetSelfPower(h, 1); }, "SetSelfPower(1) = 0"},
        {"SetMaxPower", [](CP210x_HANDLE h) { return CP210x_SetMaxPower(h, 0); }, "SetMaxPower(0) = 0"},
        {"SetDeviceVersion", [](CP210x_HANDLE h) { return CP210x_SetDeviceVersion(h, 0x0200); },
         "SetDeviceVersion(0x0200) = 0"},
        {"SetBaudRateConfig", [&](CP210x_HANDLE h) { return CP210x_SetBaudRateConfig(h, table); },
         "SetBaudRateConfig(32 x FE5F FF63 1 57600) = 0"},
        {"SetLockValue", [](CP210x_HANDLE h) { return CP210x_SetLockValue(h); }, "SetLockValue() = 0"},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.operation);
        StateFolder f;
        f.plug(std::string(R"([{"ignoredWrites": [")") + w.operation + R"("]}, {}])");
        CP210x_HANDLE ignoring = opened(0), keeping = opened(1);
        // As a write saves it, every field written out.
        const Json before = Json::parse(sim::textFromState(sim::stateFromText(readFile(f.state.string()))))["bridges"];
        EXPECT_EQ(w.write(ignoring), CP210x_SUCCESS);
        EXPECT_EQ(w.write(keeping), CP210x_SUCCESS);
        CP210x_Close(ignoring);
        CP210x_Close(keeping);
        const Json after = f.saved();
        EXPECT_EQ(after["bridges"][0], before[0]);
        EXPECT_NE(after["bridges"][1], before[1]);
        const auto calls = f.calls();
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.begin() + 4),
                  (std::vector<std::string>{w.logged, w.logged}));
    }
}

// What a bridge refuses, it still refuses: the lock comes before the ignoring.
TEST(SimState, LockedBridgeStillRefusesAnIgnoredWrite) {
    StateFolder f;
    f.plug(R"([{"locked": true, "ignoredWrites": ["SetVid"]}])");
    CP210x_HANDLE hDev = opened(0);
    EXPECT_EQ(CP210x_SetVid(hDev, 0x1234), CP210x_DEVICE_IO_FAILED);
    CP210x_Close(hDev);
}

// A state file that is a link: the file it names gets the new state, with
// the lock beside it; the link stays a link, and nothing lands beside it.
TEST(SimStateFile, LinkIsWrittenThrough) {
    StateFolder f;
    const fs::path real = f.folder / "real", links = f.folder / "links";
    fs::create_directories(real);
    fs::create_directories(links);
    writeFile(real / "state.json", R"({"bridges": [{}]})");
    fs::create_symlink(real / "state.json", links / "state.json");
    ScopedEnv linked("CP210X_SIM_STATE", (links / "state.json").string());

    CP210x_HANDLE hDev = opened(0);
    EXPECT_EQ(CP210x_SetVid(hDev, 0x1234), CP210x_SUCCESS);
    CP210x_Close(hDev);

    EXPECT_TRUE(fs::is_symlink(links / "state.json"));
    EXPECT_EQ(fs::read_symlink(links / "state.json"), real / "state.json");
    const Json saved = Json::parse(readFile((real / "state.json").string()));
    EXPECT_EQ(saved["bridges"][0]["vid"], "0x1234");
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"Open(0) = 0", "SetVid(0x1234) = 0", "Close() = 0"}));
    EXPECT_EQ(namesIn(real), (std::set<std::string>{"state.json", "state.json.lock"}));
    EXPECT_EQ(namesIn(links), std::set<std::string>{"state.json"});
}

// Names beside the state that someone else made in advance, each a link to
// a file that must stay as it is, or a FIFO. The temporary file has a fresh
// name each time, so a link planted under a fixed one is never written; a
// lock file that is no regular file is refused, and so is every write.
TEST(SimStateFile, PlantedNamesBesideTheStateAreNeverFollowed) {
    const struct {
        const char* planted;
        bool fifo;                // else a link to the file "victim"
        CP210x_STATUS write;
        std::string problem;      // on standard error; %s the folder
    } rows[] = {
        {"state.json.tmp", false, CP210x_SUCCESS, ""},
        {"state.json.lock", false, CP210x_DEVICE_IO_FAILED,
         "not saved: cannot open %s/state.json.lock (Too many levels of symbolic links)"},
        {"state.json.lock", true, CP210x_DEVICE_IO_FAILED, "not saved: %s/state.json.lock is not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.planted) + (row.fifo ? " as a FIFO" : " as a link"));
        StateFolder f;
        const std::string before = R"({"bridges": [{}]})";
        writeFile(f.state, before);
        writeFile(f.folder / "victim", "keep me");
        const fs::path planted = f.folder / row.planted;
        if (row.fifo) {
            ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
        } else {
            fs::create_symlink(f.folder / "victim", planted);
        }

        testing::internal::CaptureStderr();
        CP210x_HANDLE hDev = opened(0);
        EXPECT_EQ(CP210x_SetVid(hDev, 0x1234), row.write);
        CP210x_Close(hDev);
        const std::string err = testing::internal::GetCapturedStderr();

        std::string problem = row.problem;
        if (!problem.empty()) {
            problem.replace(problem.find("%s"), 2, f.folder.string());
            // Told once, at the first operation that couldn't save.
            EXPECT_EQ(err, "cp210x-sim: " + f.state.string() + ": " + problem + "\n");
            EXPECT_EQ(readFile(f.state.string()), before);
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(Json::parse(readFile(f.state.string()))["bridges"][0]["vid"], "0x1234");
        }
        EXPECT_EQ(readFile((f.folder / "victim").string()), "keep me");
        EXPECT_TRUE(fs::is_symlink(planted) || row.fifo);
        std::set<std::string> names = {"state.json", "state.json.lock", "victim", row.planted};
        EXPECT_EQ(namesIn(f.folder), names);
    }
}

// Anything but a regular file is refused at once, never opened to wait on:
// no bridge, the count refused with 5, the reason told once, nothing made
// beside it. A missing file likewise.
TEST(SimStateFile, NoRegularFileShowsNoBridge) {
    const struct {
        const char* kind;
        std::function<void(const fs::path&)> make;
        const char* problem;
    } rows[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is not a regular file"},
        {"missing file", [](const fs::path&) {}, "cannot be opened (No such file or directory)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        StateFolder f;
        row.make(f.state);
        testing::internal::CaptureStderr();
        uint32_t count = 99;
        EXPECT_EQ(CP210x_GetNumDevices(&count), CP210x_GLOBAL_DATA_ERROR);
        EXPECT_EQ(CP210x_GetNumDevices(&count), CP210x_GLOBAL_DATA_ERROR);
        CP210x_HANDLE hDev = nullptr;
        EXPECT_EQ(CP210x_Open(0, &hDev), CP210x_DEVICE_NOT_FOUND);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "cp210x-sim: " + f.state.string() + ": " + row.problem + "\n");
        EXPECT_EQ(count, 99u);
        std::set<std::string> names;
        if (fs::exists(fs::symlink_status(f.state))) names.insert("state.json");
        EXPECT_EQ(namesIn(f.folder), names);
    }
}

// The new file takes the old one's mode and owner, so a run as root leaves
// the state to the user it belonged to.
TEST(SimStateFile, SavedFileKeepsModeAndOwner) {
    StateFolder f;
    writeFile(f.state, R"({"bridges": [{}]})");
    ASSERT_EQ(chmod(f.state.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(f.state.c_str(), &before), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(f.state.c_str(), 65534, 65534), 0);
    }

    CP210x_HANDLE hDev = opened(0);
    EXPECT_EQ(CP210x_SetVid(hDev, 0x1234), CP210x_SUCCESS);
    CP210x_Close(hDev);
    struct stat after;
    ASSERT_EQ(stat(f.state.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, root ? 65534u : before.st_uid);
}

// A station polls the count ten times a second for a whole shift: the polls
// and reads leave the file as it is, not even replaced, and every write saves
// the same size of state however many calls came before; the calls all go to
// the log.
TEST(SimStateFile, PollsLeaveTheStateAsItIs) {
    StateFolder f;
    const std::string written = R"({"bridges": [{}]})";
    writeFile(f.state, written);
    struct stat first;
    ASSERT_EQ(stat(f.state.c_str(), &first), 0);
    const auto poll = [](int times) {
        char path[CP210x_MAX_PATH_STRLEN];
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(counted(), 1u);
            ASSERT_EQ(CP210x_GetProductString(0, path, CP210x_RETURN_FULL_PATH), CP210x_SUCCESS);
        }
    };
    const auto write = [] {
        CP210x_HANDLE hDev = opened(0);
        EXPECT_EQ(CP210x_SetVid(hDev, 0x1234), CP210x_SUCCESS);
        CP210x_Close(hDev);
    };

    poll(5000);
    struct stat polled;
    ASSERT_EQ(stat(f.state.c_str(), &polled), 0);
    EXPECT_EQ(polled.st_ino, first.st_ino) << "replaced by a read";
    EXPECT_EQ(readFile(f.state.string()), written);

    write();
    const std::string saved = readFile(f.state.string());
    poll(5000);
    write();
    EXPECT_EQ(readFile(f.state.string()), saved);
    EXPECT_EQ(f.calls().size(), 4u * 5000 + 2 * 3);
}

// A state file of an older run still holds its call log under "calls": it is
// read as the bridges it holds, left as it is by reads, and the first write
// saves it without the log.
TEST(SimStateFile, OlderStateWithCallsIsReadAndTheCallsDropped) {
    StateFolder f;
    const std::string older = R"({"bridges": [{}], "calls": ["GetNumDevices() = 0, count 1", "Open(0) = 0"]})";
    writeFile(f.state, older);
    EXPECT_EQ(counted(), 1u);
    EXPECT_EQ(readFile(f.state.string()), older);
    CP210x_HANDLE hDev = opened(0);
    EXPECT_EQ(CP210x_SetVid(hDev, 0x1234), CP210x_SUCCESS);
    CP210x_Close(hDev);
    const Json saved = f.saved();
    EXPECT_FALSE(saved.contains("calls")) << saved.dump();
    EXPECT_EQ(saved["bridges"][0]["vid"], "0x1234");
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"GetNumDevices() = 0, count 1", "Open(0) = 0",
                                                   "SetVid(0x1234) = 0", "Close() = 0"}));
}

// A log that can't be written loses its lines, never a call: each call is
// answered as before, and standard error says why once.
TEST(SimStateFile, UnwritableLogLosesOnlyItsLines) {
    StateFolder f;
    writeFile(f.state, R"({"bridges": [{}]})");
    const std::string log = (f.folder / "missing" / "calls").string();
    ScopedEnv unwritable("CP210X_SIM_LOG", log);
    testing::internal::CaptureStderr();
    EXPECT_EQ(counted(), 1u);
    CP210x_HANDLE hDev = opened(0);
    EXPECT_EQ(CP210x_SetVid(hDev, 0x1234), CP210x_SUCCESS);
    EXPECT_EQ(CP210x_Close(hDev), CP210x_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cp210x-sim: " + log + ": call not logged: cannot open " + log + " (No such file or directory)\n");
    EXPECT_EQ(f.saved()["bridges"][0]["vid"], "0x1234");
}

}  // namespace
