// Office documents to RTF and back. The converters are LibreOffice's filters, run headless as a
// separate process with an argument list and a private profile, one conversion at a time.
#pragma once

#include <QBuffer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vexlo::platform {
class TScratchFolder;
}

namespace vexlo::ui {

class TAbnOfficeConverter {
public:
    TAbnOfficeConverter();
    ~TAbnOfficeConverter();
    TAbnOfficeConverter(const TAbnOfficeConverter&) = delete;
    TAbnOfficeConverter& operator=(const TAbnOfficeConverter&) = delete;

    QStringList ImportNames;
    QStringList ExportNames;
    QStringList ImportExtensions;   // blank-separated extensions without dots, one entry per name
    QStringList ExportExtensions;

    // Fired once per finished conversion with the byte count and 100; the result is not used.
    std::function<int(int cch, int percentComplete)> OnCompletion;

    // File-dialog filter pairs "Name(*.a;*.b)|*.a;*.b" joined by "|" (no final "|").
    QString ImportFilter() const;
    QString ExportFilter() const;

    // FileName into RTF through the import converter FormatName; on success the stream holds just
    // the RTF, positioned at 0. On failure the stream is left as it was.
    bool Import(const QString& fileName, const QString& formatName, QBuffer& stream);
    // The whole RTF of the stream into FileName through the export converter FormatName.
    bool Export(const QString& fileName, const QString& formatName, QBuffer& stream);

    // The LibreOffice program, or empty when it is not installed (then all lists are empty).
    const QString& Program() const { return program_; }
    // Seconds a single conversion may take before it is abandoned.
    int TimeoutSeconds = 180;

private:
    struct Converter {
        QString name;
        QString extensions;
        QString exportFilter;   // LibreOffice "--convert-to" target, empty: import only
        QString importFilter;   // LibreOffice "--infilter" when detection would pick another module
    };
    static const QList<Converter>& Table();
    static QString Filter(const QList<Converter>& list, bool exportKind);
    bool RunOffice(const QStringList& args, const QString& workDir);
    // The converter's own private folder (its office profile), made fresh on first use; empty when
    // none could be made.
    QString WorkFolder();

    QString program_;
    std::unique_ptr<platform::TScratchFolder> work_;
};

}  // namespace vexlo::ui
