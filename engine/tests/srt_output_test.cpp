/*
 * Checks SrtOutput against a LoopbackSrtListener that each test starts, which stores what it
 * receives in a file inside a fresh temporary directory. Tests send deterministic byte patterns,
 * read the file back and compare, and capture standard error to check which log lines appear and
 * how many times. All outputs in a test share the fixture's RunControl unless a test makes its
 * own. Several tests read SrtOutput members directly (queue, sock, failed, listening,
 * stopped_listening) under the locks the output itself uses. The order of abort, finish, close and
 * destruction is varied to show the drop line is logged exactly once.
 */
#include "srt_output.h"

#include "loopback_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fixed-seed linear congruential generator, so every call with the same size returns the same
// bytes and sent data can be compared with what arrived. Each byte comes from bits 16 to 23 of the
// state, because the low bits of such a generator repeat with a short period.
std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = 12345;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// The search resumes one past the last match, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

// Collects what log_line writes to standard error while it lives.
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStderr(); }
    // If text() was never called, the destructor ends the capture itself so standard error does
    // not stay redirected after this object is gone.
    ~LogCapture()
    {
        if (!taken_)
            testing::internal::GetCapturedStderr();
    }
    // Ends the capture, so call it at most once. Tests that need to see later output start a new
    // capture themselves.
    std::string text()
    {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

class SrtOutputTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so after the call dir_template holds the name of
        // the directory it created.
        char dir_template[] = "/tmp/nuvix_srt_output_XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        received_path = dir + "/received.ts";
    }
    void TearDown() override
    {
        // The listener is stopped first so it no longer writes the file, and the file is removed
        // before the directory because rmdir only removes an empty directory.
        listener.stop();
        std::remove(received_path.c_str());
        rmdir(dir.c_str());
    }
    void start_listener(const std::vector<std::string> &args = {})
    {
        std::string error;
        ASSERT_TRUE(listener.start(received_path, args, error)) << error;
    }
    // Reads the whole file as raw bytes. If the file is missing, the result is empty.
    std::vector<uint8_t> received() const
    {
        std::ifstream in(received_path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir;
    std::string received_path;
    LoopbackSrtListener listener;
    RunControl run; // the run of every output of a test
};

TEST_F(SrtOutputTest, GracefulFinishDeliversEveryByteInOrderIncludingTheShortLastChunk)
{
    start_listener();
    // Larger than the queue and not a whole number of chunks.
    const auto data = pattern(3 * SRT_QUEUE_CAPACITY + 777);
    LogCapture log;
    {
        SrtOutput output(run);
        std::string error;
        ASSERT_TRUE(output.start(listener.url("?streamid=feed"), "", error)) << error;
        for (size_t pos = 0; pos < data.size(); pos += 32768) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(32768, data.size() - pos));
            ASSERT_TRUE(output.write(data.data() + pos, n)) << "at " << pos;
        }
        // Read before finish drains the queue. It must be at least one chunk, because at least one
        // whole write had to wait in the queue.
        const size_t high_water = output.queue.high_water();
        EXPECT_GE(high_water, 32768u);
        output.finish();
        EXPECT_FALSE(output.write(data.data(), 188)) << "a finished output took more bytes";
        const std::string text = log.text();
        // The logged figure must equal high_water() read after finish, next to the fixed capacity
        // text 658000.
        EXPECT_NE(
            text.find("SRT queue high-water " + std::to_string(output.queue.high_water()) + "/658000 bytes"),
            std::string::npos)
            << text;
        // A graceful finish does not log the drop line itself.
        EXPECT_EQ(text.find("SRT closed, buffered TS dropped"), std::string::npos) << text;
        // log.text() ended the first capture, so a new one is started to catch what the destructor
        // logs at the end of this block.
        testing::internal::CaptureStderr();
    }
    const std::string after = testing::internal::GetCapturedStderr();
    // Even after a graceful finish, destroying the output logs the drop line exactly once.
    EXPECT_EQ(count_of(after, "SRT closed, buffered TS dropped"), 1u) << after;

    // The listener must see the connection close before it is stopped, or the file could still be
    // incomplete.
    ASSERT_TRUE(listener.wait_connection_closed(10s)) << listener.output_text();
    listener.stop();
    // The URL asked for streamid=feed, so the "*lossless" suffix seen by the listener was added by
    // the output.
    EXPECT_NE(listener.output_text().find("accepted streamid=feed*lossless"), std::string::npos)
        << listener.output_text();
    const auto got = received();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes arrived changed or out of order";
}

