#include "platform/ui/QtWizardWindow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QShowEvent>

namespace platform::ui {
namespace {

// A Return or Enter that the key's repeat makes: a key held since an earlier window would
// press this window's default button before the user has read it (改訂, then 再起動).
bool isRepeatedReturn(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  return key->isAutoRepeat() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

}  // namespace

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
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) button->installEventFilter(this);
  if (m_initialFocus != nullptr && !event->spontaneous()) m_initialFocus->setFocus(Qt::OtherFocusReason);
}

void QtWizardWindow::keyPressEvent(QKeyEvent* event) {
  if (isRepeatedReturn(event)) return;
  QDialog::keyPressEvent(event);
}

bool QtWizardWindow::eventFilter(QObject* watched, QEvent* event) {
  return isRepeatedReturn(event) || QDialog::eventFilter(watched, event);
}

}  // namespace platform::ui
