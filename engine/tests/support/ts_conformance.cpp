/*
 * Checks an MPEG transport stream in the manner of the ETSI TR 101 290 priorities.
 * check_ts_conformance walks 188-byte packets, keeping or regaining sync, and hands each packet to
 * a Checker. The Checker reads the header and adaptation field, follows PCRs as a clock, rebuilds
 * PAT, CAT and PMT sections, and notes PES starts that carry a PTS. Watch timers measured on that
 * clock record when each required item was last seen, and gaps are judged only when the clock
 * advances. Every problem increments a counter in the report, and only the first MAX_DESCRIBED
 * problems are also described in text.
 */
#include "ts_conformance.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace {

constexpr size_t TS_PACKET = 188;
constexpr uint8_t SYNC = 0x47;
constexpr uint16_t PAT_PID = 0x0000;
constexpr uint16_t CAT_PID = 0x0001;
constexpr uint16_t NULL_PID = 0x1FFF;
constexpr int64_t PCR_HZ = 27000000;
// The PCR base is 33 bits counted in 90 kHz units, times 300 for the 27 MHz clock, so this is
// where the full PCR wraps.
constexpr int64_t PCR_WRAP = (int64_t(1) << 33) * 300;

// A time that is only known once the clock (the first PCR) runs, and a gap that is
// reported once however long it lasts.
struct Watch {
    // The PCR time at which the item was last seen.
    double last = 0;
    // Set once a gap has been counted. It stays set until the item shows up again and the Watch is
    // replaced.
    bool flagged = false;
};

class Checker {
public:
    Checker(const TsCheckLimits &limits, TsConformanceReport &report) : limits(limits), r(report) { }

    // Handles one packet whose sync byte has already been checked. Null packets count toward the
    // totals but are not checked further.
    void packet(const uint8_t *p, int64_t index)
    {
        this->index = index;
        ++r.packets;
        if (p[1] & 0x80) {
            ++r.transport_errors;
            describe("transport_error_indicator set");
        }
        const uint16_t pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
        const bool unit_start = p[1] & 0x40;
        const int scrambling = (p[3] >> 6) & 3;
        const int afc = (p[3] >> 4) & 3;
        const int cc = p[3] & 0x0F;
        if (pid == NULL_PID)
            return;

        bool discontinuity = false;
        size_t payload = 4;
        if (afc & 2) {
            const size_t af_len = p[4];
            // The adaptation field must fit inside the packet. PCR needs the flags byte plus 6
            // bytes, hence af_len >= 7.
            if (af_len > 0 && 5 + af_len <= TS_PACKET) {
                const uint8_t flags = p[5];
                discontinuity = flags & 0x80;
                if ((flags & 0x10) && af_len >= 7)
                    pcr(pid, p + 6, discontinuity);
            }
            // The payload starts after the length byte and the field itself, e.g. af_len 7 puts
            // the payload at byte 12.
            payload = 5 + af_len;
        }
        const bool has_payload = (afc & 1) && payload < TS_PACKET;

        // Only packets with a payload are checked for continuity, because the counter does not
        // advance on packets without one.
        if (has_payload)
            continuity(pid, cc, discontinuity);
        if (scrambling != 0) {
            if (pid == PAT_PID) {
                ++r.pat_errors;
                describe("scrambled PAT");
            } else if (pmt_pids.count(pid)) {
                ++r.pmt_errors;
                describe("scrambled PMT");
            } else if (!cat_seen) {
                ++r.cat_errors;
                describe("scrambled packet on PID " + std::to_string(pid) + " without a CAT");
            }
        }
        // Any packet on a PID the PMT lists resets that PID's absence timer, with or without a
        // payload.
        if (es_seen.count(pid))
            es_seen[pid] = Watch{now, false};
        if (!has_payload)
            return;
        // PAT, CAT and every PID a PAT named as a PMT go to section reassembly, and the rest to
        // PES-start checks.
        if (pid == PAT_PID || pid == CAT_PID || pmt_pids.count(pid))
            section_bytes(pid, p + payload, TS_PACKET - payload, unit_start);
        else if (unit_start && es_seen.count(pid))
            pes_start(pid, p + payload, TS_PACKET - payload);
    }

private:
    // Counters still increase after the cap; only the text stops.
    void describe(const std::string &what)
    {
        if (r.errors.size() < TsConformanceReport::MAX_DESCRIBED)
            r.errors.push_back("packet " + std::to_string(index) + ": " + what);
    }

