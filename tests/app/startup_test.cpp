/*
 * Starts the station against a throwaway program folder, with the test holding the far end of both
 * serial ports, and checks either the console it reaches or the message it stops with. A test
 * first arranges the database, port links and clock, then builds the window and calls
 * startupFailure, where an empty string means the start succeeded. The order matters because
 * start-up reads all of these once. The later tests go through runStation for the exit code and
 * message box, and check the button texts and colours of message boxes.
 */
#include "app/form_zhu.h"
#include "app/station.h"
#include "db/binding.h"
#include "link/port_link.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace blend;
using test::fireTimer;

namespace {

// Extends the shared fixture with a port fault that the failure cases can plant before start-up.
struct Station : test::StationFixture {
    // A link to a device that is gone (an adapter pulled).
    void danglingPort(int n) {
        const QString link = folder.path() + QStringLiteral("/COM%1").arg(n);
        // QFile::link does not replace an existing name, so the fixture's working link has to go
        // first. Removing a link leaves the terminal it points at alone.
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(folder.path() + QStringLiteral("/no-such-device"), link));
    }
};

using test::startupFailure;

}  // namespace

// Tries both sides of each shift change. The clock stands at 30 seconds past the minute, so
// 07:59:30 must still give 一班 and 08:00:30 already 二班.
TEST(Startup, ShiftLabelFollowsTheClockAtStart) {
    const struct {
        int h, m;
        const char* shift;
    } cases[] = {{7, 59, "一班"}, {8, 0, "二班"}, {15, 59, "二班"}, {16, 0, "三班"}, {23, 59, "三班"}, {0, 0, "一班"}};
    // One station serves all the cases. Each window is destroyed at the end of its pass, which
    // frees the ports for the next window; a port still held would stop that start.
    Station s;
    for (const auto& c : cases) {
        s.clock.set(QDateTime(QDate(2026, 3, 1), QTime(c.h, c.m, 30)));
        app::FormZhu window(s.env);
        ASSERT_EQ(startupFailure(window), QString());
        EXPECT_EQ(test::consoleUi(window).Lab_ban->text(), QString::fromUtf8(c.shift)) << c.h << ":" << c.m;
    }
}

