#pragma once

#include <cstdint>

// A one-way wake-up between threads: wake() makes the read end readable, so a thread
// blocked in wait() or in a poll over the read end (libsrt's srt_epoll_add_ssock takes
// it) returns at once. wake() is async-signal-safe on POSIX (one write), so a signal
// handler may call it. A pipe on POSIX; on Windows, where libsrt can only watch sockets,
// a UDP socket on the loopback address that is connected to itself.
class WakePipe {
public:
#ifdef _WIN32
    using Handle = uintptr_t; // SOCKET
#else
    using Handle = int;
#endif

    WakePipe() = default;
    ~WakePipe();
    WakePipe(const WakePipe &) = delete;
    WakePipe &operator=(const WakePipe &) = delete;

    bool open();
    bool valid() const
    {
        return valid_;
    }
    // Any thread, also a signal handler. Each call leaves one byte to read.
    void wake() const;
    // Blocks until one byte can be read and takes it.
    void wait() const;
    // The end to watch for readability.
    Handle read_handle() const
    {
        return read_;
    }
    void close();

private:
    bool valid_ = false;
    Handle read_{};
    Handle write_{};
};
