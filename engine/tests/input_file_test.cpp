/*
 * Checks how the engine takes its addresses, start offset and SRT passphrase from a JSON input
 * file. First come the small text helpers, then read_input_file on real files. The fixture gives
 * each test a fresh folder under /tmp, and write() puts text into in.json there. read_input_file
 * fills an EngineOptions from the file named in options.input_file and deletes that file only when
 * its text passes is_ingest_text. The last tests run the engine binary to show that a refused
 * input file ends the process with bad_arguments and stays on disk.
 */
#include "input_file.h"
#include "process_runner.h"
#include "relay_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Raw text and the text expected after decoding.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(JsonUnescape, DecodesBackslashPairs)
{
    const std::vector<TextCase> cases = {
        {"", ""},
        {"plain", "plain"},
        {"a\\\"b", "a\"b"},
        {"a\\\\", "a\\"},
        {"a\\/b", "a/b"},
        {"\\n\\r\\t", "\n\r\t"},
        {"\\\\n", "\\n"},     // escaped backslash, then a plain n
        {"\\u0041", "u0041"}, // no unicode escapes: the backslash is dropped
        {"\\b\\f", "bf"},
        {"ab\\", "ab\\"}, // a lone trailing backslash stays
        {"\\", "\\"},
        {"\xD0\x9F\\t\xE2\x82\xAC", "\xD0\x9F\t\xE2\x82\xAC"}, // UTF-8 bytes unchanged
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_unescape(c.input), c.expected) << "raw: " << c.input;
}

struct StringValueCase {
    std::string text;
    std::string key;
    std::string expected;
};

