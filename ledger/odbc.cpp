/*
 * Wraps the ODBC C API for the database ledger. OdbcSession owns one environment handle and one
 * connection handle: connect opens them from a connection string, run executes SQL with nullable
 * text parameters and returns rows of nullable text, and beginTransaction and endTransaction
 * switch autocommit off and back on around a commit or rollback. All text crosses the driver as
 * UTF-16 through the W functions and SQL_C_WCHAR, converted from and to Windows-1252 bytes, so a
 * character Windows-1252 lacks comes back as '?'. Each failure becomes an OdbcError holding the
 * SQLSTATE of the first diagnostic record and the driver's messages joined on one line.
 */
#include "odbc.h"

#ifdef _WIN32
#include <windows.h>  // mingw-w64's sql.h takes its basic types from here
#endif
#include <sql.h>
#include <sqlext.h>

#include "vendor/cp1252.h"

namespace {

using Wide = std::vector<SQLWCHAR>;

// Windows-1252 bytes as UTF-16: every character of Windows-1252 is one unit.
Wide wide(const std::string& bytes) {
    // One extra unit for the terminating zero appended below. It lets callers pass SQL_NTS, and it
    // is why callers subtract one to get the text's length.
    Wide units;
    units.reserve(bytes.size() + 1);
    for (const char byte : bytes) units.push_back(static_cast<SQLWCHAR>(unicodeFromCp1252(static_cast<unsigned char>(byte))));
    units.push_back(0);
    return units;
}

// UTF-16 as Windows-1252 bytes; a character it has no byte for as '?'.
std::string narrow(const SQLWCHAR* units, size_t count) {
    std::string bytes;
    bytes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Two units of a surrogate pair become one code point before lookup. For example, D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which has no Windows-1252 byte and
        // so turns into '?'.
        char32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        const int byte = cp1252FromUnicode(code);
        // A negative answer from cp1252FromUnicode means the character has no byte.
        bytes += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return bytes;
}

// Text the user gave: UTF-8 where it is well-formed UTF-8 of characters
// Windows-1252 has (as typed on Linux), else Windows-1252 already (as typed
// on Windows).
std::string fromUser(const std::string& text) {
    // A round trip decides which encoding the text is in. UTF-8 "é" (C3 A9) narrows to E9 and
    // widens back to C3 A9, so the narrowed bytes are used. Text that does not survive the round
    // trip is taken as Windows-1252 and passed on unchanged.
    const std::string bytes = cp1252FromUtf8(text);
    return utf8FromCp1252(bytes) == text ? bytes : text;
}

// The driver's words on one line: its line ends and the blanks around them
// as one blank.
std::string oneLine(const std::string& text) {
    // Runs of line ends, tabs and blanks collapse into one blank, and blanks at either end are
    // dropped, so "a\n  b " becomes "a b".
    std::string line;
    bool blank = false;
    for (const char c : text) {
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space) {
            blank = true;
            continue;
        }
        if (blank && !line.empty()) line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

// Every diagnostic record of `handle`, the state of the first.
OdbcError diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
    OdbcError error;
    // At most eight records are read. The SQLSTATE comes from the first record, and a message
    // already contained in the joined text is skipped so repeated driver lines appear once.
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        // Here the buffer size is counted in characters. The returned length can exceed the buffer
        // when the message was cut, hence the clamp below.
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, text,
                                            static_cast<SQLSMALLINT>(sizeof text / sizeof text[0]), &length);
        if (!SQL_SUCCEEDED(rc)) break;
        if (error.state.empty()) error.state = narrow(state, 5);
        // The count is kept to 1023 units so the terminator slot is never read as text.
        const size_t count = std::min<size_t>(static_cast<size_t>(length), sizeof text / sizeof text[0] - 1);
        const std::string words = oneLine(narrow(text, count));
        if (words.empty() || error.message.find(words) != std::string::npos) continue;
        if (!error.message.empty()) error.message += "; ";
        error.message += words;
    }
    if (error.message.empty()) error.message = fallback;
    // HY000 is ODBC's general error, used when no record gave a state.
    if (error.state.empty()) error.state = "HY000";
    return error;
}

