#pragma once

#include "app/form_zhu.h"
#include "db/binding.h"
#include "support/console_access.h"
#include "support/message_box_answerer.h"
#include "support/station_fixture.h"
#include "ui_form_zhu.h"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <utility>

namespace blend::test {

// The worked example: shares 1, 2, 3, 4 of 100 t/h, P 1.2 and I 1.0 on every bin, all bins running.
inline const QByteArray kWorkedStart = "gW11110A141E280C0C0C0C0A0A0A0A1000000000005CG";
inline const QByteArray kWorkedStop = "gW22220A141E280C0C0C0C0A0A0A0A2000000000005FG";

// A started console, unlocked (as a login would), its controller line read on com2.
struct Console : StationFixture {
    MessageBoxAnswerer answerer;
    std::unique_ptr<app::FormZhu> window;

    Console() { open(); }

    // A fresh window on the same folder: the next start of the station.
    void open() {
        window.reset();
        window = startedConsole();
        test::consoleUi(*window).Frame7->setEnabled(true);
    }

    Ui::form_zhu& ui() { return test::consoleUi(*window); }

    QLineEdit* box(const char* name) {
        auto* b = window->findChild<QLineEdit*>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    void type(std::initializer_list<std::pair<const char*, const char*>> entries) {
        for (const auto& [name, text] : entries)
            box(name)->setText(QString::fromUtf8(text));
    }
    void tick(std::initializer_list<int> bins) {
        const std::array<QCheckBox*, 4> boxes = {ui().Chk1_xuan, ui().Chk2_xuan, ui().Chk3_xuan, ui().Chk4_xuan};
        for (int i = 0; i < 4; ++i)
            boxes[i]->setChecked(std::find(bins.begin(), bins.end(), i + 1) != bins.end());
    }
    void workedExample() {
        type({{"Txt1_bi", "1"}, {"Txt2_bi", "2"}, {"Txt3_bi", "3"}, {"Txt4_bi", "4"}, {"Txt_zong", "100"}});
        for (const char* p : {"Txt1_P", "Txt2_P", "Txt3_P", "Txt4_P"})
            box(p)->setText(QStringLiteral("1.2"));
        for (const char* i : {"Txt1_I", "Txt2_I", "Txt3_I", "Txt4_I"})
            box(i)->setText(QStringLiteral("1.0"));
        tick({1, 2, 3, 4});
    }

    void start() { ui().Command1->click(); }
    void stop() { ui().Command3->click(); }

    // One frame from the controller line (the handler has written it before click() returns).
    QByteArray frame() { return com2.readMaster(5000, 45); }
    // Whatever else is on the line.
    QByteArray rest() { return com2.readMaster(100); }

    // canshu as stored: "sheding Pzhi Izhi bizhi zongliang" for rows 1 to 4.
    QStringList canshu() const {
        db::Binding rows(QStringLiteral("check"));
        rows.setDatabase(folder.openDatabase());
        rows.setRecordSource(QStringLiteral("canshu"));
        rows.refresh();
        QStringList out(4);
        for (; !rows.atEnd(); rows.moveNext()) {
            const auto xuhao = static_cast<int>(rows.field(QStringLiteral("xuhao")).toNumber());
            if (xuhao < 1 || xuhao > 4)
                continue;
            QStringList fields;
            for (const char* f : {"sheding", "Pzhi", "Izhi", "bizhi", "zongliang"})
                fields << rows.field(QString::fromLatin1(f)).toText();
            out[xuhao - 1] = fields.join(u' ');
        }
        return out;
    }
};

}  // namespace blend::test
