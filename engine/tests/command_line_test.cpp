/*
 * Checks the engine's command-line reader. option_value finds the first value of a name, given
 * either joined as "name=value" or as the next argument. option_flag finds bare flags that are not
 * some option's value. parse_int_option turns text into a 32-bit number with a minimum.
 * parse_arguments combines these into EngineOptions, or refuses with a single message. Each
 * argument list is written without the program name, and Argv puts one in front. Tests using
 * --input-file write a JSON file into a temporary folder, then check whether parse_arguments
 * deleted it; that depends on how far its fixed order of checks got.
 */
#include "command_line.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// argv as the program sees it: the program name first.
struct Argv {
    // The program name is inserted before any pointer is taken, because inserting at the front
    // moves the strings and, for short ones, the characters c_str points at.
    explicit Argv(std::vector<std::string> args) : texts(std::move(args))
    {
        texts.insert(texts.begin(), "kby_nuvix");
        for (auto &t : texts)
            pointers.push_back(t.c_str());
    }
    // Counts the program name, so the arguments {"--line", "4"} give 3.
    int argc() const { return static_cast<int>(pointers.size()); }
    // Points into pointers, which stays valid while this object and its texts are unchanged.
    const char *const *argv() const { return pointers.data(); }

    std::vector<std::string> texts;
    std::vector<const char *> pointers;
};

// Brackets every argument so that empty and space-holding ones show in a failure message, e.g.
// {"--line=", " 5"} becomes "[--line=] [ 5] ".
std::string describe(const std::vector<std::string> &args)
{
    std::string text;
    for (const auto &a : args)
        text += "[" + a + "] ";
    return text;
}

// A well-formed SRT address for cases whose point lies elsewhere.
const char SRT[] = "srt://127.0.0.1:9001?streamid=live";

// One lookup: the arguments after the program name, the option to find, and the value expected,
// where "" stands for both absent and empty.
struct OptionCase {
    std::vector<std::string> args;
    std::string name;
    std::string expected;
};

// Every argument from index 1 on is examined, values included; the first one that matches by
// joined or separated form decides.
TEST(OptionValue, FindsTheFirstOccurrenceInEitherForm)
{
    const std::vector<OptionCase> cases = {
        {{"--srt-url=srt://a:1?streamid=x"}, "--srt-url", "srt://a:1?streamid=x"},
        {{"--srt-url", "srt://a:1"}, "--srt-url", "srt://a:1"},
        {{"--line", "1", "--line=2"}, "--line", "1"},
        {{"--line=2", "--line", "1"}, "--line", "2"},
        // An empty joined value is still the first occurrence.
        {{"--line=", "--line", "5"}, "--line", ""},
        // The value after the name is taken whatever it looks like.
        {{"--srt-url", "--media-url", "x"}, "--srt-url", "--media-url"},
        {{"--srt-url", "--media-url", "x"}, "--media-url", "x"},
        // Values are examined too: a value that is itself "--line=3" counts as --line.
        {{"--media-url", "--line=3"}, "--line", "3"},
        {{"--media-url", "--line=3"}, "--media-url", "--line=3"},
        // A name standing last has no value and counts as absent.
        {{"--watch-pid"}, "--watch-pid", ""},
        {{"--line", "4", "--watch-pid"}, "--watch-pid", ""},
        // Names that only begin like the option do not match.
        {{"--lines=5", "--line-x", "6"}, "--line", ""},
        {{"-line=5", "line", "5"}, "--line", ""},
        // Unknown arguments are skipped without harm.
        {{"stray", "--line", "4"}, "--line", "4"},
        {{}, "--line", ""},
        {{"--media-url=a=b"}, "--media-url", "a=b"},
    };
    for (const auto &c : cases) {
        Argv argv(c.args);
        EXPECT_EQ(option_value(argv.argc(), argv.argv(), c.name), c.expected)
            << c.name << " in " << describe(c.args);
    }
}

// No Argv here, so the first element itself plays the program name and its "--line=9" is never
// examined.
TEST(OptionValue, IgnoresTheProgramName)
{
    const char *argv[] = {"--line=9", "--srt-url", "s"};
    EXPECT_EQ(option_value(3, argv, "--line"), "");
}

