#pragma once

#include "l10n/translationswitcher.h"
#include "platform/systemdeviceinfo.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"
#include "shell/shareintentchannel.h"
#include "support/loopbackbackends.h"

#include <QQmlEngine>
#include <QTemporaryDir>

#include <list>
#include <memory>

namespace velacast::test {

// What a Qt Quick test run needs for each test file's engine: a fresh registry on loopback, under folders of its
// own, and the program's context over it, in English. The registries outlive the engines, which go at the end of
// each file's run.
class QuickEngineSetup
{
public:
    ServiceRegistry *prepare(QQmlEngine *engine, std::unique_ptr<app::ShareIntentChannel> channel = {})
    {
        using namespace Qt::StringLiterals;
        engine->addImportPath(u"qrc:/"_s);
        const QString root = m_dir.path() + u'/' + QString::number(m_registries.size());
        auto &registry = m_registries.emplace_back(std::make_unique<ServiceRegistry>(
            loopbackBackends(root, std::make_unique<platform::SystemDeviceInfo>(root + u"/machine-info"_s)),
            ServiceRegistry::Options{.hubPort = 0, .receiverPort = 0}));
        app::AppContext::Parts parts;
        parts.registry = registry.get();
        parts.preferences = registry->preferences();
        parts.channel = std::move(channel);
        parts.systemLocale = u"en_US"_s;
        parts.translationsDirectory = app::TranslationSwitcher::defaultDirectory();
        auto *context = new app::AppContext(std::move(parts), engine);
        context->attachTo(engine);
        return registry.get();
    }

private:
    QTemporaryDir m_dir;
    std::list<std::unique_ptr<ServiceRegistry>> m_registries;
};

} // namespace velacast::test
