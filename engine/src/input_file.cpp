#include "input_file.h"

#include "protocol/engine_protocol.h"
#include "regular_file.h"

#include <cstdio>

namespace {

// Position just after the colon that follows "key", or npos.
size_t value_start(const std::string &text, const std::string &key)
{
    const std::string quoted = "\"" + key + "\"";
    // Only a key counts (the quoted name, then a colon), never the same text inside or
    // as another member's value: a page link ending in "audio_url must not hand the
    // video address over as audio.
    size_t at = std::string::npos;
    for (size_t i = 0; i < text.size() && at == std::string::npos; ++i) {
        if (text[i] != '"')
            continue;
        if (text.compare(i, quoted.size(), quoted) == 0) {
            size_t next = text.find_first_not_of(" \t\r\n", i + quoted.size());
            if (next != std::string::npos && text[next] == ':') {
                at = i;
                break;
            }
        }
        // Skip this string to its closing quote (an escaped quote does not close it).
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\')
                ++i;
        }
    }
    if (at == std::string::npos)
        return std::string::npos;
    size_t colon = text.find(':', at + quoted.size());
    if (colon == std::string::npos)
        return std::string::npos;
    return colon + 1;
}

bool only_blanks(const std::string &text, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return false;
    }
    return true;
}

} // namespace

std::string json_unescape(const std::string &raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\' || i + 1 == raw.size()) {
            out.push_back(c);
            continue;
        }
        char next = raw[++i];
        switch (next) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: out.push_back(next); break;
        }
    }
    return out;
}

std::string json_string_value(const std::string &text, const std::string &key)
{
    size_t pos = value_start(text, key);
    if (pos == std::string::npos)
        return std::string();
    size_t open = text.find('"', pos);
    if (open == std::string::npos)
        return std::string();
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == '"')
            return json_unescape(text.substr(open + 1, i - open - 1));
    }
    return std::string();
}

int32_t json_int_value(const std::string &text, const std::string &key)
{
    size_t pos = value_start(text, key);
    if (pos == std::string::npos)
        return 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    int64_t value = 0;
    bool any_digit = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        any_digit = true;
        // Beyond 32 bits the number cannot be a start position we can trust: no seek.
        if (value > INT32_MAX)
            return 0;
    }
    return any_digit ? static_cast<int32_t>(value) : 0;
}

bool is_ingest_text(const std::string &text)
{
    const size_t open = text.find('{');
    const size_t close = text.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open || !only_blanks(text, 0, open)
        || !only_blanks(text, close + 1, text.size()))
        return false;
    for (const char *key :
         {"media_url", "video_url", "audio_url", "page_url", "start_sec", "srt_passphrase"}) {
        if (value_start(text, key) != std::string::npos)
            return true;
    }
    return false;
}

bool read_input_file(EngineOptions &options, std::string &error)
{
    if (options.input_file.empty())
        return true;
    std::string text;
    switch (read_regular_file(options.input_file, INPUT_FILE_MAX_BYTES, text)) {
    case RegularFileRead::ok: break;
    case RegularFileRead::not_regular: error = "Cannot open input JSON: not a regular file"; return false;
    case RegularFileRead::too_large:
        error = "Cannot open input JSON: larger than " + std::to_string(INPUT_FILE_MAX_BYTES) + " bytes";
        return false;
    case RegularFileRead::cannot_open:
    case RegularFileRead::read_failed: error = "Cannot open input JSON"; return false;
    }
    options.media_url = json_string_value(text, engine_protocol::KEY_MEDIA_URL);
    options.video_url = json_string_value(text, engine_protocol::KEY_VIDEO_URL);
    options.audio_url = json_string_value(text, engine_protocol::KEY_AUDIO_URL);
    options.srt_passphrase = json_string_value(text, engine_protocol::KEY_SRT_PASSPHRASE);
    options.also_srt_passphrases.clear();
    for (size_t n = 1; n <= options.also_srt_urls.size(); ++n)
        options.also_srt_passphrases.push_back(
            json_string_value(text, engine_protocol::KEY_SRT_PASSPHRASE_PREFIX + std::to_string(n)));
    int32_t start_sec = json_int_value(text, engine_protocol::KEY_START_SEC);
    if (start_sec > 0)
        options.start_offset_us = static_cast<int64_t>(start_sec) * 1000000;
    // The addresses are in memory now; a file that cannot be removed is no reason to stop.
    // A file that does not look like ours is some other file named by mistake: the run
    // is refused for want of addresses, and the file stays.
    if (is_ingest_text(text))
        std::remove(options.input_file.c_str());
    return true;
}
