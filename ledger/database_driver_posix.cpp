#include "database_where.h"

// unixODBC names the PostgreSQL driver alike for every bitness
// (odbc-postgresql's /etc/odbcinst.ini).
bool uriDriver(std::string* driver, std::string*) {
    *driver = "PostgreSQL Unicode";
    return true;
}