TEST_F(SrtOutputTest, ClosedPortFailsAfterTheConnectTimeout)
{
    const int port = closed_loopback_port();
    ASSERT_GT(port, 0);
    LogCapture log;
    SrtOutput output(run);
    std::string error;
    const auto begin = Clock::now();
    EXPECT_FALSE(output.start("srt://127.0.0.1:" + std::to_string(port) + "?streamid=a", "", error));
    const auto took = Clock::now() - begin;
    EXPECT_EQ(error, "SRT connection failed");
    // A closed port does not fail at once: start waits out the connect timeout, between 2.5 s and
    // 10 s here. The address resolved, so the log must not mention getaddrinfo.
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 10s);
    const uint8_t byte = 0x47;
    // After a failed start, write refuses even a single byte.
    EXPECT_FALSE(output.write(&byte, 1));
    const std::string text = log.text();
    EXPECT_NE(text.find("SRT connect failed: "), std::string::npos) << text;
    EXPECT_EQ(text.find("getaddrinfo"), std::string::npos) << text;
}

TEST_F(SrtOutputTest, FailuresBeforeAnyConnectionAttemptAreQuick)
{
    start_listener();
    const std::string port = std::to_string(listener.port());
    struct Case {
        const char *name;
        std::string url;
        std::string error;  // returned by start
        std::string logged; // expected in the log; empty: nothing at all logged
    };
    const Case cases[] = {
        {"bad scheme", "SRT://127.0.0.1:" + port + "?streamid=a", "SRT URL must start with srt://", ""},
        {"no port", "srt://127.0.0.1?streamid=a", "SRT URL must contain host:port", ""},
        {"no stream id", "srt://127.0.0.1:" + port, "SRT URL has no streamid", ""},
        // A service name nobody knows fails inside getaddrinfo without asking any resolver.
        {"unknown service", "srt://127.0.0.1:nuvix-no-such-service?streamid=a", "SRT connection failed",
         "SRT connect failed: getaddrinfo: "},
        // libsrt wants at least 10 characters: refused with the address, before any socket.
        {"passphrase refused", "srt://127.0.0.1:" + port + "?streamid=a&passphrase=short",
         "SRT URL passphrase must be 10 to 79 characters", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::string error;
        const auto begin = Clock::now();
        {
            SrtOutput output(run);
            EXPECT_FALSE(output.start(c.url, "", error));
            // Each case must end within 2 s, well under the connect timeout the closed-port test
            // measures.
            EXPECT_LT(Clock::now() - begin, 2s) << "looks like a connection attempt was made";
            EXPECT_EQ(error, c.error);
            const std::string text = log.text();
            if (c.logged.empty()) {
                // An empty expectation means nothing at all was written to standard error before
                // destruction.
                EXPECT_EQ(text, "");
            } else {
                EXPECT_NE(text.find(c.logged), std::string::npos) << text;
            }
            if (c.name == std::string("passphrase refused")) {
                // The passphrase length is checked before the host is resolved, so the failure
                // comes before any getaddrinfo call.
                EXPECT_EQ(text.find("getaddrinfo"), std::string::npos) << text;
            }
            testing::internal::CaptureStderr(); // destruction logs the drop line
        }
        // Discards the drop line logged when the output was destroyed at the end of the block
        // above.
        testing::internal::GetCapturedStderr();
    }
    // Nothing reached the listener.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(listener.output_text().find("accepted"), std::string::npos) << listener.output_text();
}

TEST_F(SrtOutputTest, AbortWhileConnectingEndsTheStartAsAConnectionFailure)
{
    const int port = closed_loopback_port();
    ASSERT_GT(port, 0);
    LogCapture log;
    SrtOutput output(run);
    // Aborts the shared run 300 ms into a connection attempt that would otherwise run for the full
    // connect timeout.
    std::thread stopper([this] {
        std::this_thread::sleep_for(300ms);
        run.abort();
    });
    std::string error;
    const auto begin = Clock::now();
    EXPECT_FALSE(output.start("srt://127.0.0.1:" + std::to_string(port) + "?streamid=a", "", error));
    const auto took = Clock::now() - begin;
    stopper.join();
    EXPECT_EQ(error, "SRT connection failed");
    // 2500 ms is the lower bound the closed-port test sees for a full timeout.
    EXPECT_LT(took, 2500ms) << "the abort did not cut the connection attempt short";
    const std::string text = log.text();
    EXPECT_NE(text.find("SRT connect failed: "), std::string::npos) << text;
    // The output is still alive at this point, so the one drop line was logged by the failed start
    // itself.
    EXPECT_EQ(count_of(text, "SRT closed, buffered TS dropped"), 1u) << text;
}

TEST_F(SrtOutputTest, AbortBeforeTheSocketIsStoredGivesUpWithSrtDropped)
{
    start_listener();
    LogCapture log;
    SrtOutput output(run);
    // Aborting before start makes the later start fail with the reason "SRT dropped".
    output.abort();
    std::string error;
    EXPECT_FALSE(output.start(listener.url("?streamid=a"), "", error));
    EXPECT_EQ(error, "SRT connection failed");
    const std::string text = log.text();
    EXPECT_NE(text.find("SRT connect failed: SRT dropped"), std::string::npos) << text;
}

TEST_F(SrtOutputTest, RepeatedAbortsLogOnceAndFinishAfterwardsIsNotGraceful)
{
    start_listener();
    LogCapture log;
    {
        SrtOutput output(run);
        std::string error;
        ASSERT_TRUE(output.start(listener.url("?streamid=a"), "", error)) << error;
        const auto data = pattern(5000);
        ASSERT_TRUE(output.write(data.data(), static_cast<int32_t>(data.size())));
        output.abort();
        {
            // sock is read under socket_lock, the lock the output uses to guard it.
            std::lock_guard<std::mutex> lock(output.socket_lock);
            EXPECT_EQ(output.sock, SRT_INVALID_SOCK) << "the abort left the socket open";
        }
        // Aborting the run and the output again, then finish and close, must add no second drop
        // line. Because the output was already aborted, finish must not log the high-water line
        // that a graceful finish logs.
        run.abort();
        output.abort();
        EXPECT_FALSE(output.write(data.data(), 188));
        output.finish();
        output.close();
    }
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "SRT closed, buffered TS dropped"), 1u) << text;
    EXPECT_EQ(text.find("high-water"), std::string::npos) << text;
    EXPECT_EQ(text.find("SRT send failed"), std::string::npos) << text;
}

