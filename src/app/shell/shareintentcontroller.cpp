/*
 * Turns the channel's file entries and join links into controller state. On construction it asks
 * the channel for the initial join link and files; afterwards it handles the methodCalled calls
 * "onJoinLink" and "onSharedFiles". File entries pass through _mapFiles, which rejects the whole
 * batch when any member is not text and skips entries without a usable uri or display name.
 * _setState emits stateChanged and changed only when the value differs, and join links are kept
 * only after SessionJoinLink::parse accepts them.
 */
#include "shareintentcontroller.h"

#include "appcontext.h"
#include "model/session.h"
#include "platform/logline.h"
#include "shareintentchannel.h"

#include <QQmlEngine>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace {

// A member of a file entry: an empty text when absent or null; `isText` false when the value is of another type.
struct EntryText
{
    // A default value stands for an absent or null member: text, with an empty value.
    bool isText = true;
    QString value;
};

EntryText entryText(const QVariantMap &entry, const QString &key)
{
    const QVariant value = entry.value(key);
    if (!value.isValid() || value.isNull())
        return {};
    // Numbers are refused as well, so fileSize must arrive as a decimal string.
    if (value.metaType().id() != QMetaType::QString)
        return {false, {}};
    return {true, value.toString().trimmed()};
}

} // namespace

ShareIntentController::ShareIntentController(ShareIntentChannel *channel, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
{
    connect(m_channel, &ShareIntentChannel::methodCalled, this, &ShareIntentController::_handleMethodCall);
    _loadInitialShare();
}

ShareIntentController *ShareIntentController::create(QQmlEngine *engine, QJSEngine *)
{
    auto *controller = AppContext::of(engine)->shareIntentController();
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

QVariantList ShareIntentController::filesForScreens() const
{
    QVariantList files;
    for (const auto &file : m_state.files) {
        QVariantMap map{{u"uri"_s, file.uri.toString(QUrl::FullyEncoded)}, {u"displayName"_s, file.displayName.value_or(QString())}};
        // Optional members are written only when set, matching the entry form the channel uses.
        if (file.localPath)
            map.insert(u"localPath"_s, *file.localPath);
        if (file.fileSize)
            map.insert(u"fileSize"_s, *file.fileSize);
        if (file.mimeType)
            map.insert(u"mimeType"_s, *file.mimeType);
        files.append(map);
    }
    return files;
}

void ShareIntentController::clear()
{
    // Emits only when something was pending, since _setState ignores an equal state.
    _setState(ShareIntentState{});
}

std::optional<QList<TransferFileInput>> ShareIntentController::_mapFiles(const QVariant &entries)
{
    // A missing or null argument is an empty batch, not a failure.
    if (!entries.isValid() || entries.isNull())
        return QList<TransferFileInput>{};
    // Anything not list-like, and any string, invalidates the whole batch.
    if (!entries.canConvert<QVariantList>() || entries.metaType().id() == QMetaType::QString)
        return std::nullopt;
    // At most 18 digits stays inside qint64, so toLongLong cannot overflow; "-5", "12a" or an
    // empty size leave fileSize unset.
    static const QRegularExpression decimal(u"^[0-9]{1,18}$"_s);
    QList<TransferFileInput> files;
    for (const QVariant &item : entries.toList()) {
        const int type = item.metaType().id();
        if (type != QMetaType::QVariantMap && type != QMetaType::QVariantHash)
            continue;
        const QVariantMap entry = item.toMap();
        const EntryText uri = entryText(entry, u"uri"_s);
        const EntryText displayName = entryText(entry, u"displayName"_s);
        const EntryText localPath = entryText(entry, u"localPath"_s);
        const EntryText fileSize = entryText(entry, u"fileSize"_s);
        const EntryText mimeType = entryText(entry, u"mimeType"_s);
        // A single non-text member in any entry fails the whole batch, not just that entry.
        for (const EntryText *member : {&uri, &displayName, &localPath, &fileSize, &mimeType}) {
            if (!member->isText)
                return std::nullopt;
        }
        if (uri.value.isEmpty() || displayName.value.isEmpty())
            continue;
        const QUrl url(uri.value, QUrl::StrictMode);
        // An invalid uri drops only this entry.
        if (!url.isValid())
            continue;
        TransferFileInput file;
        file.uri = url;
        file.displayName = displayName.value;
        if (!localPath.value.isEmpty())
            file.localPath = localPath.value;
        if (decimal.match(fileSize.value).hasMatch())
            file.fileSize = fileSize.value.toLongLong();
        if (!mimeType.value.isEmpty())
            file.mimeType = mimeType.value;
        files.append(file);
    }
    return files;
}

void ShareIntentController::_loadInitialShare()
{
    // The join link is read before the files; a refused link only logs and schedules
    // joinLinkRefused.
    if (const auto link = m_channel->invokeMethod(u"getInitialJoinLink"_s); link && _keepJoinLink(*link))
        logLine(u"[ShareIntent] initial join link"_s);
    // The desktop side answers at once, so the files shared at start are known before the first screen is built.
    const auto answer = m_channel->invokeMethod(u"getInitialSharedFiles"_s);
    if (!answer)
        return;
    const auto files = _mapFiles(*answer);
    if (!files)
        return;
    // The raw count includes list items that mapping skipped, such as non-map items; it is used
    // only for the log.
    const qsizetype raw = answer->isNull() ? 0 : answer->toList().size();
    logLine(u"[ShareIntent] initial raw count=%1 mapped=%2"_s.arg(raw).arg(files->size()));
    // An empty result leaves the state untouched.
    if (!files->isEmpty())
        _setState(ShareIntentState{*files, false});
}

void ShareIntentController::_handleMethodCall(const QString &method, const QVariant &arguments)
{
    if (method == u"onJoinLink") {
        if (_keepJoinLink(arguments)) {
            logLine(u"[ShareIntent] live join link"_s);
            Q_EMIT joinLinkReceived();
        }
        return;
    }
    if (method != u"onSharedFiles")
        return;
    const auto files = _mapFiles(arguments);
    if (!files)
        return;
    logLine(u"[ShareIntent] live mapped=%1"_s.arg(files->size()));
    // An empty live batch keeps the files already pending instead of clearing them.
    if (!files->isEmpty())
        _setState(ShareIntentState{*files, false});
}

bool ShareIntentController::_keepJoinLink(const QVariant &link)
{
    // Only a string is considered; other types are dropped without joinLinkRefused.
    if (link.typeId() != QMetaType::QString)
        return false;
    QString error;
    if (!SessionJoinLink::parse(link.toString(), &error)) {
        logLine(u"[ShareIntent] join link not used: "_s + error);
        // Told from the event loop, so that screens made after an initial link hear it too.
        QTimer::singleShot(0, this, &ShareIntentController::joinLinkRefused);
        return false;
    }
    // Stored trimmed, while parse() was given the text as it came.
    m_pendingJoinLink = link.toString().trimmed();
    return true;
}

void ShareIntentController::_setState(ShareIntentState state)
{
    // An equal state emits nothing, so clear() on an empty state stays silent.
    if (state == m_state)
        return;
    const ShareIntentState previous = std::exchange(m_state, std::move(state));
    Q_EMIT stateChanged(previous, m_state);
    Q_EMIT changed();
}

} // namespace velacast::app
