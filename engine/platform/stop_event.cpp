#include "stop_event.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

std::string stop_event_name(long engine_pid)
{
    return "Local\\kby_nuvix_stop_" + std::to_string(engine_pid);
}

std::string stop_event_file_path(long)
{
    return std::string();
}

long current_process_id()
{
    return static_cast<long>(GetCurrentProcessId());
}

bool signal_stop_event(long engine_pid)
{
    HANDLE h = OpenEventA(EVENT_MODIFY_STATE, FALSE, stop_event_name(engine_pid).c_str());
    if (!h)
        return false;
    const bool ok = SetEvent(h) != 0;
    CloseHandle(h);
    return ok;
}

// The kernel deletes an event with its last handle.
void remove_stop_event(long) { }

StopEvent::~StopEvent()
{
    close();
}

bool StopEvent::create(long engine_pid)
{
    close();
    error_.clear();
    name_ = stop_event_name(engine_pid);
    handle_ = CreateEventA(nullptr, TRUE, FALSE, name_.c_str());
    if (!handle_)
        error_ = "CreateEventA failed with code " + std::to_string(GetLastError());
    return handle_ != nullptr;
}

void StopEvent::wait()
{
    if (handle_)
        WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
}

void StopEvent::set()
{
    if (handle_)
        SetEvent(static_cast<HANDLE>(handle_));
}

void StopEvent::close()
{
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

#else

// A POSIX named semaphore stands in for the event: a post sets it, and the single
// waiter posts again after its wait so the event stays set.
//
// /dev/shm is shared by every user and anyone may create a file there, so a name alone
// proves nothing: the object is used only when it is a regular file of the user's own,
// private to them, of a semaphore's size. Another user's object is never opened (a
// valid semaphore would let them see or stop our engines; a file of the wrong size
// would fault the process that maps it).

namespace {

// glibc keeps the named semaphore "/x" as the file /dev/shm/sem.x and maps it whole.
std::string semaphore_file_path(const std::string &name)
{
    return "/dev/shm/sem." + name.substr(1);
}

bool is_own_regular_file(const struct stat &info)
{
    return S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

bool is_own_semaphore(const struct stat &info)
{
    return is_own_regular_file(info) && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0
           && info.st_size == static_cast<off_t>(sizeof(sem_t));
}

} // namespace

std::string stop_event_name(long engine_pid)
{
    return "/kby_nuvix_stop_" + std::to_string(static_cast<unsigned long>(geteuid())) + "_"
           + std::to_string(engine_pid);
}

std::string stop_event_file_path(long engine_pid)
{
    return semaphore_file_path(stop_event_name(engine_pid));
}

long current_process_id()
{
    return static_cast<long>(getpid());
}

bool signal_stop_event(long engine_pid)
{
    if (engine_pid < 1)
        return false;
    // Opened and checked through one descriptor, then mapped from it: nothing can be
    // swapped in between the check and the use, as it could with sem_open by name.
    const int fd =
        ::open(stop_event_file_path(engine_pid).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info { };
    bool ok = ::fstat(fd, &info) == 0 && is_own_semaphore(info);
    if (ok) {
        void *mapped = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = mapped != MAP_FAILED && sem_post(static_cast<sem_t *>(mapped)) == 0;
        if (mapped != MAP_FAILED)
            ::munmap(mapped, sizeof(sem_t));
    }
    ::close(fd);
    return ok;
}

void remove_stop_event(long engine_pid)
{
    if (engine_pid < 1)
        return;
    struct stat info { };
    if (::lstat(stop_event_file_path(engine_pid).c_str(), &info) == 0 && is_own_regular_file(info))
        sem_unlink(stop_event_name(engine_pid).c_str());
}

StopEvent::~StopEvent()
{
    close();
}

bool StopEvent::create(long engine_pid)
{
    close();
    error_.clear();
    const std::string name = stop_event_name(engine_pid);
    const std::string path = semaphore_file_path(name);
    struct stat info { };
    if (::lstat(path.c_str(), &info) == 0) {
        if (!is_own_regular_file(info)) {
            error_ = path + " already exists and is not this user's";
            return false;
        }
        // Left by a crashed process of the same id: it would start out set.
        sem_unlink(name.c_str());
    }
    sem_t *sem = sem_open(name.c_str(), O_CREAT | O_EXCL, S_IRUSR | S_IWUSR, 0);
    if (sem == SEM_FAILED) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    name_ = name;
    handle_ = sem;
    return true;
}
void StopEvent::wait()
{
    sem_t *sem = static_cast<sem_t *>(handle_);
    if (!sem)
        return;
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
    sem_post(sem);
}

void StopEvent::set()
{
    if (handle_)
        sem_post(static_cast<sem_t *>(handle_));
}

void StopEvent::close()
{
    if (handle_) {
        sem_close(static_cast<sem_t *>(handle_));
        sem_unlink(name_.c_str());
    }
    handle_ = nullptr;
    name_.clear();
}

#endif
