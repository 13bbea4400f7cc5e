#include "input_poll.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <algorithm>

InputPoll poll_input(int fd, char *buffer, size_t size, size_t &count, int wait_ms)
{
    count = 0;
    // _get_osfhandle reports a bad descriptor through the invalid parameter handler, which
    // would end the program by default; a descriptor below zero is plainly not open.
    if (fd < 0)
        return InputPoll::end;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return InputPoll::end; // started without standard input (a GUI parent, a service)
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    DWORD got = 0;
    switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE: {
        // Reading a pipe blocks until its writer sends or closes, and CancelSynchronousIo
        // is no dependable way out of that: read only what is already there.
        DWORD available = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
            return InputPoll::end; // ERROR_BROKEN_PIPE: the writer closed its end
        if (available == 0) {
            Sleep(static_cast<DWORD>(std::max(wait_ms, 1)));
            return InputPoll::nothing;
        }
        if (!ReadFile(handle, buffer, std::min(want, available), &got, nullptr))
            return InputPoll::end;
        count = got;
        return got > 0 ? InputPoll::data : InputPoll::nothing;
    }
    case FILE_TYPE_DISK:
        // A file never keeps a reader waiting; zero bytes is its end.
        if (!ReadFile(handle, buffer, want, &got, nullptr) || got == 0)
            return InputPoll::end;
        count = got;
        return InputPoll::data;
    default:
        // A console (the engine started by hand) or the NUL device: a console read would
        // wait for a key with no way to cut it short, and lines typed there are no
        // ingest files handed over by a program.
        return InputPoll::end;
    }
}

#else
#include <cerrno>
#include <poll.h>
#include <unistd.h>

InputPoll poll_input(int fd, char *buffer, size_t size, size_t &count, int wait_ms)
{
    count = 0;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0)
        return errno == EINTR ? InputPoll::nothing : InputPoll::end;
    if (ready == 0)
        return InputPoll::nothing;
    if (p.revents & POLLNVAL)
        return InputPoll::end;
    const ssize_t n = read(fd, buffer, size);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN ? InputPoll::nothing : InputPoll::end;
    if (n == 0)
        return InputPoll::end;
    count = static_cast<size_t>(n);
    return InputPoll::data;
}

#endif
