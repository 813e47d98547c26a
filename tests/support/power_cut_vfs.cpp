/*
 * Simulates a power cut by passing SQLite's file calls on to the default VFS while recording what
 * would have reached the disk for good. Writes land in the real files at once; the record lives in
 * State, which maps each path to the file it names now and the file it would name after a cut.
 * Opening and deleting change the current side, syncs copy it to the durable side, and the chosen
 * sync point sets a flag that makes later file access fail. Once the connections are closed,
 * restoreDisk rewrites the real files from the durable side.
 */
#include "support/power_cut_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace blend::test {

namespace {

// One file on the disk, whichever names point at it.
struct Inode {
    // An empty string differs from no value: it means the file was synced, or found, with no bytes
    // in it.
    std::optional<std::string> durable;  // content as of its last completed sync; none before one
};

// One name in a directory: the file it names now, and the file it names after a power cut.
struct Name {
    // Null when the name has no file now, because it was deleted or never created.
    std::shared_ptr<Inode> live;
    std::shared_ptr<Inode> durable;
};

// Built with placement new in memory that SQLite allocates and frees, so its destructor has to be
// called by hand, in fileClose or when an open fails.
struct CutFile {
    sqlite3_file base;  // first: SQLite sees a CutFile as an sqlite3_file
    PowerCutVfs::State* state;
    sqlite3_file* real;            // the default VFS's file, in the same allocation after this one
    std::string path;              // empty for a file that does not survive (temp, delete on close)
    std::shared_ptr<Inode> inode;  // null for such a file
    bool syncDirOnFirstSync;
};

// Where the default VFS's file starts, aligned as malloc would align it.
constexpr std::size_t kAlign = alignof(std::max_align_t);
// Rounds the size up to the next multiple of the alignment: with an alignment of 16, a size of 72
// gives (72 + 15) / 16 * 16 = 80.
constexpr std::size_t kRealOffset = (sizeof(CutFile) + kAlign - 1) / kAlign * kAlign;

std::string readDiskFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

struct PowerCutVfs::State {
    sqlite3_vfs vfs{};
    sqlite3_vfs* below = nullptr;
    std::map<std::string, Name> names;
    int cutAt = 0;
    int points = 0;
    bool cut = false;
    int open = 0;

    // True when this sync point is the cut (and from then on).
    bool reachSyncPoint() {
        if (cut)
            return true;
        // Counting starts at 1, so a cutAt of 0 never matches. With cutAt 3 the first two calls
        // return false and the third sets cut; after that the count stays at 3.
        ++points;
        cut = points == cutAt;
        return cut;
    }

    // A name first seen now: whatever is on the disk under it was there before and counts as durable.
    Name& name(const std::string& path) {
        // Must run before the call that creates or deletes the file, as it looks at the disk only
        // when the path is new to the map. The returned reference stays valid while other names
        // are added, because map entries do not move.
        auto [it, added] = names.try_emplace(path);
        if (added && std::filesystem::exists(path)) {
            it->second.live = std::make_shared<Inode>(Inode{readDiskFile(path)});
            it->second.durable = it->second.live;
        }
        return it->second;
    }
};

namespace {

PowerCutVfs::State& stateOf(sqlite3_vfs* vfs) {
    return *static_cast<PowerCutVfs::State*>(vfs->pAppData);
}
CutFile& cutFile(sqlite3_file* f) {
    return *reinterpret_cast<CutFile*>(f);
}
sqlite3_file* realOf(sqlite3_file* f) {
    return cutFile(f).real;
}
bool isCut(sqlite3_file* f) {
    return cutFile(f).state->cut;
}

// Reads the whole file through its open handle, so the snapshot includes what SQLite has just
// written. No value means the size or the bytes could not be read.
std::optional<std::string> contentOf(sqlite3_file* real) {
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && real->pMethods->xRead(real, bytes.data(), static_cast<int>(size), 0) != SQLITE_OK)
        return std::nullopt;
    return bytes;
}

int fileClose(sqlite3_file* f) {
    CutFile& file = cutFile(f);
    // The real file is closed and the count lowered first, since both are reached through the
    // CutFile that is destroyed next.
    const int rc = file.real->pMethods ? file.real->pMethods->xClose(file.real) : SQLITE_OK;
    --file.state->open;
    file.~CutFile();
    return rc;
}

int fileRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    if (isCut(f))
        return SQLITE_IOERR_READ;
    return realOf(f)->pMethods->xRead(realOf(f), out, amount, offset);
}

int fileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    if (isCut(f))
        return SQLITE_IOERR_WRITE;
    return realOf(f)->pMethods->xWrite(realOf(f), data, amount, offset);
}

int fileTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (isCut(f))
        return SQLITE_IOERR_TRUNCATE;
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}

