#pragma once

#include <cstddef>
#include <string>

// Reading a small file that must be an ordinary file: never a FIFO (whose open would
// wait for a writer), a device such as /dev/zero (endless), or a directory. Links are
// followed, and the kind is judged on what was opened, so a link cannot swap it.

enum class RegularFileRead {
    ok,
    cannot_open, // missing, no permission, ...
    not_regular, // FIFO, device, directory, socket
    too_large,   // more than max_bytes
    read_failed,
};

// Reads the whole of path into text (replacing it) when it is a regular file of at most
// max_bytes. text is only meaningful after ok.
RegularFileRead read_regular_file(const std::string &path, size_t max_bytes, std::string &text);
