// "Установить звуки...": the program's event keys are created, then the events are given their
// sound files in a window of our own (Linux desktops have no panel for one program's event sounds).
#pragma once

#include <QDialog>

class QTableWidget;
class QPushButton;

namespace vexlo::ui {

class TSoundSetup : public QDialog {
public:
    explicit TSoundSetup(QWidget* parent = nullptr);
    QTableWidget* Events = nullptr;  // one row per event: its name and its sound file
    QPushButton* Browse = nullptr;   // "Обзор..." for the selected event
    QPushButton* Listen = nullptr;   // "Прослушать"
    QPushButton* Clear = nullptr;    // "Без звука"
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
    // Writes every event's file into its key; false (and a balloon) when the store cannot be written.
    bool Save();

private:
    void BrowseClick();
};

void SetupSndClick(QWidget* mainWindow);

}  // namespace vexlo::ui
