/*
 * Converts documents to RTF and back by running LibreOffice as a separate headless process. The
 * constructor finds the program and fills the name lists from one static table; when none is found
 * the lists and filters stay empty and both conversions return false. Import and Export each
 * exchange files with the office through a scratch folder of their own and keep the RTF in the
 * caller's buffer. Both run it through RunOffice, whose office profile lives in a folder kept as
 * long as the converter.
 */
#include "viewers/AbnOfficeConverter.h"

#include "viewers/TextHost.h"

#include "platform/ListedFile.h"
#include "platform/WorkFiles.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace vexlo::ui {

namespace {

// The first bytes each import converter accepts; LibreOffice itself would open almost anything,
// and a converter must refuse a file that is not in its format.
bool FormatCorrect(const QString& fileName, const QString& extensions) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Eight bytes cover the longest signature below; a shorter file just fails to match.
    const QByteArray head = f.read(8);
    // Split into whole words, so the "docx" row does not match the test for "doc".
    const QStringList ext = extensions.split(' ', Qt::SkipEmptyParts);
    if (ext.contains(QStringLiteral("doc"))) return head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    // Both formats are ZIP packages, so this cannot tell one from the other.
    if (ext.contains(QStringLiteral("docx")) || ext.contains(QStringLiteral("odt"))) return head.startsWith("PK\x03\x04");
    if (ext.contains(QStringLiteral("wri"))) return head.size() >= 2 && (head[0] == '\x31' || head[0] == '\x32') && head[1] == '\xBE';
    if (ext.contains(QStringLiteral("wpd"))) return head.startsWith("\xFFWPC");
    // HTML has no fixed first bytes: any file that is not empty passes.
    return !head.isEmpty();
}

