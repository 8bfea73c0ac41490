/*
 * Routes every notice through one place: the notice is logged first, then answered by an installed
 * handler if there is one, else by the test hooks' automatic answer, else by a modal dialog. The
 * handler lives in a function-local static, which SetHandler swaps out, returning the old handler
 * so a caller can restore it.
 */
#include "shell_notice.h"

#include "feedback.h"
#include "log.h"
#include "test_hooks.h"
#include "typebar.h"

#include <QPointer>

namespace shellnotice {

namespace {
// A function-local static, created on first use, so it does not depend on the order in which
// globals are initialised.
Handler& handlerSlot() {
    static Handler handler;
    return handler;
}
}  // namespace

Handler SetHandler(Handler handler) {
    Handler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

bool Show(QWidget* parent, const QString& text, Buttons buttons, const QString& leftText,
          const QString& rightText) {
    Log::Info(QStringLiteral("NOTICE: ") + text);
    if (handlerSlot()) return handlerSlot()(text, buttons);
    // Unattended runs: the notice is answered without being shown.
    switch (testhooks::autoAnswer()) {
    case testhooks::AutoAnswer::Left: return true;
    case testhooks::AutoAnswer::Right: return false;
    case testhooks::AutoAnswer::None: break;
    }

    // Guarded because the dialog may be destroyed while exec() runs; the pointer then turns null
    // and the delete below is skipped.
    QPointer<Feedback> dialog = new Feedback(parent);
    dialog->UseDialogType();
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setFixedSize(400, 200);
    dialog->SetTitleText(QStringLiteral("HalvionPlayer"));
    dialog->SetText(text);
    // Buttons::Ok shows only the left button; OkCancel shows both.
    dialog->SetLeftBtnShown(buttons != Buttons::None);
    dialog->SetRightBtnShown(buttons == Buttons::OkCancel);
    // Without buttons the title bar's close button is the way out.
    dialog->titleBar()->SetCloseBtnVisible(buttons == Buttons::None);
    if (!leftText.isEmpty()) dialog->SetLeftBtnText(leftText);
    if (!rightText.isEmpty()) dialog->SetRightBtnText(rightText);
    const int result = dialog->exec();
    if (dialog) delete dialog;
    return result == QDialog::Accepted;
}

bool Ask(QWidget* parent, const QString& text, const QString& leftText, const QString& rightText) {
    return Show(parent, text, Buttons::OkCancel, leftText, rightText);
}

}  // namespace shellnotice
