/*
 * Runs a child program with captured output for tests. start() spawns it in its own process group
 * with stdout and stderr on pipes, plus stdin if wanted. Two reader threads append the pipes' data
 * to buffers under one mutex and signal a condition variable, which the wait_for helpers block on.
 * wait() reaps the child, killing its group at the deadline, then stops and joins the readers, so
 * its result holds the complete output and status. The destructor does the same for a child still
 * running, and run_process is start plus wait.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace {

// Time the readers get to see the end of their pipe after the child was reaped
// (a grandchild could keep a pipe open).
const std::chrono::milliseconds READER_GRACE(2000);

// Entries of extra replace same-named entries of the current environment, which are dropped, and
// are appended at the end. With PATH in both, only the given PATH remains.
std::vector<std::string> merged_environment(const ProcessEnv &extra)
{
    std::vector<std::string> result;
    for (char **entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto &kv : extra)
            replaced = replaced || kv.first == name;
        if (!replaced)
            result.push_back(text);
    }
    for (const auto &kv : extra)
        result.push_back(kv.first + "=" + kv.second);
    return result;
}

// The pointers point into the strings' own buffers, so texts must stay alive and unchanged until
// the spawn. The trailing null ends the argv or envp array.
std::vector<char *> c_pointers(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (auto &t : texts)
        pointers.push_back(&t[0]);
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProcess::~ChildProcess()
{
    close_stdin();
    // The negative pid targets the whole process group created at start, reaching anything the
    // child started; the second kill covers the child itself.
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        // A blocking reap, retried whenever a signal interrupts it.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Readers end at end of pipe or, once this is set, about READER_GRACE after they first
        // find the pipe idle; only then can the joins return.
        reader_stop_ = true;
    }
    if (out_reader_.joinable())
        out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &args,
                         const ProcessEnv &env, std::string &error)
{
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC: children that other threads start meanwhile must not inherit our pipes.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return false;
    }

    int in_pipe[2] = {-1, -1};
    if (want_stdin_ && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            ::close(fd);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 0, 1 and 2 gives the child copies without close-on-exec, while the original pipe
    // ends still close at exec. When stdin is not wanted, the child reads /dev/null.
    if (want_stdin_)
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a time-out kill also reaches anything the child started.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argv_texts;
    argv_texts.push_back(program);
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = merged_environment(env);
    std::vector<char *> argv = c_pointers(argv_texts);
    std::vector<char *> envp = c_pointers(env_texts);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    // Whatever rc is, the parent then closes its write ends, so readers see end of file once the
    // child and anything it started have closed theirs.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (want_stdin_) {
        ::close(in_pipe[0]);
        stdin_fd_ = in_pipe[1];
    }
    // On spawn failure the read ends and the parent's stdin end are closed. pid_ stays unset, so
    // wait() reports "not started".
    if (rc != 0) {
        close_stdin();
        error = "cannot start " + program + ": " + std::strerror(rc);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return false;
    }
    pid_ = pid;
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    // Each reader gets its descriptor by value and closes it when done.
    out_reader_ = std::thread([this, out_fd] { read_pipe(out_fd, true); });
    err_reader_ = std::thread([this, err_fd] { read_pipe(err_fd, false); });
    return true;
}

bool ChildProcess::write_stdin(const std::string &text)
{
    size_t done = 0;
    // Short writes are continued and interrupted ones retried. Empty text returns true while stdin
    // is open, and any write error returns false.
    while (stdin_fd_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return stdin_fd_ >= 0;
}

void ChildProcess::close_stdin()
{
    if (stdin_fd_ >= 0)
        ::close(stdin_fd_);
    stdin_fd_ = -1;
}

void ChildProcess::read_pipe(int fd, bool is_stdout)
{
    char buffer[4096];
    auto reaped_at = std::chrono::steady_clock::time_point();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms poll timeout lets the loop check reader_stop_ while the pipe is idle.
        int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> lock(mutex_);
            (is_stdout ? out_ : err_).append(buffer, static_cast<size_t>(n));
            changed_.notify_all();
            continue;
        }
        bool closed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed = reader_stop_;
        }
        // The grace clock starts at the first idle poll after the stop request. Once 2 s have
        // passed, the reader gives up even if some process still holds the pipe's write end.
        if (closed) {
            auto now = std::chrono::steady_clock::now();
            if (reaped_at == std::chrono::steady_clock::time_point())
                reaped_at = now;
            else if (now - reaped_at > READER_GRACE)
                break;
        }
    }
    ::close(fd);
    // Marking the pipe closed wakes wait_for callers, which then return false unless their text
    // arrived.
    std::lock_guard<std::mutex> lock(mutex_);
    (is_stdout ? out_closed_ : err_closed_) = true;
    changed_.notify_all();
}

bool ChildProcess::wait_for(const std::string &text, bool from_stdout, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Wakes on the text or on the pipe closing. The second search makes a closed pipe without the
    // text return false at once rather than after the full timeout. The whole buffer is searched
    // from its start, so earlier output also matches.
    return changed_.wait_for(lock, timeout, [&] {
        const std::string &captured = from_stdout ? out_ : err_;
        bool closed = from_stdout ? out_closed_ : err_closed_;
        return captured.find(text) != std::string::npos || closed;
    }) && (from_stdout ? out_ : err_).find(text) != std::string::npos;
}

bool ChildProcess::wait_for_stdout(const std::string &text, std::chrono::milliseconds timeout)
{
    return wait_for(text, true, timeout);
}

bool ChildProcess::wait_for_stderr(const std::string &text, std::chrono::milliseconds timeout)
{
    return wait_for(text, false, timeout);
}

std::string ChildProcess::stdout_text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::stderr_text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

bool ChildProcess::send_signal(int signal_number)
{
    // Returns false before start and after the child was reaped, so no signal goes to an id that
    // may have been reused.
    return pid_ > 0 && !reaped_ && ::kill(pid_, signal_number) == 0;
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout)
{
    ProcessResult result;
    if (pid_ <= 0) {
        result.err = "not started";
        return result;
    }
    result.started = true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        int status = 0;
        // Polls every 5 ms without blocking so the deadline can be enforced. A waitpid error other
        // than EINTR ends the loop with the child unreaped and no exit code set.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
            reaped_ = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        // At the deadline the group and the child are killed, then reaped, and timed_out is set.
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The readers are stopped only after the reap, and they still drain the pipes up to end of
        // file or the grace period.
        reader_stop_ = true;
    }
    if (out_reader_.joinable())
        out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
    // exit_code and term_signal are each set only in their own case. A later call to wait() skips
    // the loop and returns the same status and output.
    if (reaped_ && WIFEXITED(status_))
        result.exit_code = WEXITSTATUS(status_);
    if (reaped_ && WIFSIGNALED(status_))
        result.term_signal = WTERMSIG(status_);
    std::lock_guard<std::mutex> lock(mutex_);
    result.out = out_;
    result.err = err_;
    return result;
}

ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                          std::chrono::milliseconds timeout, const ProcessEnv &env)
{
    ChildProcess child;
    std::string error;
    // If start fails, the result holds only the error text in err.
    if (!child.start(program, args, env, error)) {
        ProcessResult result;
        result.err = error;
        return result;
    }
    return child.wait(timeout);
}

std::string bin_path(const std::string &name)
{
    return std::string(NUVIX_BIN_DIR) + "/" + name;
}