// Shares option_value's rule for what counts as a value; "--hint-events" counts only where no
// option before it has taken it as its value.
TEST(OptionFlag, IsGivenOnlyAsAWholeArgumentThatIsNoOptionsValue)
{
    struct Case {
        std::vector<std::string> args;
        bool given;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"--hint-events"}, true},
        {{"--media-url", "m", "--hint-events", "--srt-url", SRT}, true},
        {{"--hint-events", "--line", "1"}, true},
        {{"--hint-events", "--hint-events"}, true},
        // The value of the option before it, as option_value reads it.
        {{"--line", "--hint-events"}, false},
        {{"--srt-url", "--hint-events", "--hint-events"}, true},
        // A joined value is no flag, nor is a look-alike.
        {{"--hint-events=1"}, false},
        {{"--hint-event", "--hint-eventsx", "-hint-events"}, false},
        {{"--line=1", "--hint-events"}, true},
    };
    for (const auto &c : cases) {
        Argv argv(c.args);
        EXPECT_EQ(option_flag(argv.argc(), argv.argv(), "--hint-events"), c.given) << describe(c.args);
    }
}

// The flag goes in at index 2, after the value "m", so it stands as its own argument and no
// option's value, and neither address changes.
TEST(ParseArguments, HintEventsAreOffUnlessAskedFor)
{
    for (const bool asked : {false, true}) {
        std::vector<std::string> args = {"--media-url", "m", "--srt-url", SRT};
        if (asked)
            args.insert(args.begin() + 2, "--hint-events");
        Argv argv(args);
        EngineOptions options;
        std::string error;
        ASSERT_TRUE(parse_arguments(argv.argc(), argv.argv(), options, error)) << describe(args) << error;
        EXPECT_EQ(options.hint_events, asked) << describe(args);
        EXPECT_EQ(options.media_url, "m");
        EXPECT_EQ(options.srt_url, SRT);
    }
}

// One parse: the text, the smallest value allowed, whether it should succeed, and the number then
// expected.
struct IntCase {
    std::string value;
    int32_t minimum;
    bool ok;
    int32_t expected;
};

// Leading white space and a sign are accepted, but the whole rest must be decimal digits: "0x10"
// stops at the x and "5 " at the space. The result must fit 32 bits and reach the minimum. An
// empty text is absence and yields 0 whatever the minimum is.
TEST(ParseIntOption, AcceptsWholeNumbersAtLeastTheMinimum)
{
    const std::vector<IntCase> cases = {
        {"", 0, true, 0},
        {"", 1, true, 0}, // absent --watch-pid still gives 0
        {"0", 0, true, 0},
        {"007", 0, true, 7},
        {"+5", 0, true, 5},
        {" 5", 0, true, 5}, // strtol skips leading white space
        {"1", 1, true, 1},
        {"2147483647", 0, true, 2147483647},
        {"-1", 0, false, 0},
        {"0", 1, false, 0},
        {"12abc", 0, false, 0},
        {"5 ", 0, false, 0},
        {" ", 0, false, 0},
        {"-", 0, false, 0},
        {"abc", 0, false, 0},
        {"0x10", 0, false, 0},
        {"1.5", 0, false, 0},
        {"2147483648", 0, false, 0},              // fits long, not 32 bits
        {"99999999999999999999999", 0, false, 0}, // range error
        {"-99999999999999999999999", 0, false, 0},
    };
    for (const auto &c : cases) {
        // The sentinel -42 shows that the empty text really writes 0 rather than leaving the
        // output alone.
        int32_t out = -42;
        std::string error;
        bool ok = parse_int_option(c.value, c.minimum, "--line", out, error);
        EXPECT_EQ(ok, c.ok) << "'" << c.value << "' min " << c.minimum;
        if (c.ok) {
            EXPECT_EQ(out, c.expected) << "'" << c.value << "'";
            EXPECT_EQ(error, "");
        } else {
            // Failures differ only in the option name; on success the error text must stay empty.
            EXPECT_EQ(error, "--line has an invalid value") << "'" << c.value << "'";
        }
    }
}

// A minimum of 1 is what refuses a process id of 0.
TEST(ParseIntOption, NamesTheOptionInItsMessage)
{
    int32_t out = 0;
    std::string error;
    EXPECT_FALSE(parse_int_option("0", 1, "--watch-pid", out, error));
    EXPECT_EQ(error, "--watch-pid has an invalid value");
}

// The fields parse_arguments should set when it accepts; line and watch_pid default to 0.
struct AcceptedCase {
    std::vector<std::string> args;
    std::string media_url;
    std::string video_url;
    std::string audio_url;
    std::string srt_url;
    int32_t line;
    int32_t watch_pid;
};

