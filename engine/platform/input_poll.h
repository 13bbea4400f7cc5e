#pragma once

#include <cstddef>

// Reading an input stream (the engine's standard input) in short waits, so that a thread
// reading it can look at a stop flag between them and never blocks for good. On POSIX a
// poll on the descriptor; on Windows, where a pipe cannot be waited on together with a
// timeout, the pipe is peeked at (PeekNamedPipe) and read only when bytes are there.

enum class InputPoll {
    data,    // `count` bytes were read
    nothing, // nothing arrived within the wait; ask again
    end,     // end of input: closed, missing, or nothing that can be read without blocking
};

// Waits at most `wait_ms` for bytes on C runtime file descriptor `fd` (0 for standard
// input) and reads what has arrived, at most `size` bytes. A console (Windows) or a
// descriptor that is not open counts as end of input.
InputPoll poll_input(int fd, char *buffer, size_t size, size_t &count, int wait_ms);
