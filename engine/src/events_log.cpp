/*
 * Writes two kinds of line: JSON event objects on standard output and timestamped text on standard
 * error. Event lines are built by joining strings, and only the text member is escaped.
 * with_output_member inserts an output member into a finished event line by matching its leading
 * members, and emit_output_event builds on it. Only log_line takes the log lock; the event writers
 * take none.
 */
#include "events_log.h"

#include "protocol/engine_protocol.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

// The log lock: keeps the lines of different threads whole.
std::mutex &log_mutex()
{
    // A function-local static is created once, on first use, even when several threads call at the
    // same time.
    static std::mutex m;
    return m;
}

} // namespace

void emit_event(const std::string &name, const std::string &detail)
{
    // The name and the detail go in unescaped.
    std::string line = "{\"event\":\"" + name + "\"";
    if (!detail.empty())
        line += ",\"detail\":\"" + detail + "\"";
    line += "}\n";
    // The flush after each line lets a reader of the pipe see the event at once.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void emit_event_text(const std::string &name, const std::string &detail, const std::string &text)
{
    emit_event_object(event_text_line(name, detail, text));
}

std::string event_text_line(const std::string &name, const std::string &detail, const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (byte < 0x20) {
            escaped += "\\u00";
            escaped += hex[byte >> 4];
            escaped += hex[byte & 15];
        } else {
            escaped += c;
        }
    }
    return "{\"event\":\"" + name + "\",\"detail\":\"" + detail + "\",\"text\":\"" + escaped + "\"}";
}

void emit_event_object(const std::string &object)
{
    const std::string line = object + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string with_output_member(const std::string &object, int output)
{
    if (output < 0)
        return object;
    // Event names and details are plain words: no quote or backslash inside them.
    size_t at = std::string::npos;
    // For {"event":"a","detail":"b"}, at ends just after "b", so the output member follows the
    // detail. For {"event":"a"}, the detail key does not match and at stays just after "a".
    for (const char *member : {"{\"event\":\"", ",\"detail\":\""}) {
        const std::string key(member);
        const size_t from = at == std::string::npos ? 0 : at;
        if (object.compare(from, key.size(), key) != 0)
            break;
        const size_t close = object.find('"', from + key.size());
        if (close == std::string::npos)
            break;
        at = close + 1;
    }
    // A line that does not start with the event member is returned unchanged.
    if (at == std::string::npos)
        return object;
    return object.substr(0, at) + ",\"" + engine_protocol::MEMBER_OUTPUT + "\":" + std::to_string(output)
           + object.substr(at);
}

void emit_output_event(const std::string &name, const std::string &detail, int output)
{
    if (output < 0) {
        emit_event(name, detail);
        return;
    }
    std::string line = "{\"event\":\"" + name + "\"";
    if (!detail.empty())
        line += ",\"detail\":\"" + detail + "\"";
    emit_event_object(with_output_member(line + "}", output));
}

std::string format_log_line(std::time_t when, const std::string &text)
{
    std::tm local{};
    char stamp[32] = "";
    // If the local time or its formatting fails, the stamp is empty and the line starts with the
    // two spaces.
    if (localtime_r(&when, &local) == nullptr
        || std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) == 0)
        stamp[0] = '\0';
    std::string line(stamp);
    line += "  ";
    line += text; // appended as bytes: a library's text may carry any byte
    line += '\n';
    return line;
}

void log_line(const std::string &text)
{
    std::lock_guard<std::mutex> lock(log_mutex());
    // One stdio call per line: FFmpeg's own messages, written outside this lock,
    // then cannot land in the middle of it.
    const std::string line = format_log_line(std::time(nullptr), text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
