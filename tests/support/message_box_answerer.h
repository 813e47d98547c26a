#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

namespace blend::test {

// Answers the station's modal message boxes while a handler waits on them: records each box's title
// and text and presses the button the test chose (OK when nothing else was queued).
class MessageBoxAnswerer : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        bool hasIcon = false;
        QList<QMessageBox::StandardButton> buttons;
    };

    MessageBoxAnswerer();
    ~MessageBoxAnswerer() override;

    // The button for the next box; boxes past the queue get Ok (or the only button they have).
    void queue(QMessageBox::StandardButton button) { answers_.push_back(button); }
    const std::vector<Seen>& seen() const { return seen_; }
    void clear() { seen_.clear(); }

private:
    void poll();

    QTimer timer_;
    std::vector<QMessageBox::StandardButton> answers_;
    std::vector<Seen> seen_;
};

}  // namespace blend::test
