#include "player_view.h"

#include <QString>
#include <QWidget>

namespace playerview {
QWidget* create(QWidget*) { return nullptr; }
bool open(QWidget*, const QString&, int) { return false; }
}  // namespace playerview
