// The report's page opened in headless Chromium, driven over the DevTools
// protocol on a pipe (--remote-debugging-pipe: JSON messages ended by NUL,
// ours on its fd 3, its own on fd 4): it loads with no console error and no
// request beyond the file itself, each chart draws its bars, ledger text
// stays text, and a screenshot is kept in the build folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "ledger/journal_csv.h"
#include "tests/program_run.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Checked with access(X_OK) at the start of the test; where nothing executable is here, the test
// is skipped rather than failed.
const char chromium[] = "/usr/bin/chromium";
// Chromium may take seconds to start on a busy machine; no step is timed.
const auto patience = std::chrono::seconds(120);

// Decodes standard base64 by shifting 6 bits per digit into an accumulator and taking out a byte
// whenever 8 or more are held; characters outside the alphabet, such as '=' padding, are skipped.
// Example: "TQ==" gives T=19 then Q=16, 12 bits in all, value 1232; 1232>>4 is 77, 'M', and the 4
// bits left over are dropped.
std::string base64Decoded(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr would find the terminator for a NUL and count it as digit 64, so a NUL is skipped
        // explicitly.
        const char* at = c == '\0' ? nullptr : strchr(digits, c);
        if (at == nullptr) continue;  // padding
        // Older bits shift out of the unsigned value harmlessly; only the low bits are read, after
        // the mask.
        value = (value << 6) | static_cast<unsigned>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

// Chromium with its DevTools pipe; killed at the end.
class Browser {
public:
    // Two pipes: commands carries our messages to Chromium's fd 3, answers brings its own back
    // from fd 4. If a pipe can't be made, pid_ stays -1 and started() reports false.
    explicit Browser(const std::string& profile) {
        int commands[2], answers[2];
        if (pipe(commands) != 0 || pipe(answers) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // fd 3 its commands, fd 4 its answers; its own output dropped.
            dup2(commands[0], 3);
            dup2(answers[1], 4);
            // Chromium's own output goes to /dev/null so it doesn't mix with the test's output.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // The parent's pipe ends don't stay open in Chromium; if they did, closing toBrowser_
            // would never reach it as end of file.
            for (int fd = 5; fd < 1024; ++fd) close(fd);
            const std::string dataDir = "--user-data-dir=" + profile;
            std::vector<const char*> argv = {chromium, "--headless", "--remote-debugging-pipe", "--disable-gpu",
                                             "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                                             "--window-size=1200,2400", dataDir.c_str()};
            // Chromium won't start as root with its sandbox, so the flag is added only then.
            if (geteuid() == 0) argv.push_back("--no-sandbox");
            argv.push_back("about:blank");
            argv.push_back(nullptr);
            execv(chromium, const_cast<char* const*>(argv.data()));
            // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers
            // copied from the parent.
            _exit(127);
        }
        // The parent drops the child's ends so that a read on fromBrowser_ sees end of file once
        // Chromium exits.
        close(commands[0]);
        close(answers[1]);
        toBrowser_ = commands[1];
        fromBrowser_ = answers[0];
    }
    ~Browser() {
        if (toBrowser_ >= 0) close(toBrowser_);
        if (fromBrowser_ >= 0) close(fromBrowser_);
        // SIGKILL, then waitpid reaps the child so no zombie outlives the test.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0 && toBrowser_ >= 0; }

    // Sends a command (to the page's session when one is attached) and
    // waits for its answer, keeping every event that comes meanwhile.
    json call(const std::string& method, const json& params = json::object()) {
        // Each command gets the next id, and its answer is found by that id, since events arrive
        // in between; a NUL ends each message on the pipe.
        json message = {{"id", ++id_}, {"method", method}, {"params", params}};
        if (!session_.empty()) message["sessionId"] = session_;
        const std::string text = message.dump() + std::string(1, '\0');
        // A write that doesn't take the whole message counts as a closed pipe; the error comes
        // back shaped like an answer, so a caller's contains("result") check fails.
        if (write(toBrowser_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return {{"error", "the pipe to chromium is closed"}};
        }
        for (;;) {
            json got = next();
            if (got.is_null()) return {{"error", "no answer to " + method}};
            if (got.contains("id") && got["id"] == id_) return got;
            // Every message that isn't this answer is kept, for await() and for the checks at the
            // end of the test.
            events.push_back(got);
        }
    }

    // Waits for the event `method`.
    bool await(const std::string& method) {
        // The event may already have come while call() waited for an answer, so the kept events
        // are searched first.
        for (const json& e : events) {
            if (e.value("method", "") == method) return true;
        }
        for (;;) {
            json got = next();
            if (got.is_null()) return false;
            events.push_back(got);
            if (got.value("method", "") == method) return true;
        }
    }

    void attach(const std::string& session) { session_ = session; }

    std::vector<json> events;

private:
    // The next message; null when none came in time.
    json next() {
        // The deadline spans the whole message, not each read: poll is given only the time left.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const size_t end = buffer_.find('\0');
            if (end != std::string::npos) {
                const std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                // Parsed without exceptions: malformed text yields a discarded value, which is not
                // null, so call() keeps it among the events.
                return json::parse(text, nullptr, false);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd waiting = {fromBrowser_, POLLIN, 0};
            // A poll that times out or is interrupted loops back, and the deadline check above
            // decides.
            if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t got = read(fromBrowser_, chunk, sizeof chunk);
            // 0 means Chromium closed its end, so waiting stops at once.
            if (got <= 0) return nullptr;
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int toBrowser_ = -1, fromBrowser_ = -1;
    int id_ = 0;
    std::string session_, buffer_;
};

// Each chart: how many bars of it have a drawing of their own.
const char chartsDrawn[] = R"js(JSON.stringify([...document.querySelectorAll('svg')].map(svg =>
    [...svg.querySelectorAll('.bar')].filter(bar => {
        const box = bar.getBBox();
        return box.width > 0 && box.height > 0;
    }).length)))js";

TEST(ReportPage, OpensInHeadlessChromiumWithEveryChartDrawn) {
    if (access(chromium, X_OK) != 0) {
        GTEST_SKIP() << "chromium is not installed (" << chromium << "): the report's page is not opened; "
                     << "scripts/setup.sh installs it";
    }
    if (underWine()) GTEST_SKIP() << "the page is opened by the Linux build's test";
    // A ledger whose names and details would be markup if the page took them as such.
    const std::string journal =
        std::string(journalHeader) +
        "2026-01-31T13:50:00Z,<script>alert(1)</script>,production,default,a1,p,CP2102,0001,1000,started,,,\n"
        "2026-01-31T13:50:05Z,<script>alert(1)</script>,production,default,a1,p,CP2102,0001,1000,PASS,,,every field\n"
        "2026-01-31T14:10:00Z,H,production,default,a2,p,CP2102,0001,1001,started,,,\n"
        "2026-01-31T14:10:05Z,H,production,default,a2,p,CP2102,0001,1001,FAIL,write,5,\"<img src=x onerror=alert(2)>\"\n"
        "2026-01-31T14:20:00Z,H,production,default,a3,p,CP2102,0001,,REFUSED,gate,,a clone & \"co\"\n";
    // A folder per process id so runs in parallel don't share one; removed first in case a run
    // that stopped early left it.
    const std::string folder = fs::temp_directory_path() / ("stelloprog-report-page-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    ProgramCase c;
    c.name = "page";
    c.program = stationProgram;
    c.args = {"--ledger", "ledger", "--report", "--html", "report.html"};
    c.files = {{"ledger/", ""}, {"ledger/default.range", "first 1000\nlast 1999\nnext 1002\n"},
               {"ledger/journal.csv", journal}};
    const ProgramResult ran = runProgram(c, folder);
    ASSERT_EQ(ran.code, 0) << ran.err;
    const std::string page = fs::absolute(folder + "/report.html").string();
    ASSERT_TRUE(fs::exists(page));

    Browser browser(folder + "/profile");
    ASSERT_TRUE(browser.started());
    // The page's target is attached with flatten, so its commands travel on the same pipe tagged
    // with the sessionId that attach() stores.
    const json target = browser.call("Target.createTarget", {{"url", "about:blank"}});
    ASSERT_TRUE(target.contains("result")) << target.dump();
    const json attached = browser.call("Target.attachToTarget",
                                       {{"targetId", target["result"]["targetId"]}, {"flatten", true}});
    ASSERT_TRUE(attached.contains("result")) << attached.dump();
    browser.attach(attached["result"]["sessionId"]);
    // The domains are enabled before navigating so that every request, console message, log entry
    // and the load event of the page are recorded.
    for (const char* domain : {"Runtime.enable", "Log.enable", "Network.enable", "Page.enable"}) {
        ASSERT_TRUE(browser.call(domain).contains("result")) << domain;
    }
    const std::string url = "file://" + page;
    const json navigated = browser.call("Page.navigate", {{"url", url}});
    // Page.navigate can answer with a result that carries errorText when the file can't be loaded.
    ASSERT_TRUE(navigated.contains("result") && !navigated["result"].contains("errorText")) << navigated.dump();
    ASSERT_TRUE(browser.await("Page.loadEventFired")) << "the page never finished loading";

    const json drawn = browser.call("Runtime.evaluate", {{"expression", chartsDrawn}, {"returnByValue", true}});
    // The script returns a JSON string, so it is parsed a second time; with no value, "null" is
    // parsed and fails is_array.
    const json bars = json::parse(drawn["result"]["result"].value("value", "null"), nullptr, false);
    ASSERT_TRUE(bars.is_array()) << drawn.dump();
    EXPECT_EQ(bars.size(), 3u) << "the charts: bridges per hour, first-pass yield per station, fails by step";
    for (size_t i = 0; i < bars.size(); ++i) EXPECT_GT(bars[i].get<int>(), 0) << "chart " << i << " draws no bar";
    // The ledger's markup stayed text: no script, no image, and the names read as written.
    const json text = browser.call("Runtime.evaluate",
                                   {{"expression", "document.querySelectorAll('script, img').length + '|' + "
                                                   "document.body.innerText.includes('<script>alert(1)</script>') + "
                                                   "'|' + document.body.innerText.includes('a clone & \"co\"')"},
                                    {"returnByValue", true}});
    // "0|true|true": no script or img element at all, the page's own included, and both ledger
    // texts appear as written.
    EXPECT_EQ(text["result"]["result"].value("value", ""), "0|true|true");

    const json shot = browser.call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
    ASSERT_TRUE(shot.contains("result")) << shot.dump().substr(0, 300);
    const std::string png = base64Decoded(shot["result"].value("data", ""));
    // A PNG file begins with byte 0x89 and then "PNG", so bytes 1 to 3 are compared.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const std::string screenshot = std::string(STELLO_BUILD_DIR) + "/report-screenshot.png";
    // Kept in the build folder, outside the temporary one removed at the end.
    std::ofstream(screenshot, std::ios::binary) << png;
    printf("the report's page as chromium shows it: %s\n", screenshot.c_str());

    std::set<std::string> requests;
    std::vector<std::string> errors;
    for (const json& e : browser.events) {
        const std::string method = e.value("method", "");
        const json& p = e.contains("params") ? e["params"] : json::object();
        // The set of request URLs must be the file's URL alone, so any fetch of a script, font or
        // image from elsewhere fails the test.
        if (method == "Network.requestWillBeSent") requests.insert(p["request"].value("url", ""));
        if (method == "Runtime.exceptionThrown") errors.push_back(p.dump());
        // console.error calls and log entries of level error count as errors just as thrown
        // exceptions do.
        if (method == "Runtime.consoleAPICalled" && p.value("type", "") == "error") errors.push_back(p.dump());
        if (method == "Log.entryAdded" && p["entry"].value("level", "") == "error") errors.push_back(p.dump());
    }
    EXPECT_EQ(requests, std::set<std::string>({url})) << "the page reached beyond its own file";
    EXPECT_EQ(errors, std::vector<std::string>()) << "the console had errors";
    // Reached only when no ASSERT stopped the test, so a failed run leaves its folder behind; the
    // next run with the same process id clears it first.
    fs::remove_all(folder);
}

}  // namespace
