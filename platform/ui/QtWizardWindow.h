#pragma once
// A top-level window of the wizard or a dialog window, built from a Designer form.
// Return presses the window's default button (none in windows whose only button is Cancel);
// Escape and the window manager's close button press the window's escape button, never
// hide the window behind the controller's back.

#include <QDialog>

class QAbstractButton;

namespace platform::ui {

class QtWizardWindow : public QDialog {
 public:
  explicit QtWizardWindow(QWidget* parent = nullptr);
  // The button that Escape and the close button press; null: they do nothing.
  void setEscapeButton(QAbstractButton* button) { m_escapeButton = button; }
  QAbstractButton* escapeButton() const { return m_escapeButton; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QAbstractButton* m_escapeButton = nullptr;
};

}  // namespace platform::ui