    void continuity(uint16_t pid, int cc, bool discontinuity)
    {
        auto it = last_cc.find(pid);
        // The first packet on a PID, or one flagged as a discontinuity, starts the count anew
        // without checking it.
        if (it == last_cc.end() || discontinuity) {
            last_cc[pid] = {cc, 0};
            return;
        }
        auto &[previous, repeats] = it->second;
        if (cc == previous) {
            // One repetition is allowed (a packet sent twice); a third copy is an error.
            if (++repeats > 1) {
                ++r.continuity_errors;
                describe("continuity counter " + std::to_string(cc) + " repeated again on PID "
                         + std::to_string(pid));
            }
            return;
        }
        // The counter wraps modulo 16, so 15 followed by 0 is in order, while 3 followed by 5 is
        // counted.
        if (cc != ((previous + 1) & 0x0F)) {
            ++r.continuity_errors;
            describe("continuity counter " + std::to_string(previous) + " -> " + std::to_string(cc)
                     + " on PID " + std::to_string(pid));
        }
        previous = cc;
        repeats = 0;
    }

    void pcr(uint16_t pid, const uint8_t *b, bool discontinuity)
    {
        // Only the PID named in the PMT feeds the clock. Before a PMT arrives no PCR counts,
        // because pcr_pid is still NULL_PID.
        if (pid != pcr_pid)
            return;
        const int64_t base = (int64_t(b[0]) << 25) | (int64_t(b[1]) << 17) | (int64_t(b[2]) << 9)
                             | (int64_t(b[3]) << 1) | (b[4] >> 7);
        // For example, a base of 90000 with extension 0 gives 27,000,000 ticks, which is one
        // second.
        const int64_t value = base * 300 + (((b[4] & 1) << 8) | b[5]);
        ++r.pcr_count;
        // The largest step is measured with wrap correction in both directions, and on every PCR
        // after the first, flagged or not.
        if (clock_running) {
            int64_t delta = value - last_pcr;
            if (delta < -PCR_WRAP / 2)
                delta += PCR_WRAP;
            else if (delta > PCR_WRAP / 2)
                delta -= PCR_WRAP;
            r.largest_pcr_step_s = std::max(r.largest_pcr_step_s, std::abs(double(delta)) / PCR_HZ);
        }
        // The first PCR defines time zero. Timers started before the clock ran are reset, so the
        // time before it does not count as a gap.
        if (!clock_running) {
            clock_running = true;
            first_pcr_time = 0;
            now = 0;
            restart_watches();
        } else if (discontinuity) {
            // A signalled discontinuity: the clock carries on from where it was.
        } else {
            // Only a backward step across the wrap is brought back to a small positive step.
            int64_t delta = value - last_pcr;
            if (delta < -PCR_WRAP / 2)
                delta += PCR_WRAP;
            const double step = double(delta) / PCR_HZ;
            // A step that is negative or longer than pcr_jump_s counts as a discontinuity when no
            // flag announced it.
            if (step < 0 || step > limits.pcr_jump_s) {
                ++r.pcr_discontinuity_errors;
                describe("PCR step " + std::to_string(step * 1000) + " ms without discontinuity flag");
            }
            if (step > limits.pcr_interval_s + 1e-6) {
                ++r.pcr_repetition_errors;
                describe("PCRs " + std::to_string(step * 1000) + " ms apart");
            }
            // A step backwards is counted but does not move the clock back, so now never
            // decreases.
            if (step > 0)
                now += step;
            r.pcr_span_s = now - first_pcr_time;
            check_gaps();
        }
        last_pcr = value;
    }

    void restart_watches()
    {
        pat_watch = Watch{now, false};
        for (auto &entry : pmt_watch)
            entry.second = Watch{now, false};
        for (auto &entry : es_seen)
            entry.second = Watch{now, false};
        for (auto &entry : pts_watch)
            entry.second = Watch{now, false};
    }

    // Called as the clock advances: each gap over its limit counts once.
    void check_gaps()
    {
        // Runs only here, on an unflagged PCR step, so a stream without PCRs never has its gaps
        // judged.
        overdue(pat_watch, limits.pat_interval_s, r.pat_errors, "no PAT");
        for (auto &[pid, watch] : pmt_watch)
            overdue(watch, limits.pmt_interval_s, r.pmt_errors, "no PMT on PID " + std::to_string(pid));
        for (auto &[pid, watch] : es_seen)
            overdue(watch, limits.pid_absent_s, r.pid_errors, "PID " + std::to_string(pid) + " absent");
        for (auto &[pid, watch] : pts_watch)
            overdue(watch, limits.pts_interval_s, r.pts_errors, "no PTS on PID " + std::to_string(pid));
    }

