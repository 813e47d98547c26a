// The handover while another program holds DB1.mdb's lock: the console keeps polling the meters and
// running its clock while it waits, then refuses the booking whole; the next press books. And the
// handover after DB1.mdb was replaced under the running console.
#include "support/lock_holder.h"
#include "support/message_box_answerer.h"
#include "support/shift_station.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace blend;

namespace {

const QDate kDay(2026, 12, 22);
const QTime kShift2Window(15, 55, 0);

// The poll letters as they reach the meters' end of the line, with their time of arrival.
class LineWatch {
public:
    explicit LineWatch(test::PtyPair& line) : thread_([this, &line] { watch(line); }) { clock_.start(); }
    ~LineWatch() {
        stop_ = true;
        thread_.join();
    }
    // Arrival times (ms since the watch began) of the letters seen between from and to.
    int lettersBetween(qint64 from, qint64 to) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (qint64 t : arrivals_)
            n += t >= from && t <= to;
        return n;
    }
    qint64 now() const { return clock_.elapsed(); }

private:
    void watch(test::PtyPair& line) {
        while (!stop_) {
            const QByteArray bytes = line.readMaster(10);
            std::lock_guard lock(mutex_);
            for (char c : bytes)
                if (c >= 'a' && c <= 'g')
                    arrivals_.push_back(clock_.elapsed());
        }
    }

    QElapsedTimer clock_;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<qint64> arrivals_;
    std::thread thread_;
};

}  // namespace

TEST(HeldDatabase, HandoverWaitsWithTheConsoleRunningThenIsRefusedWholeAndTheNextPressBooks) {
    const struct {
        const char* what;
        test::LockHolder::Lock lock;
    } cases[] = {
        {"exclusive: the booking cannot begin", test::LockHolder::Lock::Exclusive},
        {"a reader: the booking cannot commit", test::LockHolder::Lock::Shared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ShiftStation s;
        s.clock.set(QDateTime(kDay, kShift2Window));
        s.start();
        s.setTotals({"100.0", "200.0", "300.0", "400.0"});
        s.tickAt(kDay, kShift2Window);
        const QStringList before = test::allTables(s.folder.dbPath());
        int clockTicks = 0;
        QObject::connect(s.window->findChild<QTimer*>(QStringLiteral("Timer1")), &QTimer::timeout,
                         [&] { ++clockTicks; });
        test::MessageBoxAnswerer answerer;
        {
            LineWatch line(s.com1);
            test::LockHolder holder(s.folder.dbPath(), c.lock);
            const qint64 pressed = line.now();
            s.press();
            const qint64 answered = line.now();
            holder.release();

            // It waited for the lock, with the meter poll and the clock going on meanwhile.
            EXPECT_GE(answered - pressed, 2000);
            EXPECT_GE(line.lettersBetween(pressed + 500, answered), 3);
            EXPECT_GE(clockTicks, 2);
        }
        ASSERT_EQ(answerer.seen().size(), 1u);
        const QString text = answerer.seen()[0].text;
        EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("错误"));
        EXPECT_TRUE(text.contains(QStringLiteral("正被其他程序占用"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("请关闭打开 DB1.mdb 的程序"))) << text.toStdString();
        EXPECT_EQ(test::allTables(s.folder.dbPath()), before) << "nothing of the refused booking is written";
        EXPECT_FALSE(QFileInfo::exists(s.folder.dbPath() + QStringLiteral("-journal")));

        answerer.clear();
        s.press();
        EXPECT_TRUE(answerer.seen().empty());
        EXPECT_EQ(s.rows("banchan2"), QStringList{"text:2026-12-22|real:100|real:200|real:300|real:400"});
        EXPECT_EQ(s.rows("cunchu"), QStringList{"text:100.0|text:200.0|text:300.0|text:400.0"});
    }
}

// The plant restores its backup while the console runs: the first press after it is refused, and
// writes into neither file; the next press books into the file now at the path.
TEST(ReplacedDatabase, HandoverIsRefusedOnceThenBooksIntoTheFileNowThere) {
    test::ShiftStation s;
    s.clock.set(QDateTime(kDay, kShift2Window));
    s.start();
    s.setTotals({"100.0", "200.0", "300.0", "400.0"});
    s.tickAt(kDay, kShift2Window);
    const QString path = s.folder.dbPath();
    const QString old = path + QStringLiteral(".old");
    ASSERT_TRUE(QFile::copy(path, path + QStringLiteral(".backup")));
    ASSERT_TRUE(QFile::rename(path, old));
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".backup"), path));

    test::MessageBoxAnswerer answerer;
    s.press();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("删除、移动或替换")))
        << answerer.seen()[0].text.toStdString();
    EXPECT_EQ(test::tableRows(old, QStringLiteral("banchan2")), QStringList{});
    EXPECT_EQ(s.rows("banchan2"), QStringList{});

    answerer.clear();
    s.press();
    EXPECT_TRUE(answerer.seen().empty());
    EXPECT_EQ(s.rows("banchan2"), QStringList{"text:2026-12-22|real:100|real:200|real:300|real:400"});
    EXPECT_EQ(test::tableRows(old, QStringLiteral("banchan2")), QStringList{});
}
