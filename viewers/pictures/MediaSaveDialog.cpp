#include "viewers/media/MediaSaveDialog.h"

#include "viewers/pictures/PicDlgs.h"
#include "viewers/pictures/PictureCommands.h"

#include "kit/CoolHintMemo.h"

#include <QComboBox>
#include <QPushButton>

namespace vexlo::ui {

namespace {

// The filter "name|*.ext|name|*.ext" as the dialog's entries "name (*.ext)", and their extensions.
struct TEntries {
    QStringList names;
    QStringList extensions;  // ".ext"
};

TEntries EntriesOf(const QString& filter) {
    TEntries e;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        e.names << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
        QString ext = parts[i + 1];
        if (ext.startsWith(QLatin1Char('*'))) ext.remove(0, 1);
        e.extensions << ext.toLower();
    }
    return e;
}

// A box refilled with `items`, keeping its choice when the new list has it.
void Refill(QComboBox* box, const QStringList& items) {
    const QString kept = box->currentText();
    box->clear();
    box->addItems(items);
    if (items.contains(kept)) box->setCurrentText(kept);
}

}  // namespace

media::TSaveChoice MediaSaveDialog(const media::TSaveRequest& request, QWidget* parent) {
    media::TSaveChoice choice;
    const TEntries entries = EntriesOf(request.filter);
    // The options window lives as long as this Save As; it starts at 128 kbit/s every time.
    TForm3 form3(parent);
    AudioOptions = request.audio;
    TSavePictDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Сохранить как"));
    dialog.setNameFilters(entries.names);
    dialog.setDirectory(request.folder);
    dialog.selectFile(request.proposed);
    const auto entryIndex = [&] { return std::max<int>(0, int(entries.names.indexOf(dialog.selectedNameFilter()))); };
    // The compressors offered are those of the container chosen in the dialog.
    const auto fillCodecs = [&] {
        if (request.audio) return;
        const QString ext = entries.extensions.value(entryIndex());
        if (request.videoCodecs) Refill(form3.ComboBox2, request.videoCodecs(ext));
        if (request.audioCodecs) Refill(form3.ComboBox3, request.audioCodecs(ext));
    };
    fillCodecs();
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString&) { fillCodecs(); });
    dialog.OnOptionsClick = [&](TOpenPictDialog& d) {
        // A WAV file is the decoded sound as it is: there is no bit rate to choose.
        if (request.audio && entries.extensions.value(entryIndex()) == QLatin1String(".wav")) {
            const QPoint at = d.PreviewButton->mapToGlobal(d.PreviewButton->rect().center());
            BalloonMessage(at.x(), at.y(), QStringLiteral("У файлов WAV нет параметров: звук сохраняется без сжатия."), false);
            return;
        }
        fillCodecs();
        RunPictureDialog(form3);
    };
    if (RunPictureDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return choice;
    choice.file = dialog.selectedFiles().first();
    choice.filterIndex = entryIndex() + 1;
    if (request.audio) {
        // A sound is converted at the bit rate the options window holds: no question after the dialog.
        choice.bitRate = form3.ComboBox1->currentText().toInt();
    } else {
        if (form3.Tag != 1) {
            fillCodecs();
            RunPictureDialog(form3);
        }
        choice.videoCodec = form3.ComboBox2->currentText();
        choice.audioCodec = form3.ComboBox3->currentText();
    }
    choice.ok = true;
    return choice;
}

}  // namespace vexlo::ui
