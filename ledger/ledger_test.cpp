// The file ledger against real files: its CSV, its numbers, and each way a
// serial could be handed out twice or a row lost, tried on purpose.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "file_ledger.h"
#include "files.h"
#include "journal_csv.h"
#include "spool.h"
#include "tests/program_run.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// --- the journal's CSV -------------------------------------------------------------

LedgerRow sampleRow() {
    // A complete PASS row. The CSV cases change one field of it, and its detail holds a comma, so
    // the expected line quotes that field.
    LedgerRow row;
    row.time = "2026-01-31T14:05:09Z";
    row.station = "line-3";
    row.mode = "production";
    row.range = "default";
    row.run = "0123abcd";
    row.path = "/dev/bus/usb/001/002";
    row.part = "CP2102";
    row.serialBefore = "0001";
    row.serial = "1000";
    row.result = "PASS";
    row.detail = "every field read back as written, locked";
    return row;
}

// journalLine puts a quote mark before a field that starts with '=', '+', '-' or '@', as "+49 1"
// shows. A field holding a comma, a double quote or a leading blank is wrapped in double quotes
// with inner quotes doubled. Control bytes are written as \xNN text. "a=b" is left alone because
// only the first character counts.
TEST(JournalCsv, FieldsASpreadsheetReadsAsText) {
    const struct {
        std::string serialBefore;
        std::string shown;
    } cases[] = {
        {"0001", "0001"},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+49 1", "'+49 1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"a=b", "a=b"},
        {"a,b", "\"a,b\""},
        {" lead", "\" lead\""},
        {std::string("\x1b[2J\x07", 5), "\\x1B[2J\\x07"},
        {"\t=1", "\\x09=1"},
        {"", ""},
    };
    // Only serialBefore varies, so each expected line is the sample line with the shown field
    // spliced in. The empty step and status give the ",,," before the detail.
    for (const auto& c : cases) {
        LedgerRow row = sampleRow();
        row.serialBefore = c.serialBefore;
        EXPECT_EQ(journalLine(row), "2026-01-31T14:05:09Z,line-3,production,default,0123abcd,/dev/bus/usb/001/002,"
                                    "CP2102," + c.shown + ",1000,PASS,,,\"every field read back as written, locked\"\n")
            << c.shown;
    }
}

TEST(JournalCsv, ExactLinesKeepEveryByte) {
    LedgerRow row = sampleRow();
    // Nine bytes that journalLine would quote, escape or prefix, including a line end, a carriage
    // return and a byte above 0x7F.
    row.serialBefore = std::string("a\"b,\n\r=\x01\xFF", 9);
    row.detail = "";
    const std::string line = exactLine(row);
    // Given two copies back to back, recordEnd stops exactly after the first. A line end inside
    // the quoted field therefore does not end the record.
    EXPECT_EQ(recordEnd(line + line, 0), line.size());
    LedgerRow back;
    ASSERT_TRUE(rowFromFields(csvFields(line), &back));
    EXPECT_EQ(back.serialBefore, row.serialBefore);
    EXPECT_EQ(journalLine(back), journalLine(row));
    // A line with fewer fields than a row is refused, not padded.
    EXPECT_FALSE(rowFromFields(csvFields("a,b,c\n"), &back));
}

