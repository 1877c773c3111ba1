// Starts a program with a command line exactly as given, from a folder, as launchers that
// call CreateProcess do (Python's, Java's): no command interpreter turns its "/" into "\".
// Passes on its standard handles and ends with its exit status.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count != 3) {
        std::fprintf(stderr, "usage: launch_as_given FOLDER \"COMMAND LINE\"\n");
        return 2;
    }
    // The folder is the current one of its drive too, which "C:name" forms depend on.
    if (!SetCurrentDirectoryW(args[1])) {
        std::fprintf(stderr, "SetCurrentDirectory failed,ERR:0x%08lX\n", GetLastError());
        return 2;
    }
    std::wstring line = args[2];
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE* handles[] = {&start.hStdInput, &start.hStdOutput, &start.hStdError};
    for (int i = 0; i < 3; ++i) {
        *handles[i] = GetStdHandle(which[i]);
        SetHandleInformation(*handles[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                        &child)) {
        std::fprintf(stderr, "CreateProcess failed,ERR:0x%08lX\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
