// blendstation-newdb [--generate] PATH
// blendstation-newdb --import OLD.mdb [--codepage N] [--force] PATH
//
// Makes a new DB1.mdb with its tables and fixed rows. The four first passwords (一班, 二班, 三班,
// 管理员) come one a line from standard input, or with --generate are drawn at random and printed
// once. Passwords are never taken from the command line: it is visible to every user of the PC.
//
// With --import the tables and their rows come from an old station's Jet DB1.mdb instead (its
// plain passwords hashed on the way); a summary of what was read goes to standard output.
//
// Beside it, the station's own file (blendstation.sqlite) is made or brought to the station's
// version, and blendstation.ini is written with every setting at its default; an existing
// blendstation.ini is left as it is: it holds the plant's own choices.
#include "core/settings.h"

#include "core/terminal_text.h"
#include "db/database.h"
#include "db/jet_import.h"
#include "db/regular_file.h"
#include "db/schema.h"
#include "db/station_store.h"

#include <openssl/rand.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

void writeErr(const QString& text) {
    blend::core::writeText(stderr, text);
}

void printErr(const QString& text) {
    writeErr(text + u'\n');
}

QString usageText() {
    return QStringLiteral(
        "用法：blendstation-newdb [--generate] 数据库文件\n"
        "      blendstation-newdb --import 旧数据库 [--codepage 代码页] [--force] 数据库文件\n"
        "建立新的数据库（DB1.mdb），已有的文件不覆盖；\n"
        "同时在同一文件夹建立操作站数据文件 blendstation.sqlite 和设置文件 blendstation.ini（已有的不覆盖）。\n"
        "  不带 --generate 时从标准输入逐行读取一班、二班、三班、管理员的初始密码；\n"
        "  --generate         随机生成这四个密码并显示一次\n"
        "  --import 旧数据库  从旧操作站的 Jet 格式 DB1.mdb（Access 97 或 2000）导入全部表和记录，\n"
        "                     明文密码导入时转为散列；先检查全部内容，有错时什么也不写；\n"
        "                     在标准输出列出每张表的行数和日期范围，全部导入时退出状态为 0\n"
        "  --codepage 代码页  Access 97 文件中文字的代码页，默认 936（GBK，中文 Windows）\n"
        "  --force            数据库文件已存在时替换它（新文件完整写好后才替换）\n"
        "  -h, --help         显示本说明\n");
}

// A command line that cannot be right: the usage on stderr, status 2.
int usageError(const QString& why) {
    writeErr(QStringLiteral("blendstation-newdb：%1\n").arg(why) + usageText());
    return 2;
}

// Echo off while a password is typed at a terminal; restored on every way out.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

bool readPasswords(std::array<QString, 4>& passwords) {
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        const QString& account = blend::db::kAccountNames[i];
        std::string line;
        bool got = false;
        if (terminal) {
            writeErr(QStringLiteral("%1的初始密码：").arg(account));
            EchoOff quiet;
            got = static_cast<bool>(std::getline(std::cin, line));
            std::fputc('\n', stderr);
        } else {
            got = static_cast<bool>(std::getline(std::cin, line));
        }
        if (!got) {
            printErr(QStringLiteral("需要四行密码（一班、二班、三班、管理员），只读到 %1 行").arg(i));
            return false;
        }
        if (!line.empty() && line.back() == '\r')  // a line written on Windows
            line.pop_back();
        if (line.empty()) {
            printErr(QStringLiteral("%1的密码为空，不能使用空密码").arg(account));
            return false;
        }
        auto decode = QStringDecoder(QStringDecoder::Utf8);
        QString text = decode(QByteArray::fromStdString(line));
        if (decode.hasError()) {
            printErr(QStringLiteral("%1的密码不是有效的 UTF-8 文字").arg(account));
            return false;
        }
        passwords[i] = std::move(text);
    }
    return true;
}

// Ten characters from an alphabet without look-alikes (0/O/o, 1/l/I), read off a printed sheet.
QString randomPassword() {
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    constexpr unsigned kSize = sizeof kAlphabet - 1;
    constexpr unsigned kLimit = 256 - 256 % kSize;  // rejection keeps every character equally likely
    QString out;
    while (out.size() < 10) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1)
            throw std::runtime_error("无法取得随机数");
        if (byte < kLimit)
            out += QLatin1Char(kAlphabet[byte % kSize]);
    }
    return out;
}

// Every key at its default under its comment. Never over an existing file.
void writeSettingsFile(const QString& path) {
    QFile file(path);
    if (const QString kind = blend::db::notRegularFile(path); !kind.isEmpty())
        throw std::runtime_error(
            QStringLiteral("设置文件 %1 %2，不使用它；请换上真正的设置文件或把它移走").arg(path, kind).toStdString());
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        printErr(QStringLiteral("%1 已存在，保留原有设置").arg(path));
        return;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error(QStringLiteral("不能建立设置文件 %1：%2").arg(path, file.errorString()).toStdString());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther);
    const QByteArray text =
        blend::core::settingsFileText(blend::core::stationSettings(), blend::core::stationTextSettings()).toUtf8();
    if (file.write(text) != text.size() || !file.flush())
        throw std::runtime_error(QStringLiteral("不能写入设置文件 %1：%2").arg(path, file.errorString()).toStdString());
    printErr(QStringLiteral("已建立设置文件 %1").arg(path));
}

}  // namespace