// Any order and either form works. Because values are examined as arguments, {"--srt-url",
// "--media-url", "x"} gives "--media-url" as the SRT address and "x" as the media address.
TEST(ParseArguments, AcceptsEitherModeInAnyForm)
{
    const std::vector<AcceptedCase> cases = {
        {{std::string("--srt-url=") + SRT, "--media-url", "m"}, "m", "", "", SRT, 0, 0},
        {{"--media-url=m", "--srt-url", SRT, "--line=3", "--watch-pid", "77"}, "m", "", "", SRT, 3, 77},
        {{"--line", "007", "--srt-url", SRT, "--media-url", "m"}, "m", "", "", SRT, 7, 0},
        {{"--srt-url", "--media-url", "x"}, "x", "", "", "--media-url", 0, 0},
        {{"--srt-url", SRT, "--video-url", "v", "--audio-url", "a"}, "", "v", "a", SRT, 0, 0},
        // A media address with one of the pair: combined, the lone address ignored.
        {{"--srt-url", SRT, "--media-url", "m", "--video-url", "v"}, "m", "v", "", SRT, 0, 0},
        {{"--srt-url", SRT, "--media-url", "m", "--audio-url", "a"}, "m", "", "a", SRT, 0, 0},
        // --watch-pid standing last counts as absent.
        {{"--srt-url", SRT, "--media-url", "m", "--watch-pid"}, "m", "", "", SRT, 0, 0},
        {{"--srt-url", SRT, "--media-url", "m", "--line="}, "m", "", "", SRT, 0, 0},
    };
    for (const auto &c : cases) {
        Argv argv(c.args);
        EngineOptions options;
        std::string error;
        ASSERT_TRUE(parse_arguments(argv.argc(), argv.argv(), options, error))
            << describe(c.args) << " -> " << error;
        EXPECT_EQ(options.media_url, c.media_url) << describe(c.args);
        EXPECT_EQ(options.video_url, c.video_url) << describe(c.args);
        EXPECT_EQ(options.audio_url, c.audio_url) << describe(c.args);
        EXPECT_EQ(options.srt_url, c.srt_url) << describe(c.args);
        EXPECT_EQ(options.line, c.line) << describe(c.args);
        EXPECT_EQ(options.watch_pid, c.watch_pid) << describe(c.args);
        // Without --input-file, no file path or start offset is set.
        EXPECT_EQ(options.input_file, "") << describe(c.args);
        EXPECT_EQ(options.start_offset_us, 0) << describe(c.args);
    }
}

struct RefusedCase {
    std::vector<std::string> args;
    std::string error;
};

// The checks run in this order: the numbers (--line before --watch-pid, and --watch-pid before
// --stats-interval); then --watch-pid needed with --input-file; then reading the file; then
// --srt-url; then the mix of addresses. An empty joined value counts as absent, so "--srt-url="
// and "--media-url=" fail like missing ones.
TEST(ParseArguments, RefusesWithTheFirstFailingCheck)
{
    // The one message for every wrong mix: no address, a lone video or audio address, or a media
    // address together with both of the pair.
    const std::string combos = "Specify media_url or both video_url and audio_url";
    const std::vector<RefusedCase> cases = {
        {{}, "--srt-url is required"},
        {{"--srt-url", SRT, "--media-url", "m", "--video-url", "v", "--audio-url", "a"}, combos},
        {{"--srt-url", SRT, "--video-url", "v"}, combos},
        {{"--srt-url", SRT, "--audio-url", "a"}, combos},
        {{"--srt-url", SRT}, combos},
        {{"--srt-url", SRT, "--media-url="}, combos},
        {{"--media-url", "m"}, "--srt-url is required"},
        {{"--srt-url="}, "--srt-url is required"},
        {{"--line=-1", "--srt-url", SRT, "--media-url", "m"}, "--line has an invalid value"},
        {{"--line", "12abc", "--srt-url", SRT, "--media-url", "m"}, "--line has an invalid value"},
        {{"--watch-pid", "0", "--srt-url", SRT, "--media-url", "m"}, "--watch-pid has an invalid value"},
        {{"--watch-pid=-3", "--srt-url", SRT, "--media-url", "m"}, "--watch-pid has an invalid value"},
        // The checks run in a fixed order.
        {{"--line=x", "--watch-pid=0"}, "--line has an invalid value"},
        {{"--watch-pid=0"}, "--watch-pid has an invalid value"},
        {{"--input-file", "/nonexistent/in.json", "--line=-1"}, "--line has an invalid value"},
        {{"--input-file", "/nonexistent/in.json", "--srt-url", SRT, "--watch-pid"},
         "--watch-pid is required with --input-file"},
        {{"--input-file", "/nonexistent/in.json", "--srt-url", SRT, "--watch-pid=5"},
         "Cannot open input JSON"},
        {{"--input-file", "/nonexistent/in.json", "--watch-pid=5"}, "Cannot open input JSON"},
        {{"--stats-interval=0", "--srt-url", SRT, "--media-url", "m"},
         "--stats-interval has an invalid value"},
        {{"--stats-interval", "1.5", "--srt-url", SRT, "--media-url", "m"},
         "--stats-interval has an invalid value"},
        {{"--stats-interval", "-2", "--srt-url", SRT, "--media-url", "m"},
         "--stats-interval has an invalid value"},
        {{"--stats-interval=x", "--watch-pid=0"}, "--watch-pid has an invalid value"},
    };
    for (const auto &c : cases) {
        Argv argv(c.args);
        EngineOptions options;
        std::string error;
        // Each case must fail and carry exactly the message of its first failing check.
        EXPECT_FALSE(parse_arguments(argv.argc(), argv.argv(), options, error)) << describe(c.args);
        EXPECT_EQ(error, c.error) << describe(c.args);
    }
}

