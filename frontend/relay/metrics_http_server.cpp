#include "metrics_http_server.h"

#ifdef NUVIX_HAVE_HTTPLIB

#include <httplib.h>

#include <thread>

struct MetricsHttpServer::Serving
{
    httplib::Server server;
    std::thread listener;
};

namespace {

constexpr char TEXT_PLAIN[] = "text/plain; charset=utf-8";

// A GET carries no body; anything bigger than this is refused unread.
constexpr size_t MAX_BODY_BYTES = 1024;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

MetricsHttpServer::MetricsHttpServer(std::shared_ptr<const MetricsBoard> board)
    : board(std::move(board))
{
}

MetricsHttpServer::~MetricsHttpServer()
{
    stop();
}

bool MetricsHttpServer::start(const MetricsAddress &address, QString &error)
{
    stop();
    auto owned = std::make_unique<Serving>();
    httplib::Server *s = &owned->server;
    s->new_task_queue = [] { return new httplib::ThreadPool(THREADS); };
    s->set_read_timeout(std::chrono::milliseconds(IO_TIMEOUT_MS));
    s->set_write_timeout(std::chrono::milliseconds(IO_TIMEOUT_MS));
    s->set_keep_alive_timeout(IO_TIMEOUT_MS / 1000);
    s->set_keep_alive_max_count(20);
    s->set_payload_max_length(MAX_BODY_BYTES);

    std::shared_ptr<const MetricsBoard> figures = board;
    s->Get("/metrics", [figures](const httplib::Request &, httplib::Response &res) {
        res.set_content(utf8(metricsText(figures->read(), monotonicNowMs())), METRICS_CONTENT_TYPE);
    });
    s->Get("/health", [figures](const httplib::Request &, httplib::Response &res) {
        const RelayHealth health = relayHealth(figures->read(), monotonicNowMs());
        res.status = health.healthy ? 200 : 503;
        res.set_content(utf8(health.reason) + "\n", TEXT_PLAIN);
    });
    // Errors the library answers itself (unknown path, bad request, too large) get a
    // one-line body instead of an empty one.
    s->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            res.set_content(std::to_string(res.status) + "\n", TEXT_PLAIN);
    });

    const std::string host = utf8(address.host);
    int port = address.port;
    if (port == 0) {
        port = s->bind_to_any_port(host);
        if (port < 0)
            port = 0;
    } else if (!s->bind_to_port(host, port)) {
        port = 0;
    }
    if (port == 0) {
        error = QStringLiteral("cannot listen on ") + metricsAuthority(address);
        return false;
    }
    boundPort = port;
    owned->listener = std::thread([s] { s->listen_after_bind(); });
    // stop() only reaches a server whose loop has begun: wait for it, so that a stop
    // right after the start cannot leave the loop running and the join hanging.
    for (int i = 0; i < 5000 && !s->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    serving = std::move(owned);
    return true;
}

void MetricsHttpServer::stop()
{
    if (!serving)
        return;
    // Closes the listening socket; the join then waits for the requests in progress,
    // each bounded by the read and write time-outs.
    serving->server.stop();
    if (serving->listener.joinable())
        serving->listener.join();
    serving.reset();
    boundPort = 0;
}

#else

// Built without the HTTP library: --metrics is refused at start.
struct MetricsHttpServer::Serving
{
};

MetricsHttpServer::MetricsHttpServer(std::shared_ptr<const MetricsBoard> board)
    : board(std::move(board))
{
}

MetricsHttpServer::~MetricsHttpServer() = default;

bool MetricsHttpServer::start(const MetricsAddress &, QString &error)
{
    error = QStringLiteral("this build has no metrics endpoint");
    return false;
}

void MetricsHttpServer::stop() { }

#endif
