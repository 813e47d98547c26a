#pragma once

#include "support/pty_pair.h"
#include "support/x_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace blend::test {

// One object as AT-SPI gives it to assistive technology.
struct AtObject {
    QString role;
    QString name;
    QString description;
    QString text;  // what a text box holds
    QStringList states;
    QStringList labelledBy;
    QStringList actions;
    QList<AtObject> children;

    bool has(const char* state) const { return states.contains(QLatin1String(state)); }

    static AtObject from(const QJsonObject& o) {
        AtObject a{o[u"role"].toString(),
                   o[u"name"].toString(),
                   o[u"description"].toString(),
                   o[u"text"].toString(),
                   {},
                   {},
                   {},
                   {}};
        for (const auto& v : o[u"states"].toArray())
            a.states << v.toString();
        for (const auto& v : o[u"labelledBy"].toArray())
            a.labelledBy << v.toString();
        for (const auto& v : o[u"actions"].toArray())
            a.actions << v.toString();
        for (const auto& v : o[u"children"].toArray())
            a.children << from(v.toObject());
        return a;
    }

    // This object and everything under it, depth first.
    void walk(const std::function<void(const AtObject&)>& visit) const {
        visit(*this);
        for (const AtObject& c : children)
            c.walk(visit);
    }
    // The first object under this one that the predicate picks.
    std::optional<AtObject> find(const std::function<bool(const AtObject&)>& pick) const {
        if (pick(*this))
            return *this;
        for (const AtObject& c : children)
            if (auto found = c.find(pick))
                return found;
        return std::nullopt;
    }
    std::optional<AtObject> described(const QString& text) const {
        return find([&](const AtObject& a) { return a.description == text; });
    }
    // The object described so, or an empty one (no name, no states) when there is none.
    AtObject at(const QString& description) const { return described(description).value_or(AtObject{}); }
};

// Runs atspi_tree.py against this process while its event loop keeps running, so that the Qt
// bridge answers the script's questions meanwhile.
inline QProcess::ExitStatus runTreeScript(const QStringList& arguments, QByteArray& out, QByteArray& err,
                                          int& exitCode) {
    QProcess script;
    script.setChildProcessModifier([] { setpgid(0, 0); });
    script.start(QStringLiteral(BLEND_SYSTEM_PYTHON), QStringList{QStringLiteral(BLEND_ATSPI_TREE)} + arguments);
    exitCode = -1;
    if (!script.waitForStarted(10000))
        return QProcess::CrashExit;
    const bool done = processEventsUntil([&] { return script.state() == QProcess::NotRunning; }, 60000);
    if (!done)
        endProcessGroup(script, 1000);
    out = script.readAllStandardOutput();
    err = script.readAllStandardError();
    exitCode = done ? script.exitCode() : -1;
    return done ? script.exitStatus() : QProcess::CrashExit;
}

// The windows of this process as AT-SPI shows them now.
inline QList<AtObject> accessibleWindows(QString* error = nullptr) {
    QByteArray out, err;
    int code = -1;
    runTreeScript({QStringLiteral("dump"), QString::number(::getpid())}, out, err, code);
    QList<AtObject> windows;
    const QJsonDocument doc = QJsonDocument::fromJson(out);
    for (const auto& v : doc.object()[u"windows"].toArray())
        windows << AtObject::from(v.toObject());
    if (error)
        *error = QString::fromUtf8(err);
    return windows;
}

// Waits, with the event loop running, until AT-SPI shows a window that the predicate accepts, and
// returns it; nothing when none came in time.
inline std::optional<AtObject> waitForWindow(const std::function<bool(const AtObject&)>& accept,
                                             int timeoutMs = 30000) {
    std::optional<AtObject> found;
    QString error;
    processEventsUntil(
        [&] {
            for (const AtObject& w : accessibleWindows(&error))
                if (accept(w)) {
                    found = w;
                    return true;
                }
            return false;
        },
        timeoutMs);
    if (!found && !error.isEmpty())
        ADD_FAILURE() << "atspi_tree.py: " << error.toStdString();
    return found;
}

// Does the named AT-SPI action of the object described so; true when AT-SPI reports it done.
inline bool doAction(const QString& description, const QString& action, QString* error = nullptr) {
    QByteArray out, err;
    int code = -1;
    runTreeScript({QStringLiteral("act"), QString::number(::getpid()), description, action}, out, err, code);
    if (error)
        *error = QString::fromUtf8(err);
    return code == 0;
}

// Listens, as a screen reader does, for the name changes that one object announces over AT-SPI.
class NameWatch {
public:
    NameWatch(const QString& description, int seconds = 90) {
        script_.setChildProcessModifier([] { setpgid(0, 0); });
        script_.start(QStringLiteral(BLEND_SYSTEM_PYTHON),
                      {QStringLiteral(BLEND_ATSPI_TREE), QStringLiteral("watch"), QString::number(::getpid()),
                       description, QString::number(seconds)});
        listening_ = script_.waitForStarted(10000) && heard(QStringLiteral("listening"), 30000);
    }
    ~NameWatch() { endProcessGroup(script_, 1000); }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

    bool listening() const { return listening_; }
    // Waits, with the event loop running, until the object has announced this name.
    bool heard(const QString& name, int timeoutMs = 20000) {
        return processEventsUntil(
            [&] {
                out_ += script_.readAllStandardOutput();
                return QString::fromUtf8(out_).split(u'\n').contains(name);
            },
            timeoutMs);
    }

private:
    QProcess script_;
    QByteArray out_;
    bool listening_ = false;
};

}  // namespace blend::test
