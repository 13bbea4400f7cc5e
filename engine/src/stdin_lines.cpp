/*
 * Collects newline-ended lines from a file descriptor on a thread of its own and hands them over
 * in batches. read_lines polls in slices of POLL_INTERVAL_MS so a stop of the run ends the thread
 * within about one slice. It adds each whole line to the shared list under the struct's mutex, and
 * take_stdin_lines swaps that list out, so each line is taken exactly once.
 */
#include "stdin_lines.h"

#include "input_poll.h"
#include "run_control.h"

namespace {

constexpr int POLL_INTERVAL_MS = 100;
// A line longer than this is no path; what came so far is dropped.
constexpr size_t LINE_LIMIT = 16384;

// Bytes after the last newline wait in pending for the rest of their line; a CRLF end loses its
// '\r', and blank lines are skipped.
void read_lines(StdinLines &input, int fd)
{
    std::string pending;
    char buffer[4096];
    while (input.run.running()) {
        size_t n = 0;
        const InputPoll got = poll_input(fd, buffer, sizeof(buffer), n, POLL_INTERVAL_MS);
        if (got == InputPoll::end)
            return; // nothing more will come, and that is no fault
        if (got == InputPoll::nothing)
            continue;
        pending.append(buffer, n);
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
        // Checked only after whole lines are split off, so the limit applies to one unfinished
        // line: 20000 bytes with no newline are dropped and reading goes on.
        if (pending.size() > LINE_LIMIT)
            pending.clear();
    }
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