// The bounds are 1 to 2147483647. Leading zeros and surrounding blanks or tabs are accepted; a
// sign, a separator, an exponent, zero, one past the int32 maximum, a value that overflows 64
// bits, and any bytes before the digits are all refused.
TEST(JournalCsv, WholeNumbersOrRefused) {
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"1000", true, 1000},      {" 1000\t", true, 1000},    {"0001000", true, 1000},
        {"2147483647", true, 2147483647},
        {"1000-1999", false, 0},   {"1000 to 1999", false, 0}, {"1000;1999", false, 0},
        {"1000 1999", false, 0},   {"1e3", false, 0},          {"1,000", false, 0},
        {"+5", false, 0},          {"-5", false, 0},           {"", false, 0},
        {"0", false, 0},           {"2147483648", false, 0},   {"99999999999999999999999", false, 0},
        {"\xEF\xBB\xBF" "5", false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(wholeNumber(c.text, 1, 2147483647, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// In a URI, the text between the user's ':' and '@' is hidden. An ODBC Pwd or PASSWORD key is
// matched whatever its case, and a braced value such as "{a;b}" is hidden whole, so its inner ';'
// does not end it early. A folder path is left as it is.
TEST(LedgerNames, PasswordsNeverShown) {
    const struct {
        const char* where;
        const char* shown;
    } cases[] = {
        {"postgresql://station:s3cret@db:5432/line", "postgresql://station:***@db:5432/line"},
        {"postgresql://station@db/line", "postgresql://station@db/line"},
        {"odbc:Driver={PostgreSQL Unicode};Server=db;Uid=station;Pwd=s3cret;Database=line",
         "odbc:Driver={PostgreSQL Unicode};Server=db;Uid=station;Pwd=***;Database=line"},
        {"odbc:DSN=line;PASSWORD={a;b}", "odbc:DSN=line;PASSWORD=***"},
        {"odbc:PWD=x", "odbc:PWD=***"},
        {"/srv/line3", "/srv/line3"},
    };
    for (const auto& c : cases) EXPECT_EQ(withoutPassword(c.where), c.shown) << c.where;
}

// --- the file ledger ---------------------------------------------------------------

// A fresh folder for one test, removed afterwards.
class FileLedgerTest : public testing::Test {
public:
    // mkdtemp replaces the XXXXXX in place and creates the directory. Only that directory is made
    // here; folder is just a path inside it.
    void SetUp() override {
        char pattern[] = "/tmp/stelloprog-ledger-XXXXXX";
        dir = mkdtemp(pattern);
        folder = dir + "/ledger";
    }
    // Removing the whole directory also removes the spool file, which lies outside the ledger
    // folder.
    void TearDown() override { fs::remove_all(dir); }

    // Each call returns a new ledger on the same folder and spool file, so a test that reopens
    // between steps proves the state lives in the files, not in memory.
    std::unique_ptr<Ledger> open() {
        std::string error;
        auto ledger = openFileLedger(folder, dir + "/spool.csv", &error);
        EXPECT_TRUE(ledger) << error;
        return ledger;
    }

    // An empty message is how a successful createRange answers (see
    // CreateRangeRefusesWhatWouldMeetAnotherRange). ASSERT inside this void helper returns only
    // from the helper.
    void makeRange(int32_t first, int32_t last, const std::string& name = "default") {
        RangeState range;
        range.name = name;
        range.first = first;
        range.last = last;
        ASSERT_EQ(open()->createRange(range).message, "");
    }

    // A new run id for each row, because the ledger gives a run it has seen before the same serial
    // again. The serial is cleared because take fills it in.
    static LedgerRow startedRow(const std::string& range = "default") {
        LedgerRow row = sampleRow();
        row.range = range;
        row.run = newRunId();
        row.result = resultStarted;
        row.serial.clear();
        return row;
    }

    // Each take opens a new ledger, so the next number must come from the files.
    TakenSerial take(const std::string& range = "default") { return open()->take(startedRow(range)); }

    // Binary mode with truncation replaces the file byte for byte, keeping any CR LF, the way a
    // hand edit would.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << text;
    }

    std::string dir, folder;
};

// With range 1000 to 1002, the takes give 1000, 1001 and 1002. After 1000, next is 1001, so left()
// = 1002 − 1001 + 1 = 2, which is 1002 − expected. The fourth take is usedUp, with next at 1003
// and nothing left.
TEST_F(FileLedgerTest, TakesEachNumberOnceUntilUsedUp) {
    makeRange(1000, 1002);
    for (int32_t expected : {1000, 1001, 1002}) {
        const TakenSerial taken = take();
        ASSERT_EQ(taken.answer.what, LedgerAnswer::ok) << taken.answer.message;
        EXPECT_EQ(taken.serial, expected);
        EXPECT_EQ(taken.range.left(), 1002 - expected);
    }
    const TakenSerial none = take();
    EXPECT_EQ(none.answer.what, LedgerAnswer::usedUp);
    EXPECT_EQ(none.answer.message, "the range default is used up: its last number 1002 is taken");
    std::vector<RangeState> ranges;
    ASSERT_EQ(open()->ranges(&ranges).what, LedgerAnswer::ok);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].left(), 0);
}

