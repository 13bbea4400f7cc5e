#pragma once

#include <ctime>
#include <string>

// Machine-readable event line on standard output: {"event":"name"} or
// {"event":"name","detail":"detail"}; no detail member when detail is empty.
// Only the main thread writes events.
void emit_event(const std::string &name, const std::string &detail = std::string());

// {"event":"name","detail":"detail","text":"text"}: an event with words for people; the
// text is escaped as a JSON string. Main thread only, like emit_event.
void emit_event_text(const std::string &name, const std::string &detail, const std::string &text);
// The line emit_event_text writes, without its line end.
std::string event_text_line(const std::string &name, const std::string &detail, const std::string &text);

// An event line that carries more than a name and a detail: `object` is the whole JSON
// object, written as given and followed by a line end. Main thread only, like emit_event.
void emit_event_object(const std::string &object);

// The event line `object` with "output":output added right after its "event" member
// (and its "detail" member, when that comes next); output < 0 leaves it as it is.
std::string with_output_member(const std::string &object, int output);

// emit_event for one output of a run with several: the line carries "output":output;
// output < 0 writes exactly emit_event's line. Main thread only, like emit_event.
void emit_output_event(const std::string &name, const std::string &detail, int output);

// Timestamped line for people on standard error ("YYYY-MM-DD HH:MM:SS  text").
// Safe from any thread: the log lock keeps lines whole.
void log_line(const std::string &text);

// The bytes log_line writes for text at time when (local time), newline included.
std::string format_log_line(std::time_t when, const std::string &text);
