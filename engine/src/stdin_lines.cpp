#include "stdin_lines.h"

#include "run_control.h"

#include <cerrno>
#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

namespace {

constexpr int POLL_INTERVAL_MS = 100;
// A line longer than this is no path; what came so far is dropped.
constexpr size_t LINE_LIMIT = 16384;

void read_lines(StdinLines &input, int fd)
{
#ifdef _WIN32
    // No pollable standard input there yet: new addresses only come with a new run.
    (void)input;
    (void)fd;
#else
    std::string pending;
    char buffer[4096];
    while (input.run.running()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, POLL_INTERVAL_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (ready > 0 && (p.revents & POLLNVAL)))
            return;
        if (ready == 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // end of input: nothing more will come, and that is no fault
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            std::lock_guard<std::mutex> lock(input.mutex);
            input.lines.push_back(std::move(line));
        }
        if (pending.size() > LINE_LIMIT)
            pending.clear();
    }
#endif
}

} // namespace

StdinLines::StdinLines(RunControl &r) : run(r) { }

StdinLines::~StdinLines()
{
    if (reader.joinable())
        reader.join();
}

void start_stdin_lines(StdinLines &input, int fd)
{
    input.reader = std::thread([&input, fd] { read_lines(input, fd); });
}

std::vector<std::string> take_stdin_lines(StdinLines &input)
{
    std::lock_guard<std::mutex> lock(input.mutex);
    std::vector<std::string> out;
    out.swap(input.lines);
    return out;
}