TEST_F(SrtOutputTest, WritesAreRefusedSilentlyBeforeStartAndWithBadArguments)
{
    start_listener();
    LogCapture log;
    SrtOutput output(run);
    const auto data = pattern(1000);
    // Before start, write returns false and logs nothing.
    EXPECT_FALSE(output.write(data.data(), 1000)) << "not connected yet";
    std::string error;
    ASSERT_TRUE(output.start(listener.url("?streamid=a"), "", error)) << error;
    // A null pointer, a zero length and a negative length are all refused without queuing
    // anything.
    EXPECT_FALSE(output.write(nullptr, 10));
    EXPECT_FALSE(output.write(data.data(), 0));
    EXPECT_FALSE(output.write(data.data(), -5));
    EXPECT_EQ(output.queue.buffered(), 0u);
    EXPECT_TRUE(output.write(data.data(), 1000)) << "a refused call must not poison the output";
    output.close();
    const std::string text = log.text();
    EXPECT_EQ(text.find("stalled"), std::string::npos) << text;
}

TEST_F(SrtOutputTest, ReceiverThatStopsReadingMakesWritesFailAndStayFailed)
{
    // The listener is told not to read, so the sender's buffers and then the queue fill up.
    start_listener({"--mode", "noread"});
    LogCapture log;
    SrtOutput output(run);
    std::string error;
    ASSERT_TRUE(output.start(listener.url("?streamid=a"), "", error)) << error;
    const auto block = pattern(32768);
    const auto limit = Clock::now() + 90s;
    size_t written = 0;
    bool refused = false;
    // Writes 32 KiB blocks until one is refused, giving up after 90 s or 1 GiB.
    while (Clock::now() < limit && written < (1u << 30)) {
        if (!output.write(block.data(), static_cast<int32_t>(block.size()))) {
            refused = true;
            break;
        }
        written += block.size();
    }
    ASSERT_TRUE(refused) << "writes never failed after " << written << " bytes";
    // Once failed is set, write returns false at once instead of waiting on the queue again.
    EXPECT_TRUE(output.failed);
    const auto begin = Clock::now();
    EXPECT_FALSE(output.write(block.data(), 188));
    EXPECT_LT(Clock::now() - begin, 100ms) << "a later write waited instead of failing at once";
    output.close();
    const std::string text = log.text();
    // Depending on timing, the failure comes either from libsrt refusing a send or from the queue
    // stalling.
    EXPECT_TRUE(text.find("SRT send failed: ") != std::string::npos
                || text.find("SRT output queue stalled") != std::string::npos)
        << text;
}

