// Start seek: where reading begins after apply_start_position, and what it logs.

#include "start_position.h"

#include "input_source.h"
#include "run_control.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// Keeps only log lines with a 21-character prefix that has '-' at index 4 and a space at index 19,
// and returns the text after that prefix. Any other stderr output is ignored, so only the engine's
// own log messages are compared.
std::vector<std::string> log_texts(const std::string &captured)
{
    std::vector<std::string> texts;
    std::istringstream in(captured);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 21 && line[4] == '-' && line[19] == ' ')
            texts.push_back(line.substr(21));
    }
    return texts;
}

// Packet time (microseconds) of the first packet the reader delivers.
int64_t first_packet_time(InputSource &input)
{
    // The reader is stopped again before returning, so the same input can be measured by a later
    // call. Returns -1 when no packet arrives, which fails every lower bound below.
    start_reader(input);
    QueuedPacket holder;
    const bool got = pop_packet(input, holder);
    stop_reader(input);
    return got ? holder.time_us : -1;
}

using Lines = std::vector<std::string>;

} // namespace

// apply_start_position moves both inputs to the start time, or reads both from the beginning if
// either cannot seek. It logs the start in whole seconds, truncated, so 1.5 s shows as "Start at
// 1s". A start of zero or below changes nothing and logs nothing.
TEST(StartPosition, SeeksBothInputsOrFallsBackToTheBeginning)
{
    RunControl run;
    const std::string video = test_media::video_only_mp4();
    const std::string audio = test_media::audio_only_m4a();
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());

    struct Case {
        const char *name;
        int64_t start_us;
        bool second_opened;
        Lines logged;
        int64_t min_first_us; // range of the video input's first packet time
        int64_t max_first_us;
    };
    const Case cases[] = {
        {"zero: no seek, no line", 0, true, {}, 0, 0},
        {"negative: no seek, no line", -5'000'000, true, {}, 0, 0},
        // Key frames every second: a start 2.9 s in lands on the one at 2 s.
        {"both inputs reach it", 2'900'000, true, {"Start at 2s"}, 1'900'000, 2'900'000},
        {"whole seconds logged", 1'500'000, true, {"Start at 1s"}, 900'000, 1'500'000},
        {"one input cannot seek", 2'900'000, false, {"Start seek failed, reading from the beginning"}, 0, 0},
    };
    for (const Case &c : cases) {
        // Fresh inputs for each case, so no seek from an earlier case affects the next.
        InputSource first(run, 0);
        InputSource second(run, 1);
        std::string error;
        ASSERT_TRUE(open_input(first, video, true, false, error)) << error;
        // When the second input is never opened, seeking it fails, so the first input must also
        // read from 0.
        if (c.second_opened) {
            ASSERT_TRUE(open_input(second, audio, false, true, error)) << error;
        }
        // Stderr is captured only around apply_start_position, so the log lines come from that
        // call alone.
        testing::internal::CaptureStderr();
        apply_start_position(first, &second, c.start_us);
        EXPECT_EQ(log_texts(testing::internal::GetCapturedStderr()), c.logged) << c.name;
        const int64_t first_time = first_packet_time(first);
        EXPECT_GE(first_time, c.min_first_us) << c.name;
        EXPECT_LE(first_time, c.max_first_us) << c.name;
        // The audio input's first packet must lie within the second up to the requested start. It
        // may be earlier than the start but never after it.
        if (c.second_opened && c.start_us > 0) {
            const int64_t audio_time = first_packet_time(second);
            EXPECT_GT(audio_time, c.start_us - 1'000'000) << c.name;
            EXPECT_LE(audio_time, c.start_us) << c.name;
        }
    }
}

TEST(StartPosition, SingleInputSeek)
{
    RunControl run;
    const std::string path = test_media::h264_aac_mp4();
    ASSERT_FALSE(path.empty());
    InputSource input(run, 0);
    std::string error;
    ASSERT_TRUE(open_input(input, path, true, true, error)) << error;
    testing::internal::CaptureStderr();
    // A nullptr second input means only this one is seeked.
    apply_start_position(input, nullptr, 2'000'000);
    EXPECT_EQ(log_texts(testing::internal::GetCapturedStderr()), Lines{"Start at 2s"});
    EXPECT_GE(first_packet_time(input), 1'900'000);
}

TEST(SeekInput, FailuresAndNegativeTimes)
{
    RunControl run;
    InputSource closed(run, 0);
    std::string error = "earlier";
    // A closed input fails and overwrites the earlier error text.
    EXPECT_FALSE(seek_input(closed, 1'000'000, error));
    EXPECT_EQ(error, "Input is not open");

    const std::string path = test_media::h264_aac_mp4();
    ASSERT_FALSE(path.empty());
    InputSource input(run, 0);
    ASSERT_TRUE(open_input(input, path, true, true, error)) << error;
    // A successful seek must leave the error string untouched.
    error = "untouched";
    EXPECT_TRUE(seek_input(input, 2'000'000, error));
    EXPECT_TRUE(seek_input(input, -3'000'000, error)); // counts as 0
    EXPECT_EQ(error, "untouched");
    EXPECT_LT(first_packet_time(input), 100'000);
}
