// Kept apart from the GLEW users: Qt's GL headers must not meet glew.h in one file.
#include <QOpenGLContext>

namespace VexaPanoPlayer {
bool hasCurrentGLContext() { return QOpenGLContext::currentContext() != nullptr; }
}  // namespace VexaPanoPlayer
