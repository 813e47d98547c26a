#pragma once

#include "core/action_chain.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <vector>

namespace blend::db {

class Database;

// The account of an entry made while nobody is logged in.
inline const QString kNoAccount = QStringLiteral("未登录");

// The key of station.meta that says since when the station logs actions (the time of the first
// entry it saw itself write): a log found empty on a station that has it was emptied.
inline const QString kLoggingSinceKey = QStringLiteral("action_log_since");

// Adds one entry to station.action_log, chained onto the last stored entry (or the genesis hash),
// and returns its id. On the caller's open transaction it commits or rolls back with it; outside one
// it is one statement of its own (and, once per file, a second that sets kLoggingSinceKey). Throws
// DbError or DbHeld as every write does.
qint64 appendAction(Database& db, const core::ActionFields& fields);

// Which entries the log window lists: the days of the entry's local time, both inclusive; an
// account and an action key, each empty for all.
struct ActionFilter {
    QDate from;
    QDate to;
    QString account;
    QString action;
};

// One stored entry as the log window shows it (the chain's hashes left out).
struct ActionEntry {
    qint64 id = 0;
    QString time, account, action, details, outcome, message;
};

// Where a block of entries ends, newest first: the next block starts below it. A default one
// starts at the newest entry.
struct ActionCursor {
    QString time;
    qint64 id = 0;
};

// How many entries the filter admits.
qint64 countActions(Database& db, const ActionFilter& filter);
// Up to limit entries the filter admits, newest first (by time, then id), after the cursor. Both
// walk the index on time, so a block costs the same at the start of a year as at its end.
std::vector<ActionEntry> readActions(Database& db, const ActionFilter& filter, const ActionCursor& after, int limit);
// Every account that has an entry, in the order of their names.
QStringList actionAccounts(Database& db);

// How the chain broke at an entry.
enum class ChainFault {
    ContentChanged,  // the entry's fields no longer give its hash
    EntryMissing,    // entries before this one are gone
    OrderChanged,    // this entry stands where a later one belongs, or another was put in before it
    // This entry holds in itself, yet the next one chains to no stored entry: either this one was
    // changed and its hash made anew, or entries after it were deleted and the rest renumbered.
    ChangedOrMissing,
    // No entry at all (or no action_log) in a file whose station has logged actions.
    LogEmptied,
};

struct ChainBreak {
    qint64 id = 0;  // the entry at which the chain breaks (for a missing entry: the first missing id)
    ChainFault fault = ChainFault::ContentChanged;
    QString text;  // what is wrong, for the administrator
};

struct ChainVerdict {
    qint64 entries = 0;  // entries that hold, from the first: all of those before the break
    std::optional<ChainBreak> broken;
};

// The file cannot be read as the station's file: missing, unreadable, no SQLite, no action_log.
class NotAStationFile : public std::runtime_error {
public:
    explicit NotAStationFile(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Walks the chain of the station file at path from its first entry, on a read-only connection of its
// own, a few thousand entries per read so that the station's writes never wait long for it. Stops
// at the first break, or early (with what it has) once stop turns true. Throws NotAStationFile.
ChainVerdict verifyActionLogFile(const QString& path, const std::atomic<bool>* stop = nullptr);

}  // namespace blend::db
