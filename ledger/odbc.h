// One ODBC connection as the database ledger uses it: connect with a
// connection string, run a statement with text parameters, read its rows as
// text. Every text here is Windows-1252 bytes, as all text of the station;
// it crosses to the driver manager as UTF-16 through its wide calls, the same
// on unixODBC and on Windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A value to bind or read: text, or no value (SQL NULL).
using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

// What the driver said when a call failed.
struct OdbcError {
    std::string state;    // SQLSTATE of the first record, e.g. "08001"
    std::string message;  // the driver's words, one line
    // The connection failed or is gone, and the next call needs a new one:
    // class 08, or the server ended the session (57P: shut down, crashed,
    // database dropped; 25P03: idle in a transaction too long). psqlODBC
    // reports the server's state first, then 08S01 on the next call.
    bool connectionFailed() const {
        return state.compare(0, 2, "08") == 0 || state.compare(0, 3, "57P") == 0 || state == "25P03";
    }
};

class OdbcSession {
public:
    OdbcSession() = default;
    ~OdbcSession();
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;

    bool connected() const { return connection_ != nullptr; }
    // Connects with `connectionString` (Windows-1252, or UTF-8 where it is
    // well-formed), in autocommit; a session connected before is closed first.
    bool connect(const std::string& connectionString, int loginTimeoutSeconds, OdbcError* error);
    void disconnect();

    // Runs `sql` (ASCII; every statement in it when it holds several) with
    // `parameters` bound to its ? markers in order. `rows`, when given, gets
    // the rows of the first result.
    bool run(const std::string& sql, const std::vector<SqlValue>& parameters, std::vector<SqlRow>* rows,
             OdbcError* error);

    // Autocommit off until endTransaction, which commits or rolls back and
    // turns it on again.
    bool beginTransaction(OdbcError* error);
    bool endTransaction(bool commit, OdbcError* error);

private:
    void* environment_ = nullptr;  // SQLHENV
    void* connection_ = nullptr;   // SQLHDBC
};

// A value as a connection string takes it: plain when it needs no quoting,
// else in braces with each '}' doubled.
std::string connectionValue(const std::string& value);