// Per these cases, the key counts only as a whole quoted member name followed by a colon, and not
// as text inside another string value, even one with escaped quotes. The first quoted string after
// the colon is returned, unescaped. When the value is not a string, the next quoted string in the
// text is returned, even if it is a later key. A missing key, a missing colon, an unquoted key or
// an unterminated string all give an empty result.
TEST(JsonStringValue, FindsTheFirstStringAfterTheKey)
{
    const std::vector<StringValueCase> cases = {
        {"{\n  \"media_url\": \"http://h/a.m3u8\"\n}", "media_url", "http://h/a.m3u8"},
        {"{\"media_url\":\"x\"}", "media_url", "x"},
        {"{\"media_url\": \"a\\\"b\"}", "media_url", "a\"b"},
        {"{\"media_url\": \"a\\\\\"}", "media_url", "a\\"},
        {"{\"media_url\": \"tab\\there\\nnl\"}", "media_url", "tab\there\nnl"},
        {"{\"media_url\": \"\"}", "media_url", ""},
        // A key that merely ends like the wanted one does not match.
        {"{\"xmedia_url\": \"a\", \"media_url\": \"b\"}", "media_url", "b"},
        // The first occurrence counts.
        {"{\"media_url\": \"first\", \"media_url\": \"second\"}", "media_url", "first"},
        // A value that is not a string: the next string of the text is taken, here the
        // following key.
        {"{\n  \"media_url\": null,\n  \"video_url\": \"v\"\n}", "media_url", "video_url"},
        {"{\"media_url\": 5, \"x\": \"next\"}", "media_url", "x"},
        {"{\"media_url\": null}", "media_url", ""},
        {"{\"video_url\": \"v\"}", "media_url", ""},
        {"{\"media_url\" \"v\"}", "media_url", ""}, // no colon after the key
        {"{\"media_url\": \"unterminated", "media_url", ""},
        {"{\"media_url\": \"ends in escape\\\"", "media_url", ""},
        {"", "media_url", ""},
        {"media_url: \"v\"", "media_url", ""}, // key without quotes
        // The key's text inside another value is no key (found by fuzzing the round
        // trip from the front-end's writer): a page link ending in "audio_url.
        {"{\n  \"page_url\": \"https://vk.com/v\\\"audio_url\",\n  \"video_url\": \"V\",\n"
         "  \"audio_url\": \"A\"\n}\n",
         "audio_url", "A"},
        {"{\n  \"page_url\": \"https://youtu.be/a\\\"media_url\",\n  \"start_sec\": 95,\n"
         "  \"media_url\": \"M\"\n}\n",
         "media_url", "M"},
        // ... or a value that is exactly the key's name.
        {"{\n  \"page_url\": \"media_url\",\n  \"start_sec\": 95,\n  \"media_url\": \"M\"\n}\n", "media_url",
         "M"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_string_value(c.text, c.key), c.expected) << c.text;
}

struct IntValueCase {
    std::string text;
    int32_t expected;
};

// The input here is a bare member without braces. After the colon, spaces, LF and CR are skipped,
// but tabs are not. Decimal digits are then read up to the first non-digit, so "95.7" gives 95. A
// sign, a quote or null gives 0. Any value above 2147483647 gives 0: 4294967391 is 4294967296 +
// 95, so it would otherwise wrap to 95.
TEST(JsonIntValue, ReadsLeadingDigits)
{
    const std::vector<IntValueCase> cases = {
        {"\"start_sec\": 95,", 95},
        {"\"start_sec\":95}", 95},
        {"\"start_sec\": 007", 7},
        {"\"start_sec\":\n  \r 12", 12}, // blanks, LF and CR are skipped
        {"\"start_sec\": 95.7", 95},     // the fraction stops the reading
        {"\"start_sec\": \"95\"", 0},    // a string is not a number
        {"\"start_sec\":\t95", 0},       // tabs are not skipped
        {"\"start_sec\": -5", 0},
        {"\"start_sec\": +5", 0},
        {"\"start_sec\": null", 0},
        {"\"start_sec\": 0", 0},
        {"\"start_sec\": 2147483647", 2147483647},
        // Beyond 32 bits the value reads as 0 (no seek) instead of wrapping around.
        {"\"start_sec\": 2147483648", 0},
        {"\"start_sec\": 4294967391", 0}, // would wrap to 95
        {"\"start_sec\": 99999999999999999999999", 0},
        {"\"start_sec\"", 0},
        {"\"other\": 5", 0},
        {"", 0},
        {"\"start_sec\": ", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_int_value(c.text, "start_sec"), c.expected) << c.text;
}

// Each test gets its own folder from mkdtemp. The pattern is a writable array because mkdtemp
// overwrites the XXXXXX in place. TearDown removes the whole folder, including any FIFOs, links
// and subfolders a test made.
class ReadInputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nuvix_input_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Always writes to the same in.json, so each call replaces the text of the previous one.
    std::string write(const std::string &text)
    {
        std::string path = dir + "/in.json";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Uses stat, which follows symlinks: a link whose target is gone counts as missing. Tests that
    // need the link itself use lstat.
    static bool exists(const std::string &path)
    {
        struct stat info { };
        return ::stat(path.c_str(), &info) == 0;
    }

    std::string dir;
};

// Options start with "cmd-" values, and each file must replace all three addresses; a member
// absent from the file leaves its field empty rather than keeping the command-line value.
// start_sec becomes microseconds: 95 gives 95000000, 2147483647 is multiplied in int64 and fits,
// and 1.5 reads as 1, giving 1000000. 5000000000 and the string "30" give 0. A member in a second
// object after "{}" is still found, and surrounding blanks are allowed. Every file is deleted
// after reading.
TEST_F(ReadInputFile, CopiesTheValuesAndDeletesTheFile)
{
    struct Case {
        std::string text;
        std::string media_url;
        std::string video_url;
        std::string audio_url;
        int64_t start_offset_us;
    };
    const std::vector<Case> cases = {
        // The layout the front-end writes.
        {"{\n  \"page_url\": \"https://www.example.invalid/watch?v=abc\",\n  \"start_sec\": 95,\n"
         "  \"media_url\": \"https://media.invalid/x.m3u8?sig=1\\\\2\"\n}\n",
         "https://media.invalid/x.m3u8?sig=1\\2", "", "", 95000000},
        {"{\n  \"video_url\": \"v\",\n  \"audio_url\": \"a\\\"q\"\n}\n", "", "v", "a\"q", 0},
        {"{\n  \"start_sec\": 2147483647,\n  \"media_url\": \"m\"\n}\n", "m", "", "",
         int64_t(2147483647) * 1000000},
        {"{\n  \"start_sec\": 5000000000,\n  \"media_url\": \"m\"\n}\n", "m", "", "", 0},
        {"{\n  \"start_sec\": \"30\",\n  \"media_url\": \"m\"\n}\n", "m", "", "", 0},
        {"{\n  \"start_sec\": 1.5,\n  \"media_url\": \"m\"\n}\n", "m", "", "", 1000000},
        {"{}\n{\"media_url\": \"m2\"}", "m2", "", "", 0},
        {" \r\n\t{\"audio_url\":\"a\"}\n\n", "", "", "a", 0},
        {"{\n  \"media_url\": \"\xE2\x82\xAC\"\n}", "\xE2\x82\xAC", "", "", 0},
    };
    for (const auto &c : cases) {
        EngineOptions options;
        options.input_file = write(c.text);
        options.media_url = "cmd-media";
        options.video_url = "cmd-video";
        options.audio_url = "cmd-audio";
        std::string error;
        ASSERT_TRUE(read_input_file(options, error)) << c.text << " -> " << error;
        EXPECT_EQ(options.media_url, c.media_url) << c.text;
        EXPECT_EQ(options.video_url, c.video_url) << c.text;
        EXPECT_EQ(options.audio_url, c.audio_url) << c.text;
        EXPECT_EQ(options.start_offset_us, c.start_offset_us) << c.text;
        EXPECT_FALSE(exists(options.input_file)) << c.text;
    }
}

// Each text is read without error but is not ingest text, so the file stays. Text before or after
// the object, no object at all, or the key name used only as a value all rule it out. An object
// holding only start_sec or only page_url still counts as ingest text.
TEST_F(ReadInputFile, OnlyAnIngestFileIsDeleted)
{
    // Files an operator may name by mistake: read (nothing usable in them), never removed.
    const std::vector<std::string> foreign = {
        "",
        "not json at all",
        "{}",
        "{\"other\": \"media_url\"}",        // the name as a value, not a member
        "# notes\n{\"media_url\": \"m\"}\n", // text before the object
        "{\"media_url\": \"m\"}\nmore text", // and after it
        "\"media_url\": \"m\"",              // no object at all
        "\x7F"
        "ELF\x02\x01\x01\"media_url\":\"\x00",
    };
    for (const std::string &text : foreign) {
        EngineOptions options;
        options.input_file = write(text);
        std::string error;
        EXPECT_TRUE(read_input_file(options, error)) << text;
        EXPECT_TRUE(exists(options.input_file)) << "deleted: " << text;
        EXPECT_FALSE(is_ingest_text(text)) << text;
    }
    EXPECT_TRUE(is_ingest_text("{\n  \"start_sec\": 3\n}\n"));
    EXPECT_TRUE(is_ingest_text("{\"page_url\":\"p\"}"));
}

// Builds a FIFO, a link to /dev/zero, a directory, a 2 MiB file, a file of exactly
// INPUT_FILE_MAX_BYTES, and a link to a valid file. Anything that is not a regular file, after
// following links, must be refused before it is read. A file over the limit is refused too, while
// one exactly at the limit is accepted.
TEST_F(ReadInputFile, OnlyASmallRegularFileIsRead)
{
    const std::string valid = "{\n  \"media_url\": \"m\"\n}\n";
    const std::string fifo = dir + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero_link = dir + "/zero.json";
    ASSERT_EQ(::symlink("/dev/zero", zero_link.c_str()), 0);
    const std::string folder = dir + "/folder.json";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string big = dir + "/big.json";
    std::ofstream(big, std::ios::binary)
        << "{\"media_url\": \"m\", \"page_url\": \"" << std::string(2 * 1024 * 1024, 'x') << "\"}";
    const std::string edge = dir + "/edge.json";
    // Valid text padded with spaces to exactly INPUT_FILE_MAX_BYTES; this needs valid.size() to be
    // below the limit. The trailing spaces do not stop it from counting as ingest text.
    std::ofstream(edge, std::ios::binary) << valid << std::string(INPUT_FILE_MAX_BYTES - valid.size(), ' ');
    const std::string valid_link = dir + "/link.json";
    // A link to in.json. exists() follows links, so the later check holds whether the link or its
    // target was removed.
    ASSERT_EQ(::symlink(write(valid).c_str(), valid_link.c_str()), 0);

    const std::string not_regular = "Cannot open input JSON: not a regular file";
    const std::string too_large = "Cannot open input JSON: larger than 1048576 bytes";
    struct Case {
        std::string path;
        std::string error; // empty: read and deleted
    };
    const std::vector<Case> cases = {
        {fifo, not_regular},        {zero_link, not_regular}, {folder, not_regular},
        {"/dev/null", not_regular}, {big, too_large},         {edge, ""},
        {valid_link, ""}, // a link to a real ingest file is still one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EngineOptions options;
        options.input_file = c.path;
        options.media_url = "cmd-media";
        std::string error;
        // read_input_file runs on its own thread. The loop polls every 10 ms, up to 500 times (5
        // s), so a read that blocks in opening the FIFO fails the test instead of hanging it.
        std::atomic<bool> done{false};
        bool ok = false;
        std::thread reader([&] {
            ok = read_input_file(options, error);
            done = true;
        });
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            // Blocked in the open of a FIFO: a writer coming and going releases it.
            ADD_FAILURE() << "reading blocked";
            // A reader blocked in opening the FIFO lets this non-blocking write-open succeed.
            // Closing it then gives that reader end-of-file, so the thread can finish and be
            // joined.
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        // Must come before ok and error are read: the lambda writes them by reference.
        reader.join();
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(options.media_url, "m");
            EXPECT_FALSE(exists(c.path));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(options.media_url, "cmd-media");
            // lstat looks at the path itself, so the /dev/zero link is still found; nothing that
            // was refused may be removed.
            struct stat info { };
            EXPECT_EQ(::lstat(c.path.c_str(), &info), 0) << "removed";
        }
    }
}

// Runs the engine with the input file, this test process's pid to watch, and an SRT address. The
// /dev/zero link is refused as not a regular file. The notes file reads without error but supplies
// no address, so the failure comes from the missing-address check. Both runs must exit with 1,
// report bad_arguments, and leave the file in place.
TEST_F(ReadInputFile, TheEngineRefusesAnInputThatIsNoFileAndLeavesItAlone)
{
    const std::string zero_link = dir + "/zero.json";
    ASSERT_EQ(::symlink("/dev/zero", zero_link.c_str()), 0);
    const std::string garbage = dir + "/notes.txt";
    std::ofstream(garbage, std::ios::binary) << "meeting notes, not an ingest file\n";
    struct Case {
        std::string path;
        std::string log;
    };
    const std::vector<Case> cases = {
        {zero_link, "Cannot open input JSON: not a regular file"},
        {garbage, "Specify media_url or both video_url and audio_url"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const ProcessResult run =
            run_process(bin_path("kby_nuvix"),
                        {"--input-file", c.path, "--watch-pid", std::to_string(::getpid()), "--srt-url",
                         "srt://127.0.0.1:9?streamid=s"},
                        std::chrono::seconds(20));
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find(c.log), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(event_line("error", "bad_arguments")), std::string::npos) << run.out;
        struct stat info { };
        EXPECT_EQ(::lstat(c.path.c_str(), &info), 0) << "removed";
    }
}

// The passphrase starts as "stale" and must be replaced by the file's srt_passphrase value, or
// emptied when the file has none. A mention of the key inside page_url's string does not count.
TEST_F(ReadInputFile, PassphraseIsReadOnlyFromItsOwnKey)
{
    struct Case {
        std::string text;
        std::string passphrase;
    };
    const std::vector<Case> cases = {
        // The front-end's layout: the passphrase after the address members.
        {"{\n  \"media_url\": \"m\",\n  \"srt_passphrase\": \"s3cret pass\\\\x\"\n}\n", "s3cret pass\\x"},
        {"{\n  \"media_url\": \"m\"\n}\n", ""},
        // A page link that merely mentions the key is no passphrase.
        {"{\n  \"page_url\": \"https://e.invalid/?\\\"srt_passphrase\\\": \\\"x\",\n  \"media_url\": "
         "\"m\"\n}\n",
         ""},
    };
    for (const auto &c : cases) {
        EngineOptions options;
        options.input_file = write(c.text);
        options.srt_passphrase = "stale";
        std::string error;
        ASSERT_TRUE(read_input_file(options, error)) << c.text;
        EXPECT_EQ(options.srt_passphrase, c.passphrase) << c.text;
        EXPECT_EQ(options.media_url, "m") << c.text;
    }
}

// An empty input_file name returns true and leaves both the options and the error text unchanged.
TEST_F(ReadInputFile, WithoutAFileNameChangesNothing)
{
    EngineOptions options;
    options.media_url = "cmd-media";
    std::string error;
    EXPECT_TRUE(read_input_file(options, error));
    EXPECT_EQ(options.media_url, "cmd-media");
    EXPECT_EQ(error, "");
}

// Both paths fail with the bare text "Cannot open input JSON", without any reason appended, and
// the command-line address is kept.
TEST_F(ReadInputFile, UnopenableFileIsReportedAndLeftAlone)
{
    // A missing file, or one in a folder that is not there.
    for (const std::string &path : {dir + "/missing.json", dir + "/none/in.json"}) {
        EngineOptions options;
        options.input_file = path;
        options.media_url = "cmd-media";
        std::string error;
        EXPECT_FALSE(read_input_file(options, error)) << path;
        EXPECT_EQ(error, "Cannot open input JSON") << path;
        EXPECT_EQ(options.media_url, "cmd-media") << path;
    }
}

// Skipped under root, where mode 0 would not block reading. A file that exists but cannot be
// opened gives the same text as a missing one, and it is not deleted.
TEST_F(ReadInputFile, UnreadableFileIsReported)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    std::string path = write("{\"media_url\": \"m\"}");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EngineOptions options;
    options.input_file = path;
    std::string error;
    EXPECT_FALSE(read_input_file(options, error));
    EXPECT_EQ(error, "Cannot open input JSON");
    EXPECT_TRUE(exists(path));
}

} // namespace
