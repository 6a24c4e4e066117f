#include "platform/ui/QtWizardWindow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QShowEvent>

namespace platform::ui {

QtWizardWindow::QtWizardWindow(QWidget* parent) : QDialog(parent) {}

void QtWizardWindow::reject() {
  // QDialog would hide itself here; the controller decides what a cancel does.
  if (m_escapeButton != nullptr && m_escapeButton->isEnabled() && isVisible()) {
    m_escapeButton->click();
  }
}

void QtWizardWindow::closeEvent(QCloseEvent* event) {
  if (!event->spontaneous()) {
    // close() from the controller.
    event->accept();
    return;
  }
  event->ignore();
  reject();
}

void QtWizardWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_initialFocus != nullptr && !event->spontaneous()) m_initialFocus->setFocus(Qt::OtherFocusReason);
}

}  // namespace platform::ui
