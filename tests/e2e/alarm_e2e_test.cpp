// The alarms end to end: the console in-process against the plant simulator on its pseudo-terminals,
// each fault put on and taken off through the simulator's controls, the logged-in operator pressing
// 确认, the rows read back from blendstation.sqlite itself.
//
// The thresholds come from the folder's blendstation.ini and are short so that a case takes seconds,
// not the plant's minutes: delays of 2 s and a ramp allowance of 3 s (the blend's case runs the
// station's clock four times as fast, so that its one-minute window passes in 15 s).
#include "alarm/alarm_band.h"
#include "alarm/alarm_supervisor.h"
#include "app/form_zhu.h"
#include "core/settings.h"
#include "db/alarm_log.h"
#include "events/station_events.h"
#include "plant_simulator.h"
#include "support/access_steps.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_folder.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <map>

using namespace blend;

namespace {

// The station's clock from a fixed morning, running `factor` times as fast as real time.
class RunningClock final : public core::Clock {
public:
    explicit RunningClock(double factor) : factor_(factor) { elapsed_.start(); }
    QDateTime now() const override { return start_.addMSecs(qint64(double(elapsed_.elapsed()) * factor_)); }

private:
    QDateTime start_{QDate(2004, 9, 17), QTime(9, 5, 7)};
    double factor_;
    QElapsedTimer elapsed_;
};

struct Row {
    std::string kind;
    int object = 0;
    std::string from, to, account;
};

// station.alarm_event as the file holds it, oldest first.
std::vector<Row> storedAlarms(const QString& storePath) {
    std::vector<Row> rows;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "no store";
        sqlite3_close(raw);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* sql = "SELECT kind, object, from_state, to_state, ifnull(account, '') FROM alarm_event ORDER BY id";
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))); };
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back({text(0), sqlite3_column_int(stmt, 1), text(2), text(3), text(4)});
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return rows;
}

std::string rowsText(const std::vector<Row>& rows) {
    std::string out;
    for (const Row& r : rows)
        out += r.kind + ' ' + std::to_string(r.object) + ' ' + r.from + "->" + r.to + " [" + r.account + "]\n";
    return out;
}

// Short thresholds for every kind; a case changes some.
const std::map<QString, int> kShort = {
    {core::kNoCoalDelayKey, 2},   {core::kDeviationDelayKey, 2}, {core::kMeterSilentDelayKey, 2},
    {core::kLinkDownDelayKey, 2}, {core::kRampKey, 3},
};

// One poll of each meter comes every 2 s (four meters, 500 ms apart); the rules are judged at least
// once a second besides. A loaded machine gets a second more.
constexpr qint64 kPollPeriodMs = 2000;
constexpr qint64 kSlackMs = 1000;

struct Plant;

struct AlarmCase {
    const char* name;
    core::AlarmKind kind;
    const char* word;          // what the band says of it
    std::vector<int> objects;  // the bins or ports it is raised for
    std::map<QString, int> settings = {};
    double clockFactor = 1;
    bool startLine = true;
    const char* shares = "1,2,3,4";  // of the total flow: bins at 10, 20, 30, 40 t/h
    int total = 100;                 // t/h
    // Puts the fault on; its delay counts from what countFrom says.
    std::function<void(Plant&)> fault;
    enum class From { Start, SetFlowChange, MeterStale, PortLost, NoBound } countFrom;
    qint64 delayMs;  // the raise is due this long after countFrom
    // Simulator commands that keep the cause inside the hysteresis band and just below the raise
    // threshold, alternately: nothing may be stored for them.
    QStringList hover = {};
    std::function<void(Plant&)> remove;
    bool acknowledgeFirst;  // 确认 before the cause goes (→ active_acked → normal), else after
};

struct Plant {
    test::StationFolder folder;
    RunningClock clock;
    app::Environment env;
    sim::PlantSimulator simulator;
    test::MessageBoxAnswerer answerer;
    std::unique_ptr<app::FormZhu> window;

    static sim::SimOptions options() {
        sim::SimOptions o;
        o.timeConstant = 0.3;  // feeders that reach a new flow well inside the ramp allowance
        o.flowNoise = 0;       // a hovering flow stays on its side of a threshold
        return o;
    }

