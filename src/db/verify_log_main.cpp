// blendstation-verify-log [PROGRAM_FOLDER | FILE]
//
// Walks the operator action log's hash chain in blendstation.sqlite and says whether every entry
// holds, or names the first entry at which it breaks. Reads only: the file is opened read-only, so
// it may run beside the station.
#include "db/action_log.h"

#include "core/terminal_text.h"
#include "db/station_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

#include <cstdio>

namespace {

// The exit codes are what a calling script sees, and usageText spells them out: change both
// together. Asking for help also ends with 0.
constexpr int kHolds = 0;
constexpr int kBroken = 1;
constexpr int kBadUse = 2;
constexpr int kUnreadable = 3;

using blend::core::writeText;

QString usageText() {
    return QStringLiteral(
        "用法：blendstation-verify-log [程序文件夹 | 文件]\n"
        "校验操作记录（blendstation.sqlite 中的 action_log）的散列链，从第一条记录起逐条核对。\n"
        "  程序文件夹  校验其中的 blendstation.sqlite（默认：本程序所在的文件夹）\n"
        "  文件        校验这个操作站数据文件\n"
        "  -h, --help  显示本说明\n"
        "只读取文件，不作任何改动，操作站运行时也可以校验。\n"
        "退出码：0 全部记录完好；1 发现被改动、缺失或顺序被改动的记录（打印第一处的编号和问题），\n"
        "        或记有操作的操作站上操作记录为空、记录表已不存在；\n"
        "        2 用法错误；3 文件不存在、无法读取或不是操作站数据文件。\n");
}

}  // namespace

// Settles the one optional argument into a path, has verifyActionLogFile walk the chain, and turns
// its verdict into a message and an exit code. Verdicts go to stdout, refusals to stderr.
int main(int argc, char** argv) {
    // Must exist before applicationDirPath is asked for below.
    QCoreApplication app(argc, argv);
    QString target;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            writeText(stdout, usageText());
            return kHolds;
        }
        // A second path is refused rather than replacing the first. A leading dash is taken as an
        // option, so a folder named "-old" has to be given as "./-old".
        if (arg.startsWith(u'-') || !target.isEmpty()) {
            writeText(stderr, QStringLiteral("blendstation-verify-log：不认识的参数 %1\n").arg(arg) + usageText());
            return kBadUse;
        }
        target = arg;
    }
    if (target.isEmpty())
        target = QCoreApplication::applicationDirPath();
    // A path that does not exist is no folder either, so it is passed on unchanged as a file name.
    const QString path =
        QFileInfo(target).isDir() ? QFileInfo(target).absoluteFilePath() + u'/' + blend::db::kStoreFileName : target;

    try {
        const blend::db::ChainVerdict verdict = blend::db::verifyActionLogFile(path);
        // An emptied log has no entry to point at, so this case comes before the general one,
        // which prints an id and a count.
        if (verdict.broken && verdict.broken->fault == blend::db::ChainFault::LogEmptied) {
            writeText(stdout, QStringLiteral("%1：%2。\n").arg(path, verdict.broken->text));
            return kBroken;
        }
        // With id 42 and entries 41, the message names entry 42 as the break and the first 41 as
        // intact.
        if (verdict.broken) {
            writeText(stdout, QStringLiteral("%1：操作记录在第 %2 条处不完整。\n%3\n前 %4 条记录完好。\n")
                                  .arg(path)
                                  .arg(verdict.broken->id)
                                  .arg(verdict.broken->text)
                                  .arg(verdict.entries));
            return kBroken;
        }
        writeText(stdout, QStringLiteral("%1：全部 %2 条操作记录完好。\n").arg(path).arg(verdict.entries));
        return kHolds;
    } catch (const blend::db::NotAStationFile& e) {
        // Kept apart from kBroken: here the chain was not judged, so the result says nothing about
        // the entries.
        writeText(stderr, QStringLiteral("blendstation-verify-log：%1\n").arg(e.message()));
        return kUnreadable;
    }
}
