/*
 * Answers icon requests from a cache that asynchronous fetches fill. image() records a state for
 * the address before fetching, finish() replaces it with the decoded result or a failure, and
 * clear() outdates fetches under way by raising the generation.
 */
#include "ui/IconLoader.h"

#include <QBuffer>
#include <QImageReader>

IconLoader& IconLoader::shared()
{
    static IconLoader* loader = new IconLoader;
    return *loader;
}

IconLoader::IconLoader(QObject* parent)
    : QObject(parent)
{
}

QImage IconLoader::image(const QString& address, Source source)
{
    const auto found = m_cache.constFind(address);
    if (found != m_cache.constEnd()) {
        return found->state == State::loaded ? found->image : QImage();
    }
    if (!isAllowed(address, source)) {
        // Remembered, so a refused address is judged once.
        m_cache.insert(address, Entry { State::failed, {} });
        return {};
    }
    // Stored before the fetch starts, so calls made meanwhile find this entry and send no second
    // request.
    m_cache.insert(address, Entry { State::loading, {} });
    const quint64 generation = m_generation;
    m_fetcher.fetch(address, source, [this, address, generation](const QByteArray& body) {
        if (generation == m_generation) {
            finish(address, body);
        }
    });
    return {};
}

void IconLoader::clear()
{
    m_cache.clear();
    ++m_generation;
}

void IconLoader::finish(const QString& address, const QByteArray& body)
{
    Entry entry { State::failed, {} };
    if (!body.isEmpty() && body.size() <= kMaxBytes) {
        QBuffer buffer;
        buffer.setData(body);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // Asks for the size before decoding the pixels; an image whose size cannot be told this
        // way counts as failed.
        const QSize size = reader.size();
        if (size.isValid() && size.width() <= kMaxDimension && size.height() <= kMaxDimension) {
            QImage image;
            if (reader.read(&image) && !image.isNull()) {
                entry = Entry { State::loaded, image };
            }
        }
    }
    m_cache.insert(address, entry);
    if (entry.state == State::loaded) {
        Q_EMIT iconReady(address);
    }
}
