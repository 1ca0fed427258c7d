#include "state/JobFolderCleanup.h"

#include "platform/DiskImageLedger.h"
#include "platform/FileTree.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace JobFolderCleanup {

namespace {

// The newest modification time of anything in the tree (the root included),
// without following links.
std::time_t newestChange(const QString& root, const struct stat& rootInfo)
{
    // Starting from the root's own time gives an empty folder a valid result. A folder's time does
    // not change when a file deeper down is rewritten, so the whole tree has to be looked at.
    std::time_t newest = rootInfo.st_mtime;
    platform::walkTree(root, [&newest](const platform::TreeEntry& entry) {
        newest = std::max<std::time_t>(newest, entry.info.st_mtime);
        return true;
    });
    return newest;
}

} // namespace

bool isJobFolderName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(ZarvellineQuor|QuorDeltaMake|QuorDeltaApply|quor_delta_test|QuorHdiutil)_[0-9A-F]{8}$"));
    return pattern.match(name).hasMatch();
}

QStringList removeLeftOvers(const QString& folder, std::time_t startedAt)
{
    QStringList removed;
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!isJobFolderName(name)) {
            continue;
        }
        const QString path = folder + QLatin1Char('/') + name;
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
            || info.st_uid != ::getuid()) {
            continue;
        }
        try {
            if (newestChange(path, info) >= startedAt) {
                continue;
            }
        } catch (const std::exception&) {
            // A tree that cannot be read completely is left alone.
            continue;
        }
        // A folder that a live process holds (a disk-image attach that
        // outlived the portal that started it) is still in use.
        const platform::FolderLock hold(path, platform::FolderLock::Mode::tryOnce);
        if (!hold.isHeld()) {
            continue;
        }
        if (platform::removeTree(path)) {
            removed.append(name);
        }
    }
    // The disk images attached in job folders that are now gone.
    platform::DiskImageLedger::forgetVanished();
    return removed;
}

std::time_t processStartTime()
{
    // /proc/self/stat field 22 is the start in clock ticks after boot;
    // /proc/stat's btime is the boot in seconds since 1970.
    std::ifstream statFile("/proc/self/stat");
    std::string line;
    std::getline(statFile, line);
    // The command name stands in parentheses and may itself hold spaces or ")", so fields are
    // counted from the last ")"; adding 2 skips it and the space after it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return std::time(nullptr);
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    // After the command name: state is field 3, starttime field 22.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) {
            startTicks = std::stoull(field);
        }
    }
    std::ifstream bootFile("/proc/stat");
    std::time_t boot = 0;
    while (std::getline(bootFile, line)) {
        if (line.rfind("btime ", 0) == 0) {
            boot = std::time_t(std::stoll(line.substr(6)));
        }
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (boot == 0 || ticks <= 0) {
        return std::time(nullptr);
    }
    // For example, boot at 1700000000 and 12345 ticks at 100 per second give 1700000123. The
    // fraction is dropped, which moves the limit earlier and so keeps more folders.
    return boot + std::time_t(startTicks / (unsigned long long)ticks);
}

bool anotherInstanceRuns()
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // Failing to find out counts as "another one runs", which stops the removal. The check also
    // keeps an empty path from matching processes whose exe link cannot be resolved below.
    if (self.isEmpty()) {
        return true;
    }
    const pid_t own = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return true;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names made up wholly of digits are processes; "self" or "meminfo" is skipped, and
        // so is this process.
        if (end == entry->d_name || *end != '\0' || pid == own) {
            continue;
        }
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
        if (exe == self) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

void removeLeftOversInBackground()
{
    // Both values are worked out before the thread starts and captured by copy, since the detached
    // thread outlives this call.
    const std::time_t started = processStartTime();
    const QString folder = platform::temporaryDirectory();
    std::thread([folder, started] {
        if (!anotherInstanceRuns()) {
            removeLeftOvers(folder, started);
        }
    }).detach();
}

} // namespace JobFolderCleanup
