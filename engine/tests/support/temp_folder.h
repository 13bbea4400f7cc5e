#pragma once

#include <string>

// A private folder below /tmp for the files of one test; removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string &tag); // /tmp/nuvix_<tag>_XXXXXX
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // Empty when the folder could not be made.
    const std::string &path() const { return path_; }
    // Writes `bytes` into the file `name` of the folder; returns the file's path.
    std::string write(const std::string &name, const std::string &bytes) const;

private:
    std::string path_;
};

// A path of its own in the test-data folder for one file a test makes (a recording, an
// ingest file), removed when the test is done with it. tag ends the name ("ts",
// "head.ts"); the process id and a counter keep parallel tests apart.
struct TempFile {
    explicit TempFile(const std::string &tag);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    std::string path;
};

// True when something (file, folder, ...) exists at path.
bool path_exists(const std::string &path);
