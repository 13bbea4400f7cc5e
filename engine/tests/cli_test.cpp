// The real kby_nuvix program: usage text, event line, log lines and exit code.

#include "process_runner.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// A refused command line must print exactly this text on standard output.
const std::string USAGE = "Usage:\n"
                          "  kby_nuvix --input-file <json> --srt-url <url> [--line N] [--watch-pid PID]\n"
                          "  kby_nuvix --media-url <url> --srt-url <url>\n"
                          "  kby_nuvix --video-url <url> --audio-url <url> --srt-url <url>\n";
const std::string BAD_ARGUMENTS_EVENT = "{\"event\":\"error\",\"detail\":\"bad_arguments\"}\n";
// Date and time followed by two spaces, the prefix of every log line on standard error.
const std::string STAMP = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  ";
// The first log line names the FFmpeg version and a three-part lavf version.
const std::string LIBRARY_LINE = STAMP + "ffmpeg \\S+ lavf \\d+\\.\\d+\\.\\d+\n";
// Nothing listens here for long: the engine only gets this far when its input opened.
const std::string SRT = "srt://127.0.0.1:9?streamid=cli";

// Puts a backslash before each regex special character, with $& standing for the match, so
// messages match literally. Example: "a.b" becomes "a\.b".
std::string regex_escape(const std::string &text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Brackets each argument so that empty ones and ones with spaces stay visible in failure messages.
// Example: {"--line", "1"} gives "[--line] [1] ".
std::string describe(const std::vector<std::string> &args)
{
    std::string text;
    for (const auto &a : args)
        text += "[" + a + "] ";
    return text;
}

class EngineCommandLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }
    std::string write(const std::string &name, const std::string &text) { return folder.write(name, text); }

    static ProcessResult run(const std::vector<std::string> &args)
    {
        // Every run is capped at 30 s; callers check timed_out before anything else.
        return run_process(bin_path("kby_nuvix"), args, std::chrono::seconds(30));
    }

    // The whole output of a refused command line: usage and event on standard output,
    // the library line and the error text on standard error, exit code 1.
    static void expect_refused(const ProcessResult &r, const std::string &message, const std::string &context)
    {
        ASSERT_TRUE(r.started) << r.err;
        ASSERT_FALSE(r.timed_out) << context;
        EXPECT_EQ(r.exit_code, 1) << context << "\n" << r.err;
        EXPECT_EQ(r.out, USAGE + BAD_ARGUMENTS_EVENT) << context;
        // regex_match covers all of standard error: exactly the library line, then the stamped
        // message.
        EXPECT_TRUE(std::regex_match(r.err, std::regex(LIBRARY_LINE + STAMP + regex_escape(message) + "\n")))
            << context << "\nstandard error:\n"
            << r.err;
    }

    TempFolder folder{"cli"};
};

TEST_F(EngineCommandLine, NoArgumentsPrintUsage)
{
    expect_refused(run({}), "--srt-url is required", "no arguments");
}

TEST_F(EngineCommandLine, BadCommandLinesAreRefused)
{
    const std::string combos = "Specify media_url or both video_url and audio_url";
    // Cases: a negative value in = form, trailing junk after digits, pid 0, --watch-pid left
    // without a value, an unreadable input file, and address combinations that are not allowed.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--media-url", "m"}, "--srt-url is required"},
        {{"--line=-1", "--srt-url", SRT, "--media-url", "m"}, "--line has an invalid value"},
        {{"--line", "12abc", "--srt-url", SRT, "--media-url", "m"}, "--line has an invalid value"},
        {{"--watch-pid", "0", "--srt-url", SRT, "--media-url", "m"}, "--watch-pid has an invalid value"},
        {{"--input-file", "/nonexistent/in.json", "--srt-url", SRT, "--watch-pid"},
         "--watch-pid is required with --input-file"},
        {{"--input-file", "/nonexistent/in.json", "--srt-url", SRT, "--watch-pid", "1"},
         "Cannot open input JSON"},
        {{"--srt-url", SRT, "--media-url", "m", "--video-url", "v", "--audio-url", "a"}, combos},
        {{"--srt-url", SRT, "--video-url", "v"}, combos},
    };
    for (const auto &c : cases)
        expect_refused(run(c.first), c.second, describe(c.first));
}

TEST_F(EngineCommandLine, InputFileIsDeletedWhenTheRunIsRefused)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"--srt-url is required", {"--watch-pid", "1"}},
        {"Specify media_url or both video_url and audio_url",
         {"--watch-pid=1", "--srt-url", SRT, "--media-url", "from-command-line"}},
    };
    for (const auto &c : cases) {
        // The second file holds nothing usable: the command line's address must not count.
        std::string path =
            write("in.json", c.first == "--srt-url is required" ? "{\n  \"media_url\": \"m\"\n}\n"
                                                                : "{\n  \"page_url\": \"p\"\n}\n");
        // Both runs read an input file, and the file must be gone even though the run is refused.
        std::vector<std::string> args = {"--input-file", path};
        args.insert(args.end(), c.second.begin(), c.second.end());
        expect_refused(run(args), c.first, describe(args));
        // Deleted even though the run was refused.
        EXPECT_FALSE(path_exists(path)) << describe(args);
    }
}

TEST_F(EngineCommandLine, StartLineNamesLineAndMode)
{
    // The media addresses do not exist, so a run ends at the latest when it opens them.
    const std::string missing = folder.path() + "/missing.ts";
    std::string split_file = write("split.json", "{\n  \"video_url\": \"" + missing
                                                     + "\",\n  \"audio_url\": \"" + missing + "\"\n}\n");
    // --line defaults to 0 and "007" is read as 7. In the last case the file's split addresses
    // decide the mode although --media-url names a combined one.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--srt-url=" + SRT, "--media-url", missing}, "kby_nuvix start line=0 combined"},
        {{"--srt-url", SRT, "--media-url", missing, "--line", "1"}, "kby_nuvix start line=1 combined"},
        {{"--srt-url", SRT, "--video-url", missing, "--audio-url", missing, "--line=007"},
         "kby_nuvix start line=7 split"},
        {{"--input-file", split_file, "--watch-pid", std::to_string(::getpid()), "--srt-url", SRT,
          "--media-url", missing},
         "kby_nuvix start line=0 split"},
    };
    for (const auto &c : cases) {
        ProcessResult r = run(c.first);
        ASSERT_TRUE(r.started) << r.err;
        ASSERT_FALSE(r.timed_out) << describe(c.first);
        // 1 is the code for a refused command line; the code a missing input leads to is not
        // pinned here.
        EXPECT_NE(r.exit_code, 1) << describe(c.first) << "\n" << r.err;
        // regex_search anchored with ^ requires the library line and then the start line at the
        // top; further log lines may follow.
        EXPECT_TRUE(
            std::regex_search(r.err, std::regex("^" + LIBRARY_LINE + STAMP + regex_escape(c.second) + "\n")))
            << describe(c.first) << "\nstandard error:\n"
            << r.err;
        EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << describe(c.first);
        EXPECT_EQ(r.out.find("bad_arguments"), std::string::npos) << describe(c.first);
    }
    // The input file is deleted after a run that got past argument checks too.
    EXPECT_FALSE(path_exists(split_file));
}

} // namespace
