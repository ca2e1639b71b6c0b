// The PostgreSQL ledger, reached through ODBC on Linux and Windows alike.
#pragma once

#include <memory>
#include <string>

#include "ledger.h"

// Whether `where` names a database: a "postgresql://" URI or "odbc:..." .
bool namesDatabase(const std::string& where);

// Opens the database ledger `where` names; rows that can't reach it wait in
// `spool`. nullptr, and why in `error`, when `where` can't be understood.
std::unique_ptr<Ledger> openDatabaseLedger(const std::string& where, const std::string& spool, std::string* error);
