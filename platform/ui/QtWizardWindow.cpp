#include "platform/ui/QtWizardWindow.h"

#include <QAbstractButton>
#include <QCloseEvent>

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

}  // namespace platform::ui
