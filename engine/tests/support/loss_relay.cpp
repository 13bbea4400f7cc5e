/*
 * Runs udp_loss_relay.py through env python3 toward a target port and manages it like the other
 * loopback services. start waits up to 15 s for a first output line and parses the relay's port
 * from "listening <port>". srt_url points at that port, and stop sends SIGTERM, waits and returns
 * the captured output.
 */
#include "loss_relay.h"

#include "loopback_services.h"

#include <csignal>

bool LoopbackLossRelay::start(int target_port, const std::vector<std::string> &args, std::string &error)
{
    const std::string script = std::string(NUVIX_SOURCE_DIR) + "/engine/tests/support/udp_loss_relay.py";
    std::vector<std::string> all = {"python3", script, std::to_string(target_port)};
    all.insert(all.end(), args.begin(), args.end());
    if (!process_.start("/usr/bin/env", all, {}, error))
        return false;
    // Set before the startup checks, so stop() still ends a relay that came up without a usable
    // port.
    running_ = true;
    if (!process_.wait_for_stdout("\n", std::chrono::seconds(15))) {
        error = "loss relay did not start: " + process_.stderr_text();
        return false;
    }
    port_ = parse_listening_port(process_.stdout_text());
    if (port_ <= 0) {
        error = "loss relay printed no port: " + process_.stdout_text();
        return false;
    }
    return true;
}

std::string LoopbackLossRelay::srt_url(const std::string &query) const
{
    return "srt://127.0.0.1:" + std::to_string(port_) + query;
}

ProcessResult LoopbackLossRelay::stop(std::chrono::milliseconds timeout)
{
    if (!running_)
        return ProcessResult{};
    running_ = false;
    process_.send_signal(SIGTERM);
    return process_.wait(timeout);
}
