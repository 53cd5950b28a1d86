#pragma once

// What the app tests share: a temporary defaults file, a test clock, a keyring without a session, and the
// configuration that points the app at a local vesk-server.

#include "AppModel.h"
#include "Clock.h"

#include "models/Keychain.h"
#include "service/JSONValue.h"
#include "support/LocalService.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

namespace vesk::test {

inline AppConfig configFor(const std::string& site, const QTemporaryDir& folder) {
    AppConfig config;
    config.site = QUrl(QString::fromStdString(site));
    config.apiBase = QUrl(QString::fromStdString(site + "api/"));
    config.defaultsFile = QDir(folder.path()).filePath(QStringLiteral("defaults.json")).toStdString();
    return config;
}

inline AppConfig configFor(const LocalService& service, const QTemporaryDir& folder) {
    return configFor(service.url(), folder);
}

inline void writeDefaults(const QTemporaryDir& folder, const std::string& json) {
    std::ofstream(QDir(folder.path()).filePath(QStringLiteral("defaults.json")).toStdString()) << json;
}

inline void setSession(const std::optional<std::string>& token) {
    Keychain::write("session-token", token);
}

inline void saveArtefact(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(VESK_ARTEFACTS));
    widget->grab().save(QStringLiteral(VESK_ARTEFACTS "/") + name + QStringLiteral(".png"));
}

} // namespace vesk::test
