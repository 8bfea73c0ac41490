#pragma once
// Environment switches that let unattended runs drive and observe the window:
//   HALVION_TEST_STATE=FILE       the window's state as JSON, rewritten on every change
//   HALVION_TEST_AUTOANSWER=left|right  answers blocking questions and closes notices
//   HALVION_VIEW_SWITCH_MS=N      interval of the automatic view cycle (default 7000 ms)
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace testhooks {

enum class AutoAnswer { None, Left, Right };
AutoAnswer autoAnswer();
// The view cycle's interval in milliseconds.
int viewSwitchMs();

// Writes the state file (atomically) whenever the state differs from the last one written.
class StateWriter {
public:
    StateWriter();
    bool enabled() const { return !path_.isEmpty(); }
    void publish(const QJsonObject& state);

private:
    QString path_;
    QByteArray last_;
};

}  // namespace testhooks
