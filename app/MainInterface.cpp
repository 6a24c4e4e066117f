#include "app/MainInterface.h"

#include <array>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include "platform/ui/QtUiServices.h"
#include "platform/ui/QtWizardWindow.h"
#include "ui_AskMessageWindow.h"
#include "ui_EndWindow.h"
#include "ui_FontListWindow.h"
#include "ui_MessageWindow.h"
#include "ui_ProgressWindow.h"
#include "ui_SearchWindow.h"
#include "ui_StartWindow.h"

using platform::ui::Action;
using platform::ui::ObjectName;
using platform::ui::QtWizardWindow;
using platform::ui::RefKind;

namespace {

// Registers the widget under the name as the kind of object the list says it is.
template <RefKind K>
void registerObject(platform::ui::QtUiServices& services, ObjectName name, QWidget* widget) {
  if constexpr (K == RefKind::Window) services.registerWindow(name, widget);
  else if constexpr (K == RefKind::Label) services.registerLabel(name, qobject_cast<QLabel*>(widget));
  else if constexpr (K == RefKind::Bar) services.registerBar(name, qobject_cast<QProgressBar*>(widget));
  else if constexpr (K == RefKind::Table) services.registerTable(name, qobject_cast<QTableView*>(widget));
  else services.registerButton(name, qobject_cast<QAbstractButton*>(widget));
}

}  // namespace

struct MainInterface::Forms {
  template <class Form>
  struct Window {
    QtWizardWindow widget;
    Form form;
    Window() { form.setupUi(&widget); }
  };
  Window<Ui::StartWindow> start;
  Window<Ui::SearchWindow> search;
  Window<Ui::FontListWindow> fontList;
  Window<Ui::ProgressWindow> progress;
  Window<Ui::EndWindow> end;
  Window<Ui::AskMessageWindow> ask;
  Window<Ui::MessageWindow> message;
};

// The resource lives in this static library; without a reference the linker would drop it.
// (Q_INIT_RESOURCE declares a global function: not inside a namespace.)
static void loadIconResource() { Q_INIT_RESOURCE(icons); }

MainInterface::MainInterface() = default;
MainInterface::~MainInterface() = default;

void MainInterface::load(platform::ui::QtUiServices& services) {
  if (!m_forms) m_forms = std::make_unique<Forms>();
  Forms& f = *m_forms;

  // Every window, the alert included, carries the launcher's icon. A Wayland compositor takes
  // no icon from the client but from the desktop entry the application names
  // (packaging/org.veltrano.FontReviser.desktop).
  loadIconResource();
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/font-reviser.svg")));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.veltrano.FontReviser"));

  // Escape and the close button: Cancel, or ”いいえ” in the question window; OK in the
  // message window, whose only answer it is.
  f.start.widget.setEscapeButton(f.start.form.startWindowCancelButton);
  f.search.widget.setEscapeButton(f.search.form.searchWindowCancelButton);
  f.fontList.widget.setEscapeButton(f.fontList.form.fontListWindowCancelButton);
  f.progress.widget.setEscapeButton(f.progress.form.progressWindowCancelButton);
  f.end.widget.setEscapeButton(f.end.form.endWindowCancelButton);
  f.ask.widget.setEscapeButton(f.ask.form.AskCancelButton);
  f.message.widget.setEscapeButton(f.message.form.OKButton);

  // The question and message windows are only ever run modally.
  f.ask.widget.setWindowModality(Qt::ApplicationModal);
  f.message.widget.setWindowModality(Qt::ApplicationModal);
  // Keyboard focus starts on the answer that loses nothing, each time the window opens.
  f.ask.widget.setInitialFocus(f.ask.form.AskCancelButton);
  f.message.widget.setInitialFocus(f.message.form.OKButton);
  f.start.widget.setInitialFocus(f.start.form.startWindowNextButton);
  f.fontList.widget.setInitialFocus(f.fontList.form.fontListWindowEnterButton);
  f.end.widget.setInitialFocus(f.end.form.endWindowEnterButton);

  f.fontList.form.searchFontList->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

  // Every object and button action of the one list, found by its object name in the forms.
  const std::array<QWidget*, 7> windows = {&f.start.widget, &f.search.widget, &f.fontList.widget,
                                           &f.progress.widget, &f.end.widget, &f.ask.widget,
                                           &f.message.widget};
  const auto find = [&windows](const char* name) -> QWidget* {
    const QString objectName = QString::fromLatin1(name);
    for (QWidget* window : windows) {
      if (window->objectName() == objectName) return window;
      if (auto* child = window->findChild<QWidget*>(objectName)) return child;
    }
    return nullptr;
  };
#define FR_UI_OBJECT_REGISTER(name, kind) registerObject<RefKind::kind>(services, ObjectName::name, find(#name));
  FR_UI_OBJECTS(FR_UI_OBJECT_REGISTER)
#undef FR_UI_OBJECT_REGISTER
#define FR_UI_ACTION_CONNECT(action, button) \
  services.connectAction(qobject_cast<QAbstractButton*>(find(#button)), Action::action);
  FR_UI_ACTIONS(FR_UI_ACTION_CONNECT)
#undef FR_UI_ACTION_CONNECT
}