    void overdue(Watch &watch, double limit, int64_t &counter, const std::string &what)
    {
        // For example, with a limit of 0.5 s, last = 1.0 and now = 1.6, one error is counted;
        // later calls add nothing until the Watch is replaced.
        if (watch.flagged || now - watch.last <= limit + 1e-6)
            return;
        watch.flagged = true;
        ++counter;
        describe(what + " for over " + std::to_string(int(limit * 1000)) + " ms");
    }

    void section_bytes(uint16_t pid, const uint8_t *data, size_t size, bool unit_start)
    {
        std::vector<uint8_t> &buffer = sections[pid];
        size_t pos = 0;
        if (unit_start) {
            // The pointer field tells how many bytes finish the previous section before a new one
            // starts.
            const size_t pointer = data[0];
            pos = 1;
            if (pos + pointer > size)
                return;
            // Those leading bytes complete the buffered section, which is parsed before the buffer
            // is cleared.
            if (!buffer.empty()) {
                buffer.insert(buffer.end(), data + pos, data + pos + pointer);
                take_sections(pid, buffer);
            }
            buffer.clear();
            pos += pointer;
        } else if (buffer.empty()) {
            return; // the middle of a section whose start we never saw
        }
        buffer.insert(buffer.end(), data + pos, data + size);
        take_sections(pid, buffer);
    }

    void take_sections(uint16_t pid, std::vector<uint8_t> &buffer)
    {
        // A 0xFF table id marks stuffing, and a shorter buffer waits for more packets.
        while (buffer.size() >= 3 && buffer[0] != 0xFF) {
            // Three header bytes plus the 12-bit section_length, e.g. bytes B0 0D give 3 + 13 = 16
            // bytes.
            const size_t total = 3 + (((buffer[1] & 0x0F) << 8) | buffer[2]);
            if (buffer.size() < total)
                return;
            section(pid, buffer.data(), total);
            buffer.erase(buffer.begin(), buffer.begin() + long(total));
        }
        buffer.clear(); // stuffing after the last section
    }

    void section(uint16_t pid, const uint8_t *s, size_t size)
    {
        // A section shorter than 12 bytes is counted as a CRC error too. A correct section, run
        // through mpeg_crc32 including its CRC field, gives 0.
        if (size < 12 || mpeg_crc32(s, size) != 0) {
            ++r.crc_errors;
            describe("section CRC wrong on PID " + std::to_string(pid));
            return;
        }
        const uint8_t table_id = s[0];
        if (pid == PAT_PID) {
            if (table_id != 0x00) {
                ++r.pat_errors;
                describe("table id " + std::to_string(table_id) + " on PID 0");
                return;
            }
            pat_watch = Watch{now, false};
            // The four-byte program entries run from byte 8 up to the CRC. Program 0 points at
            // network information, not a PMT, so it is skipped.
            for (size_t i = 8; i + 4 <= size - 4; i += 4) {
                const int program = (s[i] << 8) | s[i + 1];
                const uint16_t map_pid = uint16_t(((s[i + 2] & 0x1F) << 8) | s[i + 3]);
                if (program != 0 && !pmt_pids.count(map_pid)) {
                    pmt_pids.insert(map_pid);
                    pmt_watch[map_pid] = Watch{now, false};
                }
            }
        } else if (pid == CAT_PID) {
            // Table id 1 is the CAT. Any other table on this PID clears cat_seen again.
            cat_seen = table_id == 0x01;
        } else if (table_id == 0x02) {
            pmt_watch[pid] = Watch{now, false};
            // The PCR PID is taken from the most recent PMT on any PMT PID.
            pcr_pid = uint16_t(((s[8] & 0x1F) << 8) | s[9]);
            const size_t info = ((s[10] & 0x0F) << 8) | s[11];
            // Rebuilt from each PMT, so the report lists the last PMT's streams. es_seen only ever
            // grows.
            r.elementary_pids.clear();
            for (size_t i = 12 + info; i + 5 <= size - 4;) {
                const uint16_t es_pid = uint16_t(((s[i + 1] & 0x1F) << 8) | s[i + 2]);
                const size_t es_info = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
                r.elementary_pids.push_back(es_pid);
                if (!es_seen.count(es_pid))
                    es_seen[es_pid] = Watch{now, false};
                i += 5 + es_info;
            }
        }
    }

    void pes_start(uint16_t pid, const uint8_t *p, size_t size)
    {
        // A PES start needs the 00 00 01 start code and a header long enough to hold a PTS.
        if (size < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1)
            return;
        // The top PTS_DTS_flags bit means a PTS is present, which restarts that PID's PTS timer.
        if (p[7] & 0x80)
            pts_watch[pid] = Watch{now, false};
    }

