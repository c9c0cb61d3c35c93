#pragma once

// The standard dialogs speak the window's language: Qt's own texts (the file dialogs, the
// message boxes' buttons) in Simplified Chinese.

class QCoreApplication;

namespace botsift::ui {

// Loads Qt's Chinese translations into `app`; false when they are not installed, in which
// case those texts stay in English.
bool InstallTranslations(QCoreApplication& app);

}  // namespace botsift::ui
