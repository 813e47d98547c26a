#pragma once

#include "control_command.h"
#include "controller_frame.h"
#include "plant_model.h"
#include "pty_port.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <random>

class QTimer;

namespace blend::sim {

// Faults put on the meter line so that the station can be seen coping. Rates are probabilities per
// reply.
struct FaultOptions {
    double parityErrorRate = 0;    // one digit of the reply arrives as "?"
    double dropCharRate = 0;       // one character of the reply is lost
    double extraCharRate = 0;      // one stray character is inserted into the reply
    double garbageZRate = 0;       // noise holding a stray "z" goes out before the reply
    int lateReplyMs = 0;           // > 0: replies start this late, over the next poll
    double lateRate = 1;           // share of replies that are late when lateReplyMs > 0
    std::array<bool, 4> silent{};  // meters that never answer
};

struct SimOptions {
    std::array<double, 4> startTotals{};  // t
    // Set flows the line starts with, t/h, as if a start frame had been accepted (a demo shows moving
    // values before anyone has logged in and started the line).
    std::array<double, 4> startFlows{};
    double timeConstant = 5;  // s, of each feeder's response to its set flow
    double flowNoise = 0.2;   // t/h, standard deviation of the measured flow on a moving belt
    int replyDelayMs = 10;
    // Characters leave at 4800 Bd with space parity (11 bits each), as from the meters' line.
    bool wirePacing = true;
    quint64 seed = 1;
    bool verbose = false;  // meter activity on stderr
    FaultOptions faults;
};

// The field side of the station: the four belt scales on COM1 and the feeder controller on COM2,
// each a pseudo-terminal linked into the program folder. Runs on the caller's event loop.
class PlantSimulator : public QObject {
    Q_OBJECT
public:
    explicit PlantSimulator(SimOptions options = {}, QObject* parent = nullptr);
    ~PlantSimulator() override;

    // Makes folder/COM1 and folder/COM2 (creating the folder if needed). False with errorString()
    // when a pseudo-terminal or a link cannot be made.
    bool start(const QString& folder);
    // Removes the links and closes the lines.
    void stop();
    QString errorString() const { return error_; }
    QString meterDevice() const { return meters_.slavePath(); }
    QString controllerDevice() const { return controller_.slavePath(); }

    void setTotals(const std::array<double, 4>& tonnes);
    void setTotal(int bin, double tonnes);
    void setFaults(const FaultOptions& faults) { options_.faults = faults; }
    const SimOptions& options() const { return options_; }

    // Carries out one control line (see ControlCommand) and gives the one-line answer: "ok ..." or
    // "error ...". Never throws on any input.
    QString control(QStringView line);
    QString apply(const ControlCommand& command);
    // One line: per bin the set flow, the flow, the total and the faults on it.
    QString status() const;
    const BinModel& bin(int bin) const { return bins_[bin - 1]; }

    // The model's own values (bins 1..4), without measurement noise.
    double currentFlow(int bin) const;
    double currentTotal(int bin) const;
    double targetFlow(int bin) const;

    std::optional<ControllerFrame> lastFrame() const { return lastFrame_; }
    std::optional<ControllerFrame> lastAcceptedFrame() const { return lastAccepted_; }

signals:
    // Every framed message from the station, valid or not.
    void frameReceived(const blend::sim::ControllerFrame& frame);
    // A poll letter arrived for bin 1..4 (also for a silent meter).
    void pollReceived(int bin);
    // What went out on the line for a poll, faults included.
    void replySent(int bin, const QByteArray& bytes);

private:
    void advance() const;
    void onMeterBytes(const QByteArray& bytes);
    void sendReply(int bin);
    QByteArray withFaults(QByteArray reply);
    void onControllerBytes(const QByteArray& bytes);
    void handleFrame(const QByteArray& raw);
    bool chance(double rate);
    void verbose(const QString& line) const;

    SimOptions options_;
    PtyPort meters_;
    PtyPort controller_;
    FrameAssembler assembler_;
    QTimer* partialTimer_ = nullptr;
    QTimer* modelTimer_ = nullptr;
    mutable std::array<BinModel, 4> bins_;
    mutable QElapsedTimer clock_;
    mutable qint64 lastAdvanceNs_ = 0;
    std::mt19937_64 rng_;
    std::optional<ControllerFrame> lastFrame_;
    std::optional<ControllerFrame> lastAccepted_;
    QString error_;
};

}  // namespace blend::sim
