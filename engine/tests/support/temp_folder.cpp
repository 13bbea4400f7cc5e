/*
 * Gives tests scratch space. TempFolder makes a unique folder below /tmp and deletes the whole
 * tree when destroyed. TempFile only names a path in the test-data folder and deletes that one
 * file.
 */
#include "temp_folder.h"

#include "test_media.h"

#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

TempFolder::TempFolder(const std::string &tag)
{
    std::string pattern = "/tmp/nuvix_" + tag + "_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern. On failure path_ stays empty and the destructor removes nothing.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr)
        path_ = buffer.data();
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::write(const std::string &name, const std::string &bytes) const
{
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

bool path_exists(const std::string &path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

TempFile::TempFile(const std::string &tag)
{
    static std::atomic<int> counter{0};
    path = test_media::data_dir() + "/temp." + std::to_string(::getpid()) + "."
           + std::to_string(counter.fetch_add(1)) + "." + tag;
}

TempFile::~TempFile()
{
    std::remove(path.c_str());
}
