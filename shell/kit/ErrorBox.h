// Error messages of handlers that caught a failure; shown on the GUI thread.
#pragma once

class QWidget;

void ShowErrorBox(QWidget* parent, const char* message);
// A command that did its work in part: what is missing (UTF-8, plain text).
void ShowWarningBox(QWidget* parent, const char* message);
