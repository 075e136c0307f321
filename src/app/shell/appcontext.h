#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QQmlEngine;

namespace velacast {
class ServiceRegistry;
namespace platform {
class PreferenceStore;
}
}

namespace velacast::app {

class LocaleController;
class MessageFormat;
class Navigator;
class ShareIntentChannel;
class ShareIntentController;
class TranslationSwitcher;

// What the screens of one QML engine work with: the core's long-lived services, and the application-wide state
// holders of the shell (language, shared files, the root navigator). The singletons that QML sees are taken from
// here (AppContext::of(engine)); QML never reaches a service by itself.
class AppContext : public QObject
{
    Q_OBJECT
public:
    // The core's composition of long-lived services.
    using Registry = ServiceRegistry;

    struct Parts
    {
        Registry *registry = nullptr;                       // may be absent where no screen needs the network
        platform::PreferenceStore *preferences = nullptr;   // may be absent: nothing is then stored
        std::unique_ptr<ShareIntentChannel> channel;        // absent: the desktop shares nothing
        QString systemLocale;                               // the system's preferred locale name, or empty
        QString translationsDirectory;                      // holds velacast_<language>.qm
    };

    explicit AppContext(Parts parts, QObject *parent = nullptr);
    ~AppContext() override;

    // The engine's singletons come from this context from now on, and its texts follow the chosen language. The
    // context must outlive the engine.
    void attachTo(QQmlEngine *engine);
    // The context attached to `engine`; the program's design guarantees one (a missing one is a programming error).
    [[nodiscard]] static AppContext *of(const QQmlEngine *engine);

    // From now on, files shared while the application runs replace the whole navigation with quick send, unless
    // files were pending already.
    void startShareIntentListener();

    [[nodiscard]] Registry *registry() const { return m_registry; }
    [[nodiscard]] platform::PreferenceStore *preferences() const { return m_preferences; }
    [[nodiscard]] ShareIntentChannel *shareIntentChannel() const { return m_channel.get(); }
    [[nodiscard]] LocaleController *localeController() const { return m_locale.get(); }
    [[nodiscard]] TranslationSwitcher *translations() const { return m_translations.get(); }
    [[nodiscard]] MessageFormat *messageFormat() const { return m_format.get(); }
    [[nodiscard]] ShareIntentController *shareIntentController() const { return m_shareIntent.get(); }
    [[nodiscard]] Navigator *navigator() const { return m_navigator.get(); }

private:
    Registry *m_registry;
    platform::PreferenceStore *m_preferences;
    std::unique_ptr<ShareIntentChannel> m_channel;
    std::unique_ptr<LocaleController> m_locale;
    std::unique_ptr<TranslationSwitcher> m_translations;
    std::unique_ptr<MessageFormat> m_format;
    std::unique_ptr<Navigator> m_navigator;
    std::unique_ptr<ShareIntentController> m_shareIntent;
    bool m_listening = false;
};

} // namespace velacast::app
