#pragma once

// getaddrinfo and addrinfo come with srt.h, which includes each system's socket headers.
#include <srt/srt.h>

#include <memory>
#include <string>

struct AddrInfoFree {
    void operator()(addrinfo *list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// The node getaddrinfo takes for an address's host: an IPv6 literal written in brackets
// ("[::1]") loses them; any other host is returned unchanged.
std::string srt_host_node(const std::string &host);

// The socket addresses to try for host and port, IPv4 and IPv6 alike. A caller
// (passive false) needs a host; a listener (passive true) with an empty host binds
// every IPv4 address. A bracketed host must be a numeric IPv6 address. On failure the
// list is empty and error holds "getaddrinfo: " and the system's text.
AddrInfoList resolve_srt_address(const std::string &host, const std::string &port, bool passive,
                                 std::string &error);