// The stop event may abort a run while the relay thread ends and destroys its output;
// every output must still log its drop line exactly once.
TEST_F(SrtOutputTest, AbortOfTheRunRacesDestructionOfItsOutputSafely)
{
    start_listener({"--accepts", "0"});
    LogCapture log;
    const int rounds = 8;
    int connected = 0;
    const auto data = pattern(20000);
    for (int i = 0; i < rounds; ++i) {
        RunControl round_run;
        std::thread aborter;
        {
            SrtOutput output(round_run);
            aborter = std::thread([&round_run, i] {
                // Delays grow from 300 µs to 2.4 ms over the rounds, so the abort lands at
                // different points of start, write, finish and destruction.
                std::this_thread::sleep_for(std::chrono::microseconds(300 * (i + 1)));
                round_run.abort();
            });
            std::string error;
            if (output.start(listener.url("?streamid=race"), "", error)) {
                ++connected;
                output.write(data.data(), static_cast<int32_t>(data.size()));
                // Odd rounds also finish before destruction, so both paths race the abort.
                if (i % 2)
                    output.finish();
            } else {
                EXPECT_EQ(error, "SRT connection failed");
            }
        }
        // The aborter is joined only after the output is destroyed, so its abort may run while the
        // destructor does.
        aborter.join();
    }
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "SRT closed, buffered TS dropped"), static_cast<size_t>(rounds)) << text;
    // How many rounds connected depends on timing, so it is recorded rather than asserted.
    RecordProperty("connected_rounds", connected);
}

} // namespace

namespace {

TEST_F(SrtOutputTest, ListenerWaitsForAReceiverUntilAStopAndFailsAtOnceWhenItCannotBind)
{
    {
        SCOPED_TRACE("address that is not this machine's");
        SrtOutput output(run);
        LogCapture log;
        std::string error;
        const auto begin = Clock::now();
        EXPECT_FALSE(output.start("srt://192.0.2.1:0?mode=listener", "", error));
        EXPECT_LT(Clock::now() - begin, 2s);
        EXPECT_EQ(error, "SRT connection failed");
        // stopped_listening stays false because listening never began.
        EXPECT_FALSE(output.stopped_listening);
        const std::string text = log.text();
        EXPECT_NE(text.find("SRT connect failed: "), std::string::npos) << text;
        EXPECT_EQ(text.find("SRT listening on"), std::string::npos) << text;
    }
    struct Case {
        const char *name;
        bool abort_output; // else: a plain stop of the run
    };
    for (const Case c : {Case{"output aborted", true}, Case{"run stopped", false}}) {
        SCOPED_TRACE(std::string("nobody calls in, then ") + c.name);
        RunControl listen_run;
        SrtOutput output(listen_run);
        LogCapture log;
        std::string error;
        std::atomic<bool> returned{false};
        bool ok = true;
        std::thread starter([&] {
            // In listener mode, start blocks until a receiver calls in or the wait is ended, so it
            // runs on its own thread.
            ok = output.start("srt://127.0.0.1:0?mode=listener&transtype=live", "", error);
            returned = true;
        });
        const auto deadline = Clock::now() + 5s;
        bool listening = false;
        // Polls the listening flag under handshake_lock every 10 ms for up to 5 s.
        while (!listening && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            std::lock_guard<std::mutex> lock(output.handshake_lock);
            listening = output.listening;
        }
        EXPECT_TRUE(listening);
        // Well past a caller's connect time-out, which a listener does not have.
        std::this_thread::sleep_for(std::chrono::milliseconds(SRT_CONNECT_TIMEOUT_MS) + 500ms);
        // After a caller's whole connect timeout has passed, start has still not returned.
        EXPECT_FALSE(returned.load());
        const auto stop = Clock::now();
        if (c.abort_output)
            output.abort();
        else
            listen_run.stop();
        starter.join();
        // Either an abort of the output or a stop of the run must end the wait within 1 s.
        EXPECT_LT(Clock::now() - stop, 1s);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "SRT connection failed");
        EXPECT_TRUE(output.stopped_listening);
        const std::string text = log.text();
        EXPECT_NE(text.find("SRT listening on 127.0.0.1:"), std::string::npos) << text;
        EXPECT_NE(text.find("SRT listening stopped, no receiver called in"), std::string::npos) << text;
        // Ending the wait is reported as listening stopped, not as a connect failure.
        EXPECT_EQ(text.find("SRT connect failed"), std::string::npos) << text;
    }
}

} // namespace