// Whatever happens to the range file and the index by hand, the journal
// keeps the numbers it started: never one twice.
TEST_F(FileLedgerTest, HandEditsNeverGiveANumberTwice) {
    // After three takes, the journal holds 1000 to 1002 as started. Each edit must still yield at
    // least 1003, while a range raised to 1500 is followed because skipping numbers gives none
    // twice. An index that is missing, garbled or fingerprinted for another journal does not stop
    // the ledger from finding the numbers in the journal.
    const struct {
        const char* what;
        std::function<void(FileLedgerTest&)> edit;
        int32_t next;
    } cases[] = {
        {"range lowered", [](FileLedgerTest& t) { t.write("default.range", "first 1000\nlast 1999\nnext 1000\n"); },
         1003},
        {"range raised", [](FileLedgerTest& t) { t.write("default.range", "first 1000\nlast 1999\nnext 1500\n"); },
         1500},
        {"index removed", [](FileLedgerTest& t) { fs::remove(t.folder + "/journal.index"); }, 1003},
        {"index of another journal",
         [](FileLedgerTest& t) { t.write("journal.index", "stelloprog journal index 1\nsize 86\nfingerprint 0\n"); },
         1003},
        {"index garbled", [](FileLedgerTest& t) { t.write("journal.index", "size many\n"); }, 1003},
        {"range lowered and index removed",
         [](FileLedgerTest& t) {
             t.write("default.range", "first 1000\nlast 1999\nnext 1000\n");
             fs::remove(t.folder + "/journal.index");
         },
         1003},
        {"a second range over the same numbers",
         [](FileLedgerTest& t) {
             // The old range file is moved aside, and a new default starting at 900 now covers
             // numbers the journal has already started.
             fs::rename(t.folder + "/default.range", t.folder + "/other.range");
             t.write("default.range", "first 900\nlast 1999\nnext 900\n");
         },
         1003},
        {"journal saved by a spreadsheet",
         [](FileLedgerTest& t) {
             // Three bytes are put in front and every LF becomes CR LF; the range is then lowered,
             // so only the journal as re-saved can keep 1000 to 1002 from being reused.
             std::string text = readFile(t.folder + "/journal.csv"), saved = "\xEF\xBB\xBF";
             for (char c : text) saved += c == '\n' ? std::string("\r\n") : std::string(1, c);
             t.write("journal.csv", saved);
             t.write("default.range", "first 1000\nlast 1999\nnext 1000\n");
         },
         1003},
    };
    // Each case starts from an empty folder and a fresh range, so edits do not carry over between
    // cases.
    for (const auto& c : cases) {
        fs::remove_all(folder);
        makeRange(1000, 1999);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(take().answer.what, LedgerAnswer::ok);
        c.edit(*this);
        const TakenSerial taken = take();
        EXPECT_EQ(taken.answer.what, LedgerAnswer::ok) << c.what << ": " << taken.answer.message;
        EXPECT_EQ(taken.serial, c.next) << c.what;
    }
}

// Four takes use 1000 to 1003, and the range file is then lowered to 1001. The check still answers
// ok, but adds a note giving the next number the journal implies (1004).
TEST_F(FileLedgerTest, ALoweredRangeIsSaidAtTheCheck) {
    makeRange(1000, 1999);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(take().answer.what, LedgerAnswer::ok);
    write("default.range", "first 1000\nlast 1999\nnext 1001\n");
    std::vector<std::string> notes;
    EXPECT_EQ(open()->check("default", modeProduction, &notes).what, LedgerAnswer::ok);
    EXPECT_EQ(notes, std::vector<std::string>{"range default: next is 1004: the journal has started 1003"});
    notes.clear();
    EXPECT_EQ(open()->check("default", modeProduction, &notes).what, LedgerAnswer::ok);
    // A second check with no note shows the first check wrote 1004 back into the range file.
    EXPECT_TRUE(notes.empty()) << "said once, and the range file mended";
}

