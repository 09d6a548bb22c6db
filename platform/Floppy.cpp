/*
 * Finds a floppy drive and copies whole disks into image files and back. FindFloppyDevice takes
 * the device named in the environment, or else the first of FloppyDrivesIn that its size does not
 * rule out. ReadFloppyImage and WriteFloppyImage use that device's path but measure the disk again
 * through DeviceSize, so a disk changed in between is judged by its present size. Both copy by
 * offset through ReadAll and WriteAll, which leave the reason of a failure in errno for the
 * message. Writing opens the device only after the image's size and the mount table have been
 * checked.
 */
#include "platform/Floppy.h"

#include "platform/FileInfo.h"

#include "platform/Mounts.h"
#include "platform/Power.h"
#include "platform/SystemErrors.h"
#include "platform/Words.h"
#include "platform/WorkFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vexlo::platform {

namespace {

// 9216 bytes. The copy loops shorten the last piece when the disk is no multiple of it: 1474560
// bytes take 160 full pieces, 163840 take 17 and then one of 7168.
constexpr size_t kBlock = 18 * 512;  // one track of a 1.44 MB disk

std::string Errno(int e) { return vexlo::platform::SystemErrorText(e); }

// Whole kilobytes are used only from 1 MiB up: 1474560 gives "1440 Кб", while 737280 stays in
// bytes although it divides by 1024.
std::string SizeText(int64_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " Кб";
    return WithCountedBytes(std::to_string(bytes) + " байт");
}

// Closes its descriptor on every way out of a function, so the early returns below need no
// clean-up. A failed open may be stored as it is: a negative value is not closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// Moves n bytes at offset with pread or pwrite, through short transfers and interrupted calls;
// an end of file before n bytes fails with EIO.
template <typename Transfer>
bool TransferAll(Transfer transfer, size_t n, int64_t offset) {
    size_t done = 0;
    while (done < n) {
        // Each round asks for the rest only: after 4096 of 9216 bytes, the next call wants 5120
        // bytes at offset + 4096.
        const ssize_t r = transfer(done, n - done, offset + int64_t(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // A transfer of zero bytes does not set errno, and the callers build their message
            // from it; without this they would report some older error.
            if (r == 0) errno = EIO;
            return false;
        }
        done += size_t(r);
    }
    return true;
}

bool ReadAll(int fd, char* buf, size_t n, int64_t offset) {
    return TransferAll([&](size_t at, size_t len, int64_t pos) { return ::pread(fd, buf + at, len, pos); }, n, offset);
}

bool WriteAll(int fd, const char* buf, size_t n, int64_t offset) {
    return TransferAll([&](size_t at, size_t len, int64_t pos) { return ::pwrite(fd, buf + at, len, pos); }, n,
                       offset);
}

// Takes the error as a value, because errno may change while the text is put together. The cases a
// person can act on (access, device in use, no disk) get their own sentence, the rest the system's
// text.
std::string OpenError(const std::string& path, int e) {
    if (e == EACCES || e == EPERM)
        return "Нет доступа к устройству " + path + ": нужна группа floppy (или disk) либо права root.";
    if (e == EBUSY) return "Устройство " + path + " занято: оно смонтировано или открыто другой программой.";
    if (e == ENXIO || e == ENOMEDIUM) return "В дисководе " + path + " нет дискеты.";
    return "Не удалось открыть " + path + " (" + Errno(e) + ").";
}

}  // namespace

bool IsFloppySize(int64_t bytes) {
    // Only an exact match counts, so a device even one sector larger is refused.
    static const int64_t sizes[] = {163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 2949120};
    return std::find(std::begin(sizes), std::end(sizes), bytes) != std::end(sizes);
}

int64_t DeviceSize(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer; the type
    // check below then answers -1.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return -1;
    struct stat sb;
    if (::fstat(fd.get(), &sb) != 0) return -1;
    if (S_ISREG(sb.st_mode)) return sb.st_size;
    if (S_ISBLK(sb.st_mode)) {
        // BLKGETSIZE64 stores a 64-bit count of bytes, so the variable must be exactly that wide.
        uint64_t size = 0;
        if (::ioctl(fd.get(), BLKGETSIZE64, &size) != 0) return -1;
        return int64_t(size);
    }
    return -1;
}

std::vector<std::string> FloppyDrivesIn(const std::string& sysBlock, const std::string& dev) {
    // Two lists, because readdir gives names in no useful order: each is sorted by itself, and
    // drives recognised by name go before those recognised by size alone. FindFloppyDevice depends
    // on this order when it takes the first that fits.
    std::vector<std::string> fd, sized;
    DIR* d = ::opendir(sysBlock.c_str());
    if (!d) return {};
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name.rfind("fd", 0) == 0) {
            fd.push_back(dev + "/" + name);
            continue;
        }
        // Loop devices are files attached by someone; a floppy-sized one is not a drive.
        if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0) continue;
        std::ifstream in(sysBlock + "/" + name + "/size");
        long long sectors = -1;
        // sysfs counts 512-byte sectors whatever the device's own block size: 2880 gives 1474560,
        // a floppy size. An entry whose size cannot be read is left out.
        if (in >> sectors && IsFloppySize(sectors * 512)) sized.push_back(dev + "/" + name);
    }
    ::closedir(d);
    std::sort(fd.begin(), fd.end());
    std::sort(sized.begin(), sized.end());
    fd.insert(fd.end(), sized.begin(), sized.end());
    return fd;
}

