#pragma once
// A top-level window of the wizard or a dialog window, built from a Designer form.
// Return presses the window's default button (none in windows whose only button is Cancel),
// once for each time it goes down: its key repeat, which goes on into whatever window comes
// next, presses nothing; Escape and the window manager's close button press the window's
// escape button, never hide the window behind the controller's back.

#include <QDialog>

class QAbstractButton;

namespace platform::ui {

class QtWizardWindow : public QDialog {
 public:
  explicit QtWizardWindow(QWidget* parent = nullptr);
  // The button that Escape and the close button press; null: they do nothing.
  void setEscapeButton(QAbstractButton* button) { m_escapeButton = button; }
  QAbstractButton* escapeButton() const { return m_escapeButton; }
  // The control that has the keyboard focus each time the window is shown, whatever had it
  // when the window was last hidden; null: Qt's own choice.
  void setInitialFocus(QWidget* widget) { m_initialFocus = widget; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The window's buttons take Return themselves before the window sees it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractButton* m_escapeButton = nullptr;
  QWidget* m_initialFocus = nullptr;
};

}  // namespace platform::ui
