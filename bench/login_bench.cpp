// The cost of one password hash, and what a login does to the meter poll (Timer2, 500 ms).
//
// The plant simulator runs on a thread of its own and stamps each poll letter as it comes off the
// line, so a stalled station loop shows up as a long gap between letters. Counters, in ms:
//   login_ms            press of 登  录 until the welcome box is up
//   poll_gap_worst_ms   worst interval between two polls from the press until the console unlocked
//   poll_gap_median_ms  median interval over the same stretch
// PollGapHashOnUiThread runs the same hash on the UI thread for comparison: the gap a login would
// cause if the check were done in the button's handler. Both start 10 ms before a poll is due.
#include "access/login_control.h"
#include "app/form_zhu.h"
#include "password/password.h"
#include "plant_simulator.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString kAdministrator = QStringLiteral("管理员");
const QString kAdministratorPassword = QStringLiteral("b4");

// A program folder with a new DB1.mdb, the simulator on its own thread, a started console.
class Plant {
public:
    Plant() {
        QProcess builder;
        builder.start(QStringLiteral(BLEND_NEWDB), {dir_.filePath(QStringLiteral("DB1.mdb"))});
        builder.write("b1\nb2\nb3\nb4\n");
        builder.closeWriteChannel();
        builder.waitForFinished(60000);
        if (builder.exitCode() != 0)
            qFatal("cannot make the benchmark's DB1.mdb");

        simThread_.start();
        context_.moveToThread(&simThread_);
        bool started = false;
        QMetaObject::invokeMethod(
            &context_,
            [&] {
                simulator_ = new blend::sim::PlantSimulator;
                started = simulator_->start(dir_.path());
                QObject::connect(
                    simulator_, &blend::sim::PlantSimulator::pollReceived, simulator_, [this](int) { stamp(); },
                    Qt::DirectConnection);
            },
            Qt::BlockingQueuedConnection);
        if (!started)
            qFatal("cannot start the plant simulator");

        env_.programFolder = dir_.path();
        env_.clock = &clock_;
        window_ = std::make_unique<blend::app::FormZhu>(env_);
        window_->load();
        window_->start();

        // Answers the welcome box at once and notes when it came.
        boxWatch_.setInterval(2);
        QObject::connect(&boxWatch_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (box->isVisible()) {
                    if (!welcomeAt_)
                        welcomeAt_ = Clock::now();
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
        boxWatch_.start();
    }

    ~Plant() {
        window_.reset();
        QMetaObject::invokeMethod(
            &context_, [this] { delete simulator_; }, Qt::BlockingQueuedConnection);
        simThread_.quit();
        simThread_.wait();
    }

    blend::app::FormZhu& window() { return *window_; }

    void runFor(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Waits a little, clears the poll record, runs step, waits until done() or a minute passed, and
    // reports the poll gaps from the start of step to the end.
    template <class Step, class Done>
    void measure(benchmark::State& state, Step step, Done done) {
        std::vector<double> gaps;
        std::vector<double> logins;
        double worst = 0;
        for (auto _ : state) {
            runFor(1200);
            // Press 10 ms before the next poll is due: the worst moment for a stall.
            Clock::time_point last;
            {
                std::lock_guard lock(mutex_);
                last = polls_.empty() ? Clock::now() : polls_.back();
                polls_.clear();
                polls_.push_back(last);
            }
            const auto due = last + std::chrono::milliseconds(490);
            if (due > Clock::now())
                runFor(static_cast<int>(ms(due - Clock::now())));
            welcomeAt_.reset();
            const auto start = Clock::now();
            step();
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, &loop, [&] {
                if (done() || Clock::now() - start > std::chrono::minutes(1))
                    loop.quit();
            });
            check.start(5);
            loop.exec();
            // The poll after the end closes the last gap.
            runFor(600);
            const auto end = Clock::now();
            if (welcomeAt_)
                logins.push_back(ms(*welcomeAt_ - start));

            std::lock_guard lock(mutex_);
            // The gap running at the press counts too.
            auto first = std::lower_bound(polls_.begin(), polls_.end(), start);
            if (first != polls_.begin())
                --first;
            for (auto it = first; it + 1 != polls_.end() && *it < end; ++it) {
                gaps.push_back(ms(*(it + 1) - *it));
                worst = std::max(worst, gaps.back());
            }
        }
        std::sort(gaps.begin(), gaps.end());
        state.counters["poll_gap_worst_ms"] = worst;
        state.counters["poll_gap_median_ms"] = gaps.empty() ? 0 : gaps[gaps.size() / 2];
        if (!logins.empty())
            state.counters["login_ms"] = *std::max_element(logins.begin(), logins.end());
    }

private:
    static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

    void stamp() {
        std::lock_guard lock(mutex_);
        polls_.push_back(Clock::now());
    }

    QTemporaryDir dir_;
    QThread simThread_;
    QObject context_;
    blend::sim::PlantSimulator* simulator_ = nullptr;
    blend::core::SystemClock clock_;
    blend::app::Environment env_;
    std::unique_ptr<blend::app::FormZhu> window_;
    QTimer boxWatch_;
    std::optional<Clock::time_point> welcomeAt_;
    std::mutex mutex_;
    std::vector<Clock::time_point> polls_;
};

// Made on first use, ended before the application object.
std::unique_ptr<Plant> thePlant;
Plant& plant() {
    if (!thePlant)
        thePlant = std::make_unique<Plant>();
    return *thePlant;
}

void Pbkdf2Encode(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(blend::password::encodePassword(kAdministratorPassword));
}
BENCHMARK(Pbkdf2Encode)->Unit(benchmark::kMillisecond)->Iterations(5);

void Pbkdf2Verify(benchmark::State& state) {
    const QString stored = blend::password::encodePassword(kAdministratorPassword);
    for (auto _ : state)
        benchmark::DoNotOptimize(blend::password::verifyPassword(stored, kAdministratorPassword));
}
BENCHMARK(Pbkdf2Verify)->Unit(benchmark::kMillisecond)->Iterations(5);

void PollGapDuringLogin(benchmark::State& state) {
    auto& window = plant().window();
    auto* name = window.findChild<QComboBox*>(QStringLiteral("Combo1"));
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("Text3"));
    auto* login = window.findChild<QPushButton*>(QStringLiteral("Command8"));
    plant().measure(
        state,
        [&] {
            name->setEditText(kAdministrator);
            password->setText(kAdministratorPassword);
            login->click();
        },
        [&] { return !window.loginControl().loginInProgress(); });
}
BENCHMARK(PollGapDuringLogin)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void PollGapHashOnUiThread(benchmark::State& state) {
    const QString stored = blend::password::encodePassword(kAdministratorPassword);
    bool finished = false;
    plant().measure(
        state,
        [&] {
            finished = false;
            QTimer::singleShot(0, [&] {
                benchmark::DoNotOptimize(blend::password::verifyPassword(stored, kAdministratorPassword));
                finished = true;
            });
        },
        [&] { return finished; });
}
BENCHMARK(PollGapHashOnUiThread)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    thePlant.reset();
    return 0;
}
