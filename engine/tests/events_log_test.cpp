/*
 * Tests the log and event writers: log lines are a local-time stamp, two blanks and the message,
 * written whole to standard error even when threads compete, and event lines are one-line JSON
 * objects on standard output with escaped text, an optional output member and an immediate flush.
 * StreamCapture points a standard descriptor at a temporary file and hands back what landed there,
 * LocalTimeUtc pins TZ to UTC for one test and restores it afterwards, and split_lines cuts
 * captured text into lines for checking.
 */
#include "events_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends one standard stream (1 or 2) into a temporary file until release().
class StreamCapture {
public:
    // mkstemp fills in the XXXXXX of pattern, so path_ is copied after the call; stdio is flushed
    // before dup2 so earlier buffered text stays out of the capture file.
    explicit StreamCapture(int fd) : fd_(fd)
    {
        char pattern[] = "/tmp/nuvix_capture_XXXXXX";
        int file = ::mkstemp(pattern);
        path_ = pattern;
        std::fflush(fd_ == 1 ? stdout : stderr);
        saved_ = ::dup(fd_);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~StreamCapture()
    {
        release();
        ::unlink(path_.c_str());
    }
    // Restores the descriptor only on the first call, when saved_ is still set, but rereads the
    // whole file on every call; the destructor calls it again before unlinking.
    std::string release()
    {
        if (saved_ >= 0) {
            std::fflush(fd_ == 1 ? stdout : stderr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    int fd_;
    // -1 means the original descriptor is already restored.
    int saved_ = -1;
    std::string path_;
};

// A trailing newline adds no empty last line and empty text gives no lines: "a\n\nb\n" yields "a",
// "" and "b".
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start)); // an unterminated tail
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// tzset after each change of TZ makes the time conversion pick up the new zone.
class LocalTimeUtc : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_)
            saved_tz_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (had_tz_)
            ::setenv("TZ", saved_tz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells an unset TZ, which TearDown unsets again, from one whose value it must put back.
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(LocalTimeUtc, LogLineIsTimeTwoBlanksMessage)
{
    const std::time_t when = 1769882709; // 2026-01-31 18:05:09 UTC
    // The message is copied byte for byte: a newline stays raw, the explicit lengths 8 and 30 keep
    // the NUL inside the strings, and percent signs are not treated as format directives.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SRT output queue stalled", "2026-01-31 18:05:09  SRT output queue stalled\n"},
        {"", "2026-01-31 18:05:09  \n"},
        {"two\nlines", "2026-01-31 18:05:09  two\nlines\n"},
        {std::string("nul\0byte", 8), std::string("2026-01-31 18:05:09  nul\0byte\n", 30)},
        {"100% %s %n", "2026-01-31 18:05:09  100% %s %n\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format_log_line(when, c.first), c.second);
}

// In a POSIX TZ string a negative offset lies east of UTC, so 18:05:09 becomes 21:05:09; TearDown
// restores the zone.
TEST_F(LocalTimeUtc, LogLineUsesTheLocalTimeZone)
{
    ::setenv("TZ", "XST-3", 1); // three hours east of UTC
    ::tzset();
    EXPECT_EQ(format_log_line(1769882709, "x"), "2026-01-31 21:05:09  x\n");
}

TEST(LogLine, WritesOneStampedLineToStandardError)
{
    StreamCapture capture(2);
    // The second may tick during log_line, so any stamp from before to after is accepted; the
    // regex also demands exactly one line.
    std::time_t before = std::time(nullptr);
    log_line("hello log");
    std::time_t after = std::time(nullptr);
    std::string text = capture.release();
    bool matches_a_second = false;
    for (std::time_t t = before; t <= after; ++t)
        matches_a_second = matches_a_second || text == format_log_line(t, "hello log");
    EXPECT_TRUE(matches_a_second) << text;
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  hello log\n")))
        << text;
}

TEST(LogLine, LinesOfTwoThreadsStayWhole)
{
    // Lines of over 3000 bytes each, so a line written in pieces would show up as a mixed line.
    const int lines_per_thread = 2000;
    const std::string body_a(3000, 'a');
    const std::string body_b(3000, 'b');
    StreamCapture capture(2);
    // Both threads start writing together, so their lines really compete.
    std::atomic<int> ready{0};
    auto writer = [lines_per_thread, &ready](const std::string &body) {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < lines_per_thread; ++i)
            log_line(body + std::to_string(i));
    };
    std::thread first(writer, body_a);
    std::thread second(writer, body_b);
    first.join();
    second.join();
    std::string text = capture.release();

    const std::regex stamp("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  ");
    std::vector<int> next_index(2, 0);
    for (const auto &line : split_lines(text)) {
        // 21 is the 19-character stamp plus two blanks; a whole line also has its 3000-byte body
        // and at least one digit.
        ASSERT_GT(line.size(), 21u + 3000u) << "broken line: " << line.substr(0, 80);
        ASSERT_TRUE(std::regex_match(line.substr(0, 21), stamp)) << line.substr(0, 80);
        const std::string rest = line.substr(21);
        // A body's first character tells which thread wrote the line.
        const std::string &body = rest[0] == 'a' ? body_a : body_b;
        ASSERT_EQ(rest.compare(0, body.size(), body), 0) << "mixed line: " << line.substr(0, 80);
        const std::string digits = rest.substr(body.size());
        ASSERT_TRUE(std::regex_match(digits, std::regex("\\d+")))
            << "mixed line tail: " << digits.substr(0, 80);
        // Each thread's lines arrive complete and in its own order.
        int writer_index = rest[0] == 'a' ? 0 : 1;
        // next_index catches lines lost or reordered within one thread; the counts after the loop
        // catch missing lines at the end.
        EXPECT_EQ(std::stoi(digits), next_index[writer_index]);
        ++next_index[writer_index];
    }
    EXPECT_EQ(next_index[0], lines_per_thread);
    EXPECT_EQ(next_index[1], lines_per_thread);
}

// An empty detail leaves the detail member out entirely.
TEST(EmitEvent, WritesOneJsonObjectPerLine)
{
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
        {{"eof", ""}, "{\"event\":\"eof\"}\n"},
        {{"running", ""}, "{\"event\":\"running\"}\n"},
        {{"error", "bad_arguments"}, "{\"event\":\"error\",\"detail\":\"bad_arguments\"}\n"},
        {{"error", "mux_open_failed"}, "{\"event\":\"error\",\"detail\":\"mux_open_failed\"}\n"},
    };
    for (const auto &c : cases) {
        StreamCapture capture(1);
        emit_event(c.first.first, c.first.second);
        EXPECT_EQ(capture.release(), c.second);
    }
}

TEST(EmitEvent, TextIsEscapedAsAJsonString)
{
    struct Case {
        std::string text;
        std::string member; // how the text appears in the line
    };
    const std::vector<Case> cases = {
        {"add transtype=live; to the SRT address", "add transtype=live; to the SRT address"},
        {"", ""},
        {"say \"live\" \\ now", "say \\\"live\\\" \\\\ now"},
        {"tab\tline\nend\x01", "tab\\u0009line\\u000aend\\u0001"},
        {"caf\xC3\xA9", "caf\xC3\xA9"}, // bytes beyond ASCII go through as they are
    };
    for (const auto &c : cases) {
        StreamCapture capture(1);
        emit_event_text("srt_hint", "use_live", c.text);
        EXPECT_EQ(capture.release(),
                  "{\"event\":\"srt_hint\",\"detail\":\"use_live\",\"text\":\"" + c.member + "\"}\n");
    }
}

// A run with one target writes exactly the lines it always did; with several the member
// follows "event" (and "detail") on the lines of one output.
TEST(EmitEvent, OutputMemberOnlyInRunsWithSeveralTargets)
{
    struct Case {
        std::string name;
        std::string detail;
        int output;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"srt_connected", "", -1, "{\"event\":\"srt_connected\"}\n"},
        {"srt_listening", "", -1, "{\"event\":\"srt_listening\"}\n"},
        {"output_lost", "too_slow", -1, "{\"event\":\"output_lost\",\"detail\":\"too_slow\"}\n"},
        {"output_restored", "", -1, "{\"event\":\"output_restored\"}\n"},
        {"srt_connected", "", 0, "{\"event\":\"srt_connected\",\"output\":0}\n"},
        {"srt_listening", "", 2, "{\"event\":\"srt_listening\",\"output\":2}\n"},
        {"output_lost", "connect_failed", 1,
         "{\"event\":\"output_lost\",\"detail\":\"connect_failed\",\"output\":1}\n"},
        {"output_restored", "", 12, "{\"event\":\"output_restored\",\"output\":12}\n"},
    };
    for (const auto &c : cases) {
        StreamCapture capture(1);
        emit_output_event(c.name, c.detail, c.output);
        EXPECT_EQ(capture.release(), c.line);
    }
}

