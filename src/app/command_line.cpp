/*
 * Sorts the command line in one pass into the station's own options, Qt's options, which are
 * passed over, and the first argument that is neither. Nothing here acts on the result, and one
 * call can set help, gaveUp and wrong together. The usage text must be kept in step with the
 * options matched.
 */
#include "app/command_line.h"

#include <array>

namespace blend::app {

namespace {

// The options QGuiApplication, QApplication and the X11 platform take from the command line; Qt
// reads them with one dash or two.
// Not -platformpluginpath: plugins come from the installed Qt only.
constexpr std::array kQtWithValue = {
    "platform", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",   "qwindowtitle", "session",
    "display",  "geometry",      "style",  "stylesheet",      "qmljsdebugger", "name",         "title"};
constexpr std::array kQtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

template <std::size_t N>
bool among(const std::array<const char*, N>& names, const QString& name) {
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

}  // namespace

StationArguments readStationArguments(const QStringList& arguments) {
    StationArguments out;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            out.help = true;
            continue;
        }
        if (arg == QLatin1String("--gave-up")) {
            out.gaveUp = true;
            continue;
        }
        if (arg.startsWith(u'-') && arg.size() > 1) {
            // Strips one dash or two, then cuts at the equals sign: -style=fusion and
            // --style=fusion both give "style".
            QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
            const qsizetype equals = name.indexOf(u'=');
            const bool joined = equals >= 0;
            if (joined)
                name.truncate(equals);
            // A flag takes no value, so -sync passes but -sync=1 ends up in wrong.
            if (among(kQtFlags, name) && !joined)
                continue;
            if (among(kQtWithValue, name)) {
                // The skipped value is never examined: in "-title --help" no help is asked for.
                // With no value left, i passes the end and the loop just finishes.
                if (!joined)
                    ++i;  // its value is the next argument
                continue;
            }
        }
        // A lone "-" lands here too.
        if (out.wrong.isEmpty())
            out.wrong = arg;
    }
    return out;
}

QString stationUsage() {
    return QStringLiteral(
        "用法：blendstation [--gave-up] [Qt 选项]\n"
        "配煤操作站。数据库 DB1.mdb、报表文件 BOOK.xls 和串口链接 COM1、COM2 在程序文件夹（本程序所在的文件夹）中。\n"
        "  --gave-up    只显示“配煤操作站已停止”窗口（用户服务多次重启失败后由 blendstation-gave-up.service 使用）\n"
        "  -h, --help   显示本说明\n"
        "Qt 的选项照常可用，例如 -platform offscreen、-display :0。\n"
        "退出码：0 正常退出，1 启动失败，2 命令行有误，3 本程序文件夹中已有操作站在运行。\n");
}

}  // namespace blend::app
