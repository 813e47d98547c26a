/*
 * Creates a throwaway PostgreSQL server and runs SQL against it through psql. The constructor
 * writes the password file, hands the folder over when running as root, then runs initdb and
 * pg_ctl start; that order matters, since initdb reads the file and pg_ctl needs the data folder.
 * Server commands go through asOwner and queries through query, and both end in run, which turns a
 * failed program into an exception.
 */
#include "support/postgres_cluster.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <pwd.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

namespace blend::test {

namespace {

const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
const QString kUser = QStringLiteral("historian");
const QString kPassword = QStringLiteral("Asche-5520");

// Blocks for at most 60 seconds. A program that cannot be started also makes waitForFinished
// return false, so it throws just like a crash or a nonzero exit code. An empty env leaves the
// child with this process's environment.
QString run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {}) {
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error((program + u' ' + arguments.join(u' ') + QStringLiteral(": ") +
                                  QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput()))
                                     .toStdString());
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

PostgresCluster::PostgresCluster(bool durable) : root_(geteuid() == 0) {
    // The socket's name holds the port; with the folder private, any free number does.
    port_ = 20000 + int(std::random_device{}() % 20000);
    const QString dir = dir_.path();
    QFile pw(passwordFile());
    if (!pw.open(QIODevice::WriteOnly) || pw.write(kPassword.toUtf8() + "\n") < 0)
        throw std::runtime_error("cannot write the password file");
    pw.close();
    if (root_) {
        const passwd* nobody = getpwnam("nobody");
        // QTemporaryDir gives access to the folder's owner only, so nobody must own it to create
        // the data folder and read the password.
        if (!nobody || chown(dir.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0 ||
            chown(passwordFile().toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("cannot hand the cluster's folder to nobody");
    }
    asOwner(kBin + QStringLiteral("initdb"),
            {QStringLiteral("-D"), dir + QStringLiteral("/data"), QStringLiteral("-U"), kUser,
             QStringLiteral("--pwfile=") + passwordFile(), QStringLiteral("-A"), QStringLiteral("scram-sha-256"),
             QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")});
    // -w waits until the server accepts connections, so a query can follow the constructor at
    // once.
    asOwner(kBin + QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dir + QStringLiteral("/data"), QStringLiteral("-l"),
                                              dir + QStringLiteral("/log"), QStringLiteral("-w"), QStringLiteral("-o"),
                                              QStringLiteral("-k %1 -p %2 -c listen_addresses=''%3")
                                                  .arg(dir)
                                                  .arg(port_)
                                                  .arg(durable ? QString() : QStringLiteral(" -c fsync=off")),
                                              QStringLiteral("start")});
}

PostgresCluster::~PostgresCluster() {
    try {
        // The wait matters: dir_ is destroyed after this body and deletes the folder the server
        // runs in. An exception leaving a destructor would end the program, so a failed stop is
        // swallowed.
        asOwner(kBin + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), dir_.path() + QStringLiteral("/data"), QStringLiteral("-m"),
                 QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    } catch (const std::exception&) {
    }
}

void PostgresCluster::asOwner(const QString& program, const QStringList& arguments) const {
    if (root_)
        run(QStringLiteral("runuser"),
            QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program} + arguments);
    else
        run(program, arguments);
}

QString PostgresCluster::connection() const {
    return QStringLiteral("host=%1 port=%2 dbname=postgres user=%3").arg(dir_.path()).arg(port_).arg(kUser);
}

QStringList PostgresCluster::query(const QString& sql) const {
    // A given environment replaces the child's whole one, so the password is added to a copy.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), kPassword);
    const QString out =
        run(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-qAt"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
             QStringLiteral("-d"), connection(), QStringLiteral("-c"), sql},
            env);
    // One entry per output line: a value with a line break spans several entries, and an empty
    // line gives none.
    return out.split(u'\n', Qt::SkipEmptyParts);
}

int PostgresCluster::rows(const QString& table) const {
    return query(QStringLiteral("select count(*) from %1").arg(table)).value(0).toInt();
}

}  // namespace blend::test