// A private folder for ingest input files, removed afterwards.
class InputFileArguments : public ::testing::Test {
protected:
    // Stops a test before it writes if the temporary folder has no path.
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }
    // Returns the path of the written file, which the tests pass to --input-file.
    std::string write(const std::string &name, const std::string &text) { return folder.write(name, text); }

    // gtest builds a new fixture for each test, so no file is shared between tests.
    TempFolder folder{"options"};
};

// The file's addresses replace the command line's media, video and audio addresses as a whole, and
// its start_sec becomes microseconds: 95 gives 95000000. --watch-pid still comes from the command
// line, and the file is deleted once it has been read.
TEST_F(InputFileArguments, FileValuesReplaceTheCommandLine)
{
    struct Case {
        std::string file_text;
        std::string media_url;
        std::string video_url;
        std::string audio_url;
        int64_t start_offset_us;
    };
    const std::vector<Case> cases = {
        {"{\n  \"page_url\": \"https://example.invalid/watch?v=1\",\n  \"start_sec\": 95,\n"
         "  \"media_url\": \"https://media.invalid/a.m3u8\"\n}\n",
         "https://media.invalid/a.m3u8", "", "", 95000000},
        // Split file: the --media-url and --video-url of the command line are dropped.
        {"{\n  \"video_url\": \"v.mp4\",\n  \"audio_url\": \"a.m4a\"\n}\n", "", "v.mp4", "a.m4a", 0},
    };
    for (const auto &c : cases) {
        // The same name is written again for each case; the parse deletes it each time.
        std::string path = write("in.json", c.file_text);
        Argv argv({"--input-file", path, "--watch-pid", "4711", "--srt-url", SRT, "--media-url",
                   "from-command-line", "--video-url=cmd-video"});
        EngineOptions options;
        std::string error;
        ASSERT_TRUE(parse_arguments(argv.argc(), argv.argv(), options, error))
            << c.file_text << " -> " << error;
        EXPECT_FALSE(path_exists(path)) << "the input file must be deleted: " << c.file_text;
        EXPECT_EQ(options.input_file, path);
        EXPECT_EQ(options.media_url, c.media_url);
        EXPECT_EQ(options.video_url, c.video_url);
        EXPECT_EQ(options.audio_url, c.audio_url);
        EXPECT_EQ(options.start_offset_us, c.start_offset_us);
        EXPECT_EQ(options.watch_pid, 4711);
    }
}

// Zero means no statistics; the refused cases show 1 is the smallest value given, and "05" reads
// as 5.
TEST(ParseArguments, StatsIntervalIsOffUnlessGiven)
{
    struct Case {
        std::vector<std::string> args;
        int32_t interval;
    };
    const std::vector<Case> cases = {
        {{"--srt-url", SRT, "--media-url", "m"}, 0},
        {{"--srt-url", SRT, "--media-url", "m", "--stats-interval="}, 0},
        {{"--srt-url", SRT, "--media-url", "m", "--stats-interval", "1"}, 1},
        {{"--stats-interval=05", "--srt-url", SRT, "--media-url", "m"}, 5},
    };
    for (const auto &c : cases) {
        Argv argv(c.args);
        EngineOptions options;
        std::string error;
        ASSERT_TRUE(parse_arguments(argv.argc(), argv.argv(), options, error)) << describe(c.args) << error;
        EXPECT_EQ(options.stats_interval, c.interval) << describe(c.args);
        EXPECT_EQ(options.srt_url, SRT) << describe(c.args);
    }
}

