#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RunControl;

// Lines arriving on the engine's standard input, read by a thread of their own that polls
// so a stop ends it; end of input (or no standard input at all) simply ends the thread.
struct StdinLines {
    explicit StdinLines(RunControl &run);
    ~StdinLines(); // joins the thread
    StdinLines(const StdinLines &) = delete;
    StdinLines &operator=(const StdinLines &) = delete;

    RunControl &run;
    std::mutex mutex;               // guards lines
    std::vector<std::string> lines; // complete lines not taken yet, without their ends
    std::thread reader;
};

// Starts the reader thread on file descriptor `fd` (0 for standard input).
void start_stdin_lines(StdinLines &input, int fd = 0);

// Takes the lines that have arrived so far.
std::vector<std::string> take_stdin_lines(StdinLines &input);
