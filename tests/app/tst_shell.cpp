// Qt Quick tests of the shell (tests/app/qml/shell/tst_*.qml): languages, the language sheet, right-to-left layout,
// shared files and the root window's routes, on the real screens with preferences in memory and a share channel
// that the tests drive.
#include "l10n/localecontroller.h"
#include "l10n/translationswitcher.h"
#include "platform/memorypreferencestore.h"
#include "shell/appcontext.h"
#include "shell/shareintentchannel.h"

#include <QQmlEngine>
#include <QtQuickTest>

#include <list>

using namespace Qt::StringLiterals;
using namespace velacast;
using namespace velacast::app;

namespace {

// The desktop side of the share channel, played by the test: nothing shared at start.
class TestShareChannel : public ShareIntentChannel
{
public:
    std::optional<QVariant> invokeMethod(const QString &method) override
    {
        if (method == u"getInitialSharedFiles")
            return QVariant();
        return std::nullopt;
    }
    void call(const QString &method, const QVariant &arguments) { Q_EMIT methodCalled(method, arguments); }
};

} // namespace

// The test's hands on what QML cannot reach: the preference store, the desktop's side of the share channel.
class TestSupport : public QObject
{
    Q_OBJECT
public:
    // The system locale of every context of this test: a language the catalogue does not have.
    static constexpr QStringView systemLocale = u"de_DE";

    void use(AppContext *context, platform::MemoryPreferenceStore *preferences, TestShareChannel *channel)
    {
        m_context = context;
        m_preferences = preferences;
        m_channel = channel;
    }

    // The stored text, or undefined.
    Q_INVOKABLE QVariant preference(const QString &key) const
    {
        const auto value = m_preferences->getString(key);
        return value ? QVariant(*value) : QVariant();
    }

    // The desktop shares files while the application runs.
    Q_INVOKABLE void share(const QVariant &entries) { m_channel->call(u"onSharedFiles"_s, entries); }

    // What the shell does after its first frame.
    Q_INVOKABLE void startShareIntentListener() { m_context->startShareIntentListener(); }

    // What a fresh start shows with `stored` under "locale_override" (nothing when empty) and the given system
    // locale: {language, pickerValue, rightToLeft}.
    Q_INVOKABLE QVariantMap startWith(const QString &stored, const QString &system) const
    {
        platform::MemoryPreferenceStore preferences;
        if (!stored.isEmpty())
            preferences.setString(LocaleController::overrideKey.toString(), stored);
        const LocaleController controller(&preferences, system);
        return {{u"language"_s, controller.language()},
                {u"pickerValue"_s, controller.pickerValue()},
                {u"rightToLeft"_s, controller.rightToLeft()}};
    }

private:
    AppContext *m_context = nullptr;
    platform::MemoryPreferenceStore *m_preferences = nullptr;
    TestShareChannel *m_channel = nullptr;
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable()
    {
        qmlRegisterSingletonInstance("VelaCastTest", 1, 0, "TestSupport", &m_support);
    }

    // Each test file gets its own engine, and with it fresh preferences and a fresh shell state.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(u"qrc:/"_s);
        auto &preferences = m_preferences.emplace_back();
        auto channel = std::make_unique<TestShareChannel>();
        auto *channelPointer = channel.get();
        AppContext::Parts parts;
        parts.preferences = &preferences;
        parts.channel = std::move(channel);
        parts.systemLocale = TestSupport::systemLocale.toString();
        parts.translationsDirectory = TranslationSwitcher::defaultDirectory();
        auto *context = new AppContext(std::move(parts), engine);
        context->attachTo(engine);
        m_support.use(context, &preferences, channelPointer);
    }

private:
    std::list<platform::MemoryPreferenceStore> m_preferences;
    TestSupport m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(shell, Setup)
#include "tst_shell.moc"
