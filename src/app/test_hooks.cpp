#include "test_hooks.h"

#include <QJsonDocument>
#include <QFile>

#include <cstdio>

#include "log.h"

namespace testhooks {

AutoAnswer autoAnswer() {
    const QByteArray value = qgetenv("HALVION_TEST_AUTOANSWER").trimmed().toLower();
    if (value == "left") return AutoAnswer::Left;
    if (value == "right") return AutoAnswer::Right;
    return AutoAnswer::None;
}

int viewSwitchMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("HALVION_VIEW_SWITCH_MS", &ok);
    return ok && ms > 0 ? ms : 7000;
}

StateWriter::StateWriter() : path_(QString::fromLocal8Bit(qgetenv("HALVION_TEST_STATE"))) {}

void StateWriter::publish(const QJsonObject& state) {
    if (path_.isEmpty()) return;
    const QByteArray json = QJsonDocument(state).toJson(QJsonDocument::Compact);
    if (json == last_) return;
    // Written whole and renamed into place, so a reader never sees half a state; no sync to
    // disk: it is rewritten ten times a second while a movie plays, on the GUI thread.
    const QString temporary = path_ + ".new";
    QFile file(temporary);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(json + "\n") >= 0;
    file.close();
    if (!written || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path_).constData()) != 0) {
        QFile::remove(temporary);
        Log::Warn("Cannot write the state file %s", path_.toUtf8().constData());
        return;
    }
    last_ = json;
}

}  // namespace testhooks