// The file's srt_passphrase goes into srt_passphrase; srt_url is kept as typed, including any
// passphrase it holds. An empty passphrase in the file gives "" just like an absent one, and JSON
// escapes are decoded, so \" becomes a quote.
TEST_F(InputFileArguments, PassphraseOfTheFileTravelsBesideTheAddress)
{
    struct Case {
        std::string member; // the line the front-end adds, or nothing
        std::string srt_url;
        std::string passphrase; // what the file gives, to replace the address's own
    };
    const std::vector<Case> cases = {
        {"", "srt://h:1?streamid=s", ""},
        {"", "srt://h:1?streamid=s&passphrase=fromtheurl1", ""},
        {",\n  \"srt_passphrase\": \"\"", "srt://h:1?streamid=s&passphrase=fromtheurl1", ""},
        {",\n  \"srt_passphrase\": \"file secret&1\"", "srt://h:1?streamid=s&passphrase=fromtheurl1",
         "file secret&1"},
        {",\n  \"srt_passphrase\": \"a quote\\\" in it\"", "srt://h:1?streamid=s", "a quote\" in it"},
    };
    for (const auto &c : cases) {
        // Appends the member after media_url; each member starts with its own comma, so an empty
        // member still leaves valid JSON.
        const std::string path = write("in.json", "{\n  \"media_url\": \"m\"" + c.member + "\n}\n");
        Argv argv({"--input-file", path, "--watch-pid", "4711", "--srt-url", c.srt_url});
        EngineOptions options;
        std::string error;
        ASSERT_TRUE(parse_arguments(argv.argc(), argv.argv(), options, error)) << c.member << " -> " << error;
        EXPECT_EQ(options.media_url, "m");
        EXPECT_EQ(options.srt_passphrase, c.passphrase) << c.member;
        EXPECT_EQ(options.srt_url, c.srt_url) << "the address must stay as typed";
    }
}

// Every occurrence of --also-srt-url adds one address to also_srt_urls, in either form. --srt-url
// still takes only its first occurrence, so a repeated --srt-url is dropped rather than added.
TEST(ParseArguments, FurtherTargetsKeepTheirOrderAndTheFirstTargetItsRule)
{
    struct Case {
        std::vector<std::string> args;
        std::string srt_url;
        std::vector<std::string> also;
    };
    const std::vector<Case> cases = {
        {{"--srt-url", SRT, "--media-url", "m"}, SRT, {}},
        {{"--srt-url", SRT, "--also-srt-url", "srt://b:2", "--media-url", "m", "--also-srt-url=srt://c:3"},
         SRT,
         {"srt://b:2", "srt://c:3"}},
        // --srt-url keeps its first-occurrence rule; a repeat never becomes a further target.
        {{"--srt-url", SRT, "--srt-url", "srt://x:9", "--also-srt-url", "srt://b:2", "--media-url", "m"},
         SRT,
         {"srt://b:2"}},
        // The same address twice is two targets; the value is taken whatever it looks like.
        {{"--also-srt-url", "srt://b:2", "--also-srt-url", "srt://b:2", "--srt-url", SRT, "--media-url", "m"},
         SRT,
         {"srt://b:2", "srt://b:2"}},
        {{"--srt-url", SRT, "--media-url", "m", "--also-srt-url", "--hold-output"}, SRT, {"--hold-output"}},
        // An empty value is a target whose address the start refuses; a name standing last is none.
        {{"--srt-url", SRT, "--media-url", "m", "--also-srt-url="}, SRT, {""}},
        {{"--srt-url", SRT, "--media-url", "m", "--also-srt-url"}, SRT, {}},
    };
    for (const auto &c : cases) {
        Argv argv(c.args);
        EngineOptions options;
        std::string error;
        ASSERT_TRUE(parse_arguments(argv.argc(), argv.argv(), options, error)) << describe(c.args) << error;
        EXPECT_EQ(options.srt_url, c.srt_url) << describe(c.args);
        EXPECT_EQ(options.also_srt_urls, c.also) << describe(c.args);
    }
    // The value of --also-srt-url is never read as a flag.
    Argv argv({"--srt-url", SRT, "--media-url", "m", "--also-srt-url", "--hold-output"});
    EXPECT_FALSE(option_flag(argv.argc(), argv.argv(), "--hold-output"));
}

