/*
 * Puts a thin layer between SQLite and its default VFS. A connection opened on the default while
 * the object lives gets a File whose methods either return an I/O error code, when a flag is set,
 * or pass the call to the real file. The callbacks are plain function pointers that cannot
 * capture, so they reach the flags and the real VFS through the static instance(), which allows
 * one live object at a time. Connections made through it must be closed before it is destroyed,
 * since their calls still go through instance().
 */
#pragma once

// The default VFS with failures on demand: a disk that stops taking writes, syncs or deletes, which
// a test cannot have from the real file system (root writes any file). Everything else is the real
// VFS on the real file; installed as the default for the life of the object.
#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace blend::test {

class FailingVfs {
public:
    // Atomic, so a test may flip a flag while another thread is inside SQLite. The flags are read
    // at the call itself, so they also act on files already open.
    std::atomic<bool> failWrites = false;
    std::atomic<bool> failSyncs = false;
    std::atomic<bool> failDeletes = false;

    FailingVfs() {
        // Must come before the registration below, after which the default would be this object's
        // own VFS.
        base_ = sqlite3_vfs_find(nullptr);
        instance() = this;
        vfs_ = *base_;
        vfs_.zName = "failing";
        // SQLite allocates this many bytes per open file: the wrapper first, then room for the
        // real VFS's own file structure.
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
        vfs_.pNext = nullptr;
        vfs_.xOpen = &FailingVfs::open;
        vfs_.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) {
            // In the rollback journal's delete mode, removing the journal is what commits, so this
            // fails a commit at its last step.
            if (instance()->failDeletes)
                return SQLITE_IOERR_DELETE;
            return instance()->base_->xDelete(instance()->base_, name, syncDir);
        };
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FailingVfs() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
        instance() = nullptr;
    }
    FailingVfs(const FailingVfs&) = delete;
    FailingVfs& operator=(const FailingVfs&) = delete;

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };

    static FailingVfs*& instance() {
        static FailingVfs* current = nullptr;
        return current;
    }
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        auto* file = reinterpret_cast<File*>(f);
        // The real file lives in the same allocation, right behind the wrapper, so neither needs
        // freeing here.
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        std::memset(file->real, 0, static_cast<std::size_t>(instance()->base_->szOsFile));
        const int rc = instance()->base_->xOpen(instance()->base_, name, file->real, flags, outFlags);
        // SQLite calls xClose even after a failed open if pMethods is set, so the wrapper's is
        // null exactly when the real file's is.
        file->base.pMethods = file->real->pMethods ? &methods() : nullptr;
        return rc;
    }

    static const sqlite3_io_methods& methods() {
        static const sqlite3_io_methods m = [] {
            sqlite3_io_methods io{};
            io.iVersion = 1;  // no shared memory: the station uses the rollback journal
            io.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
            io.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
                return real(f)->pMethods->xRead(real(f), p, n, o);
            };
            io.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
                if (instance()->failWrites)
                    return SQLITE_IOERR_WRITE;
                return real(f)->pMethods->xWrite(real(f), p, n, o);
            };
            io.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
                return real(f)->pMethods->xTruncate(real(f), size);
            };
            io.xSync = [](sqlite3_file* f, int flags) {
                if (instance()->failSyncs)
                    return SQLITE_IOERR_FSYNC;
                return real(f)->pMethods->xSync(real(f), flags);
            };
            io.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
                return real(f)->pMethods->xFileSize(real(f), size);
            };
            io.xLock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); };
            io.xUnlock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); };
            io.xCheckReservedLock = [](sqlite3_file* f, int* out) {
                return real(f)->pMethods->xCheckReservedLock(real(f), out);
            };
            io.xFileControl = [](sqlite3_file* f, int op, void* arg) {
                return real(f)->pMethods->xFileControl(real(f), op, arg);
            };
            io.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
            io.xDeviceCharacteristics = [](sqlite3_file* f) {
                return real(f)->pMethods->xDeviceCharacteristics(real(f));
            };
            return io;
        }();
        return m;
    }

    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
};

}  // namespace blend::test
