#pragma once

#include "state/IconFetcher.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

// Card icons, decoded and kept in one cache shared by every card and keyed by
// address, so a rebuilt list or a second card with the same icon never
// fetches it again. The bytes come from the state layer's IconFetcher (its
// address rules and size bound); images whose header names a size beyond
// kMaxDimension are not decoded, and anything refused or failed leaves the
// placeholder.
class IconLoader : public QObject
{
    Q_OBJECT

public:
    using Source = IconFetcher::Source;

    // Bodies above this size are cut off and the icon fails.
    static constexpr qint64 kMaxBytes = IconFetcher::kMaxBytes;
    // Images whose header names a larger size are not decoded.
    static constexpr int kMaxDimension = 2048;

    static IconLoader& shared();

    // Whether `address` may be fetched for `source` (no network involved).
    static bool isAllowed(const QString& address, Source source)
    {
        return IconFetcher::isAllowed(address, source);
    }

    // The cached image for the address, or a null image. A first call for an
    // address that passes the rule starts the load; iconReady follows when it
    // succeeds.
    QImage image(const QString& address, Source source);

    // How many network requests were started (for tests).
    int requestCount() const { return m_fetcher.requestCount(); }
    // Forgets every cached icon and failure.
    void clear();

Q_SIGNALS:
    void iconReady(const QString& address);

private:
    explicit IconLoader(QObject* parent = nullptr);
    void finish(const QString& address, const QByteArray& body);

    enum class State
    {
        loading,
        loaded,
        failed,
    };
    struct Entry
    {
        State state = State::loading;
        QImage image;
    };

    IconFetcher m_fetcher;
    QHash<QString, Entry> m_cache;
    // Bumped by clear(), so an answer to a fetch started before it is dropped.
    quint64 m_generation = 0;
};
