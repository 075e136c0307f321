/*
 * Keeps the relay's per-id maps. Each insertion replaces an existing entry for the same id. A
 * completion signal fires at most once per creation, because fireCompletionSignal emits only when
 * it actually removed the id.
 */
#include "hub/relaystore.h"

namespace velacast {

void RelayStore::registerFile(const QString &transferId, RelayFile file)
{
    m_files.insert(transferId, std::move(file));
}

std::optional<RelayFile> RelayStore::file(const QString &transferId) const
{
    const auto it = m_files.constFind(transferId);
    if (it == m_files.constEnd())
        return std::nullopt;
    return *it;
}

void RelayStore::createCompletionSignal(const QString &transferId)
{
    m_signals.insert(transferId);
}

void RelayStore::fireCompletionSignal(const QString &transferId)
{
    if (!m_signals.remove(transferId))
        return;
    Q_EMIT completed(transferId);
}

void RelayStore::setInProgress(const QString &transferId, const QString &fileName)
{
    m_inProgress.insert(transferId, fileName);
}

void RelayStore::dropInProgress(const QString &transferId)
{
    m_inProgress.remove(transferId);
}

} // namespace velacast
