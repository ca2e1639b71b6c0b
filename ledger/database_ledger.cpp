#include "database_ledger.h"

bool namesDatabase(const std::string& where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0 || where.rfind("odbc:", 0) == 0;
}

std::unique_ptr<Ledger> openDatabaseLedger(const std::string&, const std::string&, std::string* error) {
    *error = "this build has no database ledger";
    return nullptr;
}
