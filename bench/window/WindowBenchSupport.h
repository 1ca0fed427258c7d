#pragma once

// Shared by the window benchmarks: a catalog of many tools signed with the
// development key and served by a forked loopback server as a studio LAN
// server, and the stored settings that point the state object at it.

#include "BenchServer.h"
#include "MachineFacts.h"
#include "config/QuorBuildConfig.h"
#include "core/CatalogModels.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace windowbench {

inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "cannot write a file");
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), "cannot read a file");
    return file.readAll();
}

// Serves the files below `folder`.
inline void folderRoutes(httplib::Server& server, const std::string& folder)
{
    server.set_mount_point("/", folder);
}

// A fresh folder in $TMPDIR named after `prefix`, with "served", "home",
// "tmp" and "config" inside.
inline QString makeWorkFolder(const char* prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern
        = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make the work folder");
    const QString work = QString::fromStdString(pattern);
    for (const char* sub : { "/served", "/home", "/tmp", "/config" }) {
        QDir().mkpath(work + QLatin1String(sub));
    }
    return work;
}

// The benchmark's own home, temporary and settings folders, and an offscreen
// display unless one is asked for. Call before the application object exists.
inline void useWorkFolder(const QString& work)
{
    ::setenv("HOME", (work + QStringLiteral("/home")).toLocal8Bit().constData(), 1);
    ::setenv("TMPDIR", (work + QStringLiteral("/tmp")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (work + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

// `count` tools in catalog order; the first `installable` have the given
// package fields, the rest are plain available entries.
inline QList<CatalogApp> manyTools(int count, const QString& origin)
{
    QList<CatalogApp> apps;
    for (int i = 0; i < count; ++i) {
        CatalogApp app;
        app.id = QStringLiteral("tool%1").arg(i, 3, 10, QLatin1Char('0'));
        app.name = QStringLiteral("Tool %1").arg(i);
        app.bundleID = QStringLiteral("com.zarvelline.bench.%1").arg(app.id);
        app.appBundleName = QStringLiteral("Tool%1.app").arg(i);
        app.version = QStringLiteral("1.%1.0").arg(i % 7);
        app.minMacOS = QStringLiteral("26.0");
        app.status = i % 9 == 8 ? QStringLiteral("comingSoon") : QStringLiteral("available");
        app.summaryEN = QStringLiteral("Dubbing helper number %1 for loudness, loops and stems.").arg(i);
        app.summaryRU = QStringLiteral("Помощник дубляжа номер %1 для громкости, лупов и стемов.").arg(i);
        app.changelogEN = QStringLiteral("Faster conform");
        app.changelogRU = QStringLiteral("Быстрее конформ");
        app.iconURL = origin + QStringLiteral("/icons/%1.png").arg(app.id);
        app.pageURL = QStringLiteral("https://example.org/%1").arg(app.id);
        app.downloadURL = origin + QStringLiteral("/%1.zip").arg(app.id);
        app.downloadType = QStringLiteral("zip");
        app.sha256 = QString(64, QLatin1Char('a'));
        app.sizeBytes = 48'200'000 + std::uint64_t(i);
        apps.append(app);
    }
    return apps;
}

inline QByteArray catalogJSON(const QList<CatalogApp>& apps)
{
    QJsonArray entries;
    for (const CatalogApp& app : apps) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), app.id);
        o.insert(QStringLiteral("name"), app.name);
        o.insert(QStringLiteral("bundleID"), app.bundleID);
        o.insert(QStringLiteral("appBundleName"), app.appBundleName);
        o.insert(QStringLiteral("version"), app.version);
        o.insert(QStringLiteral("minMacOS"), app.minMacOS);
        o.insert(QStringLiteral("status"), app.status);
        o.insert(QStringLiteral("summaryEN"), app.summaryEN);
        o.insert(QStringLiteral("summaryRU"), app.summaryRU);
        o.insert(QStringLiteral("changelogEN"), app.changelogEN);
        o.insert(QStringLiteral("changelogRU"), app.changelogRU);
        o.insert(QStringLiteral("iconURL"), app.iconURL);
        o.insert(QStringLiteral("pageURL"), app.pageURL);
        o.insert(QStringLiteral("downloadURL"), app.downloadURL);
        o.insert(QStringLiteral("downloadType"), app.downloadType);
        o.insert(QStringLiteral("sha256"), app.sha256);
        o.insert(QStringLiteral("sizeBytes"), qint64(app.sizeBytes));
        entries.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("schemaVersion"), 1);
    root.insert(QStringLiteral("generatedAt"), QStringLiteral("2026-12-20T10:00:00Z"));
    root.insert(QStringLiteral("teamID"), QString::fromUtf8(quor::build::kTeamID));
    root.insert(QStringLiteral("channel"), QStringLiteral("lan"));
    root.insert(QStringLiteral("apps"), entries);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace windowbench
