/*
 * Shows a critical or a warning box and returns only once the user has closed it; the plain text
 * format displays markup characters in a message literally.
 */
#include "shell/kit/ErrorBox.h"

#include "shell/kit/Resource.h"

#include <QMessageBox>

void ShowErrorBox(QWidget* parent, const char* message) {
    QMessageBox box(QMessageBox::Critical, ApplicationName(), QString::fromUtf8(message), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowWarningBox(QWidget* parent, const char* message) {
    QMessageBox box(QMessageBox::Warning, ApplicationName(), QString::fromUtf8(message), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
