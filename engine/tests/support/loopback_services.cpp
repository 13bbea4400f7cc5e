/*
 * Starts and stops the loopback test services as child processes and adds small port helpers. The
 * HTTP server and the SRT listener each start a ChildProcess, wait up to 15 s for output and read
 * the port they bound from "listening <port>". The url builders then use that port, and stop()
 * sends SIGTERM and waits, killing the process group if the service lingers. The free functions
 * find an unused loopback port, locate a program on PATH and tell from /proc whether a UDP port is
 * bound.
 */
#include "loopback_services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

const std::chrono::milliseconds STARTUP_TIMEOUT(15000);

} // namespace

// Parses the digits right after the first "listening ", so "listening 40123\n" gives 40123. No
// marker, or no digits after it, gives 0, which callers treat as failure.
int parse_listening_port(const std::string &output)
{
    const std::string key = "listening ";
    const auto at = output.find(key);
    if (at == std::string::npos)
        return 0;
    return std::atoi(output.c_str() + at + key.size());
}

bool LoopbackHttpServer::start(const std::string &root, std::string &error, int port)
{
    root_ = root;
    const std::string script = std::string(NUVIX_SOURCE_DIR) + "/engine/tests/support/http_server.py";
    if (!process_.start("/usr/bin/env", {"python3", script, root, "--port", std::to_string(port)}, {}, error))
        return false;
    // Marked running before the startup checks, so stop() still ends a process that started but
    // printed nothing usable.
    running_ = true;
    if (!process_.wait_for_stdout("\n", STARTUP_TIMEOUT)) {
        error = "HTTP server did not start: " + process_.stderr_text();
        return false;
    }
    port_ = parse_listening_port(process_.stdout_text());
    if (port_ <= 0) {
        error = "HTTP server printed no port: " + process_.stdout_text();
        return false;
    }
    return true;
}

std::string LoopbackHttpServer::url(const std::string &relative_path) const
{
    std::string rel = relative_path;
    while (!rel.empty() && rel[0] == '/')
        rel.erase(0, 1);
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + rel;
}

std::string LoopbackHttpServer::url_for_file(const std::string &absolute_path) const
{
    // With root /srv/r, the path /srv/r/x.ts becomes /x.ts and then x.ts under the server. A path
    // outside the root goes to url() whole, with its leading slash removed.
    if (absolute_path.compare(0, root_.size(), root_) == 0)
        return url(absolute_path.substr(root_.size()));
    return url(absolute_path);
}

void LoopbackHttpServer::stop()
{
    if (!running_)
        return;
    // Cleared first, so a second stop() returns at once. wait() kills the group after 5 s if
    // SIGTERM has not ended the server.
    running_ = false;
    process_.send_signal(SIGTERM);
    process_.wait(std::chrono::seconds(5));
}

bool LoopbackSrtListener::start(const std::string &out_file, const std::vector<std::string> &extra_args,
                                std::string &error)
{
    std::vector<std::string> args = {"--port", "0", "--host", "127.0.0.1"};
    // The listener names the k-th connection's file "<out>.k": with /dev/null that would
    // create files in /dev. Without --out nothing is written at all.
    if (!out_file.empty() && out_file != "/dev/null")
        args.insert(args.end(), {"--out", out_file});
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    if (!process_.start(bin_path("srt_test_listener"), args, {}, error))
        return false;
    running_ = true;
    if (!process_.wait_for_stdout("listening ", STARTUP_TIMEOUT)
        || !process_.wait_for_stdout("\n", STARTUP_TIMEOUT)) {
        error = "SRT listener did not start: " + process_.stderr_text();
        return false;
    }
    port_ = parse_listening_port(process_.stdout_text());
    if (port_ <= 0) {
        error = "SRT listener printed no port: " + process_.stdout_text();
        return false;
    }
    return true;
}

std::string LoopbackSrtListener::url(const std::string &query) const
{
    return "srt://127.0.0.1:" + std::to_string(port_) + query;
}

bool LoopbackSrtListener::wait_connection_closed(std::chrono::milliseconds timeout)
{
    // Searches everything captured since start, so once one connection has closed, later calls
    // return true at once.
    return process_.wait_for_stdout("closed bytes=", timeout);
}

ProcessResult LoopbackSrtListener::stop(std::chrono::milliseconds timeout)
{
    if (!running_)
        return ProcessResult{};
    running_ = false;
    process_.send_signal(SIGTERM);
    return process_.wait(timeout);
}

int closed_loopback_port()
{
    // Bound on both TCP and UDP so the port suits an HTTP address and an SRT address alike.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The TCP bind to port 0 picks a port, getsockname writes it back into addr, and the UDP
        // socket is bound to that same address. If UDP already holds the port, another attempt
        // follows, up to 20, and then 0 is returned. Both sockets are closed before returning, so
        // nothing listens.
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        int port = 0;
        if (tcp >= 0 && udp >= 0) {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            if (::bind(tcp, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
                && ::getsockname(tcp, reinterpret_cast<sockaddr *>(&addr), &len) == 0
                && ::bind(udp, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                port = ntohs(addr.sin_port);
        }
        if (tcp >= 0)
            ::close(tcp);
        if (udp >= 0)
            ::close(udp);
        if (port > 0)
            return port;
    }
    return 0;
}

// Full path of a program found on PATH; empty when there is none.
std::string program_on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current directory, and the first executable match in
        // PATH order wins. Without PATH, /usr/bin:/bin is searched.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// True once some UDP socket is bound to port (any address, IPv4 or IPv6).
bool udp_port_bound(int port)
{
    char hex[8];
    // The second field of each /proc/net/udp row is address:port, with the port as four uppercase
    // hex digits. So port 8080 is matched as the suffix :1F90, and the header row does not match.
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            fields >> slot >> local;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0)
                return true;
        }
    }
    return false;
}

bool wait_udp_port_bound(int port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 20 ms. With a zero timeout it returns false without checking.
    while (std::chrono::steady_clock::now() < deadline) {
        if (udp_port_bound(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
