// A stand-in for code planted in a writable program folder: a library with the metadata of a Qt
// platform plugin (keys "offscreen" and "planted") that, once loaded, leaves a mark at the path
// BLEND_PLANTED_MARK names. It is no working plugin: being loaded at all is the fault.
#include <QObject>

#include <cstdio>
#include <cstdlib>

namespace {

[[gnu::constructor]] void leaveMark() {
    if (const char* mark = std::getenv("BLEND_PLANTED_MARK"))
        if (std::FILE* f = std::fopen(mark, "w"))
            std::fclose(f);
}

}  // namespace

class PlantedPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "planted_plugin.json")
};

#include "planted_plugin.moc"