// A range file has first, last and next lines. Lines starting with '#', CR LF line ends and blank
// lines are accepted. next may lie anywhere from first to last + 1, and last + 1 means used up.
// For example, first 1000 and last 1999 give the span 1000 to 2000, so next 2001 is refused.
TEST_F(FileLedgerTest, RangeFilesAreWholeNumbersOrRefused) {
    const struct {
        const char* text;
        const char* refusal;  // "" when taken
    } cases[] = {
        {"first 1000\nlast 1999\nnext 1000\n", ""},
        {"# line 3\r\nfirst 1000\r\nlast 1999\r\n\r\nnext 1999\r\n", ""},
        {"first 1000\nlast 1999\nnext 2000\n", "the range default is used up: its last number 1999 is taken"},
        {"first 1000-1999\nlast 1999\nnext 1000\n", "line 1 \"first 1000-1999\": not a whole number from 1 to 2147483647"},
        {"first 1000 to 1999\nlast 1999\nnext 1000\n",
         "line 1 \"first 1000 to 1999\": not a whole number from 1 to 2147483647"},
        {"first 1000;1999\nlast 1999\nnext 1000\n",
         "line 1 \"first 1000;1999\": not a whole number from 1 to 2147483647"},
        {"first 1000\nnext 1000\n", "it has no last line"},
        {"first 1000\nlast 1999\nnext 1000\nnext 1001\n", "line 4 \"next 1001\": next given twice"},
        {"first 1000\nlast 999\nnext 1000\n", "first 1000 is beyond last 999"},
        {"first 1000\nlast 1999\nnext 999\n", "next 999 is outside 1000 to 2000"},
        {"first 1000\nlast 1999\nnext 2001\n", "next 2001 is outside 1000 to 2000"},
        {"1000\n1999\n", "line 1 \"1000\" is none of first, last, next"},
        {"", "it has no first line"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        // A fresh range with nothing taken, so the journal holds no started number to raise next
        // above the text under test.
        makeRange(1, 5);
        write("default.range", c.text);
        std::vector<std::string> notes;
        const LedgerAnswer answer = open()->check("default", modeProduction, &notes);
        // There are three outcomes: ok; usedUp, with the bare message; or refused, with the range
        // file's path in front of the reason.
        if (c.refusal[0] == '\0') {
            EXPECT_EQ(answer.what, LedgerAnswer::ok) << c.text << answer.message;
        } else if (answer.what == LedgerAnswer::usedUp) {
            EXPECT_EQ(answer.message, c.refusal) << c.text;
        } else {
            EXPECT_EQ(answer.what, LedgerAnswer::refused) << c.text;
            EXPECT_EQ(answer.message, "the range " + folder + "/default.range can't be used: " + c.refusal) << c.text;
        }
        // Every case, accepted ones included, leaves the range file byte for byte as written.
        EXPECT_EQ(readFile(folder + "/default.range"), c.text) << "a refused range is left as it is";
    }
}

// Links, FIFOs and devices where the ledger keeps its files are refused,
// at once and without writing through them.
TEST_F(FileLedgerTest, OnlyRegularFilesOfTheirOwn) {
    // In each case, the range file or the journal is swapped for a symbolic link, a second hard
    // link or a FIFO. The check must refuse and name the kind, a take must not succeed, and the
    // file behind the link must keep its bytes.
    const struct {
        const char* what;
        const char* file;
        std::function<void(const std::string& file, const std::string& elsewhere)> plant;
        const char* kind;
    } cases[] = {
        {"symbolic link to a range", "default.range",
         [](const std::string& file, const std::string& elsewhere) { fs::create_symlink(elsewhere, file); },
         "a symbolic link"},
        {"hard link to a range", "default.range",
         [](const std::string& file, const std::string& elsewhere) { fs::create_hard_link(elsewhere, file); },
         "a file with a second hard link"},
        {"symbolic link to a journal", "journal.csv",
         [](const std::string& file, const std::string& elsewhere) { fs::create_symlink(elsewhere, file); },
         "a symbolic link"},
        {"journal linked to /dev/zero", "journal.csv",
         [](const std::string& file, const std::string&) { fs::create_symlink("/dev/zero", file); },
         "a symbolic link"},
        {"FIFO as a journal", "journal.csv",
         [](const std::string& file, const std::string&) { mkfifo(file.c_str(), 0644); }, "a FIFO"},
        {"FIFO as a range", "default.range",
         [](const std::string& file, const std::string&) { mkfifo(file.c_str(), 0644); }, "a FIFO"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        makeRange(1000, 1999);
        // elsewhere gets the original content, so a ledger that followed the link would find a
        // valid file. The refusal can only come from the kind of file.
        const std::string elsewhere = dir + "/elsewhere";
        const std::string content = readFile(folder + "/" + c.file);
        std::ofstream(elsewhere, std::ios::trunc) << content;
        fs::remove(folder + "/" + c.file);
        c.plant(folder + "/" + c.file, elsewhere);
        std::vector<std::string> notes;
        const LedgerAnswer checked = open()->check("default", modeProduction, &notes);
        EXPECT_EQ(checked.what, LedgerAnswer::refused) << c.what;
        EXPECT_NE(checked.message.find(c.kind), std::string::npos) << c.what << ": " << checked.message;
        // Any answer but ok passes: refused or unavailable both stop the bridge.
        EXPECT_NE(take().answer.what, LedgerAnswer::ok) << c.what;
        EXPECT_EQ(readFile(elsewhere), content) << c.what << ": written through";
    }
}

// A name a station once used for its temporary file, planted as a link to
// another file: the ledger never writes through it.
TEST_F(FileLedgerTest, PlantedTemporaryLinksAreNeverWritten) {
    // Temporary-looking names are planted as links to one victim file. Three successful takes must
    // leave it unchanged.
    makeRange(1000, 1999);
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep me\n";
    for (const char* name : {"default.range.tmp", "journal.index.tmp", "journal.csv.tmp", "default.range.XXXXXX"}) {
        fs::create_symlink(victim, folder + "/" + name);
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(take().answer.what, LedgerAnswer::ok);
    EXPECT_EQ(readFile(victim), "keep me\n");
}

// Four stations on one folder at once, each with a ledger of its own: every
// number once, none skipped.
TEST_F(FileLedgerTest, StationsAtOnceTakeEachNumberOnce) {
    // Four threads each take 100 numbers through their own ledger. 400 distinct numbers from 1 to
    // 400 mean no duplicate and no gap; a failed take is not counted, so it would also shrink the
    // set.
    makeRange(1, 1000000);
    const int stations = 4, each = 100;
    // One list per thread, so no container is shared; the lists are read only after every thread
    // has joined.
    std::vector<int32_t> taken[stations];
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            auto ledger = open();
            for (int i = 0; i < each; ++i) {
                const TakenSerial t = ledger->take(startedRow());
                if (t.answer.what == LedgerAnswer::ok) taken[s].push_back(t.serial);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<int32_t> all;
    for (const auto& list : taken) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t(stations * each));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), stations * each);
}

// The cases run in order on one folder, so the range b made by the first case is there for the
// next. b touches default at 1999/2000 without overlapping it. A name that already exists is
// refused even when its numbers are free. Names must have 1 to 64 characters from the stated set,
// starting with a letter or digit.
TEST_F(FileLedgerTest, CreateRangeRefusesWhatWouldMeetAnotherRange) {
    makeRange(1000, 1999);
    const struct {
        const char* name;
        int32_t first, last;
        const char* refusal;
    } cases[] = {
        {"b", 2000, 2999, ""},
        {"c", 1999, 2000, "it overlaps the range b (2000 to 2999)"},
        {"d", 500, 1000, "it overlaps the range default (1000 to 1999)"},
        {"default", 5000, 5999, "the range default exists already"},
        {"", 1, 2, "\"\" can't name a range: 1 to 64 letters, digits, '-', '_' or '.', the first a letter or digit"},
        {".hidden", 1, 2,
         "\".hidden\" can't name a range: 1 to 64 letters, digits, '-', '_' or '.', the first a letter or digit"},
        {"a/b", 1, 2, "\"a/b\" can't name a range: 1 to 64 letters, digits, '-', '_' or '.', the first a letter or digit"},
    };
    for (const auto& c : cases) {
        RangeState range;
        range.name = c.name;
        range.first = c.first;
        range.last = c.last;
        const LedgerAnswer made = open()->createRange(range);
        EXPECT_EQ(made.message, c.refusal) << c.name;
        EXPECT_EQ(made.what, c.refusal[0] == '\0' ? LedgerAnswer::ok : LedgerAnswer::refused) << c.name;
    }
}

// A journal the station can't write: the row waits in the spool and is
// delivered once, ahead of later rows, as soon as the journal takes rows.
TEST_F(FileLedgerTest, RowsTheJournalCantTakeWaitInTheSpoolAndArriveOnce) {
    // The journal is replaced by a symbolic link, which the ledger refuses. The row goes to the
    // spool, and the answer names the spool file and one waiting row.
    makeRange(1000, 1999);
    const std::string journal = folder + "/journal.csv";
    fs::rename(journal, dir + "/journal.away");
    fs::create_symlink(dir + "/journal.away", journal);
    LedgerRow first = sampleRow();
    first.run = newRunId();
    const Delivery held = open()->record(first);
    EXPECT_FALSE(held.delivered);
    EXPECT_EQ(held.waiting, 1u);
    EXPECT_NE(held.message.find("kept in " + dir + "/spool.csv"), std::string::npos) << held.message;
    EXPECT_EQ(open()->waitingRows(), 1u);

    // With the real journal back, the next record first delivers the spooled row, then its own.
    fs::remove(journal);
    fs::rename(dir + "/journal.away", journal);
    LedgerRow second = sampleRow();
    second.run = newRunId();
    const Delivery delivered = open()->record(second);
    EXPECT_TRUE(delivered.delivered) << delivered.message;
    EXPECT_EQ(delivered.waiting, 0u);
    const std::string text = readFile(journal);
    const size_t at = text.find(first.run), then = text.find(second.run);
    EXPECT_NE(at, std::string::npos);
    EXPECT_LT(at, then) << "the spooled row first";
    EXPECT_EQ(text.find(first.run, at + 1), std::string::npos) << "once";

    // A delivery cut short before the spool was rewritten hands the row over
    // again: it is not written twice.
    Spool again(dir + "/spool.csv");
    // The first row is put back into the spool by hand, as if a delivery had reached the journal
    // but stopped before the spool was rewritten. The next record must recognise it and not add it
    // a second time.
    std::string error;
    ASSERT_TRUE(again.keep(first, &error)) << error;
    LedgerRow third = sampleRow();
    third.run = newRunId();
    EXPECT_TRUE(open()->record(third).delivered);
    const std::string after = readFile(journal);
    EXPECT_EQ(after.find(first.run, after.find(first.run) + 1), std::string::npos);
    EXPECT_NE(after.find(third.run), std::string::npos);
}

// A folder the station may not write in stops it at the check, with the
// system's reason, before any bridge.
TEST_F(FileLedgerTest, AFolderThatCantBeWrittenIsSaidAtTheCheck) {
    // Directory and files are made readable by everyone but writable only by their owner. The
    // lambda runs through runUnprivileged, and the check it makes there must be refused with the
    // system's "Permission denied".
    makeRange(1000, 1999);
    fs::permissions(dir, fs::perms::all);
    chmod(folder.c_str(), 0755);
    for (const auto& entry : fs::directory_iterator(folder)) chmod(entry.path().c_str(), 0644);
    // The lambda returns an empty text when all is as expected; each problem adds a line.
    const std::string failures = runUnprivileged([&] {
        std::vector<std::string> notes;
        const LedgerAnswer answer = open()->check("default", modeProduction, &notes);
        std::string found;
        if (answer.what != LedgerAnswer::refused) found += "the check passed\n";
        if (answer.message.find("Permission denied") == std::string::npos) found += answer.message + "\n";
        return found;
    });
    // A result starting with "skip:" skips the test instead of failing it.
    if (failures.rfind("skip:", 0) == 0) GTEST_SKIP() << failures;
    EXPECT_EQ(failures, "");
}

}  // namespace

