#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A transport stream judged as a strict receiver or a monitoring probe would, with the
// priority-1 and priority-2 checks of the DVB measurement guidelines (TR 101 290).
// Offline, there are no arrival times: the stream's own PCR is the clock, so every
// "at least every N ms" check is measured in PCR time of the programme's PCR PID.
// PCR accuracy (2.4) needs arrival times and is not checked.

struct TsCheckLimits {
    double pat_interval_s = 0.5;   // 1.3 PAT at least this often
    double pmt_interval_s = 0.5;   // 1.5 each PMT at least this often
    double pid_absent_s = 5.0;     // 1.6 a PID the PMT names must show within this
    double pcr_interval_s = 0.040; // 2.3a consecutive PCRs no further apart
    double pcr_jump_s = 0.100;     // 2.3b a PCR step outside 0..this without the flag
    double pts_interval_s = 0.700; // 2.5 PTS on each stream at least this often
};

// What the checks found. Each counter is the number of occurrences; `errors` keeps a
// readable description of the first few, with the packet index where each was found.
struct TsConformanceReport {
    // priority 1
    int64_t sync_loss = 0;         // 1.1 the 188-byte sync pattern lost
    int64_t sync_byte_errors = 0;  // 1.2 a sync byte that is not 0x47
    int64_t pat_errors = 0;        // 1.3 PAT missing too long, wrong table id, scrambled
    int64_t continuity_errors = 0; // 1.4 counter out of order, lost or repeated twice
    int64_t pmt_errors = 0;        // 1.5 PMT missing too long, scrambled
    int64_t pid_errors = 0;        // 1.6 a PID the PMT names absent too long
    // priority 2
    int64_t transport_errors = 0;         // 2.1 transport_error_indicator set
    int64_t crc_errors = 0;               // 2.2 PAT/PMT section CRC wrong
    int64_t pcr_repetition_errors = 0;    // 2.3a PCRs too far apart
    int64_t pcr_discontinuity_errors = 0; // 2.3b PCR step back or too far without the flag
    int64_t pts_errors = 0;               // 2.5 PTS too far apart on a stream
    int64_t cat_errors = 0;               // 2.6 scrambled packets without a CAT

    int64_t packets = 0;
    int64_t pcr_count = 0;
    double pcr_span_s = 0;                 // PCR time from the first PCR to the last
    double largest_pcr_step_s = 0;         // between consecutive PCRs, either way, flagged or not
    std::vector<uint16_t> elementary_pids; // as the last PMT named them
    std::vector<std::string> errors;       // first descriptions, at most MAX_DESCRIBED

    static constexpr size_t MAX_DESCRIBED = 20;

    bool priority1_clean() const;
    bool priority2_clean() const;
    // "sync_loss=0 ... pts=2; first: <errors...>", for test failure messages.
    std::string summary() const;
};

TsConformanceReport check_ts_conformance(const uint8_t *data, size_t size,
                                         const TsCheckLimits &limits = TsCheckLimits());
// Reads the whole file; a missing file gives a report with one error and no packets.
TsConformanceReport check_ts_file(const std::string &path, const TsCheckLimits &limits = TsCheckLimits());

// MPEG-2 section CRC (polynomial 0x04C11DB7, initial value all ones, no reflection).
uint32_t mpeg_crc32(const uint8_t *data, size_t size);