TEST(Startup, ConsoleStartsLockedWithStartValues) {
    Station s;
    // The values differ between rows and fields, so a box filled from the wrong row or column
    // shows up. Txt1_P is left out here: its 1.0 comes from the fixture's database.
    s.sql(QStringLiteral("update canshu set Pzhi='1.5', sheding='30', bizhi='3' where xuhao=2"));
    s.sql(QStringLiteral("update canshu set Izhi=0.5, zongliang='120' where xuhao=1"));
    s.sql(
        QStringLiteral("insert into banchan2 (riqi, ebyi, eber, ebsan, ebsi) values ('2026-02-28', 1.5, 2, 0, 678.8)"));
    s.sql(QStringLiteral("insert into banchan2 (riqi, ebyi, eber, ebsan, ebsi) values ('2026-03-01', 0, 0, 0, 0)"));
    app::FormZhu window(s.env);
    ASSERT_EQ(startupFailure(window), QString());
    auto& ui = test::consoleUi(window);
    auto& st = window.state();

    // Values from canshu, as stored.
    EXPECT_EQ(ui.Txt2_P->text(), QStringLiteral("1.5"));
    EXPECT_EQ(ui.Txt2_she->text(), QStringLiteral("30"));
    EXPECT_EQ(ui.Txt2_bi->text(), QStringLiteral("3"));
    EXPECT_EQ(ui.Txt1_I->text(), QStringLiteral("0.5"));
    EXPECT_EQ(ui.Txt1_P->text(), QStringLiteral("1.0"));
    EXPECT_EQ(ui.Txt_zong->text(), QStringLiteral("120"));

    // StationState after start-up.
    EXPECT_EQ(st.binRunCode, (std::array<std::int16_t, 4>{2, 2, 2, 2}));
    // An empty initialiser zeroes a std::array, so all four set flows are expected to be 0.
    EXPECT_EQ(st.binSetFlow, (std::array<std::int16_t, 4>{}));
    EXPECT_EQ(st.lineCommand, 0);
    EXPECT_EQ(st.meterPollIndex, 0);
    EXPECT_EQ(st.meterPollLetters, (std::array<QString, 4>{"a", "c", "e", "g"}));
    EXPECT_EQ(st.handoverDue, (std::array<core::Flag, 3>{}));
    EXPECT_EQ(st.loginState, core::kFalse);

    // Locked console.
    for (QWidget* w :
         {static_cast<QWidget*>(ui.Frame7), static_cast<QWidget*>(ui.Frame16), static_cast<QWidget*>(ui.Command4),
          static_cast<QWidget*>(ui.Command6), static_cast<QWidget*>(ui.Command9), static_cast<QWidget*>(ui.Command10),
          static_cast<QWidget*>(ui.Command11), static_cast<QWidget*>(ui.DTPicker1),
          static_cast<QWidget*>(ui.DTPicker2)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // The way in has to stay usable while the rest is locked, including the shift choice and the
    // password box. The casts give the braced list one element type, which the range-for needs.
    for (QWidget* w :
         {static_cast<QWidget*>(ui.Frame17), static_cast<QWidget*>(ui.Combo1), static_cast<QWidget*>(ui.Text3),
          static_cast<QWidget*>(ui.Command8), static_cast<QWidget*>(ui.Command7)})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // The P and I boxes are enabled, but unusable inside the locked console.
    EXPECT_TRUE(ui.Txt1_P->isEnabledTo(ui.Frame7));
    // isEnabledTo leaves out the state of the frame it is given. Plain isEnabled would be false
    // here, as a disabled parent disables its children.
    EXPECT_TRUE(ui.Txt4_I->isEnabledTo(ui.Frame7));
    // The window is never shown in this test, so isVisible would be false for every control.
    // isHidden still tells the controls apart.
    EXPECT_TRUE(ui.Lab_cheng->isHidden());
    EXPECT_TRUE(ui.Chk_du->isHidden());
    // Command4 is disabled by the lock but must stay in view.
    EXPECT_FALSE(ui.Command4->isHidden());
    EXPECT_EQ(ui.Combo1->currentText(), QStringLiteral("一班"));
    EXPECT_TRUE(ui.Text3->text().isEmpty());
    EXPECT_EQ(ui.Text3->echoMode(), QLineEdit::Password);
    for (QLabel* l : {ui.Lab1_lei, ui.Lab4_lei, ui.Lab1_shun, ui.Lab4_shun})
        EXPECT_EQ(l->text(), QStringLiteral("0"));
    EXPECT_EQ(ui.Command1->text(), QStringLiteral("系统启动"));

    // The shift grids list their whole tables.
    ASSERT_NE(ui.DBGrid4->model(), nullptr);
    // Both inserted rows count, the one holding only zeros too.
    EXPECT_EQ(ui.DBGrid4->model()->rowCount(), 2);
    EXPECT_EQ(ui.DBGrid4->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("日期"));
    EXPECT_EQ(ui.DBGrid4->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("四号秤"));
    EXPECT_EQ(ui.DBGrid4->model()->index(0, 1).data().toString(), QStringLiteral("1.5"));
    EXPECT_EQ(ui.DBGrid4->model()->index(0, 4).data().toString(), QStringLiteral("678.8"));
    EXPECT_EQ(ui.DBGrid5->model()->rowCount(), 0);

    // Controls can be found by the names engineers know.
    EXPECT_EQ(ui.Txt1_bi->accessibleDescription(), QStringLiteral("Txt1_bi"));
    EXPECT_EQ(ui.Txt1_bi->accessibleName(), QStringLiteral("比例分配 1号"));
    EXPECT_EQ(ui.Txt3_P->accessibleName(), QStringLiteral("三号仓 P值"));
}

TEST(Startup, ClockLabelsAndFirstPoll) {
    Station s;
    // Month, hour, minute and second all have one digit, so the labels prove the zero padding:
    // 9:05:07 becomes 09-05-07.
    s.clock.set(QDateTime(QDate(2004, 9, 17), QTime(9, 5, 7)));
    app::FormZhu window(s.env);
    ASSERT_EQ(startupFailure(window), QString());
    fireTimer(window, "Timer1");
    EXPECT_EQ(test::consoleUi(window).Label2->text(), QStringLiteral("2004-09-17"));
    EXPECT_EQ(test::consoleUi(window).Label3->text(), QStringLiteral("09-05-07"));

    // The first poll asks meter "a"; after "g" the next is "a" again.
    QByteArray sent;
    for (int i = 0; i < 5; ++i)
        fireTimer(window, "Timer2");
    QElapsedTimer t;
    t.start();
    // The bytes reach the test's end only as events are processed, so they are gathered until five
    // are in or two seconds have passed. After a timeout the comparison below shows what did
    // arrive.
    while (sent.size() < 5 && t.elapsed() < 2000) {
        QCoreApplication::processEvents();
        sent += s.com1.readMaster(20);
    }
    EXPECT_EQ(sent, QByteArray("acega"));
    // Five polls move the index 0, 1, 2, 3, 0, 1: it wraps after the fourth meter and ends one
    // past "a".
    EXPECT_EQ(window.state().meterPollIndex, 1);
}

// Each failure stops start-up at its step, says what failed and creates nothing.
TEST(Startup, FailuresStopAtTheirStep) {
    struct Case {
        const char* name;
        std::function<void(Station&)> breakIt;
        const char* expected;  // part of the message
        bool dbOpened;         // whether steps after the database opened ran
    };
    // Only the stored-total cases have dbOpened true, since those values are checked after the
    // database has opened. Two of them sit a tenth outside the limits: 100000000.1 above the top
    // of the range and -0.1 below zero.
    const std::vector<Case> cases = {
        // A link to a device that is gone (an adapter pulled); without any link the PC's own
        // /dev/ttyS<N-1> would be opened.
        {"controller port missing", [](Station& s) { s.danglingPort(2); }, "串口2", false},
        {"meter port missing", [](Station& s) { s.danglingPort(1); }, "串口1", false},
        {"database missing", [](Station& s) { QFile::remove(s.folder.dbPath()); }, "DB1.mdb", false},
        {"not a database",
         [](Station& s) {
             QFile f(s.folder.dbPath());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(QByteArray(4096, 'x'));
         },
         "DB1.mdb", false},
        {"database is a folder",
         [](Station& s) {
             // The file must be gone before a folder can take its name.
             QFile::remove(s.folder.dbPath());
             QDir().mkdir(s.folder.dbPath());
         },
         "DB1.mdb", false},
        {"canshu row missing", [](Station& s) { s.sql("delete from canshu where xuhao=3"); }, "xuhao= 3", false},
        {"canshu value missing", [](Station& s) { s.sql("update canshu set Izhi=NULL where xuhao=2"); }, "Izhi", false},
        {"canshu table missing", [](Station& s) { s.sql("drop table canshu"); }, "canshu", false},
        // Every table the station reads is checked when the file is opened.
        {"shift table missing", [](Station& s) { s.sql("drop table banchan3"); }, "banchan3", false},
        // The stored totals every booking counts from: table, field and value named.
        {"stored total not a number", [](Station& s) { s.sql("update cunchu set erhao='12.5t'"); },
         "数据表 cunchu 的字段 erhao 的值“12.5t” 不是数字", true},
        {"stored total NULL", [](Station& s) { s.sql("update cunchu2 set sihaoL=NULL"); },
         "cunchu2 的字段 sihaoL 的值（空", true},
        // Counted as 1 by a booking before: the leading number of "1e+308".
        {"stored total past any meter", [](Station& s) { s.sql("update cunchu set yihao=1e308"); },
         "数据表 cunchu 的字段 yihao 的值1E+308 超出流量计累计量的范围（0 至 100000000.0）", true},
        {"stored total past any meter as text", [](Station& s) { s.sql("update cunchu2 set erhaoL='100000000.1'"); },
         "“100000000.1” 超出", true},
        {"stored total negative", [](Station& s) { s.sql("update cunchu2 set yihaoL=-0.1"); }, "yihaoL 的值-0.1 是负数",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh station for each case keeps one case's damage out of the next.
        Station s;
        // At 10:00 the clock gives 二班, while a label that start-up never reached still reads 一班.
        // The label therefore tells how far the start got.
        s.clock.set(QDateTime(QDate(2026, 3, 1), QTime(10, 0)));
        c.breakIt(s);
        // Taken after the damage, so it is false where the file was removed or became a folder,
        // and start-up must leave it so.
        const bool dbWasFile = QFileInfo(s.folder.dbPath()).isFile();
        app::FormZhu window(s.env);
        const QString message = startupFailure(window);
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.expected))) << message.toStdString();
        // Step 13 never ran unless the failure came after the load step.
        EXPECT_EQ(test::consoleUi(window).Lab_ban->text(), QString::fromUtf8(c.dbOpened ? "二班" : "一班"));
        EXPECT_EQ(QFileInfo(s.folder.dbPath()).isFile(), dbWasFile) << "no DB1.mdb may be created";
    }
}

