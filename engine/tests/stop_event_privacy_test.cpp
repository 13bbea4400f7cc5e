// The stop event's name and object where every user shares the namespace (/dev/shm):
// nobody else can plant an object the engine would use or the front-end would set, and
// a malformed one never faults the process that finds it.
#include "stop_event.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const uid_t NOBODY = 65534;

// Ids no process has: the names are what matters here.
long unused_pid(int n)
{
    return 1000000000L + ::getpid() * 10L + n;
}

bool exists(const std::string &path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

std::string read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What may be found under an engine's stop-event name.
enum class Planted { foreign_empty, foreign_semaphore, own_empty, own_short, own_shared, own_link };

struct PlantCase {
    const char *what;
    Planted kind;
    bool foreign;
};

const std::vector<PlantCase> PLANTS = {
    {"another user's empty file", Planted::foreign_empty, true},
    {"another user's valid semaphore", Planted::foreign_semaphore, true},
    {"an empty file of our own", Planted::own_empty, false},
    {"a file of our own shorter than a semaphore", Planted::own_short, false},
    {"a semaphore of our own others may write", Planted::own_shared, false},
    {"a link of our own to our own semaphore", Planted::own_link, false},
};

// Puts kind under the name of pid; the path of what was planted.
std::string plant(long pid, Planted kind, std::vector<std::string> &cleanup)
{
    const std::string name = stop_event_name(pid);
    const std::string path = stop_event_file_path(pid);
    cleanup.push_back(path);
    switch (kind) {
    case Planted::foreign_semaphore:
    case Planted::own_shared: {
        sem_t *sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 0);
        EXPECT_NE(sem, SEM_FAILED);
        if (sem != SEM_FAILED)
            sem_close(sem);
        EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
        break;
    }
    case Planted::own_link: {
        const std::string target = stop_event_file_path(pid + 1000);
        cleanup.push_back(target);
        sem_t *sem = sem_open(stop_event_name(pid + 1000).c_str(), O_CREAT | O_EXCL, 0600, 0);
        EXPECT_NE(sem, SEM_FAILED);
        if (sem != SEM_FAILED)
            sem_close(sem);
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        break;
    }
    case Planted::own_short:
        std::ofstream(path, std::ios::binary) << "abc";
        EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
        break;
    default:
        std::ofstream(path, std::ios::binary).flush();
        EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
        break;
    }
    if (kind == Planted::foreign_empty || kind == Planted::foreign_semaphore) {
        EXPECT_EQ(::lchown(path.c_str(), NOBODY, NOBODY), 0);
    }
    return path;
}

class StopEventObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "planting another user's object needs root";
    }
    void TearDown() override
    {
        for (const std::string &path : cleanup)
            std::remove(path.c_str());
    }
    std::vector<std::string> cleanup;
};

TEST(StopEventName, CarriesTheUserAndTheProcess)
{
    const std::string uid = std::to_string(::geteuid());
    EXPECT_EQ(stop_event_name(4711), "/kby_nuvix_stop_" + uid + "_4711");
    EXPECT_EQ(stop_event_file_path(4711), "/dev/shm/sem.kby_nuvix_stop_" + uid + "_4711");
}

TEST(StopEventName, ACreatedEventIsPrivateAndSetOnlyByItsName)
{
    const long pid = unused_pid(0);
    StopEvent event;
    ASSERT_TRUE(event.create(pid)) << event.error();
    struct stat info { };
    ASSERT_EQ(::lstat(stop_event_file_path(pid).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_FALSE(signal_stop_event(pid + 1));
    EXPECT_TRUE(signal_stop_event(pid));
    event.wait(); // returns: it is set
    event.close();
    EXPECT_FALSE(exists(stop_event_file_path(pid)));
}

TEST(StopEventName, AStaleEventOfOurOwnIsReplacedUnset)
{
    const long pid = unused_pid(1);
    {
        // A crashed engine's event, left set.
        sem_t *stale = sem_open(stop_event_name(pid).c_str(), O_CREAT | O_EXCL, 0600, 1);
        ASSERT_NE(stale, SEM_FAILED);
        sem_close(stale);
    }
    StopEvent event;
    ASSERT_TRUE(event.create(pid)) << event.error();
    sem_t *check = sem_open(stop_event_name(pid).c_str(), 0);
    ASSERT_NE(check, SEM_FAILED);
    int value = -1;
    EXPECT_EQ(sem_getvalue(check, &value), 0);
    EXPECT_EQ(value, 0);
    sem_close(check);
}

TEST_F(StopEventObjects, TheEngineRefusesAnObjectItDidNotCreate)
{
    for (const PlantCase &c : PLANTS) {
        if (!c.foreign)
            continue;
        SCOPED_TRACE(c.what);
        const long pid = unused_pid(2 + static_cast<int>(c.kind));
        const std::string path = plant(pid, c.kind, cleanup);
        const std::string before = read_bytes(path);
        StopEvent event;
        EXPECT_FALSE(event.create(pid));
        EXPECT_FALSE(event.valid());
        EXPECT_EQ(event.error(), path + " already exists and is not this user's");
        event.close();
        // Still there, untouched: not ours to remove.
        struct stat info { };
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, NOBODY);
        EXPECT_EQ(read_bytes(path), before);
    }
}

TEST_F(StopEventObjects, TheFrontEndNeverSetsOrRemovesAnObjectThatIsNoEventOfOurs)
{
    for (const PlantCase &c : PLANTS) {
        SCOPED_TRACE(c.what);
        const long pid = unused_pid(10 + static_cast<int>(c.kind));
        const std::string path = plant(pid, c.kind, cleanup);
        const std::string before = read_bytes(path);
        // In a child, so that a fault (SIGBUS from mapping an empty file) shows as such.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(signal_stop_event(pid) ? 1 : 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the object was taken for an event";
        EXPECT_EQ(read_bytes(path), before) << "the object was written";
        if (c.foreign) {
            remove_stop_event(pid);
            EXPECT_TRUE(exists(path)) << "another user's object was removed";
        }
    }
}

// The engine itself: with its name taken by another user it says why and does not start,
// rather than run on with no way to be stopped gently.
TEST_F(StopEventObjects, TheEngineDoesNotStartWhenItsNameIsTaken)
{
    // The child plants the object under its own pid, then becomes the engine.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::string> ignored;
        plant(::getpid(), Planted::foreign_semaphore, ignored);
        const int null_out = ::open("/dev/null", O_WRONLY);
        ::dup2(ready[1], 2); // the engine's log goes to the test
        ::dup2(null_out, 1);
        ::close(ready[0]);
        const std::string engine = std::string(NUVIX_BIN_DIR) + "/kby_nuvix";
        ::execl(engine.c_str(), engine.c_str(), "--media-url", "http://127.0.0.1:1/none.mp4", "--srt-url",
                "srt://127.0.0.1:1?streamid=x", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string log;
    char buffer[512];
    for (ssize_t n; (n = ::read(ready[0], buffer, sizeof buffer)) > 0;)
        log.append(buffer, static_cast<size_t>(n));
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string path = stop_event_file_path(child);
    cleanup.push_back(path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << log;
    EXPECT_NE(log.find("cannot create the stop event: " + path + " already exists and is not this user's"),
              std::string::npos)
        << log;
    // Never opened, never removed: still the other user's.
    struct stat info { };
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, NOBODY);
}

} // namespace