int fileSync(sqlite3_file* f, int flags) {
    CutFile& file = cutFile(f);
    // Checked before the real sync, so at the cut the durable content stays as the previous sync
    // left it.
    if (file.state->reachSyncPoint())
        return SQLITE_IOERR_FSYNC;
    const int rc = file.real->pMethods->xSync(file.real, flags);
    if (rc != SQLITE_OK || !file.inode)
        return rc;
    // The snapshot is taken only after a successful sync. If it cannot be taken, the sync is
    // reported as failed, so SQLite never counts on content that restoreDisk could not bring back.
    file.inode->durable = contentOf(file.real);
    if (!file.inode->durable)
        return SQLITE_IOERR_FSYNC;
    // Stands for the directory sync that comes with a new journal's first sync. Until then
    // name.durable is null for a newly created journal, and restoreDisk would remove the file;
    // from here on it survives with the content just recorded.
    if (file.syncDirOnFirstSync) {
        Name& name = file.state->names[file.path];
        name.durable = name.live;
        file.syncDirOnFirstSync = false;
    }
    return SQLITE_OK;
}

int fileSize(sqlite3_file* f, sqlite3_int64* size) {
    if (isCut(f))
        return SQLITE_IOERR_FSTAT;
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}

// Not stopped by the cut, like unlocking and closing, so that a connection can still be shut down
// before restoreDisk.
int fileLock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xLock(realOf(f), level);
}
int fileUnlock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
}
int fileCheckReservedLock(sqlite3_file* f, int* out) {
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}

// Some controls write (a size hint grows the file), so none goes through after the cut.
int fileControl(sqlite3_file* f, int op, void* arg) {
    if (isCut(f))
        return SQLITE_IOERR;
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}

int fileSectorSize(sqlite3_file* f) {
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}
int fileDeviceCharacteristics(sqlite3_file* f) {
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}

// Version 1: no shared memory and no memory mapping.
const sqlite3_io_methods kFileMethods = {
    .iVersion = 1,
    .xClose = fileClose,
    .xRead = fileRead,
    .xWrite = fileWrite,
    .xTruncate = fileTruncate,
    .xSync = fileSync,
    .xFileSize = fileSize,
    .xLock = fileLock,
    .xUnlock = fileUnlock,
    .xCheckReservedLock = fileCheckReservedLock,
    .xFileControl = fileControl,
    .xSectorSize = fileSectorSize,
    .xDeviceCharacteristics = fileDeviceCharacteristics,
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename zName, sqlite3_file* f, int flags, int* outFlags) {
    PowerCutVfs::State& state = stateOf(vfs);
    // SQLite calls xClose on a file whenever pMethods is set, even after a failed open, so it
    // stays null until the open has succeeded.
    f->pMethods = nullptr;
    if (state.cut)
        return SQLITE_IOERR;
    const bool survives = zName && !(flags & SQLITE_OPEN_DELETEONCLOSE);
    // Looked up before the real open. Afterwards a file that this very open created would be found
    // on the disk and wrongly count as durable.
    Name* name = survives ? &state.name(zName) : nullptr;
    auto* file = new (f) CutFile{{nullptr},
                                 &state,
                                 reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset),
                                 survives ? std::string(zName) : std::string(),
                                 nullptr,
                                 false};
    const int rc = state.below->xOpen(state.below, zName, file->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // The layer below may fail and still set its methods; by SQLite's rule such a file has to
        // be closed.
        if (file->real->pMethods)
            file->real->pMethods->xClose(file->real);
        file->~CutFile();
        f->pMethods = nullptr;
        return rc;
    }
    if (name) {
        // Created now (the name had no file, or only one deleted since): new, with no durable content.
        if (!name->live)
            name->live = std::make_shared<Inode>();
        // Handles on the same name share one Inode, so a sync through one of them updates the
        // durable content for all. A handle kept open across a delete still holds the old Inode
        // and cannot touch that of a newly created file.
        file->inode = name->live;
        file->syncDirOnFirstSync = (flags & SQLITE_OPEN_CREATE) &&
                                   (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL));
    }
    ++state.open;
    f->pMethods = &kFileMethods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* vfs, const char* zName, int syncDir) {
    PowerCutVfs::State& state = stateOf(vfs);
    if (state.cut)
        return SQLITE_IOERR_DELETE;
    // Records the file before it goes, so that a delete without a directory sync can be undone
    // even if the file was never opened here.
    Name& name = state.name(zName);
    // The cut comes before the real delete, so the file is still there and both sides of the name
    // stay as they were.
    if (syncDir && state.reachSyncPoint())
        return SQLITE_IOERR_DIR_FSYNC;
    const int rc = state.below->xDelete(state.below, zName, syncDir);
    if (rc != SQLITE_OK)
        return rc;
    // With syncDir 0 only the current side is cleared: name.durable keeps the old file, and
    // restoreDisk writes it back.
    name.live.reset();
    if (syncDir)
        name.durable.reset();
    return SQLITE_OK;
}

int vfsAccess(sqlite3_vfs* vfs, const char* zName, int flags, int* out) {
    PowerCutVfs::State& state = stateOf(vfs);
    if (state.cut)
        return SQLITE_IOERR_ACCESS;
    return state.below->xAccess(state.below, zName, flags, out);
}

