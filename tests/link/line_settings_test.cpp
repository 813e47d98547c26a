// The pure parts of the serial service: settings texts and their termios, PARMRK decoding, the
// device lookup.
#include "link/serial_port.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace blend::link {
namespace {

// Checks four conversions without opening a serial line: settings text to LineSettings,
// LineSettings to termios flags, marked input to plain bytes, and port number to device path. The
// first three are linked: a parity other than n turns on PARMRK, and ParmrkDecoder then has to
// undo the marking that the terminal driver adds to the input. Most tests are tables whose rows
// are independent, so a new case is a new row, and a failing row names itself in the output.
TEST(LineSettings, AcceptsTheStandardCombinations) {
    struct Case {
        const char* text;
        LineSettings expected;
    };
    // Parity letters are accepted in either case and stored in lower case, and blanks around a
    // field are dropped: " 19200 , o , 7 , 1 " gives 19200, 'o', 7, 1.
    const Case cases[] = {
        {"9600,n,8,1", {9600, 'n', 8, 1}},
        {"4800,s,8,1", {4800, 's', 8, 1}},
        {"300,E,7,2", {300, 'e', 7, 2}},
        {"115200,o,5,1", {115200, 'o', 5, 1}},
        {"1200,M,6,2", {1200, 'm', 6, 2}},
        {"57600,N,8,2", {57600, 'n', 8, 2}},
        {"1800,e,8,1", {1800, 'e', 8, 1}},
        {"38400,m,8,1", {38400, 'm', 8, 1}},
        {" 19200 , o , 7 , 1 ", {19200, 'o', 7, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseLineSettings(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(LineSettings, RefusesMalformedAndUnsupportedTextsNamingThem) {
    // Each text breaks one rule: exactly four comma-separated fields, plain digits without sign or
    // fraction, one known parity letter, 5 to 8 data bits, 1 or 2 stop bits. 50 and 230400 are
    // real termios speeds but still refused.
    const char* refused[] = {
        "",           "9600",        "9600,n,8",     "9600,n,8,1,1",
        "9600;n;8;1", "9601,n,8,1",  "14400,n,8,1",  "0,n,8,1",
        "abc,n,8,1",  "+9600,n,8,1", "-9600,n,8,1",  "9600.0,n,8,1",
        "9600,x,8,1", "9600,,8,1",   "9600,no,8,1",  "9600,n,9,1",
        "9600,n,4,1", "9600,n,,1",   "9600,n,8,0",   "9600,n,8,1.5",
        "9600,n,8,3", "50,n,8,1",    "230400,n,8,1",
    };
    for (const char* text : refused) {
        // Caught by hand because the message matters too: it must quote the refused text, even an
        // empty one. What follows the colon is left open.
        try {
            parseLineSettings(QString::fromLatin1(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const SerialError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("串口设置“%1”有误：").arg(QLatin1String(text))))
                << e.what();
        }
    }
}

TEST(LineAttributes, FollowTheSettingsFromACookedLine) {
    // Starts with the flags that must go already set, so that code which merely adds bits is
    // caught. On Linux, CS6 (0x10) added to the leftover CS7 (0x20) would read 0x30, which is CS8.
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | IXOFF | IXANY | ISTRIP | IGNPAR | INPCK | PARMRK;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_cflag = CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    struct Case {
        LineSettings settings;
        speed_t speed;
        tcflag_t cflags;  // of CSIZE, CSTOPB, PARENB, PARODD, CMSPAR
        tcflag_t iflags;  // of INPCK, PARMRK
    };
    // With parity on, INPCK makes the driver check it and PARMRK makes it mark bad bytes in the
    // input. Without parity both must be cleared, although the cooked line has them set.
    const tcflag_t checked = INPCK | PARMRK;
    // CMSPAR makes the parity bit constant: with PARODD it is 1 (mark, 'm'), without it 0 (space,
    // 's').
    const Case cases[] = {
        {{9600, 'n', 8, 1}, B9600, CS8, 0},
        {{4800, 's', 8, 1}, B4800, CS8 | PARENB | CMSPAR, checked},
        {{1200, 'm', 7, 2}, B1200, CS7 | CSTOPB | PARENB | CMSPAR | PARODD, checked},
        {{19200, 'e', 6, 1}, B19200, CS6 | PARENB, checked},
        {{115200, 'o', 5, 2}, B115200, CS5 | CSTOPB | PARENB | PARODD, checked},
        {{300, 'n', 8, 2}, B300, CS8 | CSTOPB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings.baud << c.settings.parity << c.settings.dataBits);
        termios t = cooked;
        makeLineAttributes(t, c.settings);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.cflags);
        EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), c.iflags);
        // Raw, no flow control, parity errors marked rather than dropped or stripped.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | IGNPAR | ICRNL), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // A blocking read returns as soon as one byte is there, with no timer.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

// 0xFF 0x00 x marks a byte received with an error, 0xFF 0xFF a real 0xFF.
TEST(ParmrkDecoder, DecodesMarkersAndKeepsStateAcrossReads) {
    struct Case {
        QByteArray raw;
        QByteArray decoded;
    };
    // Lengths are given because the data holds zero bytes, at which a plain C string would end.
    // The literals are split because a hex escape would swallow the digits after it. In the
    // 14-byte case, a1 passes through, FF 00 '9' becomes ?, 8 passes, FF FF becomes one FF, FF 00
    // 00 becomes ?, z passes and FF FF becomes FF: 8 bytes.
    const Case cases[] = {
        {QByteArray("a10987650000432100z"), QByteArray("a10987650000432100z")},
        {QByteArray("\xFF\xFF", 2), QByteArray("\xFF", 1)},
        {QByteArray("\xFF\x00"
                    "5",
                    3),
         QByteArray("?")},
        {QByteArray("\xFF\x00\xFF", 3), QByteArray("?")},  // the bad byte happened to read 0xFF
        {QByteArray("\xFF\x00\x00", 3), QByteArray("?")},  // a break
        {QByteArray("a1\xFF\x00"
                    "98\xFF\xFF\xFF\x00\x00z\xFF\xFF",
                    14),
         QByteArray("a1?8\xFF?z\xFF", 8)},
        {QByteArray("\xFF\x00x\xFF\x00y", 6), QByteArray("??")},
    };
    for (const Case& c : cases) {
        ParmrkDecoder whole;
        EXPECT_EQ(whole.decode(c.raw), c.decoded) << c.raw.toHex().constData();
        // Cuts at both ends are included, so an empty read must change nothing. A cut inside a
        // marker, say FF then 00 'x', works only if the decoder remembers the half it has seen.
        for (qsizetype cut = 0; cut <= c.raw.size(); ++cut) {
            ParmrkDecoder split;
            QByteArray out = split.decode(c.raw.left(cut));
            out += split.decode(c.raw.mid(cut));
            EXPECT_EQ(out, c.decoded) << c.raw.toHex().constData() << " cut at " << cut;
        }
        // Spreads a three-byte marker over three reads, which a single cut cannot do.
        ParmrkDecoder byByte;
        QByteArray out;
        for (const char b : c.raw)
            out += byByte.decode(QByteArray(1, b));
        EXPECT_EQ(out, c.decoded) << c.raw.toHex().constData() << " byte by byte";
    }
}

TEST(ParmrkDecoder, ResetForgetsAHalfMarker) {
    ParmrkDecoder d;
    // The trailing FF is held back, as it may begin an error marker or a doubled FF.
    EXPECT_EQ(d.decode(QByteArray("a\xFF", 2)), "a");
    d.reset();
    EXPECT_EQ(d.decode("b"), "b");
}

TEST(PortDevicePath, UsesTheComLinkOfTheProgramFolderElseTheTtyS) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dir = folder.path();
    // COM ports count from 1 and ttyS devices from 0, so port 1 falls back to ttyS0.
    EXPECT_EQ(portDevicePath(dir, 1), "/dev/ttyS0");
    EXPECT_EQ(portDevicePath(dir, 2), "/dev/ttyS1");

    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(dir + "/COM2").constData()), 0);
    // The answer is the link itself, not its target /dev/null, so a link pointed elsewhere later
    // is followed at the next open.
    EXPECT_EQ(portDevicePath(dir, 2), dir + "/COM2");
    EXPECT_EQ(portDevicePath(dir, 1), "/dev/ttyS0");
    EXPECT_EQ(portDevicePath(dir + "/", 2), dir + "/COM2");

    // A link to a device that has gone away still names the port: falling back to the PC's own
    // ttyS0 would talk to the wrong line.
    ASSERT_EQ(::symlink("/dev/no-such-adapter", QFile::encodeName(dir + "/COM1").constData()), 0);
    // QFile::exists() follows links and reports a dangling one as missing, so the lookup has to
    // recognise the link itself.
    EXPECT_EQ(portDevicePath(dir, 1), dir + "/COM1");
}

}  // namespace
}  // namespace blend::link
