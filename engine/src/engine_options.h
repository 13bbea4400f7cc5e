#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Run options from the command line and the ingest input file (see command_line.h). A
// local of the run driver; the relay loop reads it by reference.
struct EngineOptions {
    int32_t line = 0;
    int32_t watch_pid = 0; // 0: no parent to watch
    std::string input_file;
    std::string srt_url;
    std::string media_url; // non-empty: combined mode
    std::string video_url; // split mode, with audio_url
    std::string audio_url;
    int64_t start_offset_us = 0; // only from the ingest input file
    // Only from the ingest input file, never part of srt_url; when set it replaces a
    // passphrase typed into the address.
    std::string srt_passphrase;
    // --also-srt-url, in the order given: the further targets of the same stream.
    std::vector<std::string> also_srt_urls;
    // Per further target, from the ingest input file ("srt_passphrase_<n>" for the n-th);
    // an empty one leaves the address's own.
    std::vector<std::string> also_srt_passphrases;
    int32_t stats_interval = 0; // --stats-interval seconds; 0: no live statistics
    bool hint_events = false;   // --hint-events: advice as event lines too
    bool hold_output = false;   // --hold-output: the output outlives the source
    std::string slate_image;    // --slate-image: picture of the slate; empty: built-in
};
