#pragma once

// Counts what a connection's statements read, through sqlite3_trace_v2: an observable for "reads
// only so many rows" that does not depend on the machine's speed.
#include <sqlite3.h>

namespace blend::test {

class ReadCounter {
public:
    explicit ReadCounter(sqlite3* db) : db_(db) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_ROW | SQLITE_TRACE_PROFILE, &ReadCounter::onTrace, this);
    }
    ~ReadCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    ReadCounter(const ReadCounter&) = delete;
    ReadCounter& operator=(const ReadCounter&) = delete;

    long long rows = 0;   // result rows handed out
    long long steps = 0;  // virtual machine steps: grow with every row a statement walks over

private:
    static int onTrace(unsigned type, void* self, void* p, void*) {
        auto* c = static_cast<ReadCounter*>(self);
        if (type == SQLITE_TRACE_ROW)
            ++c->rows;
        else if (type == SQLITE_TRACE_PROFILE)
            c->steps += sqlite3_stmt_status(static_cast<sqlite3_stmt*>(p), SQLITE_STMTSTATUS_VM_STEP, 1);
        return 0;
    }
    sqlite3* db_;
};

}  // namespace blend::test
