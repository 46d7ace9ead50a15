// Error messages of handlers that caught a failure; shown on the GUI thread.
#pragma once

class QWidget;

void ShowErrorBox(QWidget* parent, const char* message);
