#pragma once

#include "metrics_address.h"
#include "relay_metrics.h"

#include <QString>

#include <memory>

// GET /metrics and GET /health over HTTP, served by the HTTP library's own threads from
// the figures on a MetricsBoard; they never call into the event loop, so a slow or
// hostile client cannot hold up the relay. Stopped and joined by stop() or the destructor.
class MetricsHttpServer
{
public:
    // Per-read and per-write time-out: a client that sends or takes nothing for this
    // long is dropped.
    static constexpr int IO_TIMEOUT_MS = 2000;
    // Connections served at once; more wait for a free thread.
    static constexpr int THREADS = 4;

    explicit MetricsHttpServer(std::shared_ptr<const MetricsBoard> board);
    ~MetricsHttpServer();
    MetricsHttpServer(const MetricsHttpServer &) = delete;
    MetricsHttpServer &operator=(const MetricsHttpServer &) = delete;

    // Binds and starts serving; false with error set when the address cannot be bound.
    bool start(const MetricsAddress &address, QString &error);
    // The port bound (the system's choice for port 0); 0 before start.
    int port() const { return boundPort; }
    void stop();

private:
    // The HTTP library's server and the thread that runs its accept loop.
    struct Serving;

    std::shared_ptr<const MetricsBoard> board;
    std::unique_ptr<Serving> serving;
    int boundPort = 0;
};
