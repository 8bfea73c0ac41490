/*
 * Uses the self-pipe pattern: the signal handler writes the signal number as one byte into one end
 * of a Unix socket pair, and a QSocketNotifier on the other end wakes the event loop, where
 * onReadable logs it, emits it and closes. The descriptors and saved previous actions are
 * file-scope, so the closer whose constructor finds no pair open installs them; a later one stays
 * inactive. The active closer's destructor restores the previous handlers and closes the pair.
 */
#include "signal_closer.h"

#include "log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_fds[2] = {-1, -1};
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

void onSignal(int sig) {
    // errno is saved and restored because write may change it under the interrupted code.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (g_fds[0] >= 0) {
        ssize_t ignored = ::write(g_fds[0], &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

}  // namespace

SignalCloser::SignalCloser(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
    // An open pair means another closer is active; this one stays inactive, and isActive() reports
    // false.
    if (g_fds[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) {
        g_fds[0] = g_fds[1] = -1;
        Log::Warn("Signal handling unavailable: socketpair failed (errno %d)", errno);
        return;
    }
    // A full pipe must never block the handler.
    fcntl(g_fds[0], F_SETFL, fcntl(g_fds[0], F_GETFL) | O_NONBLOCK);
    // The reading end is non-blocking too, so the read loop below ends once the pair is drained.
    fcntl(g_fds[1], F_SETFL, fcntl(g_fds[1], F_GETFL) | O_NONBLOCK);

    notifier_ = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalCloser::onReadable);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls interrupted by the signal instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

SignalCloser::~SignalCloser() {
    if (!notifier_) return;
    // The handlers are restored before the descriptors close, so no signal reaches a handler
    // writing to a closed pair.
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void SignalCloser::onReadable() {
    unsigned char bytes[16];
    ssize_t n;
    // Drains every pending byte, until read returns -1 with the pair empty, so several signals are
    // handled in one wakeup.
    while ((n = ::read(g_fds[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const int sig = bytes[i];
            ++received_;
            Log::Info("Signal %d received, closing", sig);
            emit signalReceived(sig);
            // The first signal closes the window the normal way (it may save or ask first);
            // another one, or one without a visible window, ends the event loop.
            if (received_ == 1 && window_ && window_->isVisible())
                window_->close();
            else
                QCoreApplication::quit();
        }
    }
}