    const TsCheckLimits &limits;
    TsConformanceReport &r;
    int64_t index = 0;
    bool clock_running = false;
    double now = 0; // PCR time, seconds since the first PCR
    double first_pcr_time = 0;
    int64_t last_pcr = 0;
    uint16_t pcr_pid = NULL_PID; // none until a PMT names it
    bool cat_seen = false;
    Watch pat_watch;
    std::set<uint16_t> pmt_pids;
    std::map<uint16_t, Watch> pmt_watch;
    std::map<uint16_t, Watch> es_seen; // elementary PIDs the PMT names: when last seen
    std::map<uint16_t, Watch> pts_watch;
    // For each PID, the last counter value and how many times in a row it repeated.
    std::map<uint16_t, std::pair<int, int>> last_cc; // counter and how often it repeated
    std::map<uint16_t, std::vector<uint8_t>> sections;
};

} // namespace

// MPEG-2 CRC-32: most significant bit first, initial value all ones, no final inversion.
uint32_t mpeg_crc32(const uint8_t *data, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

bool TsConformanceReport::priority1_clean() const
{
    // Priority 1 covers sync, PAT, continuity, PMT and missing-PID errors.
    return sync_loss == 0 && sync_byte_errors == 0 && pat_errors == 0 && continuity_errors == 0
           && pmt_errors == 0 && pid_errors == 0;
}

bool TsConformanceReport::priority2_clean() const
{
    // Priority 2 covers transport-error flags, CRC, PCR, PTS and CAT errors.
    return transport_errors == 0 && crc_errors == 0 && pcr_repetition_errors == 0
           && pcr_discontinuity_errors == 0 && pts_errors == 0 && cat_errors == 0;
}

std::string TsConformanceReport::summary() const
{
    std::ostringstream out;
    out << "packets=" << packets << " pcrs=" << pcr_count << " pcr_span_s=" << pcr_span_s
        << " largest_pcr_step_s=" << largest_pcr_step_s << " | sync_loss=" << sync_loss
        << " sync_byte=" << sync_byte_errors << " pat=" << pat_errors << " cc=" << continuity_errors
        << " pmt=" << pmt_errors << " pid=" << pid_errors << " | transport=" << transport_errors
        << " crc=" << crc_errors << " pcr_repetition=" << pcr_repetition_errors
        << " pcr_discontinuity=" << pcr_discontinuity_errors << " pts=" << pts_errors
        << " cat=" << cat_errors;
    for (const std::string &e : errors)
        out << "\n  " << e;
    return out.str();
}

TsConformanceReport check_ts_conformance(const uint8_t *data, size_t size, const TsCheckLimits &limits)
{
    TsConformanceReport report;
    Checker checker(limits, report);
    size_t pos = 0;
    int64_t index = 0;
    int bad_in_a_row = 0;
    // A trailing partial packet shorter than 188 bytes is ignored.
    while (pos + TS_PACKET <= size) {
        if (data[pos] == SYNC) {
            bad_in_a_row = 0;
            checker.packet(data + pos, index++);
            pos += TS_PACKET;
            continue;
        }
        ++report.sync_byte_errors;
        if (report.errors.size() < TsConformanceReport::MAX_DESCRIBED)
            report.errors.push_back("byte " + std::to_string(pos) + ": sync byte missing");
        // One packet with a bad sync byte is still parsed; a second in a row counts as lost sync.
        if (++bad_in_a_row < 2) {
            // One damaged sync byte does not lose sync: the packet is still taken.
            checker.packet(data + pos, index++);
            pos += TS_PACKET;
            continue;
        }
        // Sync is lost: find the next place where two packets line up again.
        ++report.sync_loss;
        bad_in_a_row = 0;
        size_t next = pos + 1;
        // Resumes at the first byte that has another sync byte exactly 188 bytes later. If none is
        // found, the scan stops near the end of the data.
        while (next + TS_PACKET < size && !(data[next] == SYNC && data[next + TS_PACKET] == SYNC))
            ++next;
        pos = next;
    }
    return report;
}

TsConformanceReport check_ts_file(const std::string &path, const TsCheckLimits &limits)
{
    std::ifstream in(path, std::ios::binary);
    // An unreadable file gives a report whose only content is the error text; all counters stay
    // zero.
    if (!in) {
        TsConformanceReport report;
        report.errors.push_back("cannot read " + path);
        return report;
    }
    // Reads the whole file into memory before checking it.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return check_ts_conformance(bytes.data(), bytes.size(), limits);
}
