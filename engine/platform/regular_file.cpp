/*
 * Reads a size-limited ordinary file, with one version per platform: open it, check the kind and
 * size on the opened file itself, then read in 64 KiB chunks until the end, a failure or the
 * limit. Each version clears text only after the open succeeds, so cannot_open leaves the caller's
 * string as it was.
 */
#include "regular_file.h"

#ifdef _WIN32
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

RegularFileRead read_regular_file(const std::string &path, size_t max_bytes, std::string &text)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return RegularFileRead::cannot_open;
    struct _stat64 info { };
    RegularFileRead result = RegularFileRead::ok;
    // The stat result refuses a directory or device before any read, and a file already bigger
    // than max_bytes is refused without reading it.
    if (_fstat64(_fileno(f), &info) != 0)
        result = RegularFileRead::read_failed;
    else if ((info.st_mode & _S_IFMT) != _S_IFREG)
        result = RegularFileRead::not_regular;
    else if (static_cast<unsigned long long>(info.st_size) > max_bytes)
        result = RegularFileRead::too_large;
    text.clear();
    char buffer[65536];
    size_t n;
    // The loop runs only while the result is ok, so an earlier refusal reads nothing; the size
    // check inside catches a file that grew after the stat.
    while (result == RegularFileRead::ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, n);
        if (text.size() > max_bytes)
            result = RegularFileRead::too_large;
    }
    // ferror tells a read error apart from the plain end of file, which also makes fread return
    // zero.
    if (result == RegularFileRead::ok && std::ferror(f))
        result = RegularFileRead::read_failed;
    std::fclose(f);
    return result;
}

#else

RegularFileRead read_regular_file(const std::string &path, size_t max_bytes, std::string &text)
{
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer;
    // the check below then refuses it. A regular file reads the same either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return RegularFileRead::cannot_open;
    struct stat info { };
    RegularFileRead result = RegularFileRead::ok;
    if (::fstat(fd, &info) != 0)
        result = RegularFileRead::read_failed;
    else if (!S_ISREG(info.st_mode))
        result = RegularFileRead::not_regular;
    else if (static_cast<unsigned long long>(info.st_size) > max_bytes)
        result = RegularFileRead::too_large;
    text.clear();
    char buffer[65536];
    // The file may grow after fstat: never hold more than one buffer beyond the limit.
    while (result == RegularFileRead::ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A read cut short by a signal is retried rather than reported as a failure.
            if (errno == EINTR)
                continue;
            result = RegularFileRead::read_failed;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > max_bytes)
            result = RegularFileRead::too_large;
    }
    ::close(fd);
    return result;
}

#endif
