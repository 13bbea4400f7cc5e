#pragma once

#include <string>

// A named, manual-reset, initially unset event that any process of the same user can
// open by name and set; once set it stays set. The engine owns one, named after its
// own process id; the front-end sets it to ask the engine to stop.

// Name of the stop event of the engine process engine_pid. On Windows the "Local\"
// namespace keeps it within the user's session; elsewhere the name carries the user id,
// "/kby_nuvix_stop_<uid>_<pid>", since the namespace is shared by every user.
std::string stop_event_name(long engine_pid);

// Where the object of that name lives in the file system ("/dev/shm/sem.<name>" on
// Linux); empty where it is no file (Windows).
std::string stop_event_file_path(long engine_pid);

// Id of the calling process.
long current_process_id();

// Sets the existing stop event of engine_pid. Never creates it: false when no such
// event exists (the engine is gone or never made one) or it cannot be set. An object of
// that name that is not the user's own, or not a well-formed event, is never touched
// and counts as no event.
bool signal_stop_event(long engine_pid);

// Removes the name of the stop event of an engine that has ended. An engine that was
// killed cannot remove it itself, and on POSIX systems the name outlives the process.
// Call only after engine_pid has exited; harmless when there is nothing to remove.
// Another user's object of that name stays.
void remove_stop_event(long engine_pid);

// The engine's own stop event. Owns the object: the destructor closes it and removes
// its name. Not copyable; wait() runs on one thread while set() may come from any.
class StopEvent {
public:
    StopEvent() = default;
    ~StopEvent();
    StopEvent(const StopEvent &) = delete;
    StopEvent &operator=(const StopEvent &) = delete;

    // Creates the event for engine_pid, exclusively: a stale one of the same name left by
    // the same user is replaced, anyone else's makes create fail. On false error() says
    // why; the engine must then not run, since nobody could stop it the usual way.
    bool create(long engine_pid);
    bool valid() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }
    // Blocks until the event is set (returns at once when it already is).
    void wait();
    void set();
    // Closes the handle and removes the name; safe to call again.
    void close();

private:
    void *handle_ = nullptr;
    std::string name_;
    std::string error_;
};
