#pragma once

#include "engine_options.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Largest ingest input file read; the front-end's are a few hundred bytes.
constexpr size_t INPUT_FILE_MAX_BYTES = 1024 * 1024;

// Reads the ingest input file named by options.input_file (nothing to do when empty):
// media_url, video_url and audio_url replace the options of the same name (a missing key
// empties them), start_sec > 0 sets start_offset_us, srt_passphrase fills srt_passphrase
// and "srt_passphrase_<n>" the n-th of also_srt_passphrases, one for each of
// options.also_srt_urls.
// The file is deleted after reading when is_ingest_text holds for it; any other file
// is left where it is.
// Failures: "Cannot open input JSON" (missing, unreadable), "Cannot open input JSON: not a
// regular file" (FIFO, device, directory; a link is judged by what it points at),
// "Cannot open input JSON: larger than 1048576 bytes". The file is then left alone.
bool read_input_file(EngineOptions &options, std::string &error);

// True for text that is one JSON object (only blanks around its braces) naming at least
// one ingest key as a member: what the front-end writes, never an unrelated file.
bool is_ingest_text(const std::string &text);

// The string value behind "key": the first string after the key's colon, unescaped.
// Empty when the key, the colon or a closed string is missing.
std::string json_string_value(const std::string &text, const std::string &key);

// The decimal digits right after "key": (blanks, LF and CR skipped). 0 when the key or
// the digits are missing, and when the digits do not fit 32 bits.
int32_t json_int_value(const std::string &text, const std::string &key);

// Backslash pairs become one character (\n, \r, \t decoded; any other escaped character
// stands for itself); a trailing lone backslash stays.
std::string json_unescape(const std::string &raw);