// Qt stacks override cursors, so each one set must be restored; the destructor does it on every
// early return. Without a QApplication there is no cursor to change.
class WaitCursor {
public:
    WaitCursor() { if (qobject_cast<QApplication*>(QCoreApplication::instance())) QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { if (qobject_cast<QApplication*>(QCoreApplication::instance())) QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

// Row order: name, extensions, export filter, import filter. An empty export filter makes a row
// import-only. The first extension names the work copy in Import, and the part of the export
// filter before the colon is the extension Export looks for.
const QList<TAbnOfficeConverter::Converter>& TAbnOfficeConverter::Table() {
    static const QList<Converter> table = {
        {QStringLiteral("Word 97-2002"), QStringLiteral("doc dot"), QStringLiteral("doc:MS Word 97"), QString()},
        {QStringLiteral("Word 2007-2019"), QStringLiteral("docx"), QStringLiteral("docx:MS Word 2007 XML"), QString()},
        {QStringLiteral("OpenDocument Text"), QStringLiteral("odt"), QStringLiteral("odt:writer8"), QString()},
        {QStringLiteral("Windows Write"), QStringLiteral("wri"), QString(), QString()},
        {QStringLiteral("WordPerfect"), QStringLiteral("wpd"), QString(), QString()},
        {QStringLiteral("HTML Document"), QStringLiteral("htm html"), QStringLiteral("html:HTML (StarWriter)"),
         QStringLiteral("HTML (StarWriter)")},
    };
    return table;
}

TAbnOfficeConverter::TAbnOfficeConverter() {
    // When set, the variable replaces the search: a path that is not executable leaves the
    // converter disabled instead of falling back to an installed office.
    const QByteArray forced = qgetenv("VEXLO_SOFFICE");
    if (!forced.isNull()) {
        const QString p = QString::fromLocal8Bit(forced);
        program_ = QFileInfo(p).isExecutable() ? p : QString();
    } else {
        program_ = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (program_.isEmpty()) program_ = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    }
    if (program_.isEmpty()) return;
    for (const Converter& c : Table()) {
        ImportNames.append(c.name);
        ImportExtensions.append(c.extensions);
        // The export lists skip import-only rows, so an index is not shared between the two pairs:
        // "HTML Document" is 5 in ImportNames but 3 in ExportNames.
        if (!c.exportFilter.isEmpty()) {
            ExportNames.append(c.name);
            ExportExtensions.append(c.extensions);
        }
    }
}

// The private folder goes with the converter (platform::TScratchFolder removes only the one it made).
TAbnOfficeConverter::~TAbnOfficeConverter() = default;

// Builds a name|masks list: "doc dot" becomes "Word 97-2002(*.doc;*.dot)|*.doc;*.dot". The bar
// after the last pair is cut off.
QString TAbnOfficeConverter::Filter(const QList<Converter>& list, bool exportKind) {
    QString text;
    for (const Converter& c : list) {
        if (exportKind && c.exportFilter.isEmpty()) continue;
        const QString ext = QStringLiteral("*.") + QString(c.extensions).replace(' ', QStringLiteral(";*."));
        text += c.name + '(' + ext + ")|" + ext + '|';
    }
    if (text.endsWith('|')) text.chop(1);
    return text;
}

QString TAbnOfficeConverter::ImportFilter() const { return program_.isEmpty() ? QString() : Filter(Table(), false); }
QString TAbnOfficeConverter::ExportFilter() const { return program_.isEmpty() ? QString() : Filter(Table(), true); }

// Made on first use and tried again if an earlier attempt failed; empty when no folder could be
// made.
QString TAbnOfficeConverter::WorkFolder() {
    if (!work_ || !work_->Ok()) work_ = std::make_unique<platform::TScratchFolder>();
    return work_->Ok() ? QFile::decodeName(QByteArray::fromStdString(work_->Path())) : QString();
}

// True when the process ended by itself within TimeoutSeconds. The exit code is not looked at, so
// callers must check the output file. The wait runs a nested event loop, so other events of the
// program are handled meanwhile.
bool TAbnOfficeConverter::RunOffice(const QStringList& args, const QString& workDir) {
    QProcess p;
    p.setProgram(program_);
    // A profile of our own: the user's running office, its locks and its dialogs stay out of this.
    if (WorkFolder().isEmpty()) return false;
    QStringList all{QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(WorkFolder() + QStringLiteral("profile")).toString(),
                    QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck")};
    all += args;
    p.setArguments(all);
    p.setWorkingDirectory(workDir);
    // Its temporary files go into this conversion's private folder too: with the system's
    // temporary folder full, the office program emptied that whole folder on its way out.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), workDir);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    p.start();
    if (!p.waitForStarted(10000)) return false;
    timer.start(TimeoutSeconds * 1000);
    // The process may already have finished inside waitForStarted; its quit would then have come
    // before the loop ran, and the loop would sit until the timer.
    if (p.state() != QProcess::NotRunning) loop.exec();
    // Still running means the loop ended without it, as on a timeout: it is killed and given five
    // seconds to go.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit;
}

// The buffer is touched only after the result has proved to be RTF, so a failed import leaves its
// old content.
bool TAbnOfficeConverter::Import(const QString& fileName, const QString& formatName, QBuffer& stream) {
    if (program_.isEmpty()) return false;
    const int i = ImportNames.indexOf(formatName);
    if (i < 0) return false;
    const Converter* conv = nullptr;
    for (const Converter& c : Table())
        if (c.name == formatName) conv = &c;
    if (!conv || !FormatCorrect(fileName, conv->extensions)) return false;
    WaitCursor wait;
    // Each conversion in a fresh private folder of its own, removed with it.
    const platform::TScratchFolder scratch;
    if (!scratch.Ok()) return false;
    const QString dir = QFile::decodeName(QByteArray::fromStdString(scratch.Path()));
    // LibreOffice names its output after the input: give the input a fixed name with its extension.
    const QString in = dir + QStringLiteral("document.") + conv->extensions.section(' ', 0, 0);
    {
        const platform::ListedFile source(QFile::encodeName(fileName).toStdString());
        if (!source || platform::PlaceCopyOf(source.Fd(), QFile::encodeName(in).toStdString(), 0600) != 0) return false;
    }
    const QString outDir = dir;
    QStringList args;
    // Only the HTML row names an import filter; for the others the office detects the format
    // itself.
    if (!conv->importFilter.isEmpty()) args << QStringLiteral("--infilter=") + conv->importFilter;
    args << QStringLiteral("--convert-to") << QStringLiteral("rtf") << QStringLiteral("--outdir") << outDir << in;
    if (!RunOffice(args, dir)) return false;
    QFile out(outDir + QStringLiteral("document.rtf"));
    if (!out.open(QIODevice::ReadOnly)) return false;
    const QByteArray rtf = out.readAll();
    // A normal exit does not prove a conversion, so the content is checked too.
    if (!rtf.startsWith("{\\rtf")) return false;
    // QBuffer takes new data only while closed; it is handed back open and at the start.
    stream.close();
    stream.setData(rtf);
    stream.open(QIODevice::ReadWrite);
    stream.seek(0);
    if (OnCompletion) OnCompletion(int(rtf.size()), 100);
    return true;
}

// Takes the buffer's whole content, whatever its current position. Import-only formats are
// refused.
bool TAbnOfficeConverter::Export(const QString& fileName, const QString& formatName, QBuffer& stream) {
    if (program_.isEmpty()) return false;
    const Converter* conv = nullptr;
    for (const Converter& c : Table())
        if (c.name == formatName && !c.exportFilter.isEmpty()) conv = &c;
    if (!conv) return false;
    WaitCursor wait;
    // Each conversion in a fresh private folder of its own, removed with it; the result goes into
    // `fileName` by a work file beside it, put in its place only when whole.
    const platform::TScratchFolder scratch;
    if (!scratch.Ok()) return false;
    const QString dir = QFile::decodeName(QByteArray::fromStdString(scratch.Path()));
    const QByteArray rtf = stream.data();
    const QString src = dir + QStringLiteral("document.rtf");
    const QString outDir = dir;
    if (platform::PlaceBytes(QFile::encodeName(src).toStdString(), rtf.constData(), size_t(rtf.size()), 0600) != 0) return false;
    if (!RunOffice({QStringLiteral("--convert-to"), conv->exportFilter, QStringLiteral("--outdir"), outDir, src}, dir))
        return false;
    // "doc:MS Word 97" gives document.doc, the name the office derives from document.rtf.
    const QString produced = outDir + QStringLiteral("document.") + conv->exportFilter.section(':', 0, 0);
    // Also catches an office run that ended normally but wrote nothing.
    const platform::ListedFile result(QFile::encodeName(produced).toStdString(), {.noFollow = true});
    const bool ok = result && platform::PlaceCopyOf(result.Fd(), QFile::encodeName(fileName).toStdString(), 0666) == 0;
    // The size reported is that of the RTF source, not of the file produced.
    if (ok && OnCompletion) OnCompletion(int(rtf.size()), 100);
    return ok;
}

}  // namespace vexlo::ui
