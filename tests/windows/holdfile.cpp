// holdfile FILE MILLISECONDS READY: holds FILE open for reading and lets
// others only read it, as a spreadsheet holds the CSV file it shows; creates
// READY once it holds it and lets the file go after MILLISECONDS.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 3;
    HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(ready);
    Sleep(static_cast<DWORD>(atoi(argv[2])));
    CloseHandle(held);
    return 0;
}
