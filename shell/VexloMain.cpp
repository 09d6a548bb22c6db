#include "shell/VexloMain.h"

#include "operations/CommandLineModes.h"

#include <QApplication>
#include <QMainWindow>

namespace vexlo::ui {

int VexloMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexlo Professional"));
    if (argc > 1) {
        // The mode word: only ASCII letters are folded.
        std::string word = argv[1];
        for (char& ch : word)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        const QString mode = QString::fromStdString(word);
        if (IsFileOperationMode(mode)) return RunFileOperationMode(mode, std::vector<std::string>(argv + 2, argv + argc));
    }
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Vexlo Professional"));
    w.show();
    return app.exec();
}

}  // namespace vexlo::ui
