#pragma once

#include "db/database.h"

namespace blend::db {

// Replaces every plain password left in mm by an older installation with its hashed form, all in one
// transaction: either every plain value is gone or the file is as it was. The hashes (one per plain
// value, a good part of a second each) run side by side on worker threads while the caller waits.
// Returns how many were replaced; throws DbError (DbHeld for a held lock).
int hashPlainPasswords(Database& db);

}  // namespace blend::db