// A statement handle freed on every way out.
struct Statement {
    // The handle is freed by the destructor, so every early return from run releases its
    // statement.
    SQLHSTMT handle = SQL_NULL_HSTMT;
    ~Statement() {
        if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
};

// Column `column` of the current row; false with the driver's words.
bool readColumn(SQLHSTMT statement, SQLUSMALLINT column, SqlValue* value, OdbcError* error) {
    // SQLGetData is called repeatedly on the same column. SQL_SUCCESS_WITH_INFO means more parts
    // follow, SQL_SUCCESS ends the value, and SQL_NO_DATA comes after the last part has been read.
    std::vector<SQLWCHAR> text;
    SQLWCHAR chunk[256];
    for (;;) {
        SQLLEN length = 0;
        // Unlike SQLGetDiagRecW, this size is in bytes: 512 bytes hold 255 units plus the
        // terminator.
        const SQLRETURN rc = SQLGetData(statement, column, SQL_C_WCHAR, chunk, sizeof chunk, &length);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            *error = diagnostics(SQL_HANDLE_STMT, statement, "the value could not be read");
            return false;
        }
        // A database NULL becomes an empty SqlValue, not an empty string.
        if (length == SQL_NULL_DATA) {
            value->reset();
            return true;
        }
        // A longer value comes in parts, each but the last filling the
        // chunk but for its terminator.
        const size_t units = (length == SQL_NO_TOTAL || static_cast<size_t>(length) >= sizeof chunk)
                                 ? sizeof chunk / sizeof chunk[0] - 1
                                 : static_cast<size_t>(length) / sizeof(SQLWCHAR);
        // For example, a 500-unit value reports 1000 bytes in its first part, which is at least
        // 512, so 255 units are kept. The second part reports 490 bytes, giving 245 units, for 500
        // in all.
        text.insert(text.end(), chunk, chunk + units);
        if (rc == SQL_SUCCESS) break;
    }
    *value = narrow(text.data(), text.size());
    return true;
}

}  // namespace

OdbcSession::~OdbcSession() {
    disconnect();
}

// The connection is freed before the environment it was allocated from. Both members are nulled,
// so a second call, for instance from the destructor after a failed connect, does nothing.
void OdbcSession::disconnect() {
    if (connection_ != nullptr) {
        SQLDisconnect(connection_);
        SQLFreeHandle(SQL_HANDLE_DBC, connection_);
        connection_ = nullptr;
    }
    if (environment_ != nullptr) {
        SQLFreeHandle(SQL_HANDLE_ENV, environment_);
        environment_ = nullptr;
    }
}

// Any earlier connection is dropped first. environment_ is stored before the connection is
// allocated so that each error path's disconnect() also frees the environment.
bool OdbcSession::connect(const std::string& connectionString, int loginTimeoutSeconds, OdbcError* error) {
    disconnect();
    SQLHENV environment = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
        *error = {"HY001", "the ODBC driver manager could not be started"};
        return false;
    }
    environment_ = environment;
    // ODBC requires the version attribute on the environment before a connection handle is
    // allocated from it.
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC connection = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
        *error = diagnostics(SQL_HANDLE_ENV, environment, "no connection could be made");
        disconnect();
        return false;
    }
    // The login time-out only applies when set before the connection is made, so it is set before
    // SQLDriverConnectW.
    SQLSetConnectAttrW(connection, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    Wide text = wide(fromUser(connectionString));
    const SQLRETURN rc = SQLDriverConnectW(connection, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr,
                                           SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        *error = diagnostics(SQL_HANDLE_DBC, connection, "the connection failed");
        // The connection is not yet stored in connection_, so it is freed here; disconnect() then
        // frees the environment.
        SQLFreeHandle(SQL_HANDLE_DBC, connection);
        disconnect();
        return false;
    }
    connection_ = connection;
    return true;
}

