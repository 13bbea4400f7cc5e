/*
 * Turns an SRT host and port into a getaddrinfo list owned by AddrInfoList, with IPv6 brackets
 * taken off first.
 */
#include "srt_address.h"

#include "name_lookup_error.h"

std::string srt_host_node(const std::string &host)
{
    // Only a host both opening and closing with brackets loses them; "[::1" stays as it is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

AddrInfoList resolve_srt_address(const std::string &host, const std::string &port, bool passive,
                                 std::string &error)
{
    const std::string node = srt_host_node(host);
    addrinfo hints{};
    // No host: every IPv4 address, like 0.0.0.0.
    hints.ai_family = node.empty() ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    if (passive)
        hints.ai_flags |= AI_PASSIVE;
    // Brackets promise a literal: never let them turn into a name lookup.
    if (node.size() != host.size()) {
        hints.ai_family = AF_INET6;
        hints.ai_flags |= AI_NUMERICHOST;
    }
    addrinfo *found = nullptr;
    // An empty node is passed as null, which together with AI_PASSIVE gives the wildcard address.
    const int rc = getaddrinfo(node.empty() ? nullptr : node.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        error = "getaddrinfo: " + name_lookup_error_text(rc);
        return AddrInfoList();
    }
    return AddrInfoList(found);
}
