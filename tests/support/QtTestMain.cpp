// Entry point of the interface test programs: a QApplication on the offscreen platform, then
// GoogleTest. Questions are never shown to a person here; tests install a scripted answerer.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VEXLO_SAFE", "1", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
