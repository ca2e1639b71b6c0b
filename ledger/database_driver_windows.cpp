#include "database_where.h"

// The PostgreSQL driver's installers for Windows name it after its bitness,
// and a program can use only the driver of its own; so a URI, which names no
// driver, is refused with the connection string to give instead.
bool uriDriver(std::string* driver, std::string* why) {
    const bool x64 = sizeof(void*) == 8;
    *driver = x64 ? "PostgreSQL Unicode(x64)" : "PostgreSQL Unicode";
    *why = std::string("a postgresql:// URI is not taken on Windows, where the name of the PostgreSQL ODBC driver "
                       "depends on its bitness; give a DSN (odbc:DSN=name) or the connection string, for this ") +
           (x64 ? "x64" : "x86") + " program with the driver's usual name";
    return false;
}
