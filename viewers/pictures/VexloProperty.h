// The properties sheet TForm14 "Свойства": a list of the shown item's properties, some editable.
// Its picture rows: width and height (linked through the proportion), the proportion, megapixels.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

class QGroupBox;
class QTreeWidget;

namespace vexlo::ui {

class TForm14 : public QDialog {
    Q_OBJECT
public:
    explicit TForm14(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QTreeWidget* ListView1 = nullptr;

    // Row edit modes.
    enum { ReadOnly = 0, Editable = 1, Proportional = 2 };
    void AddRow(const QString& label, const QString& value, int mode);
    QString Value(int row) const;
    void SetValue(int row, const QString& value);
    int RowCount() const;

    // The picture rows for a W x H picture.
    void FillPictureRows(int width, int height);
    // Edits a row (the double-click): asks for the value, then recomputes the linked row.
    void ListView1DblClick(int row);
    void Button1Click();
    void Button2Click();

    // H / W of the picture, kept as a number (the proportion row shows it).
    double Proportion = 0;
};

// Set when the sheet was closed with Ok.
extern bool PropertiesOk;

// The size a scaled write-back aims at, checked: both sides 1..32767 and the picture within the
// image allocation limit. False when the texts do not give such a size.
bool ScaledTargetSize(const QString& widthText, const QString& heightText, QSize* size);

}  // namespace vexlo::ui
