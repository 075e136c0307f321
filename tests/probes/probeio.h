#pragma once

// What the probe programs share: JSON commands read line by line from standard input, JSON events written as lines
// to standard output.

#include "model/json.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace velacast::probe {

inline void emitJson(const Json &event)
{
    std::fputs((event.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Hands every line of standard input that is a JSON object to onCommand (other lines are skipped) and calls onEnd
// once when standard input closes. Both run on the event loop, in the context of `context`.
class StdinCommands
{
public:
    StdinCommands(QObject *context, std::function<void(const Json &)> onCommand, std::function<void()> onEnd)
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
        , m_onCommand(std::move(onCommand))
        , m_onEnd(std::move(onEnd))
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, context, [this] { read(); });
    }

private:
    void read()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            m_notifier.setEnabled(false);
            m_onEnd();
            return;
        }
        m_pending.append(buffer, n);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            const Json command = Json::parse(line.toStdString(), nullptr, false);
            if (!command.is_discarded() && command.is_object())
                m_onCommand(command);
        }
    }

    QSocketNotifier m_notifier;
    QByteArray m_pending;
    std::function<void(const Json &)> m_onCommand;
    std::function<void()> m_onEnd;
};

} // namespace velacast::probe
