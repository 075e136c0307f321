#pragma once

#include "clisupport.h"
#include "session/sessionstate.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace velacast::cli {

// `velacast-cli receive`: serves and advertises a standby session like the desktop program's, with this program as
// its host from the start, accepts what the guests send or offer, and prints every received file with its path and
// every guest that joins or leaves, until it is stopped.
class ReceiveCommand : public QObject
{
public:
    ReceiveCommand(ServiceRegistry *registry, Output output, QObject *parent = nullptr);
    ~ReceiveCommand() override;

    QCoro::Task<int> run();
    // Ends the session (the guests are told) and makes run() return.
    void stop();

private:
    void _onState(const SessionState &state);
    // Reports the receives that ended since the last look (a look at every transfer, so at most a few per second).
    void _reportTransfers();
    void _acceptOffers();

    ServiceRegistry *m_registry;
    Output m_output;
    QString m_localId;
    QHash<QString, QString> m_guests;   // id -> name, as last printed
    QHash<QString, QString> m_reported; // transfer id -> status printed
    bool m_stop = false;
    bool m_acceptScheduled = false;
    QTimer *m_reportTimer = nullptr;
};

} // namespace velacast::cli
