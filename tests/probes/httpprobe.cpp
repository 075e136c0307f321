// The HTTP server alone in its own process, for tests that must exhaust its file descriptors without exhausting the
// test's. Usage: velacast-http-probe [--nofile N]. Sets its open-file limit to N (when given), listens on 127.0.0.1
// port 0, prints {"port": P} and answers every request 200 "alive" until standard input closes.
#include "http/httpexchange.h"
#include "http/httpserver.h"
#include "probeio.h"

#include <QCoreApplication>

#include <sys/resource.h>

using namespace velacast;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--nofile")); at >= 0 && at + 1 < args.size()) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = rlim_t(args.at(at + 1).toULongLong());
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
    }
    HttpServer server;
    server.setFallback([](HttpExchange *exchange) {
        exchange->respond(200, QByteArrayLiteral("text/plain; charset=utf-8"), QByteArrayLiteral("alive"));
    });
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    probe::emitJson({{"port", server.serverPort()}});
    probe::StdinCommands commands(&app, [](const Json &) {}, [] { QCoreApplication::quit(); });
    return app.exec();
}
