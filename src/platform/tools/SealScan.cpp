#include "platform/tools/SealScan.h"

#include "platform/FileTree.h"
#include "platform/PlatformError.h"
#include "platform/Sha256.h"
#include "platform/TaskPool.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platformtools::seal {

namespace {

const char* const kBundleExtensions[] = { ".app", ".appex", ".framework", ".bundle", ".plugin", ".xpc" };

// The entries of a folder are read by tasks of this many names: a folder of
// small files costs few hand-overs, and a large folder is shared by every
// thread.
constexpr std::size_t kNamesPerTask = 128;
// A file at least this large is hashed by a task of its own, so that the
// large files of one folder are hashed on every thread.
constexpr std::int64_t kOwnTaskBytes = std::int64_t(256) << 10;

using SharedFd = std::shared_ptr<const platform::UniqueFd>;

QByteArray sha256OfOpenFile(int fd, const QByteArray& pathForErrors)
{
    platform::Sha256 digest;
    // One read buffer per thread, kept for every file it hashes.
    thread_local std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::throwErrno(QStringLiteral("Could not read"), QFile::decodeName(pathForErrors), errno);
        }
        if (n == 0) {
            break;
        }
        digest.update(buffer.data(), size_t(n));
    }
    return digest.finalHex().toLatin1();
}

QByteArray hashFileAt(int folderFd, const QByteArray& name, const QByteArray& pathForErrors)
{
    const platform::UniqueFd file(::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isValid()) {
        platform::throwErrno(QStringLiteral("Could not open"), QFile::decodeName(pathForErrors), errno);
    }
    return sha256OfOpenFile(file.get(), pathForErrors);
}

bool hasBundleExtension(const QByteArray& name)
{
    for (const char* extension : kBundleExtensions) {
        if (name.size() > qsizetype(qstrlen(extension)) && name.endsWith(extension)) {
            return true;
        }
    }
    return false;
}

QByteArray joined(const QByteArray& parent, const QByteArray& name)
{
    return parent.isEmpty() ? name : parent + '/' + name;
}

int depthOf(const QByteArray& relative)
{
    return relative.isEmpty() ? 0 : int(relative.count('/')) + 1;
}

// Every task holds a folder open (its own or its parent's) until it has run.
// Deeper work goes first, as in a walk that finishes a folder before it
// lists the next one, so the folders held open at once are few (about the
// depth of the tree times the threads) however many the tree holds. A
// process may still need more than the usual soft limit of 1024: it is
// raised once to what the system allows.
void allowManyOpenFiles()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct rlimit limit = {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

} // namespace

bool walkOrderLess(const QByteArray& a, const QByteArray& b)
{
    // Names hold no "/" and no NUL: a "/" read as the lowest byte compares
    // the paths name by name.
    const auto weight = [](char c) { return c == '/' ? 0 : int(static_cast<unsigned char>(c)); };
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return weight(a[i]) < weight(b[i]);
        }
    }
    return a.size() < b.size();
}

struct TreeScan::Work
{
    using Items = std::vector<std::pair<QByteArray, Item>>;

    QByteArray rootPath;
    QByteArray sealRelative;
    QThreadPool pool;
    std::atomic<bool> stopped { false };
    std::mutex lock;
    std::vector<std::shared_ptr<Items>> found; // guarded by lock
    std::vector<QByteArray> bundles; // guarded by lock
    QByteArray unsealable; // guarded by lock
    std::optional<std::pair<QByteArray, QString>> failure; // guarded by lock: where, and why

    ~Work()
    {
        stopped = true;
        pool.clear();
        pool.waitForDone();
    }

    QString shown(const QByteArray& relative) const
    {
        return QFile::decodeName(relative.isEmpty() ? rootPath : rootPath + '/' + relative);
    }

    // Keeps the failure met first in walk order, whatever thread meets it.
    void fail(const QByteArray& relative, const std::exception& error)
    {
        const std::lock_guard guard(lock);
        if (!failure || walkOrderLess(relative, failure->first)) {
            failure.emplace(relative, QString::fromUtf8(error.what()));
        }
    }

    void run(int depth, int stage, std::function<void()> task)
    {
        pool.start(
            [this, task = std::move(task)] {
                if (!stopped.load(std::memory_order_relaxed)) {
                    task();
                }
            },
            depth * 3 + stage);
    }

    void listFolder(const SharedFd& folder, const QByteArray& relative)
    {
        std::shared_ptr<const std::vector<QByteArray>> names;
        try {
            names = std::make_shared<const std::vector<QByteArray>>(
                platform::sortedNames(folder->get(), shown(relative)));
        } catch (const std::exception& error) {
            fail(relative, error);
            return;
        }
        const int depth = depthOf(relative);
        for (std::size_t begin = 0; begin < names->size(); begin += kNamesPerTask) {
            const std::size_t end = std::min(names->size(), begin + kNamesPerTask);
            if (end == names->size()) {
                readEntries(folder, relative, *names, begin, end);
            } else {
                run(depth, 1, [this, folder, relative, names, begin, end] {
                    readEntries(folder, relative, *names, begin, end);
                });
            }
        }
    }

