// Entry point of the interface test programs: a QApplication on the offscreen platform, then
// GoogleTest. Questions are never shown to a person here; tests install a scripted answerer.
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    // A command under test that starts the program itself in one of its modes (F4 its editor with
    // "scrivlet", the CD window with "cd") starts this test program instead: given a mode rather
    // than options, it ends at once rather than run every test.
    if (argc > 1 && !std::string_view(argv[1]).starts_with('-')) return 0;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VEXLO_SAFE", "1", 1);
    // No guided tour on the first start of the windows the tests make (the tour's own tests turn
    // it on); programs the tests start inherit this.
    setenv("VEXLO_NO_TUTORIAL", "1", 1);
    // The first start of the windows the tests make finds a Russian keyboard layout, so it keeps
    // the Russian interface whatever this machine has (the language tests set their own).
    setenv("VEXLO_KEYBOARD_LAYOUTS", "us,ru", 0);
    // The pages of a PDF file are drawn by a child process of the program's own ("--pdf-pages"),
    // which a test program is not.
    setenv("VEXLO_PDF_PROGRAM", VEXLO_PROGRAM, 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The application ends as the program's does: through its loop, so that what waits for
    // aboutToQuit (the media module's warm-up thread) is done before the application goes.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return result;
}