// A first start before the database was made names the file and the builder's command for it; the
// command, pasted into a shell as it stands, makes the database the station then starts on.
TEST(Startup, MissingDatabaseGivesTheCommandThatMakesIt) {
    const struct {
        const char* name;
        const char* folderTemplate;
        bool builderBeside;
    } cases[] = {
        {"builder beside the station", "program-XXXXXX", true},
        {"builder only on the PATH", "program-XXXXXX", false},
        {"folder name with a space and a quote", "plant's folder XXXXXX", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        // The trailing XXXXXX is replaced by random characters. The quote and space in the third
        // name survive and force the printed command to be quoted.
        QTemporaryDir folder(QDir::tempPath() + u'/' + QString::fromUtf8(c.folderTemplate));
        ASSERT_TRUE(folder.isValid());
        // The new folder needs its own port links; without them the start could fail on a port
        // before it reaches the database.
        test::linkComPort(folder.path(), 1, s.com1.slavePath());
        test::linkComPort(folder.path(), 2, s.com2.slavePath());
        if (c.builderBeside) {
            ASSERT_TRUE(
                QFile::copy(QStringLiteral(BLEND_NEWDB), folder.filePath(QStringLiteral("blendstation-newdb"))));
        }
        // This leaves the fixture's own database behind, so start-up finds none.
        s.env.programFolder = folder.path();

        const QString message = startupFailure(s.env);
        EXPECT_TRUE(message.contains(QStringLiteral("数据库 %1 不存在").arg(s.env.databasePath())))
            << message.toStdString();
        // Keeps the database library's own English text, such as "unable to open database file",
        // out of the message.
        EXPECT_FALSE(message.contains(QStringLiteral("unable"))) << message.toStdString();
        QString command;
        for (const QString& line : message.split(u'\n'))
            if (line.contains(QStringLiteral("--generate")))
                command = line.trimmed();
        ASSERT_FALSE(command.isEmpty()) << message.toStdString();
        // A builder beside the station is given by its full path, which starts with a single quote
        // when the folder name needs quoting. A builder found on the PATH is given by its bare
        // name, so both tests are false.
        EXPECT_EQ(command.startsWith(folder.path()) || command.startsWith(u'\''), c.builderBeside)
            << command.toStdString();
        // Checked before the command runs: the failed start itself must not have made the file.
        EXPECT_FALSE(QFileInfo::exists(s.env.databasePath()));

        // Run as printed, with the built builder on the PATH for the case that names it bare.
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The built builder's folder goes first, so it is found before any installed one. Only the
        // child shell gets this PATH.
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(QStringLiteral(BLEND_NEWDB)).path() + u':' + env.value(QStringLiteral("PATH")));
        shell.setProcessEnvironment(env);
        // The whole command is one argument to -c, so the shell does the splitting and unquoting,
        // just as for a pasted line.
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        ASSERT_TRUE(shell.waitForFinished(60000));
        ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        EXPECT_EQ(startupFailure(s.env), QString()) << "starts on the database the command made";
    }
}