void writeOut(const QString& text) {
    blend::core::writeText(stdout, text);
}

// The station's own checks and steps, as its start runs them, and the settings file beside.
int finishFolder(const QString& path) {
    try {
        blend::db::Database::open(path, blend::db::Database::Contents::Station, blend::db::Database::Check::AtOpen,
                                  blend::db::storePathBeside(path));
        writeSettingsFile(QFileInfo(path).absolutePath() + QStringLiteral("/blendstation.ini"));
        return 0;
    } catch (const std::exception& e) {
        printErr(QStringLiteral("已建立数据库 %1，但%2").arg(path, QString::fromUtf8(e.what())));
        return 1;
    }
}

int importOld(const QString& old, const QString& path, int codePage, bool force) {
    blend::db::JetImportSummary summary;
    // The old file is read by name: never a FIFO (the read would wait for ever) or a link's target.
    if (const QString kind = blend::db::notRegularFile(old); !kind.isEmpty()) {
        printErr(QStringLiteral("导入失败，未写入任何文件：%1 %2，只导入普通文件").arg(old, kind));
        return 1;
    }
    try {
        summary = blend::db::importJetDatabase(old, path, codePage, force);
    } catch (const std::exception& e) {
        printErr(QStringLiteral("导入失败，未写入任何文件：%1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    QString text = QStringLiteral("已从 %1（Jet %2）导入到 %3：\n").arg(old).arg(summary.jetVersion).arg(path);
    for (const auto& t : summary.tables) {
        text += QStringLiteral("  %1  %2 行").arg(t.name, -9).arg(t.rows);
        if (!t.firstDate.isEmpty())
            text += QStringLiteral("，%1 至 %2").arg(t.firstDate, t.lastDate);
        text += u'\n';
    }
    text += QStringLiteral("  明文密码转为散列：%1 个\n").arg(summary.hashedPasswords);
    for (const QString& s : summary.skipped)
        text += QStringLiteral("  跳过：%1\n").arg(s);
    writeOut(text);
    printErr(QStringLiteral("已建立数据库 %1").arg(path));
    const int finished = finishFolder(path);
    if (finished != 0)
        return finished;
    if (!summary.skipped.isEmpty()) {
        printErr(QStringLiteral("旧数据库中有 %1 项未导入（见上）").arg(summary.skipped.size()));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    bool generate = false;
    bool force = false;
    QString path;
    QString old;
    std::optional<int> codePage;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            const QByteArray utf8 = usageText().toUtf8();
            std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stdout);
            return 0;
        }
        if (arg == QLatin1String("--generate")) {
            generate = true;
        } else if (arg == QLatin1String("--force")) {
            force = true;
        } else if (arg == QLatin1String("--import") || arg == QLatin1String("--codepage")) {
            if (i + 1 >= argc)
                return usageError(QStringLiteral("%1 后缺少参数").arg(arg));
            const QString value = QString::fromLocal8Bit(argv[++i]);
            if (arg == QLatin1String("--import")) {
                old = value;
            } else {
                bool ok = false;
                codePage = value.toInt(&ok);
                if (!ok || *codePage <= 0)
                    return usageError(QStringLiteral("代码页应是正整数，例如 936：%1").arg(value));
            }
        } else if (arg.startsWith(u'-'))
            return usageError(QStringLiteral("无法识别的选项 %1").arg(arg));
        else if (path.isEmpty())
            path = arg;
        else
            return usageError(QStringLiteral("多余的参数 %1（密码不从命令行读取）").arg(arg));
    }
    if (path.isEmpty())
        return usageError(QStringLiteral("缺少数据库文件"));
    if (old.isEmpty() && (force || codePage))
        return usageError(QStringLiteral("--force 和 --codepage 只用于 --import"));
    if (!old.isEmpty() && generate)
        return usageError(QStringLiteral("--import 时密码来自旧数据库，不能同时用 --generate"));
    if (!old.isEmpty())
        return importOld(old, path, codePage.value_or(936), force);

    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        printErr(QStringLiteral("%1 已存在，不覆盖").arg(path));
        return 1;
    }

    try {
        std::array<QString, 4> passwords;
        if (generate) {
            for (auto& p : passwords)
                p = randomPassword();
        } else if (!readPasswords(passwords)) {
            return 1;
        }
        blend::db::createStationDatabase(path, passwords);
        if (generate) {
            QString sheet;
            for (std::size_t i = 0; i < passwords.size(); ++i)
                sheet += QStringLiteral("%1: %2\n").arg(blend::db::kAccountNames[i], passwords[i]);
            const QByteArray utf8 = sheet.toUtf8();
            std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stdout);
            std::fflush(stdout);
        }
        printErr(QStringLiteral("已建立数据库 %1").arg(path));
    } catch (const std::exception& e) {
        printErr(QStringLiteral("建立数据库失败：%1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    return finishFolder(path);
}
