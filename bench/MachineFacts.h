#pragma once

// What makes a benchmark's figures differ from one machine to the next,
// printed beside them: the cores and the load, the file system of a folder
// and its mount options, the kernel's write-back settings.

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <linux/magic.h>
#include <map>
#include <sched.h>
#include <string>
#include <sys/statfs.h>
#include <thread>
#include <vector>

namespace bench {

// The file system a folder lies on, by its statfs magic number.
inline std::string fileSystemOf(const QString& folder)
{
    struct statfs info = {};
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0) {
        return "unknown";
    }
    static const std::map<unsigned long, const char*> kNames {
        { EXT4_SUPER_MAGIC, "ext4" },
        { TMPFS_MAGIC, "tmpfs" },
        { BTRFS_SUPER_MAGIC, "btrfs" },
        { XFS_SUPER_MAGIC, "xfs" },
        { OVERLAYFS_SUPER_MAGIC, "overlay" },
        { F2FS_SUPER_MAGIC, "f2fs" },
        { NFS_SUPER_MAGIC, "nfs" },
        { FUSE_SUPER_MAGIC, "fuse" },
        { 0x2fc12fc1UL, "zfs" },
        { SQUASHFS_MAGIC, "squashfs" },
        { RAMFS_MAGIC, "ramfs" },
    };
    const auto found = kNames.find((unsigned long)info.f_type);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", (unsigned long)info.f_type);
    return found != kNames.end() ? std::string(found->second) + " (" + hex + ")" : std::string(hex);
}

// The mount options of the file system a folder lies on (the mount whose
// point is the longest prefix of the folder's real path), both the mount's
// own and the file system's: "discard", for one, makes every removal wait for
// the device to trim the freed blocks.
inline std::string mountOptionsOf(const QString& folder)
{
    const std::string path = QFileInfo(folder).canonicalFilePath().toStdString();
    std::ifstream file("/proc/self/mountinfo");
    std::string line;
    std::string best;
    std::string options = "?";
    while (std::getline(file, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (start <= line.size()) {
            const std::size_t space = line.find(' ', start);
            fields.push_back(
                line.substr(start, space == std::string::npos ? std::string::npos : space - start));
            if (space == std::string::npos) {
                break;
            }
            start = space + 1;
        }
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 7 || dash == fields.end() || fields.end() - dash < 4) {
            continue;
        }
        const std::string& point = fields[4];
        const bool covers = path == point || point == "/"
            || (path.rfind(point, 0) == 0 && path.size() > point.size() && path[point.size()] == '/');
        if (covers && point.size() >= best.size()) {
            best = point;
            options = fields[5] + "; " + *(dash + 3);
        }
    }
    return options;
}

inline std::string firstLineOf(const char* path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line.empty() ? "?" : line;
}

inline std::string loadAverage()
{
    double load[3] = {};
    if (::getloadavg(load, 3) != 3) {
        return "?";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// Dirty and under-write-back memory now, from /proc/meminfo.
inline std::string dirtyMemory()
{
    std::ifstream file("/proc/meminfo");
    std::string line;
    std::string result;
    while (std::getline(file, line)) {
        if (line.rfind("Dirty:", 0) == 0 || line.rfind("Writeback:", 0) == 0) {
            std::string value = line.substr(line.find(':') + 1);
            value.erase(0, value.find_first_not_of(' '));
            result += (result.empty() ? "" : ", ") + line.substr(0, line.find(':')) + " " + value;
        }
    }
    return result;
}

// "machine: N cores (M usable by this process), load average …".
inline void printCoresAndLoad()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
    std::printf("machine: %u cores (%d usable by this process), load average %s\n",
                std::thread::hardware_concurrency(), usable, loadAverage().c_str());
}

} // namespace bench