TEST(Startup, PortInUseStopsStartup) {
    Station s;
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
    const int fd = ::open(s.com1.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // An flock belongs to the open file, not to the process, so the station's own open of the port
    // conflicts with it even inside one program. The descriptor has to stay open until start-up
    // has returned, because closing it drops the lock.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    app::FormZhu window(s.env);
    const QString message = startupFailure(window);
    ::close(fd);
    EXPECT_TRUE(message.contains(QStringLiteral("串口1"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("占用"))) << message.toStdString();
}

TEST(Startup, FailedStartShowsOneMessageAndExitsNonZero) {
    Station s;
    QFile::remove(s.folder.dbPath());
    // Must exist before runStation, which waits in its message box until someone answers it.
    test::MessageBoxAnswerer answerer;
    const int rc = app::runStation(*qApp, s.env);
    EXPECT_EQ(rc, 1);
    // Stops the test if no box was seen, since the lines below index the first one.
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("启动失败"));
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("DB1.mdb")));
    EXPECT_FALSE(answerer.seen()[0].hasIcon);
    EXPECT_FALSE(QFileInfo::exists(s.folder.dbPath()));
}

TEST(Startup, StandardButtonsSpeakChinese) {
    // Comes before the box is built, so that its buttons are made with the Chinese texts.
    app::prepareApplication(*qApp);
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("警告"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    // Only the start is compared, which leaves room for a shortcut mark such as "(&Y)" after the
    // word.
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")));
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
}

// The console's colours stay on the console: a message box over it is readable (not yellow on grey).
TEST(Startup, MessageBoxesOverTheConsoleKeepTheirOwnLook) {
    test::StationFixture s;
    auto window = s.startedConsole();
    window->show();
    // The console is the parent because Qt hands a parent's style sheet down to its children,
    // which is how the console's colours could reach the box.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), QStringLiteral("文字"), QMessageBox::Ok, window.get());
    box.show();
    // The object name Qt itself gives the label that holds a message box's text.
    auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(text, nullptr);
    // Style sheet colours enter the palette when a widget is polished. Without this call the check
    // below could pass on an unstyled palette.
    text->ensurePolished();
    EXPECT_NE(text->palette().color(QPalette::WindowText), QColor(Qt::yellow));
    test::consoleUi(*window).Lab1_lei->ensurePolished();
    // The counter-check: the console's own label does carry its colour in the palette, so the
    // comparison above is able to detect a leak.
    EXPECT_EQ(test::consoleUi(*window).Lab1_lei->palette().color(QPalette::WindowText), QColor(Qt::green));  // lime
}