// The output member goes after event and detail but before every other member, and -1 leaves the
// line unchanged.
TEST(EmitEvent, OutputMemberGoesRightAfterEventAndDetail)
{
    const std::string stats = "{\"event\":\"srt_stats\",\"mbps\":1.00,\"rtt_ms\":0.1}";
    const std::string hint = event_text_line("srt_hint", "lossy_link", "say \"live\"");
    EXPECT_EQ(with_output_member(stats, -1), stats);
    EXPECT_EQ(with_output_member(stats, 3), "{\"event\":\"srt_stats\",\"output\":3,\"mbps\":1.00,\"rtt_ms\":0.1}");
    EXPECT_EQ(with_output_member(hint, 1),
              "{\"event\":\"srt_hint\",\"detail\":\"lossy_link\",\"output\":1,\"text\":\"say \\\"live\\\"\"}");
    // Text that is no event line is left as it is.
    EXPECT_EQ(with_output_member("not an event", 1), "not an event");
}

TEST(EmitEvent, IsFlushedAtOnce)
{
    // A reader on the other end of a pipe must see the line without the process exiting.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Flushed before redirecting so earlier buffered output does not land in the pipe.
    std::fflush(stdout);
    int saved = ::dup(1);
    ::dup2(fds[1], 1);
    emit_event("running");
    ::dup2(saved, 1);
    ::close(saved);
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[64] = {};
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "{\"event\":\"running\"}\n");
}

} // namespace