    explicit Plant(const AlarmCase& c) : clock(c.clockFactor), simulator(options()) {
        std::map<QString, int> settings = kShort;
        for (const auto& [key, value] : c.settings)
            settings[key] = value;
        QFile ini(folder.path() + QStringLiteral("/blendstation.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "[alarm]\n";
        for (const auto& [key, value] : settings)
            text += key.mid(key.indexOf(u'/') + 1).toUtf8() + '=' + QByteArray::number(value) + '\n';
        ini.write(text);
        ini.close();
        EXPECT_TRUE(simulator.start(folder.path())) << simulator.errorString().toStdString();
        env.programFolder = folder.path();
        env.clock = &clock;
        window = std::make_unique<app::FormZhu>(env);
        window->load();
        window->start();
    }

    Ui::form_zhu& ui() { return test::consoleUi(*window); }
    alarm::AlarmBand& band() { return *window->findChild<alarm::AlarmBand*>(QStringLiteral("AlarmBand")); }
    qint64 nowMs() const { return clock.now().toMSecsSinceEpoch(); }
    void control(const QString& line) {
        const QString answer = simulator.control(line);
        EXPECT_TRUE(answer.startsWith(QStringLiteral("ok"))) << answer.toStdString();
    }
    // Shares and total flow typed, every bin ticked, 系统启动 (or 写入参数 once started) pressed.
    void write(const QString& shares, int total) {
        const QStringList s = shares.split(u',');
        const std::array<QLineEdit*, 4> boxes = {ui().Txt1_bi, ui().Txt2_bi, ui().Txt3_bi, ui().Txt4_bi};
        for (int i = 0; i < 4; ++i)
            boxes[i]->setText(s[i]);
        ui().Txt_zong->setText(QString::number(total));
        for (QCheckBox* box : {ui().Chk1_xuan, ui().Chk2_xuan, ui().Chk3_xuan, ui().Chk4_xuan})
            box->setChecked(true);
        ui().Command1->click();
    }
};

void PrintTo(const AlarmCase& c, std::ostream* out) {
    *out << c.name;
}

class AlarmEndToEnd : public testing::TestWithParam<AlarmCase> {};

TEST_P(AlarmEndToEnd, RaisedOnceAcknowledgedClearedAndStoredInOrder) {
    const AlarmCase& c = GetParam();
    Plant p(c);
    const core::AlarmThresholds& t = p.window->alarms().thresholds();
    ASSERT_EQ(t.noCoalDelayMs, 2000) << "the folder's blendstation.ini was not read";

    // When each object of the case was first raised, and when its cause began, on the station's clock.
    std::map<int, qint64> raisedAt;
    qint64 causeAt = -1;
    QObject::connect(&p.window->events(), &events::StationEvents::alarmChanged, [&](const core::AlarmTransition& tr) {
        if (tr.id.kind == c.kind && tr.to == core::AlarmState::ActiveUnacked && !raisedAt.contains(tr.id.object))
            raisedAt[tr.id.object] = tr.atMs;
    });
    QObject::connect(&p.window->events(), &events::StationEvents::meterStaleChanged, [&](int, bool stale) {
        if (stale && c.countFrom == AlarmCase::From::MeterStale && causeAt < 0)
            causeAt = p.nowMs();
    });
    QObject::connect(
        &p.window->events(), &events::StationEvents::portStateChanged,
        [&](int, events::PortState state, const QString&) {
            if (state == events::PortState::Disconnected && c.countFrom == AlarmCase::From::PortLost && causeAt < 0)
                causeAt = p.nowMs();
        });

    test::pressLogin(*p.window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
    if (c.countFrom == AlarmCase::From::Start)
        c.fault(p);
    if (c.startLine) {
        p.write(QString::fromLatin1(c.shares), c.total);
        if (c.countFrom == AlarmCase::From::Start)
            causeAt = p.nowMs();
    }
    if (c.countFrom == AlarmCase::From::SetFlowChange) {
        // A healthy start, then the fault, then a set flow the faulty feeder cannot reach: the
        // change's ramp allowance comes before the delay.
        test::runEventLoopFor(int(t.rampAllowanceMs) + 1000);
        c.fault(p);
        p.write(QString::fromLatin1(c.shares), 2 * c.total);
        causeAt = p.nowMs();
    } else if (c.countFrom != AlarmCase::From::Start) {
        // Every meter read at its new flow first: until a meter counts as silent its last reading
        // is judged, and the one before the start was a standing belt.
        test::runEventLoopFor(int(double(t.rampAllowanceMs) / c.clockFactor + kPollPeriodMs + 500));
        c.fault(p);
        if (c.countFrom == AlarmCase::From::NoBound)
            causeAt = p.nowMs();
    }

    auto allRaised = [&] { return raisedAt.size() == c.objects.size(); };
    ASSERT_TRUE(test::processEventsUntil(allRaised, 60000)) << rowsText(storedAlarms(p.env.storePath()));
    ASSERT_GE(causeAt, 0);
    for (int object : c.objects) {
        SCOPED_TRACE(object);
        ASSERT_TRUE(raisedAt.contains(object));
        if (c.countFrom == AlarmCase::From::NoBound)
            continue;
        // Not during the ramp allowance nor the delay; within them plus a poll.
        EXPECT_GE(raisedAt[object] - causeAt, c.delayMs - 100);
        EXPECT_LE(raisedAt[object] - causeAt, c.delayMs + kPollPeriodMs + kSlackMs);
    }
    const QStringList lines = p.band().lineTexts();
    EXPECT_EQ(lines.size(), qsizetype(c.objects.size()));
    for (const QString& line : lines)
        EXPECT_TRUE(line.contains(QString::fromUtf8(c.word)) && line.endsWith(QStringLiteral("未确认")))
            << line.toStdString();
    EXPECT_EQ(p.band().countLabel()->text(), QStringLiteral("活动报警 %1").arg(c.objects.size()));

    auto acknowledgeAll = [&] {
        for (std::size_t i = 0; i < c.objects.size(); ++i) {
            ASSERT_TRUE(p.band().acknowledgeButton()->isEnabled());
            p.band().acknowledgeButton()->click();
        }
        EXPECT_FALSE(p.band().acknowledgeButton()->isEnabled());
    };
    if (c.acknowledgeFirst)
        acknowledgeAll();

    for (const QString& line : c.hover) {
        p.control(line);
        test::runEventLoopFor(2500);
    }

    c.remove(p);
    auto allCleared = [&] {
        for (int object : c.objects) {
            const core::AlarmState s = p.window->alarms().state({c.kind, object});
            if (s == core::AlarmState::ActiveAcked || s == core::AlarmState::ActiveUnacked)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(test::processEventsUntil(allCleared, 60000)) << rowsText(storedAlarms(p.env.storePath()));
    if (!c.acknowledgeFirst)
        acknowledgeAll();
    EXPECT_EQ(p.band().countLabel()->text(), QStringLiteral("活动报警 0"));
    EXPECT_EQ(p.band().textLabel()->text(), QStringLiteral("无未确认报警"));

    // Each object's rows in order, and nothing else stored: one raise, however the cause hovered.
    const std::vector<Row> rows = storedAlarms(p.env.storePath());
    const std::vector<std::pair<std::string, std::string>> lifecycle =
        c.acknowledgeFirst
            ? std::vector<std::pair<std::string, std::string>>{{"normal", "active_unacked"},
                                                               {"active_unacked", "active_acked"},
                                                               {"active_acked", "normal"}}
            : std::vector<std::pair<std::string, std::string>>{
                  {"normal", "active_unacked"}, {"active_unacked", "cleared_unacked"}, {"cleared_unacked", "normal"}};
    for (const Row& r : rows)
        EXPECT_EQ(r.kind, db::alarmKindKey(c.kind).toStdString()) << rowsText(rows);
    for (int object : c.objects) {
        SCOPED_TRACE(object);
        std::vector<Row> own;
        for (const Row& r : rows)
            if (r.object == object)
                own.push_back(r);
        ASSERT_EQ(own.size(), lifecycle.size()) << rowsText(rows);
        for (std::size_t i = 0; i < own.size(); ++i) {
            EXPECT_EQ(own[i].from, lifecycle[i].first) << rowsText(rows);
            EXPECT_EQ(own[i].to, lifecycle[i].second) << rowsText(rows);
            // The acknowledgement carries the account logged in.
            const bool acknowledgement = i == (c.acknowledgeFirst ? 1u : 2u);
            EXPECT_EQ(own[i].account, acknowledgement ? "一班" : "") << rowsText(rows);
        }
    }
}

const AlarmCase kCases[] = {
    // Bin 2 empty from the start: the ramp allowance, then the delay. It hovers between 28 % and 33 %
    // of its 20 t/h (raised below 30 %, cleared above 35 %).
    {.name = "NoCoal",
     .kind = core::AlarmKind::NoCoal,
     .word = "断煤",
     .objects = {2},
     .fault = [](Plant& p) { p.control(QStringLiteral("empty 2")); },
     .countFrom = AlarmCase::From::Start,
     .delayMs = 3000 + 2000,
     .hover = {QStringLiteral("limit 2 6.6"), QStringLiteral("refill 2"), QStringLiteral("limit 2 5.6"),
               QStringLiteral("limit 2 6.6")},
     .remove = [](Plant& p) { p.control(QStringLiteral("clear 2")); },
     .acknowledgeFirst = true},
    // Feeder 3 held at its 30 t/h, then asked for 60: 50 % short after the change's ramp allowance.
    // It hovers between 13 % and 18 % short (raised beyond 15 %, cleared within 12 %).
    {.name = "FlowDeviation",
     .kind = core::AlarmKind::FlowDeviation,
     .word = "流量偏差",
     .objects = {3},
     .fault = [](Plant& p) { p.control(QStringLiteral("limit 3 30")); },
     .countFrom = AlarmCase::From::SetFlowChange,
     .delayMs = 3000 + 2000,
     .hover = {QStringLiteral("limit 3 52.2"), QStringLiteral("limit 3 49.2"), QStringLiteral("limit 3 52.2")},
     .remove = [](Plant& p) { p.control(QStringLiteral("clear 3")); },
     .acknowledgeFirst = true},
    // Feeder 4 of four at 100 t/h drifting up 100 % a minute: over the window its share passes
    // 31 %. A share is only as good as the coal counted: the meters count tenths of a tonne and a
    // feeder gives at most 100 t/h, so the window is the shortest the file allows, one minute, on a
    // clock running twice as fast (30 s of coal, a share good to a point or so); the case takes about a
    // minute. The flow deviation is set out of the way.
    {.name = "BlendDeviation",
     .kind = core::AlarmKind::BlendDeviation,
     .word = "配比偏差",
     .objects = {4},
     .settings = {{core::kBlendPointsKey, 6},
                  {core::kBlendClearPointsKey, 3},
                  {core::kBlendWindowKey, 1},
                  {core::kBlendMinTonnesKey, 1},
                  {core::kRampKey, 12},
                  {core::kDeviationKey, 100},
                  {core::kDeviationDelayKey, 1800}},
     .clockFactor = 2,
     .shares = "1,1,1,1",
     .total = 400,
     .fault = [](Plant& p) { p.control(QStringLiteral("drift 4 100")); },
     .countFrom = AlarmCase::From::NoBound,
     .delayMs = 0,
     .remove = [](Plant& p) { p.control(QStringLiteral("clear 4")); },
     .acknowledgeFirst = false},
    // Meter 3 stops answering: stale after its missed polls, raised the delay after that.
    {.name = "MeterSilent",
     .kind = core::AlarmKind::MeterSilent,
     .word = "流量计无应答",
     .objects = {3},
     .fault = [](Plant& p) { p.control(QStringLiteral("silent 3")); },
     .countFrom = AlarmCase::From::MeterStale,
     .delayMs = 2000,
     .remove = [](Plant& p) { p.control(QStringLiteral("answer 3")); },
     .acknowledgeFirst = false},
    // The meters' line goes away as a pulled-out adapter: its link names nothing until it is
    // plugged in again and the station reconnects.
    {.name = "LinkDown",
     .kind = core::AlarmKind::LinkDown,
     .word = "通讯中断",
     .objects = {1},
     .fault = [](Plant& p) { p.control(QStringLiteral("unplug 1")); },
     .countFrom = AlarmCase::From::PortLost,
     .delayMs = 2000,
     .remove = [](Plant& p) { p.control(QStringLiteral("plug 1")); },
     .acknowledgeFirst = true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, AlarmEndToEnd, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AlarmCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The meters' line pulled out and put back while meter 1 is silent and its 无应答 acknowledged: it
// stays acknowledged through the loss and after the plug, with no row of its own for either (通讯中断
// tells the loss), and is back to normal only once the meter answers again.
TEST(AlarmEndToEndUnplug, MeterSilentBeforeTheLossStaysAcknowledgedThroughIt) {
    const AlarmCase c{.name = "Unplug",
                      .kind = core::AlarmKind::MeterSilent,
                      .word = "",
                      .objects = {1},
                      .fault = {},
                      .countFrom = AlarmCase::From::MeterStale,
                      .delayMs = 0,
                      .remove = {},
                      .acknowledgeFirst = true};
    Plant p(c);
    const core::AlarmId meter1{core::AlarmKind::MeterSilent, 1};
    const core::AlarmId line1{core::AlarmKind::LinkDown, 1};
    auto state = [&](core::AlarmId id) { return p.window->alarms().state(id); };
    auto meterRows = [&] {
        std::vector<std::string> out;
        for (const Row& r : storedAlarms(p.env.storePath()))
            if (r.kind == "meter_silent" && r.object == 1)
                out.push_back(std::to_string(r.object) + ' ' + r.from + "->" + r.to);
        return out;
    };
    test::pressLogin(*p.window, QStringLiteral("一班"), test::StationFolder::passwords()[0]);
    p.write(QStringLiteral("1,2,3,4"), 100);
    test::runEventLoopFor(3000 + int(kPollPeriodMs) + 500);

    p.control(QStringLiteral("silent 1"));
    ASSERT_TRUE(test::processEventsUntil([&] { return state(meter1) == core::AlarmState::ActiveUnacked; }, 30000))
        << rowsText(storedAlarms(p.env.storePath()));
    p.band().acknowledgeButton()->click();
    ASSERT_EQ(state(meter1), core::AlarmState::ActiveAcked);

    // The simulator leaves the line's link in place: on a busy machine another program may take its
    // terminal's number and the station find the port again by itself. 通讯中断 is raised all the same.
    bool lineLost = false;
    QObject::connect(&p.window->events(), &events::StationEvents::alarmChanged, [&](const core::AlarmTransition& t) {
        lineLost |= t.id == line1 && t.to == core::AlarmState::ActiveUnacked;
    });
    p.control(QStringLiteral("unplug 1"));
    ASSERT_TRUE(test::processEventsUntil([&] { return lineLost; }, 30000));
    EXPECT_EQ(state(meter1), core::AlarmState::ActiveAcked) << "通讯中断 covers the line";
    p.control(QStringLiteral("plug 1"));
    ASSERT_TRUE(test::processEventsUntil([&] { return state(line1) == core::AlarmState::ClearedUnacked; }, 30000));
    // Longer than the meter's delay and a poll: a second raise would have come by now.
    test::runEventLoopFor(2000 + int(kPollPeriodMs + kSlackMs));
    EXPECT_EQ(state(meter1), core::AlarmState::ActiveAcked);
    EXPECT_EQ(meterRows(), (std::vector<std::string>{"1 normal->active_unacked", "1 active_unacked->active_acked"}))
        << rowsText(storedAlarms(p.env.storePath()));
    bool listed = false;
    for (const QString& l : p.band().lineTexts())
        listed |= l.contains(QStringLiteral("一号仓流量计无应答")) && l.endsWith(QStringLiteral("已确认"));
    EXPECT_TRUE(listed) << p.band().lineTexts().join(u'\n').toStdString();

    p.control(QStringLiteral("answer 1"));
    ASSERT_TRUE(test::processEventsUntil([&] { return state(meter1) == core::AlarmState::Normal; }, 30000));
    EXPECT_EQ(meterRows(), (std::vector<std::string>{"1 normal->active_unacked", "1 active_unacked->active_acked",
                                                     "1 active_acked->normal"}));
}

}  // namespace