bool FindFloppyDevice(FloppyDevice& device, std::string& error) {
    device = {};
    // An empty variable counts as unset. Once a device is named there is no falling back to the
    // search: a bad one is an error, so that another disk is not used in its place.
    if (const char* forced = std::getenv("VEXLO_FLOPPY_DEVICE"); forced && *forced) {
        device.path = forced;
        device.standIn = true;
        device.size = DeviceSize(device.path);
        if (device.size < 0) {
            error = "Устройство " + device.path + " недоступно (" + Errno(errno) + ").";
            return false;
        }
        if (!IsFloppySize(device.size)) {
            error = "Устройство " + device.path + " не дискета (" + SizeText(device.size) +
                    "): образы читаются и пишутся только на дискетах.";
            return false;
        }
        return true;
    }
    for (const std::string& path : FloppyDrivesIn()) {
        const int64_t size = DeviceSize(path);
        // A drive without a disk cannot be opened; a drive that reports no size is taken as 1.44 MB
        // only when it is a real floppy drive.
        if (size > 0 && !IsFloppySize(size)) continue;
        device.path = path;
        // A size of 0 and a failed query both become -1, "not known"; the image functions measure
        // the disk themselves before copying.
        device.size = size > 0 ? size : -1;
        return true;
    }
    error = "Дисковод для дискет не найден.";
    return false;
}

bool IsDeviceMounted(const std::string& device) {
    struct stat want;
    // stat follows links, so another name for the same block device is recognised below by its
    // major and minor numbers. For a plain file only the comparison of paths applies.
    const bool haveDev = ::stat(device.c_str(), &want) == 0 && S_ISBLK(want.st_mode);
    for (const MountEntry& m : ReadMountTable()) {
        if (m.source == device) return true;
        if (haveDev && major(want.st_rdev) == m.devMajor && minor(want.st_rdev) == m.devMinor &&
            m.source.rfind("/dev/", 0) == 0)
            return true;
    }
    return false;
}