    void openAndList(const SharedFd& parent, const QByteArray& name, const QByteArray& relative)
    {
        platform::UniqueFd opened(
            ::openat(parent->get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.isValid()) {
            fail(relative,
                 platform::errnoError(QStringLiteral("Could not open folder"), shown(relative), errno));
            return;
        }
        listFolder(std::make_shared<const platform::UniqueFd>(std::move(opened)), relative);
    }

    // Reads names [begin, end) of one folder; the first failure ends the
    // task, as everything after it in the folder comes later in walk order.
    void readEntries(const SharedFd& folder, const QByteArray& relative, const std::vector<QByteArray>& names,
                     std::size_t begin, std::size_t end)
    {
        auto items = std::make_shared<Items>();
        // Reserved once: the hashing tasks write into items already placed.
        items->reserve(end - begin);
        {
            const std::lock_guard guard(lock);
            found.push_back(items);
        }
        const int depth = depthOf(relative);
        for (std::size_t i = begin; i < end && !stopped.load(std::memory_order_relaxed); ++i) {
            const QByteArray& name = names[i];
            const QByteArray path = joined(relative, name);
            if (path == sealRelative) {
                continue;
            }
            try {
                struct stat info = {};
                if (::fstatat(folder->get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    platform::throwErrno(QStringLiteral("Could not read"), shown(path), errno);
                }
                const mode_t type = info.st_mode & S_IFMT;
                if (type == S_IFDIR) {
                    struct stat contents = {};
                    const QByteArray inner = name + "/Contents";
                    if (hasBundleExtension(name)
                        && ::fstatat(folder->get(), inner.constData(), &contents, AT_SYMLINK_NOFOLLOW) == 0
                        && S_ISDIR(contents.st_mode)) {
                        const std::lock_guard guard(lock);
                        bundles.push_back(path);
                    }
                    run(depth + 1, 0, [this, folder, name, path] { openAndList(folder, name, path); });
                } else if (type == S_IFLNK) {
                    items->emplace_back(
                        path,
                        Item { true,
                               0,
                               {},
                               platform::readLinkAt(folder->get(), name.constData(), shown(path)) });
                } else if (type == S_IFREG) {
                    items->emplace_back(path, Item { false, unsigned(info.st_mode & 07777), {}, {} });
                    QByteArray* digest = &items->back().second.sha256;
                    const QByteArray where = rootPath + '/' + path;
                    if (std::int64_t(info.st_size) < kOwnTaskBytes) {
                        *digest = hashFileAt(folder->get(), name, where);
                    } else {
                        run(depth, 2, [this, folder, items, digest, name, path, where] {
                            try {
                                *digest = hashFileAt(folder->get(), name, where);
                            } catch (const std::exception& error) {
                                fail(path, error);
                            }
                        });
                    }
                } else {
                    const std::lock_guard guard(lock);
                    if (unsealable.isEmpty() || walkOrderLess(path, unsealable)) {
                        unsealable = path;
                    }
                }
            } catch (const std::exception& error) {
                fail(path, error);
                return;
            }
        }
    }
};

TreeScan::TreeScan(const QString& bundle, const QByteArray& sealRelative)
    : m_work(std::make_unique<Work>())
{
    allowManyOpenFiles();
    m_work->rootPath = QFile::encodeName(bundle);
    m_work->sealRelative = sealRelative;
    m_work->pool.setMaxThreadCount(int(platform::TaskPool::machineWorkers()));
    platform::UniqueFd root(::open(m_work->rootPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.isValid()) {
        m_work->fail({}, platform::errnoError(QStringLiteral("Could not open folder"), bundle, errno));
        return;
    }
    m_work->run(0, 0,
                [work = m_work.get(), folder = std::make_shared<const platform::UniqueFd>(std::move(root))] {
                    work->listFolder(folder, {});
                });
}

TreeScan::~TreeScan() = default;

Scan TreeScan::result()
{
    Work& work = *m_work;
    work.pool.waitForDone();
    // Every task has run: what they left is read without the lock.
    if (work.failure) {
        throw platform::PlatformError(work.failure->second);
    }
    Scan scan;
    std::size_t count = 0;
    for (const auto& items : work.found) {
        count += items->size();
    }
    scan.items.reserve(count);
    for (const auto& items : work.found) {
        std::move(items->begin(), items->end(), std::back_inserter(scan.items));
    }
    std::sort(scan.items.begin(), scan.items.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(work.bundles.begin(), work.bundles.end(), walkOrderLess);
    for (const QByteArray& bundle : work.bundles) {
        if (scan.nestedBundles.empty() || !bundle.startsWith(scan.nestedBundles.back() + '/')) {
            scan.nestedBundles.push_back(bundle);
        }
    }
    scan.unsealable = work.unsealable;
    return scan;
}

} // namespace platformtools::seal