// This and the calls below do not touch file content and ignore the cut. They pass below, not vfs,
// because the default VFS expects its own object as the first argument.
int vfsFullPathname(sqlite3_vfs* vfs, const char* zName, int size, char* out) {
    sqlite3_vfs* below = stateOf(vfs).below;
    return below->xFullPathname(below, zName, size, out);
}

void* vfsDlOpen(sqlite3_vfs* vfs, const char* path) {
    sqlite3_vfs* below = stateOf(vfs).below;
    return below->xDlOpen(below, path);
}
void vfsDlError(sqlite3_vfs* vfs, int size, char* out) {
    sqlite3_vfs* below = stateOf(vfs).below;
    below->xDlError(below, size, out);
}
void (*vfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    sqlite3_vfs* below = stateOf(vfs).below;
    return below->xDlSym(below, handle, symbol);
}
void vfsDlClose(sqlite3_vfs* vfs, void* handle) {
    sqlite3_vfs* below = stateOf(vfs).below;
    below->xDlClose(below, handle);
}
int vfsRandomness(sqlite3_vfs* vfs, int size, char* out) {
    sqlite3_vfs* below = stateOf(vfs).below;
    return below->xRandomness(below, size, out);
}
int vfsSleep(sqlite3_vfs* vfs, int microseconds) {
    sqlite3_vfs* below = stateOf(vfs).below;
    return below->xSleep(below, microseconds);
}
int vfsCurrentTime(sqlite3_vfs* vfs, double* out) {
    sqlite3_vfs* below = stateOf(vfs).below;
    return below->xCurrentTime(below, out);
}
int vfsGetLastError(sqlite3_vfs* vfs, int size, char* out) {
    sqlite3_vfs* below = stateOf(vfs).below;
    return below->xGetLastError ? below->xGetLastError(below, size, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    sqlite3_vfs* below = stateOf(vfs).below;
    return below->xCurrentTimeInt64(below, out);
}

void writeDiskFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so the check after it also catches a write that fails only at
    // that point.
    out.close();
    if (!out)
        throw std::runtime_error("power cut: cannot write back " + path);
}

}  // namespace

PowerCutVfs::PowerCutVfs() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.below = sqlite3_vfs_find(nullptr);
    // Version 2 is the first with xCurrentTimeInt64, which this layer forwards.
    if (!s.below || s.below->iVersion < 2)
        throw std::runtime_error("power cut: no default SQLite VFS of version 2 or later to layer over");
    s.vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: the CutFile, padded, followed by the default
    // VFS's own file structure.
    s.vfs.szOsFile = static_cast<int>(kRealOffset) + s.below->szOsFile;
    s.vfs.mxPathname = s.below->mxPathname;
    s.vfs.zName = "blend-power-cut";
    s.vfs.pAppData = &s;
    s.vfs.xOpen = vfsOpen;
    s.vfs.xDelete = vfsDelete;
    s.vfs.xAccess = vfsAccess;
    s.vfs.xFullPathname = vfsFullPathname;
    s.vfs.xDlOpen = vfsDlOpen;
    s.vfs.xDlError = vfsDlError;
    s.vfs.xDlSym = vfsDlSym;
    s.vfs.xDlClose = vfsDlClose;
    s.vfs.xRandomness = vfsRandomness;
    s.vfs.xSleep = vfsSleep;
    s.vfs.xCurrentTime = vfsCurrentTime;
    s.vfs.xGetLastError = vfsGetLastError;
    s.vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    if (sqlite3_vfs_register(&s.vfs, 1) != SQLITE_OK)
        throw std::runtime_error("power cut: cannot register the VFS");
}

PowerCutVfs::~PowerCutVfs() {
    sqlite3_vfs_unregister(&state_->vfs);
    // Registering a VFS that is already known is allowed and makes it the default again.
    sqlite3_vfs_register(state_->below, 1);
}

void PowerCutVfs::cutAt(int syncPoint) {
    // Does not end a cut that has already happened; only restoreDisk clears that flag.
    state_->cutAt = syncPoint;
    state_->points = 0;
}

int PowerCutVfs::syncPoints() const {
    return state_->points;
}
bool PowerCutVfs::powerCut() const {
    return state_->cut;
}
int PowerCutVfs::openFiles() const {
    return state_->open;
}

void PowerCutVfs::restoreDisk() {
    if (state_->open != 0)
        throw std::runtime_error("power cut: files are still open; close every connection first");
    for (auto& [path, name] : state_->names) {
        // If a database was synced at 8192 bytes and then grew to 12288, the 8192 recorded bytes
        // replace the file. This happens whether or not a cut was reached, so unsynced writes are
        // dropped in both cases.
        if (name.durable)
            writeDiskFile(path, name.durable->durable.value_or(std::string()));
        else
            std::filesystem::remove(path);
        // Makes the restored disk the starting point for the next round, in which the same object
        // can be given another cut.
        name.live = name.durable;
    }
    state_->cut = false;
    state_->cutAt = 0;
}

}  // namespace blend::test
