// Renders each window of the wizard with the texts a user sees at that point and saves it as
// a PNG: app-screenshots OUTPUT_DIR. docs/make-screenshots runs it under Xvfb.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <string>
#include <vector>

#include "app/MainCtrl.h"
#include "app/MainCtrlTexts.h"
#include "app/MainInterface.h"
#include "platform/ui/QtUiServices.h"

namespace {

using platform::ui::ObjectName;

// The font list window takes its rows from here and the progress text uses entry 1, so at least
// two entries are needed.
const std::vector<std::string> kTargets = {
    "/home/licensee/.local/share/fonts/VT-KoruminaTQzw5-Reg.otf",
    "/home/licensee/.local/share/fonts/VT-KoruminaTQzw5-Bol.otf",
    "/usr/local/share/fonts/VELTRANO/VT-KoruminaTQzw5-Med.otf",
};

// All the work is done in awakeFromNib, which reads m_objects, so connectReferences has to be
// called before it. Button presses are ignored: the windows follow each other in a fixed order.
class ScreenshotController final : public platform::ui::Controller {
 public:
  ScreenshotController(platform::ui::QtUiServices& ui, QString dir) : m_ui(ui), m_dir(std::move(dir)) {}
  int failures = 0;

  void connectReferences(const platform::ui::MainInterface& objects) override { m_objects = objects; }
  void performAction(platform::ui::Action) override {}
  int64_t numberOfRowsInTableView(platform::ui::TableRef) override { return static_cast<int64_t>(kTargets.size()); }
  std::optional<std::string> tableViewObjectValue(platform::ui::TableRef, const std::string&, int32_t row) override {
    // A row outside the list throws instead of reading past the end; a negative row becomes a huge
    // index and throws too.
    return kTargets.at(static_cast<size_t>(row));
  }

  void awakeFromNib() override {
    const auto& o = m_objects;
    shoot(o.startWindow, "1-start.png");

    m_ui.setStringValue(o.waitMessage, "/home/licensee/.local/share/fonts");
    shoot(o.searchWindow, "2-search.png");

    m_ui.reloadData(o.searchFontList);
    shoot(o.fontListWindow, "3-font-list.png");

    m_ui.setStringValue(o.progressMessage1, kTargets[1] + "の改訂をしています。");
    // The text and the bar are set separately, so each pair needs the same number: 51 for the
    // first, 55 for the second.
    m_ui.setStringValue(o.percent1, MainCtrl::percentageText(51));
    m_ui.setDoubleValue(o.progressBar1, 51);
    m_ui.setStringValue(o.progressMessage2, "VT-KoruminaTQzw5-Bol.paのファイルを読み込んでいます。");
    m_ui.setStringValue(o.percent2, MainCtrl::percentageText(55));
    m_ui.setDoubleValue(o.progressBar2, 55);
    shoot(o.progressWindow, "4-progress.png");

    m_ui.setStringValue(o.endMessage, app_text::kRevisionFinished);
    shoot(o.endWindow, "5-end.png");

    m_ui.setStringValue(o.AskMessageText, app_text::kUpdateStopQuestion);
    shoot(o.AskMessageWindow, "6-question.png");

    m_ui.setStringValue(o.MessageText, app_text::kNoTargetFound);
    shoot(o.MessageWindow, "7-message.png");

    // Nobody presses a button here, so the run has to end itself before main can read the
    // failures.
    m_ui.terminate();
  }

 private:
  void shoot(platform::ui::WindowRef window, const char* file) {
    QWidget* w = m_ui.object(window.name());
    m_ui.makeKeyAndOrderFront(window);
    m_ui.center(window);
    // Ten rounds of 20 ms give the window about 200 ms of event handling to be laid out and
    // painted before it is grabbed.
    for (int i = 0; i < 10; ++i) {
      QApplication::processEvents();
      QThread::msleep(20);
    }
    const QString path = QDir(m_dir).filePath(QString::fromLatin1(file));
    // A picture that cannot be written is counted and the next window is still tried, so one run
    // reports each failed file.
    if (!w->grab().save(path)) {
      std::fprintf(stderr, "app-screenshots: cannot write %s\n", qPrintable(path));
      ++failures;
    }
    m_ui.orderOut(window);
  }

  platform::ui::QtUiServices& m_ui;
  QString m_dir;
  platform::ui::MainInterface m_objects;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: app-screenshots OUTPUT_DIR\n");
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8("VELTRANOフォント 改訂プログラム"));
  MainInterface interface;
  // The callback holds a reference to interface, which is therefore declared first and destroyed
  // after ui.
  platform::ui::QtUiServices ui([&interface](platform::ui::QtUiServices& services) { interface.load(services); });
  ScreenshotController controller(ui, QString::fromLocal8Bit(argv[1]));
  ui.applicationMain(controller);
  return controller.failures == 0 ? 0 : 1;
}
