#pragma once

#include <srt/srt.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The SRT target as given on the command line: srt://HOST:PORT?query.
// HOST and PORT are kept exactly as written (no decoding, brackets kept) and go to
// getaddrinfo as node and service.
struct SrtAddress {
    std::string host;        // empty only for a listener: every address
    std::string port;        // number or service name; a path after the port stays in it
    std::string stream_id;   // file-mode caller: always contains "*lossless"; live: as typed, may be empty
    std::string passphrase;  // empty: no encryption
    int32_t pbkeylen = 0;    // 0 (absent or 0), 16, 24 or 32; only used with a passphrase
    bool live = false;       // transtype=live: SRTT_LIVE instead of SRTT_FILE
    bool listener = false;   // mode=listener: bind and wait for the receiver to call in
    int32_t latency_ms = -1; // latency=MS; -1: libsrt's default
};

constexpr int32_t SRT_CONNECT_TIMEOUT_MS = 3000;
// What libsrt accepts, checked before a socket exists so that the error names the cause.
constexpr size_t SRT_PASSPHRASE_MIN = 10;
constexpr size_t SRT_PASSPHRASE_MAX = 79;
constexpr size_t SRT_STREAM_ID_MAX = 512;
constexpr int32_t SRT_PORT_MAX = 65535;
// The window's bound too; a larger latency would hold a live run's end for ever.
constexpr int32_t SRT_LATENCY_MAX_MS = 60000;
constexpr int32_t SRT_SEND_TIMEOUT_MS = 2000;

// Splits and checks an srt:// address. On false, error holds one of:
// "SRT URL must start with srt://", "SRT URL must contain host:port",
// "SRT URL mode must be caller or listener", "SRT URL port must be 1 to 65535" (a
// listener: 0 to 65535; only a numeric port is checked, a service name goes to
// getaddrinfo), "SRT URL transtype must be live or file",
// "SRT URL latency must be a whole number of milliseconds",
// "SRT URL latency must be at most 60000 milliseconds", "SRT URL has no streamid",
// "SRT URL streamid must be at most 512 bytes[ including *lossless]",
// "SRT URL passphrase must be 10 to 79 characters", "SRT URL pbkeylen must be 16, 24 or 32".
// An IPv6 host is written in brackets (srt://[::1]:9001); host keeps the brackets.
// address is only meaningful after true.
bool parse_srt_url(SrtAddress &address, const std::string &url, std::string &error);

// Splits a query at '&' and each piece at its first '='; both sides percent-decoded.
// A key seen again replaces the earlier value.
std::map<std::string, std::string> parse_query(const std::string &query);

// %XX (two hex digits) becomes that byte, '+' becomes a blank, anything else is copied.
std::string percent_decode(const std::string &text);

// One libsrt socket option with its raw value bytes, ready for
// srt_setsockopt(sock, 0, id, value.data(), int(value.size())).
struct SrtSocketOption {
    SRT_SOCKOPT id;
    const char *name; // readable name for error messages, e.g. "SRTO_STREAMID"
    std::string value;
};

// The options to set on every new socket before connecting (or, for a listener, before
// binding: the accepted socket inherits them), in the order to set them.
std::vector<SrtSocketOption> srt_socket_options(const SrtAddress &address);