bool ReadFloppyImage(const FloppyDevice& device, const std::string& imagePath, std::string& error,
                     const FloppyProgress& progress) {
    Fd in(::open(device.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        error = OpenError(device.path, errno);
        return false;
    }
    // Measured now rather than taken from device.size, which may be -1 or belong to an earlier
    // disk.
    int64_t total = DeviceSize(device.path);
    if (total <= 0) {
        error = "В дисководе " + device.path + " нет дискеты, или она не читается.";
        return false;
    }
    if (!IsFloppySize(total)) {
        error = "Устройство " + device.path + " не дискета (" + SizeText(total) + ").";
        return false;
    }
    // Written aside by the one writer of whole files: a file it replaces keeps its mode and owner,
    // and a work file left by a kill is its own for the next clean-up.
    TWholeFileWriter out;
    if (const int opened = out.Open(imagePath, 0666)) {
        const size_t slash = imagePath.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : imagePath.substr(0, slash + 1);
        error = "Не удалось создать файл в " + folder + " (" + Errno(opened) + ").";
        return false;
    }
    std::string buf(kBlock, '\0');
    int64_t done = 0;
    while (done < total) {
        const size_t n = size_t(std::min<int64_t>(int64_t(kBlock), total - done));
        if (!ReadAll(in.get(), buf.data(), n, done)) {
            error = "Ошибка чтения дискеты " + device.path + " (" + Errno(errno) + ").";
            return false;
        }
        if (!WriteAll(out.Fd(), buf.data(), n, done)) {
            error = "Ошибка записи файла " + imagePath + " (" + Errno(errno) + ").";
            return false;
        }
        done += int64_t(n);
        if (progress) progress(done, total);
    }
    // Reached only when all `total` bytes were copied; a read or write error returns before it, so
    // a partial image is not put in place.
    if (const int placed = out.Place(true)) {
        error = "Не удалось записать " + imagePath + " (" + Errno(placed) + ").";
        return false;
    }
    // Close can still report an error after Place has succeeded, and that too makes the result
    // false.
    if (const int closed = out.Close()) {
        error = "Ошибка записи файла " + imagePath + " (" + Errno(closed) + ").";
        return false;
    }
    return true;
}

bool WriteFloppyImage(const std::string& imagePath, const FloppyDevice& device, std::string& error,
                      const FloppyProgress& progress) {
    Fd in(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sb;
    if (in.get() < 0 || ::fstat(in.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        error = "Не удалось открыть образ " + imagePath + (in.get() < 0 ? " (" + Errno(errno) + ")." : ": это не файл.");
        return false;
    }
    const int64_t total = DeviceSize(device.path);
    if (total <= 0) {
        error = "В дисководе " + device.path + " нет дискеты, или она не читается: образ не записан.";
        return false;
    }
    if (!IsFloppySize(total)) {
        error = "Устройство " + device.path + " не дискета (" + SizeText(total) + "): образ не записан.";
        return false;
    }
    // Checked before the device is opened: a shorter image would leave old data at the end of the
    // disk, a longer one would not fit.
    if (sb.st_size != total) {
        error = WithCountedBytes("Размер образа (" + std::to_string(sb.st_size) + " байт) не равен размеру дискеты " +
                                 device.path + " (" + std::to_string(total) + " байт): образ не записан.");
        return false;
    }
    if (IsDeviceMounted(device.path)) {
        error = "Дискета " + device.path + " смонтирована: отмонтируйте её, затем запишите образ.";
        return false;
    }
    // A real drive in safe mode (tests, CI): only recorded.
    if (SafeMode() && !device.standIn) return RecordSafeAction("WriteFloppyImage", {imagePath, device.path});
    // The kind of the target decides the flags: O_EXCL without O_CREAT has a defined meaning only
    // for block devices, so a plain file is opened without it.
    struct stat ds;
    if (::stat(device.path.c_str(), &ds) != 0) {
        error = OpenError(device.path, errno);
        return false;
    }
    // Never creates a file, never truncates; a block device is opened exclusively, so a disk in
    // use elsewhere is refused by the system too.
    const int flags = O_WRONLY | O_CLOEXEC | (S_ISBLK(ds.st_mode) ? O_EXCL : 0);
    Fd out(::open(device.path.c_str(), flags));
    if (out.get() < 0) {
        error = OpenError(device.path, errno);
        return false;
    }
    std::string buf(kBlock, '\0');
    int64_t done = 0;
    while (done < total) {
        const size_t n = size_t(std::min<int64_t>(int64_t(kBlock), total - done));
        // If the image shrinks after its size was checked, this read meets the end of file and
        // fails with EIO.
        if (!ReadAll(in.get(), buf.data(), n, done)) {
            error = "Ошибка чтения образа " + imagePath + " (" + Errno(errno) + ").";
            return false;
        }
        if (!WriteAll(out.get(), buf.data(), n, done)) {
            error = "Ошибка записи на дискету " + device.path + " (" + Errno(errno) + ").";
            return false;
        }
        done += int64_t(n);
        if (progress) progress(done, total);
    }
    // pwrite may return once the data is in the system's cache. Errors of the disk itself can
    // first appear here, after progress has already reached `total`.
    if (::fsync(out.get()) != 0) {
        error = "Ошибка записи на дискету " + device.path + " (" + Errno(errno) + ").";
        return false;
    }
    return true;
}

}  // namespace vexlo::platform
