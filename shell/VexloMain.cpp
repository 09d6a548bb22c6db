#include "shell/VexloMain.h"

#include <QApplication>
#include <QMainWindow>

namespace vexlo::ui {

int VexloMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexlo Professional"));
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Vexlo Professional"));
    w.show();
    return app.exec();
}

}  // namespace vexlo::ui
