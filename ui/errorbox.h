#pragma once

// The application's error box and the warning box, and the one place through which every
// event handler runs, so that an error inside a handler ends it, is shown, and the program
// goes on.

#include <QString>
#include <exception>
#include <new>

#include "botsift/app/controller.h"
#include "botsift/app/windowtexts.h"
#include "botsift/base/progress.h"

class QWidget;

namespace botsift::ui {

// The program file's name without its folder and from its first "." on, every character
// after the first in lower case.
QString ApplicationTitle();

// The error box's text: the message, with a "." added when its last character comes after
// "." in character-code order.
QString ErrorBoxText(const QString& message);

void ShowErrorBox(QWidget* parent, const QString& message);

// A modal box with the caption "警告", a warning icon and one OK button.
void ShowWarning(QWidget* parent, const QString& text);

// Runs an event handler's body; an error inside it ends the body and is shown. A run the
// user cancelled ends it silently.
template <class Body>
void RunHandler(QWidget* parent, Body&& body) {
    try {
        body();
    } catch (const Cancelled&) {
    } catch (...) {
        ShowErrorBox(parent, QString::fromStdString(ErrorMessage(std::current_exception())));
    }
}

}  // namespace botsift::ui
