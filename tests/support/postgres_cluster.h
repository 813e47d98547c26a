#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace blend::test {

// A private PostgreSQL cluster in a temporary folder, reached only over a unix socket in that
// folder (no TCP), with one login user whose password is in a file. PostgreSQL will not run as root,
// so under root (as in CI) the folder is handed to nobody and initdb and the server run as nobody.
// Tests run it without fsync; durable keeps fsync on, for timings a plant would see.
class PostgresCluster {
public:
    explicit PostgresCluster(bool durable = false);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // A libpq connection string without the password.
    QString connection() const;
    QString passwordFile() const { return dir_.filePath(QStringLiteral("db-password")); }
    // Runs sql with psql and returns its rows, columns separated by '|'; throws std::runtime_error
    // on an error.
    QStringList query(const QString& sql) const;
    int rows(const QString& table) const;

private:
    void asOwner(const QString& program, const QStringList& arguments) const;

    QTemporaryDir dir_;
    int port_ = 0;
    bool root_ = false;
};

}  // namespace blend::test
