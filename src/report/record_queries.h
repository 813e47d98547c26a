#pragma once

#include <QObject>

namespace blend::app {
class FormZhu;
}

namespace blend::report {

// The query options and pickers, the queries (Command6) and printing (Command9).
class RecordQueries : public QObject {
    Q_OBJECT
public:
    explicit RecordQueries(app::FormZhu& window);

private:
    app::FormZhu& window_;
};

}  // namespace blend::report