// srt_passphrase_N belongs to the N-th further target, counting from 1. The list has one entry per
// further target, with "" where the file has no key. srt_passphrase itself never reaches the
// further targets, and the order of keys in the file does not matter.
TEST_F(InputFileArguments, EachFurtherTargetHasItsOwnPassphraseKey)
{
    struct Case {
        std::string members;
        size_t further_targets;
        std::vector<std::string> passphrases;
    };
    const std::vector<Case> cases = {
        {",\n  \"srt_passphrase\": \"first secret\"", 2, {"", ""}},
        {",\n  \"srt_passphrase_2\": \"second secret\",\n  \"srt_passphrase_1\": \"one secret\"",
         2,
         {"one secret", "second secret"}},
        // A key beyond the targets given is left alone; a missing one leaves the address's own.
        {",\n  \"srt_passphrase_3\": \"nobody's\",\n  \"srt_passphrase_2\": \"two\"", 2, {"", "two"}},
        {",\n  \"srt_passphrase_1\": \"one secret\"", 0, {}},
        // Only the whole key counts: "srt_passphrase_10" is not the first target's.
        {",\n  \"srt_passphrase_10\": \"ten\"", 1, {""}},
    };
    for (const auto &c : cases) {
        const std::string path = write("in.json", "{\n  \"media_url\": \"m\"" + c.members + "\n}\n");
        std::vector<std::string> args = {"--input-file", path, "--watch-pid", "4711", "--srt-url", SRT};
        // Gives each further target its own address; target i+1 is matched by key
        // srt_passphrase_(i+1).
        for (size_t i = 0; i < c.further_targets; ++i) {
            args.push_back("--also-srt-url");
            args.push_back("srt://h:" + std::to_string(i + 2));
        }
        Argv argv(args);
        EngineOptions options;
        std::string error;
        ASSERT_TRUE(parse_arguments(argv.argc(), argv.argv(), options, error)) << c.members << " -> " << error;
        EXPECT_EQ(options.also_srt_passphrases, c.passphrases) << c.members;
        EXPECT_FALSE(path_exists(path));
    }
}

// Even with --media-url on the command line, a file lacking usable addresses is refused: the
// command line is no fallback. The file is deleted all the same.
TEST_F(InputFileArguments, FileWithoutUsableAddressesIsDeletedAndRefused)
{
    const std::vector<std::string> texts = {
        "{\n  \"page_url\": \"p\",\n  \"start_sec\": 3\n}\n",
        "{\n  \"media_url\": \"\"\n}\n",
        "{\n  \"video_url\": \"v\"\n}\n",
    };
    for (const auto &text : texts) {
        std::string path = write("in.json", text);
        Argv argv({"--input-file", path, "--watch-pid", "4711", "--srt-url", SRT, "--media-url",
                   "from-command-line"});
        EngineOptions options;
        std::string error;
        EXPECT_FALSE(parse_arguments(argv.argc(), argv.argv(), options, error)) << text;
        EXPECT_EQ(error, "Specify media_url or both video_url and audio_url") << text;
        EXPECT_FALSE(path_exists(path)) << text;
    }
}

// The file is read, and so deleted, before the --srt-url check; the joined forms of both options
// work here.
TEST_F(InputFileArguments, FileIsDeletedEvenWhenTheSrtAddressIsMissing)
{
    std::string path = write("in.json", "{\n  \"media_url\": \"m\"\n}\n");
    Argv argv({"--input-file=" + path, "--watch-pid=12"});
    EngineOptions options;
    std::string error;
    EXPECT_FALSE(parse_arguments(argv.argc(), argv.argv(), options, error));
    EXPECT_EQ(error, "--srt-url is required");
    EXPECT_FALSE(path_exists(path));
}

// The --watch-pid check comes before the file is opened, so the file is left in place.
TEST_F(InputFileArguments, FileIsLeftAloneWhenTheWatchPidIsMissing)
{
    std::string path = write("in.json", "{\n  \"media_url\": \"m\"\n}\n");
    Argv argv({"--input-file", path, "--srt-url", SRT, "--watch-pid"});
    EngineOptions options;
    std::string error;
    EXPECT_FALSE(parse_arguments(argv.argc(), argv.argv(), options, error));
    EXPECT_EQ(error, "--watch-pid is required with --input-file");
    EXPECT_TRUE(path_exists(path));
}

} // namespace
