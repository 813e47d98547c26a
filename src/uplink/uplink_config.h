#pragma once

#include "core/settings.h"
#include "uplink/mqtt_client.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace blend::uplink {

// The link as blendstation.ini sets it up.
struct UplinkConfig {
    MqttOptions mqtt;
    QString station;      // the name in every message
    QString topicPrefix;  // plant/blending/<station> unless set
    qint64 outboxLimit = 0;
};

struct UplinkSetup {
    std::optional<UplinkConfig> config;  // none: the link stays off
    QStringList warnings;                // why it stays off although a host is set
};

// The link from the settings: off without uplink/host; off with a warning when any uplink/ value was
// not used (a guess could send the plant's records to the wrong place), a file named cannot be read
// or a certificate has no key. The password is read from its file here and goes nowhere but the
// session; no warning shows it. hostName: this machine's, for the defaults.
UplinkSetup uplinkSetup(const core::SettingValues& values, const QString& hostName);

}  // namespace blend::uplink
