#pragma once

#include "process_runner.h"

#include <chrono>
#include <string>
#include <vector>

// The lossy UDP link of udp_loss_relay.py as a child process of a test: it sits between
// the engine (which calls the relay's port) and an SRT listener, losing datagrams as told.
class LoopbackLossRelay {
public:
    // Forwards to 127.0.0.1:target_port; args go to the script unchanged
    // (e.g. {"--loss", "0.2", "--seed", "7"}).
    bool start(int target_port, const std::vector<std::string> &args, std::string &error);
    int port() const { return port_; }
    // srt://127.0.0.1:<relay port> with an optional query.
    std::string srt_url(const std::string &query = std::string()) const;
    // Ends the relay; its output ends with the "forwarded .. dropped .. bytes .." summary.
    ProcessResult stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    ChildProcess process_;
    int port_ = 0;
    bool running_ = false;
};
