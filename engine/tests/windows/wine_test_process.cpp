// wine_test_process: Windows processes for the engine's tests under Wine, where the
// Linux test script cannot see Windows process ids.
//
//   wine_test_process sleep <ms>
//       prints "pid <id>" and ends after ms milliseconds with exit code 0
//   wine_test_process run <pid file> <program> [arguments...]
//       starts program with the arguments (standard streams inherited), writes its
//       process id to pid file, waits for it, prints "exit 0x<code>" on standard error
//       (Wine hands only the low byte of an exit code on to Linux) and exits with its
//       exit code
//   wine_test_process run-piped <pid file> <program> [arguments...]
//       as run, but the program's standard input is a Windows pipe (as a parent such as
//       QProcess gives it) into which everything arriving on this helper's standard input
//       is copied; when that ends, the pipe is closed and the helper waits for the program
//   wine_test_process lookup-text <code>
//       prints the engine's text for a name-lookup result code in brackets
//
// Exit code 125 when the process cannot be started or the arguments are wrong.

#include "name_lookup_error.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One argument quoted so that the C runtime of the started program reads it back
// unchanged: backslashes count only in front of a quote.
std::string quote_argument(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// Copies this process's standard input into `pipe` until it ends, then closes the pipe.
void copy_input(HANDLE pipe)
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        DWORD written = 0;
        if (!WriteFile(pipe, buffer, got, &written, nullptr))
            break;
    }
    CloseHandle(pipe);
}

int run_child(const char *pid_file, int argc, char **argv, bool piped_input)
{
    std::string command_line;
    for (int i = 0; i < argc; ++i)
        command_line += (i ? " " : "") + quote_argument(argv[i]);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE pipe_read = nullptr;
    HANDLE pipe_write = nullptr;
    if (piped_input) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        if (!CreatePipe(&pipe_read, &pipe_write, &inheritable, 0)) {
            std::fprintf(stderr, "wine_test_process: no pipe (%lu)\n", GetLastError());
            return 125;
        }
        // Only the child's end is inherited: the child must see the end of input when
        // this helper closes its end.
        SetHandleInformation(pipe_write, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = pipe_read;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "wine_test_process: cannot start %s (%lu)\n", argv[0], GetLastError());
        return 125;
    }
    CloseHandle(process.hThread);
    if (piped_input)
        CloseHandle(pipe_read);
    // Written to a temporary name and renamed, so a reader never sees half a number.
    const std::string partial = std::string(pid_file) + ".part";
    if (FILE *f = std::fopen(partial.c_str(), "w")) {
        std::fprintf(f, "%lu\n", process.dwProcessId);
        std::fclose(f);
        MoveFileExA(partial.c_str(), pid_file, MOVEFILE_REPLACE_EXISTING);
    }
    // The child's input comes first: the helper waits for the child once its own input
    // has ended.
    if (piped_input)
        copy_input(pipe_write);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    std::fprintf(stderr, "exit 0x%08lx\n", code);
    return static_cast<int>(code);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep" && argc == 3) {
        std::printf("pid %lu\n", GetCurrentProcessId());
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (mode == "lookup-text" && argc == 3) {
        std::printf("[%s]\n", name_lookup_error_text(std::atoi(argv[2])).c_str());
        return 0;
    }
    if ((mode == "run" || mode == "run-piped") && argc >= 4)
        return run_child(argv[2], argc - 3, argv + 3, mode == "run-piped");
    std::fputs("usage: wine_test_process sleep <ms> | run[-piped] <pid file> <program> [args...]"
               " | lookup-text <code>\n",
               stderr);
    return 125;
}
