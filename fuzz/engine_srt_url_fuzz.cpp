// The SRT address parser on arbitrary text, with the rules a parsed address must keep.

#include "fuzz_check.h"
#include "srt_url.h"

#include <algorithm>
#include <string>

namespace {

// Counts a byte as a hex digit in either case; it decides below which '%' sequences are real
// escapes.
bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    // Each escape of three bytes decodes to one byte, so the decoded text can only shrink or keep
    // its length.
    const std::string decoded = percent_decode(text);
    FUZZ_CHECK(decoded.size() <= text.size(), "decoding grew the text");
    // Text stays "plain" unless it holds a '+' or a '%' followed by two hex digits. For plain text
    // the decoder must return its input unchanged, so "a%4g" or a trailing "%4" must come back as
    // written, while "a%41" is exempt.
    bool plain = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+'
            || (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])))
            plain = false;
    }
    if (plain)
        FUZZ_CHECK(decoded == text, "text without escapes changed");

    // Each parsed key plus its value comes from the text itself, so together they cannot be longer
    // than it.
    const auto query = parse_query(text);
    for (const auto &item : query)
        FUZZ_CHECK(item.first.size() + item.second.size() <= text.size(), "query item too long");

    SrtAddress address;
    std::string error;
    if (parse_srt_url(address, text, error)) {
        FUZZ_CHECK(text.rfind("srt://", 0) == 0, "accepted without the scheme");
        FUZZ_CHECK(!address.port.empty(), "empty port accepted");
        // Only a listener may leave the host empty; a caller needs somewhere to connect.
        FUZZ_CHECK(!address.host.empty() || address.listener, "a caller without a host accepted");
        FUZZ_CHECK(address.port.find('?') == std::string::npos, "query inside the port");
        // A caller in file mode (neither live nor listener) must carry "*lossless" in its stream
        // id, and below it must also get the stream id socket option.
        const bool file_caller = !address.live && !address.listener;
        if (file_caller)
            FUZZ_CHECK(address.stream_id.find("*lossless") != std::string::npos, "stream id lacks *lossless");
        // -1 is the lowest latency value a parsed address may hold; the upper bound comes from the
        // header's constant.
        FUZZ_CHECK(address.latency_ms >= -1, "negative latency accepted");
        FUZZ_CHECK(address.latency_ms <= SRT_LATENCY_MAX_MS, "latency beyond the bound accepted");
        FUZZ_CHECK(address.stream_id.size() <= SRT_STREAM_ID_MAX, "stream id beyond libsrt's limit accepted");
        FUZZ_CHECK(address.passphrase.empty()
                       || (address.passphrase.size() >= SRT_PASSPHRASE_MIN
                           && address.passphrase.size() <= SRT_PASSPHRASE_MAX),
                   "passphrase length libsrt refuses accepted");
        FUZZ_CHECK(address.pbkeylen == 0 || address.pbkeylen == 16 || address.pbkeylen == 24
                       || address.pbkeylen == 32,
                   "key length libsrt refuses accepted");
        // Leading zeros are stripped before the range check, and more than six digits count as
        // 100000, so std::stol cannot overflow and the check still fails. For example, "0080"
        // becomes 80, "0000" becomes empty and so 0 (allowed only for a listener), and "1234567"
        // fails.
        if (!address.port.empty() && address.port.find_first_not_of("0123456789") == std::string::npos) {
            const std::string digits =
                address.port.substr(std::min(address.port.find_first_not_of('0'), address.port.size()));
            const long port = digits.empty() ? 0 : digits.size() > 6 ? 100000 : std::stol(digits);
            FUZZ_CHECK(port <= 65535 && (port >= 1 || address.listener), "port out of range accepted");
        }
        // A bracketed host must close its bracket and hold something inside, so "[" and "[]" are
        // both refused.
        if (!address.host.empty() && address.host[0] == '[')
            FUZZ_CHECK(address.host.back() == ']' && address.host.size() > 2, "unclosed bracket in the host");
        const std::string rest =
            text.substr(6, text.find('?') == std::string::npos ? std::string::npos : text.find('?') - 6);
        FUZZ_CHECK(rest == address.host + ":" + address.port, "host:port not taken as written");
        const auto options = srt_socket_options(address);
        FUZZ_CHECK(options.size() >= 4, "a mandatory socket option is missing");
        FUZZ_CHECK(options[0].id == SRTO_TRANSTYPE, "the transfer type is not set first");
        bool has_stream_id = false;
        for (const auto &option : options) {
            if (option.id == SRTO_STREAMID) {
                has_stream_id = true;
                FUZZ_CHECK(option.value == address.stream_id, "stream id option differs");
            }
        }
        // The stream id option is present exactly when a caller has a non-empty stream id; a
        // listener never sends one.
        FUZZ_CHECK(has_stream_id == (!address.listener && !address.stream_id.empty()),
                   "stream id option misplaced");
        if (file_caller)
            FUZZ_CHECK(has_stream_id, "file-mode caller without a stream id");
    } else {
        // Each refusal must use one of the known messages. The stream id message is matched only
        // by its start, since more text may follow it.
        FUZZ_CHECK(
            error == "SRT URL must start with srt://" || error == "SRT URL must contain host:port"
                || error == "SRT URL has no streamid" || error == "SRT URL mode must be caller or listener"
                || error == "SRT URL transtype must be live or file"
                || error == "SRT URL latency must be a whole number of milliseconds"
                || error == "SRT URL latency must be at most 60000 milliseconds"
                || error == "SRT URL port must be 1 to 65535" || error == "SRT URL port must be 0 to 65535"
                || error.rfind("SRT URL streamid must be at most 512 bytes", 0) == 0
                || error == "SRT URL passphrase must be 10 to 79 characters"
                || error == "SRT URL pbkeylen must be 16, 24 or 32",
            "unknown refusal text");
    }
    return 0;
}
