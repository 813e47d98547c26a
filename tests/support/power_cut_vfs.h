#pragma once

#include <memory>

namespace blend::test {

// A power cut under SQLite: a VFS layered over the default one and registered as the default while
// the object lives, so every connection opened meanwhile (the station's own included) goes through
// it. It counts sync points, fails the chosen one as a power cut, and afterwards puts every file it
// saw back to what a disk would hold after that cut.
//
// What survives, modelled on what SQLite's unix VFS asks of the disk and nothing more:
// - A file's content survives as of its last completed xSync. Everything written or truncated since
//   is lost, wholly (torn writes are not modelled). A file that existed before this VFS first saw
//   it counts as durable as found.
// - A name in the directory survives only as the last directory sync for it left it. The unix VFS
//   syncs the directory itself at two moments: in the first xSync of a main journal, super journal
//   or WAL it created (after the file's own fsync), and in xDelete with syncDir=1. So a file created
//   and never synced has no durable existence, and a delete with syncDir=0 is undone by the cut: the
//   name is back with the content it last had durably. A name deleted and created again keeps its
//   old durable file until a directory sync makes the new one durable.
// - Sync points are every xSync and the directory sync of every xDelete with syncDir=1, counted
//   across all files. At the cut point that sync does not happen (nor the delete it belongs to);
//   from then on every call that reads or changes a file fails with SQLITE_IOERR. Locks and close
//   still go through, so the connection can be closed.
// - Files without a name or deleted on close (temp files, statement journals) do not survive.
// The layer offers no shared memory: a connection through it can use a rollback journal, not WAL.
//
//     test::PowerCutVfs vfs;         // before the connection is opened
//     vfs.cutAt(3);                  // the third sync point from now fails
//     ... the operation ...; close every connection
//     vfs.restoreDisk();             // the files as the cut left them; reopen and check
class PowerCutVfs {
public:
    PowerCutVfs();  // throws std::runtime_error when it cannot be registered
    ~PowerCutVfs();
    PowerCutVfs(const PowerCutVfs&) = delete;
    PowerCutVfs& operator=(const PowerCutVfs&) = delete;

    // Counts sync points afresh from now; the n-th is the cut (0: none).
    void cutAt(int syncPoint);
    // Sync points reached since cutAt, the failed one included.
    int syncPoints() const;
    bool powerCut() const;
    // Files open through this VFS now.
    int openFiles() const;

    // Writes, truncates, deletes or brings back every file this VFS saw as the model says. Only
    // with every file closed; throws std::runtime_error otherwise or when a file cannot be written.
    void restoreDisk();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace blend::test
