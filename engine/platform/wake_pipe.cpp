/*
 * Implements WakePipe twice: on POSIX as a pipe whose write end never blocks, on Windows as one
 * loopback UDP socket that sends to itself, so that its single handle serves as both ends. open
 * releases any earlier resources first, and close is guarded by valid_, so either may be repeated
 * and the destructor can always call close.
 */
#include "wake_pipe.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

bool loopback_udp_socket(SOCKET &out)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address has port zero, so bind picks a free port; getsockname reads it back and connect
    // aims the socket at itself, so each send lands in its own receive queue.
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), length) != 0
        || getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || connect(s, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        closesocket(s);
        WSACleanup();
        return false;
    }
    out = s;
    return true;
}

} // namespace

WakePipe::~WakePipe()
{
    close();
}

bool WakePipe::open()
{
    close();
    SOCKET s;
    if (!loopback_udp_socket(s))
        return false;
    read_ = write_ = static_cast<Handle>(s);
    valid_ = true;
    return true;
}

void WakePipe::wake() const
{
    if (valid_)
        send(static_cast<SOCKET>(write_), "w", 1, 0);
}

void WakePipe::wait() const
{
    char byte;
    if (valid_)
        recv(static_cast<SOCKET>(read_), &byte, 1, 0);
}

void WakePipe::close()
{
    if (!valid_)
        return;
    closesocket(static_cast<SOCKET>(read_));
    // Pairs with the WSAStartup of the successful open; read_ and write_ are one socket, so it is
    // closed once.
    WSACleanup();
    valid_ = false;
}

#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

WakePipe::~WakePipe()
{
    close();
}

bool WakePipe::open()
{
    close();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // A full pipe must never block a waker (a signal handler least of all): it is
    // readable already, which is all a wake-up has to achieve.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    read_ = fds[0];
    write_ = fds[1];
    valid_ = true;
    return true;
}

void WakePipe::wake() const
{
    if (!valid_)
        return;
    const char byte = 'w';
    const ssize_t ignored = ::write(write_, &byte, 1);
    (void)ignored;
}

void WakePipe::wait() const
{
    if (!valid_)
        return;
    char byte;
    // Only the write end was made non-blocking, so this read waits for a byte; an interruption by
    // a signal retries it.
    while (::read(read_, &byte, 1) < 0 && errno == EINTR) {
    }
}

void WakePipe::close()
{
    if (!valid_)
        return;
    ::close(read_);
    ::close(write_);
    valid_ = false;
}

#endif
