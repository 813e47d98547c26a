/*
 * Turns the station's settings into a complete link configuration, or into a warning that says why
 * there is none. The checks run in order and the first that fails returns at once, so config is
 * filled only at the very end and a result never holds both a configuration and a warning.
 */
#include "uplink/uplink_config.h"

#include <QFile>
#include <QFileInfo>

namespace blend::uplink {

namespace {

QString offBecause(const QString& why) {
    return QStringLiteral("数据上传未开启：%1").arg(why);
}

}  // namespace

UplinkSetup uplinkSetup(const core::SettingValues& values, const QString& hostName) {
    UplinkSetup out;
    const QString host = values.text(core::kUplinkHostKey);
    QStringList bad;
    for (const QString& key : values.rejected)
        if (key.startsWith(QLatin1String("uplink/")))
            bad << key;
    // No host means the link is not wanted, so it stays off silently. A host that was rejected
    // goes on to the warning below.
    if (host.isEmpty() && !values.rejected.count(core::kUplinkHostKey))
        return out;
    if (!bad.isEmpty()) {
        out.warnings << offBecause(QStringLiteral("%1 的值有误").arg(bad.join(QStringLiteral("、"))));
        return out;
    }
    UplinkConfig c;
    MqttOptions& m = c.mqtt;
    m.host = host;
    m.tls = values.value(core::kUplinkTlsKey) == 1;
    const int port = values.value(core::kUplinkPortKey);
    // Port 0 stands for not set: it becomes 8883 with TLS and 1883 without, while 9000 stays 9000.
    m.port = port != 0 ? port : m.tls ? 8883 : 1883;
    m.caFile = values.text(core::kUplinkCaFileKey);
    m.certFile = values.text(core::kUplinkCertFileKey);
    m.keyFile = values.text(core::kUplinkKeyFileKey);
    m.user = values.text(core::kUplinkUserKey);
    // True when exactly one of the two is set; both or neither is accepted.
    if (m.certFile.isEmpty() != m.keyFile.isEmpty()) {
        out.warnings << offBecause(QStringLiteral("uplink/cert_file 与 uplink/key_file 须同时设置"));
        return out;
    }
    // The files are checked only when TLS is on.
    for (const auto& [key, path] : {std::pair{core::kUplinkCaFileKey, m.caFile},
                                    {core::kUplinkCertFileKey, m.certFile},
                                    {core::kUplinkKeyFileKey, m.keyFile}})
        if (m.tls && !path.isEmpty() && !QFileInfo(path).isReadable()) {
            out.warnings << offBecause(QStringLiteral("%1 的文件 %2 无法读取").arg(key, path));
            return out;
        }
    const QString passwordFile = values.text(core::kUplinkPasswordFileKey);
    if (!passwordFile.isEmpty()) {
        QFile file(passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            out.warnings << offBecause(QStringLiteral("uplink/password_file 的文件 %1 无法读取").arg(passwordFile));
            return out;
        }
        // Only the first line counts; trimming drops its line end and any spaces around the
        // password.
        m.password = QString::fromUtf8(file.readLine()).trimmed();
    }
    c.station = values.text(core::kUplinkStationKey);
    if (c.station.isEmpty())
        c.station = hostName;
    m.clientId = values.text(core::kUplinkClientIdKey);
    if (m.clientId.isEmpty())
        m.clientId = QStringLiteral("blendstation-") + hostName;
    c.topicPrefix = values.text(core::kUplinkTopicPrefixKey);
    // Needs the station's default from above: host pc7 with nothing set gives plant/blending/pc7.
    if (c.topicPrefix.isEmpty())
        c.topicPrefix = QStringLiteral("plant/blending/") + c.station;
    c.outboxLimit = values.value(core::kUplinkOutboxLimitKey);
    out.config = std::move(c);
    return out;
}

}  // namespace blend::uplink