bool OdbcSession::run(const std::string& sql, const std::vector<SqlValue>& parameters, std::vector<SqlRow>* rows,
                      OdbcError* error) {
    // 08003 is ODBC's SQLSTATE for a connection that is not open.
    if (connection_ == nullptr) {
        *error = {"08003", "not connected"};
        return false;
    }
    Statement statement;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &statement.handle))) {
        *error = diagnostics(SQL_HANDLE_DBC, connection_, "no statement could be made");
        return false;
    }
    // The buffers stay in place until the statement has run.
    std::vector<Wide> texts;
    // Both vectors are sized or reserved up front so the bound pointers (&lengths[i] and each
    // text's data) stay valid until SQLExecDirectW reads them.
    std::vector<SQLLEN> lengths(parameters.size());
    texts.reserve(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        // A NULL parameter still gets a one-unit buffer; the SQL_NULL_DATA length is what marks it
        // as NULL.
        texts.push_back(parameters[i] ? wide(*parameters[i]) : Wide(1, 0));
        const size_t units = texts.back().size() - 1;
        // The length is in bytes, without the terminator. An empty text is declared with column
        // size 1 rather than 0.
        lengths[i] = parameters[i] ? static_cast<SQLLEN>(units * sizeof(SQLWCHAR)) : SQL_NULL_DATA;
        const SQLRETURN rc = SQLBindParameter(statement.handle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                              SQL_C_WCHAR, SQL_WVARCHAR, units == 0 ? 1 : units, 0,
                                              texts.back().data(), static_cast<SQLLEN>(texts.back().size() * sizeof(SQLWCHAR)),
                                              &lengths[i]);
        if (!SQL_SUCCEEDED(rc)) {
            *error = diagnostics(SQL_HANDLE_STMT, statement.handle, "a parameter could not be bound");
            return false;
        }
    }
    Wide text = wide(sql);
    // SQL_NO_DATA is not a failure here: in ODBC 3, an UPDATE or DELETE that matches no row
    // returns it.
    SQLRETURN rc = SQLExecDirectW(statement.handle, text.data(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        *error = diagnostics(SQL_HANDLE_STMT, statement.handle, "the statement failed");
        return false;
    }
    if (rows != nullptr) {
        rows->clear();
        SQLSMALLINT columns = 0;
        // A statement without a result set reports zero columns, and then no fetch is tried.
        SQLNumResultCols(statement.handle, &columns);
        while (columns > 0 && SQL_SUCCEEDED(rc = SQLFetch(statement.handle))) {
            SqlRow row(static_cast<size_t>(columns));
            for (SQLSMALLINT c = 0; c < columns; ++c) {
                if (!readColumn(statement.handle, static_cast<SQLUSMALLINT>(c + 1), &row[static_cast<size_t>(c)], error)) {
                    return false;
                }
            }
            rows->push_back(std::move(row));
        }
        // The fetch loop ends on SQL_NO_DATA when all rows were read; any other stop is an error.
        if (columns > 0 && rc != SQL_NO_DATA) {
            *error = diagnostics(SQL_HANDLE_STMT, statement.handle, "the rows could not be read");
            return false;
        }
    }
    // The results of the statements after the first; a failure among them
    // fails the whole.
    while ((rc = SQLMoreResults(statement.handle)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) {
            *error = diagnostics(SQL_HANDLE_STMT, statement.handle, "a statement failed");
            return false;
        }
    }
    return true;
}

// With autocommit off, the driver begins a transaction at the next statement, which lasts until
// endTransaction.
bool OdbcSession::beginTransaction(OdbcError* error) {
    if (SQL_SUCCEEDED(SQLSetConnectAttrW(connection_, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)), 0))) {
        return true;
    }
    *error = diagnostics(SQL_HANDLE_DBC, connection_, "autocommit could not be turned off");
    return false;
}

bool OdbcSession::endTransaction(bool commit, OdbcError* error) {
    // Autocommit is switched back on whether or not the end succeeded; the returned value reports
    // only the commit or rollback.
    const bool ended = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, connection_, commit ? SQL_COMMIT : SQL_ROLLBACK));
    if (!ended) *error = diagnostics(SQL_HANDLE_DBC, connection_, "the transaction could not be ended");
    SQLSetConnectAttrW(connection_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)),
                       0);
    return ended;
}

// A non-empty value without ';', '{', '}', '=' or a blank is passed unchanged. Any other value is
// braced with each '}' doubled, so "a}b" becomes "{a}}b}" and "" becomes "{}".
std::string connectionValue(const std::string& value) {
    if (value.find_first_of(";{}= ") == std::string::npos && !value.empty()) return value;
    std::string quoted = "{";
    for (const char c : value) {
        quoted += c;
        if (c == '}') quoted += '}';
    }
    return quoted + "}";
}
