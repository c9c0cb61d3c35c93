#pragma once

// The standard dialogs speak the window's language: Qt's own texts (the file dialogs, the
// message boxes' buttons) in Simplified Chinese.

class QCoreApplication;

namespace botsift::ui {

// Loads Qt's Chinese translations into `app`, and ours for the few texts they lack (the kinds
// of entry in the file dialog's list); false when Qt's are not installed, in which case most
// of those texts stay in English.
bool InstallTranslations(QCoreApplication& app);

}  // namespace botsift::ui
