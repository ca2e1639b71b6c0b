// Where a database ledger is: a "postgresql://" URI or "odbc:" and a
// connection string, as the ODBC driver manager takes it.
#pragma once

#include <string>

struct DatabaseWhere {
    std::string connectionString;  // for the driver manager
    std::string description;       // for the operator, without a password: "PostgreSQL at db.line:5432/line3"
};

// Reads `where`:
//   postgresql://[user[:password]@][host][:port][/database][?sslmode=mode]
//   (or postgres://; every part percent-decoded; a host in brackets is an
//   IPv6 address) becomes a connection string for the PostgreSQL ODBC driver;
//   odbc:<connection string> and odbc:DSN=<name> are taken as they are.
// False, and why in `error`, when it can't be read, or names a URI where the
// system takes none (Windows: error names the connection string to give).
bool readDatabaseWhere(const std::string& where, DatabaseWhere* out, std::string* error);

// The PostgreSQL ODBC driver a URI is taken with on this system; false, and
// why, where a URI isn't taken (database_driver_<system>.cpp).
bool uriDriver(std::string* driver, std::string* why);