// The station asks for a serial's last row with every bridge it sees again:
// one ledger kept open follows the journal as this station and another add
// to it, and as someone replaces it.
TEST_F(FileLedgerTest, ASerialsLastRowFollowsTheJournal) {
    // Two ledgers stay open on one folder. The station's lastRowFor must see rows that either
    // ledger appends, give the latest row per serial, and read anew when the journal is replaced.
    makeRange(1000, 1999);
    const std::unique_ptr<Ledger> station = open();
    const std::unique_ptr<Ledger> other = open();
    // Builds an outcome row for the serial a take gave, with its own run id.
    auto outcome = [](const TakenSerial& taken, const char* result) {
        LedgerRow row = sampleRow();
        row.run = newRunId();
        row.serial = std::to_string(taken.serial);
        row.result = result;
        return row;
    };
    // Returns the result of the serial's last row, or "none". The message must stay empty even
    // when no row is found.
    auto last = [&](int32_t serial) {
        LedgerRow row;
        bool found = false;
        EXPECT_EQ(station->lastRowFor(serial, &row, &found).message, "");
        return found ? row.result : std::string("none");
    };
    EXPECT_EQ(last(1000), "none");  // before any journal
    const TakenSerial first = station->take(startedRow());
    EXPECT_EQ(last(1000), resultStarted);
    station->record(outcome(first, resultFail));
    EXPECT_EQ(last(1000), resultFail);
    // Another station on the same folder: its rows are seen by this one.
    const TakenSerial second = other->take(startedRow());
    other->record(outcome(second, resultPass));
    // Another station's PASS for 1000, recorded after this station's FAIL, is now 1000's last row:
    // the latest row counts, not the first.
    other->record(outcome(first, resultPass));
    EXPECT_EQ(last(1001), resultPass);
    EXPECT_EQ(last(1000), resultPass);
    // Only 1000 and 1001 were taken, so 1002 has no row.
    EXPECT_EQ(last(1002), "none");
    // A row whose detail holds a line end, commas and quotes is found whole.
    LedgerRow odd = outcome(second, resultAlreadyProgrammed);
    odd.detail = "two\nlines, \"quoted\"";
    station->record(odd);
    LedgerRow back;
    bool found = false;
    ASSERT_EQ(station->lastRowFor(1001, &back, &found).message, "");
    ASSERT_TRUE(found);
    // The line end was stored as the text \x0A, while the comma and quotes came back unchanged.
    EXPECT_EQ(back.detail, "two\\x0Alines, \"quoted\"");
    EXPECT_EQ(back.run, odd.run);
    // The journal replaced by one that holds less: read anew, nothing
    // remembered of the old one.
    std::string journal;
    {
        // Keeps only the journal's first line, then adds one started row for 1000, so the file now
        // holds less than the ledger has already read.
        std::ifstream in(folder + "/journal.csv", std::ios::binary);
        std::getline(in, journal);
    }
    write("journal.csv", journal + "\n" + journalLine(outcome(first, resultStarted)));
    // Only 1000's started row remains, and 1001, which had rows before, is no longer known.
    EXPECT_EQ(last(1000), resultStarted);
    EXPECT_EQ(last(1001), "none");
}
