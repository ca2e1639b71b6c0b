// odbc_probe "CONNECTION STRING": connects through the system's ODBC driver
// manager the way the database ledger does (ledger/odbc.h) and has a text
// with characters beyond ASCII sent and given back. Under Wine it shows that
// a Windows program of this bitness reaches the host's unixODBC driver.
// Exit 0 when the text came back as sent; 1 with the driver's words.
#include <cstdio>
#include <string>

#include "ledger/odbc.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: odbc_probe CONNECTION-STRING\n");
        return 2;
    }
    const std::string sent = "Gr\xfc\xdf" "e \x80 1,5 \xb0" "C";  // Windows-1252
    OdbcSession session;
    OdbcError error;
    std::vector<SqlRow> rows;
    if (!session.connect(argv[1], 10, &error) || !session.run("SELECT ?, current_user", {sent}, &rows, &error)) {
        fprintf(stderr, "odbc_probe: %s %s\n", error.state.c_str(), error.message.c_str());
        return 1;
    }
    const std::string back = rows.at(0).at(0).value_or("(null)");
    printf("connected as %s; the text came back %s\n", rows.at(0).at(1).value_or("?").c_str(),
           back == sent ? "as sent" : "changed");
    return back == sent ? 0 : 1;
}
