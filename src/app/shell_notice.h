#pragma once
// The shell's notices and questions: a Feedback dialog titled "HalvionPlayer", 400 x 200, run
// with exec(). Every notice is also written to the log. A handler can take the place of the
// dialog (automation and tests); it gets the text and answers as the user would.
#include <QString>

#include <functional>

class QWidget;

namespace shellnotice {

enum class Buttons {
    None,      // no buttons: the title bar's close button closes it
    Ok,        // one "OK" button
    OkCancel,  // "OK" (or the given left text) and "Cancel" (or the given right text)
};

// Shows the notice; true when the user pressed the left button.
bool Show(QWidget* parent, const QString& text, Buttons buttons = Buttons::Ok,
          const QString& leftText = QString(), const QString& rightText = QString());
// Asks a question with two buttons; true for the left one.
bool Ask(QWidget* parent, const QString& text, const QString& leftText = QString(),
         const QString& rightText = QString());

using Handler = std::function<bool(const QString& text, Buttons buttons)>;
// Replaces the dialog; an empty handler restores it. Returns the previous handler.
Handler SetHandler(Handler handler);

}  // namespace shellnotice
