#include "app/MainInterface.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>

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

  // Every window, the alert included, carries the launcher's icon; the desktop entry of the
  // same name gives it to a Wayland compositor, which takes no icon from the client.
  loadIconResource();
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/font-reviser.svg")));
  QGuiApplication::setDesktopFileName(QStringLiteral("font-reviser"));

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

  services.registerWindow(ObjectName::startWindow, &f.start.widget);
  services.registerWindow(ObjectName::searchWindow, &f.search.widget);
  services.registerLabel(ObjectName::waitMessage, f.search.form.waitMessage);
  services.registerWindow(ObjectName::fontListWindow, &f.fontList.widget);
  services.registerTable(ObjectName::searchFontList, f.fontList.form.searchFontList);
  services.registerWindow(ObjectName::progressWindow, &f.progress.widget);
  services.registerLabel(ObjectName::progressMessage1, f.progress.form.progressMessage1);
  services.registerBar(ObjectName::progressBar1, f.progress.form.progressBar1);
  services.registerLabel(ObjectName::percent1, f.progress.form.percent1);
  services.registerLabel(ObjectName::progressMessage2, f.progress.form.progressMessage2);
  services.registerBar(ObjectName::progressBar2, f.progress.form.progressBar2);
  services.registerLabel(ObjectName::percent2, f.progress.form.percent2);
  services.registerWindow(ObjectName::endWindow, &f.end.widget);
  services.registerLabel(ObjectName::endMessage, f.end.form.endMessage);
  services.registerWindow(ObjectName::AskMessageWindow, &f.ask.widget);
  services.registerLabel(ObjectName::AskMessageText, f.ask.form.AskMessageText);
  services.registerButton(ObjectName::AskOKButton, f.ask.form.AskOKButton);
  services.registerButton(ObjectName::AskCancelButton, f.ask.form.AskCancelButton);
  services.registerWindow(ObjectName::MessageWindow, &f.message.widget);
  services.registerLabel(ObjectName::MessageText, f.message.form.MessageText);
  services.registerButton(ObjectName::OKButton, f.message.form.OKButton);

  services.connectAction(f.start.form.startWindowNextButton, Action::startWindowNextButton);
  services.connectAction(f.start.form.startWindowCancelButton, Action::startWindowCancelButton);
  services.connectAction(f.search.form.searchWindowCancelButton, Action::searchWindowCancelButton);
  services.connectAction(f.fontList.form.fontListWindowEnterButton, Action::fontListWindowEnterButton);
  services.connectAction(f.fontList.form.fontListWindowCancelButton, Action::fontListWindowCancelButton);
  services.connectAction(f.progress.form.progressWindowCancelButton, Action::progressWindowCancelButton);
  services.connectAction(f.end.form.endWindowEnterButton, Action::endWindowEnterButton);
  services.connectAction(f.end.form.endWindowCancelButton, Action::endWindowCancelButton);
  services.connectAction(f.ask.form.AskOKButton, Action::askMessageOK);
  services.connectAction(f.ask.form.AskCancelButton, Action::askMessageCancel);
  services.connectAction(f.message.form.OKButton, Action::messageOK);
}
