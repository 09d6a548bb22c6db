// Save As in every format we write, checked by the peer tools; the name rules of the dialog; the
// wallpaper through the desktop's setter.
#include "PicturesTestSupport.h"

#include "kit/Questions.h"
#include "platform/Power.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/PicDlgs.h"
#include "viewers/pictures/PictureCommands.h"

#include <QComboBox>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>

#include <regex>

#include <sys/stat.h>

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

// One row of the format table. The extension in `name` is all that tells the writer which format
// is wanted, since each row is saved with the same default parameters. `identifyFormat` is
// compared only as a prefix of what identify prints.
struct SaveCase {
    const char* name;
    const char* identifyFormat;  // identify's %m
    // Chooses the comparison: true demands that not one pixel differs, false only a PSNR of at
    // least 30 dB.
    bool lossless;
};

// Whether a row may say true depends on the source picture too, not just on the format. A GIF
// frame holds at most 256 colours, so its row relies on the source being reduced to 200; a richer
// source would fail here without any error in the writer.
const std::vector<SaveCase> kSaves = {
    {"out.png", "PNG", true},   {"out.jpg", "JPEG", false}, {"out.bmp", "BMP", true},  {"out.tif", "TIFF", true},
    {"out.pnm", "PPM", true},   {"out.ico", "ICO", true},   {"out.gif", "GIF", true},  {"out.jp2", "JP2", true},
    {"out.j2k", "J2K", true},   {"out.pcx", "PCX", true},   {"out.dcx", "DCX", true},  {"out.tga", "TGA", true},
};

// Strips newlines and spaces from the end only. The emptiness test comes first because back() on
// an empty string is undefined, so empty or all-blank output gives an empty string.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

TEST_F(PicturesTest, SaveAsWritesEveryFormatThePeerToolsRead) {
    VEXLO_REQUIRE_TOOL("identify");
    VEXLO_REQUIRE_TOOL("compare");
    // A picture with few colours (GIF and PCX keep it exactly) and one photo-like for the rest.
    const auto src = data / "src.png";
    // The blur smooths the plasma's noise, which JPEG would otherwise reproduce poorly. The
    // reduction to 200 colours comes after it, because blurring creates new colours; the truecolor
    // type then keeps the PNG from being written with a palette.
    Magick({"-seed", "7", "-size", "96x64", "plasma:fractal", "-blur", "0x2", "-colors", "200", "-type", "truecolor", "-depth", "8", src.string()});
    const QImage image = LoadImageFile(Q(src));
    ASSERT_FALSE(image.isNull());
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.name);
        const auto out = data / c.name;
        QString error;
        // An assertion that ends the test, as the peer tools below have nothing to read when the
        // file was not written.
        ASSERT_TRUE(SavePictureFile(image, Q(out), TPictureSaveParams{}, &error)) << error.toStdString();
        const RunResult id = RunProgram({"identify", "-format", "%m %wx%h\n", out.string()});
        ASSERT_EQ(id.exitCode, 0) << id.err;
        // The format string ends in a newline, so identify prints one line for each image in the
        // file; only the first is examined. A line such as "BMP3 96x64" passes with the prefix
        // "BMP" and, from the space on, " 96x64".
        const std::string first = Trim(id.out).substr(0, Trim(id.out).find('\n'));
        EXPECT_EQ(first.substr(0, strlen(c.identifyFormat)), c.identifyFormat) << first;  // BMP reads as BMP3
        EXPECT_EQ(first.substr(first.find(' ')), " 96x64");
        // compare writes its metric on stderr; exit 0 or 1 both mean it compared.
        const RunResult cmp = RunProgram({"compare", "-metric", c.lossless ? "AE" : "PSNR", src.string(), out.string(), "null:"});
        // A status above 1 is compare's own failure. Then stderr holds a message, not a metric,
        // and stod below would throw on it.
        ASSERT_LE(cmp.exitCode, 1) << cmp.err;
        // AE counts the differing pixels, so an exact copy gives 0. PSNR is in decibels and grows
        // with likeness; stod takes the leading number and ignores whatever follows it.
        if (c.lossless) EXPECT_EQ(Trim(cmp.err), "0");
        else EXPECT_GE(std::stod(cmp.err), 30.0);
        // Our own loader reads back what we wrote.
        EXPECT_EQ(LoadImageFile(Q(out)).size(), QSize(96, 64));
    }
}

TEST_F(PicturesTest, JpegTwoThousandFilesDecodeWithOpenJpegsOwnTool) {
    VEXLO_REQUIRE_TOOL("opj_decompress");
    const auto src = data / "src.png";
    Magick({"-size", "64x48", "gradient:red-blue", "-depth", "8", src.string()});
    const QImage image = LoadImageFile(Q(src));
    // Both forms of JPEG 2000 are covered: the .jp2 container and the bare .j2k codestream. With
    // default parameters the compression has to be reversible, hence the demand below for no
    // differing pixel after decoding.
    for (const char* name : {"a.jp2", "a.j2k"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SavePictureFile(image, Q(data / name), TPictureSaveParams{}));
        const auto back = data / (std::string(name) + ".png");
        const RunResult r = RunProgram({"opj_decompress", "-i", (data / name).string(), "-o", back.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const RunResult cmp = RunProgram({"compare", "-metric", "AE", src.string(), back.string(), "null:"});
        EXPECT_EQ(Trim(cmp.err), "0");
    }
    // A lossy rate makes a smaller file that still decodes.
    const auto noisy = data / "noisy.png";
    // Noise compresses badly without loss, which leaves plenty of room for the lossy file to come
    // out smaller.
    Magick({"-size", "128x128", "plasma:fractal", "-seed", "9", "-depth", "8", noisy.string()});
    const QImage photo = LoadImageFile(Q(noisy));
    ASSERT_TRUE(SavePictureFile(photo, Q(data / "a.jp2"), TPictureSaveParams{}));
    TPictureSaveParams lossy;
    // The only setting that differs from the lossless save above, so the difference in file size
    // can be put down to it.
    lossy.jp2Rate = 20;
    ASSERT_TRUE(SavePictureFile(photo, Q(data / "lossy.jp2"), lossy));
    EXPECT_LT(std::filesystem::file_size(data / "lossy.jp2"), std::filesystem::file_size(data / "a.jp2"));
    EXPECT_EQ(RunProgram({"opj_decompress", "-i", (data / "lossy.jp2").string(), "-o", (data / "lossy.png").string()}).exitCode, 0);
}

TEST_F(PicturesTest, PdfHoldsOnePageOfThePicturesSize) {
    VEXLO_REQUIRE_TOOL("pdfinfo");
    // The sides differ so that a swapped width and height would show. The page is expected to
    // measure one point per pixel: 200 x 100 pixels become 200 x 100 pts.
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(SavePictureFile(image, Q(data / "p.pdf"), TPictureSaveParams{}));
    const RunResult info = RunProgram({"pdfinfo", (data / "p.pdf").string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages: +1\n"))) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Page size: +200 x 100 pts"))) << info.out;
}

TEST_F(PicturesTest, TheSavedNameTakesTheChosenEntrysExtension) {
    const QStringList filters = PictureSaveFilters();
    // The entries are found by their text, so the test does not depend on their order in the list.
    // indexOf wants the whole string to match and gives -1 when the wording has changed.
    const int jpg = int(filters.indexOf(QStringLiteral("JPEG Image (*.jpg *.jpe *.jpeg)")));
    const int j2k = int(filters.indexOf(QStringLiteral("JPEG2000 not compressed image (*.j2k)")));
    const int tga = int(filters.indexOf(QStringLiteral("Truevision Targa (*.tga)")));
    ASSERT_GE(jpg, 0);
    struct Case {
        QString typed;
        int entry;
        QString saved;
    };
    // An extension we can write wins over the chosen entry, in any letter case: "x.j2k" stays as
    // typed though JPEG is chosen. Any other ending counts as part of the name and the entry's
    // extension is added after it, so "archive.tar" with Targa becomes "archive.tar.tga", not
    // "archive.tga".
    const std::vector<Case> cases = {
        {QStringLiteral("/d/photo"), jpg, QStringLiteral("/d/photo.jpg")},
        {QStringLiteral("/d/Photo.JPEG"), tga, QStringLiteral("/d/Photo.JPEG")},   // known extension kept
        {QStringLiteral("/d/x.j2k"), jpg, QStringLiteral("/d/x.j2k")},
        {QStringLiteral("/d/archive.tar"), tga, QStringLiteral("/d/archive.tar.tga")},
        {QStringLiteral("/d/picture.webp"), j2k, QStringLiteral("/d/picture.webp.j2k")},  // not one we write
    };
    for (const Case& c : cases) EXPECT_EQ(SaveAsTargetName(c.typed, c.entry), c.saved) << c.typed.toStdString();
    // Only formats we write are offered.
    for (const QString& f : filters) EXPECT_FALSE(f.contains(QStringLiteral("webp"))) << f.toStdString();
}

TEST_F(PicturesTest, SaveAsDialogProposesTheRealBaseNameAndSavesThroughTheChosenEntry) {
    Magick({"-size", "40x30", "xc:red", (data / "holiday.jpeg").string()});
    OpenWindow(data.path());
    QString proposed;
    // Stands in for the person at the dialog. The closure holds this test's locals by reference
    // and the runner outlives them, so it must be set back to nullptr before the test ends.
    PictureDialogRunner() = [&](QDialog& d) {
        auto* dialog = dynamic_cast<TSavePictDialog*>(&d);
        if (!dialog) return int(QDialog::Rejected);
        // Has to be read before selectFile below, which replaces the proposed name.
        proposed = dialog->selectedFiles().value(0);
        dialog->selectNameFilter(QStringLiteral("ZSoft Paintbrush (*.pcx)"));
        dialog->selectFile(Q(data / "copy"));
        return int(QDialog::Accepted);
    };
    EXPECT_TRUE(SavePictureAs(PictureViewers()->Host(), Q(data / "holiday.jpeg")));
    PictureDialogRunner() = nullptr;
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("/holiday"))) << proposed.toStdString();
    // The name given was just "copy"; the ".pcx" comes from the chosen filter.
    EXPECT_EQ(ImageFormatOf(Q(data / "copy.pcx")), QByteArray("pcx"));
    EXPECT_EQ(ImageFileSize(Q(data / "copy.pcx")), QSize(40, 30));
}

TEST_F(PicturesTest, PreviewShowsSizeOrNone) {
    Magick({"-size", "321x123", "gradient:", (data / "g.png").string()});
    WriteFile(data / "t.txt", "text");
    TOpenPictDialog dialog;
    // The wait occupies the thread the dialog lives on, so events have to be processed by hand
    // inside it; otherwise nothing queued for the dialog would be delivered and the preview would
    // stay pending.
    const auto previewMade = [&dialog] {
        return WaitFor([&] {
            QApplication::processEvents();
            return !dialog.PreviewPending();
        });
    };
    dialog.SelectionChanged(Q(data / "g.png"));
    ASSERT_TRUE(previewMade());
    EXPECT_EQ(dialog.PictureLabel->text(), QStringLiteral(" (321x123)"));
    EXPECT_TRUE(dialog.PaintPanel->HasPicture());
    EXPECT_TRUE(dialog.PaintPanel->Caption().isEmpty());
    // A text file straight after a picture: the size and the image of the previous selection must
    // both be gone, not merely left unreplaced.
    dialog.SelectionChanged(Q(data / "t.txt"));
    ASSERT_TRUE(previewMade());
    EXPECT_EQ(dialog.PictureLabel->text(), QStringLiteral("Picture:"));
    EXPECT_EQ(dialog.PaintPanel->Caption(), QStringLiteral("(None)"));
    EXPECT_FALSE(dialog.PaintPanel->HasPicture());
    EXPECT_TRUE(dialog.PreviewButton->isEnabled());
}

// A picture is read for the preview off the window's thread (its size too): the preview says it
// is coming, and a newer selection wins over a decode still running.
TEST_F(PicturesTest, ALargePicturesPreviewComesOffTheWindowsThreadAndTheNewestSelectionWins) {
    Magick({"-size", "3000x2000", "gradient:red-blue", (data / "large.png").string()});
    Magick({"-size", "321x123", "gradient:", (data / "small.png").string()});
    TOpenPictDialog dialog;
    dialog.SelectionChanged(Q(data / "large.png"));
    // No event has been processed since the selection, so the pending state and the waiting
    // caption must be set within SelectionChanged itself.
    EXPECT_TRUE(dialog.PreviewPending());
    EXPECT_FALSE(dialog.PaintPanel->HasPicture());
    EXPECT_EQ(dialog.PaintPanel->Caption(), QStringLiteral("Подождите, идёт просмотр..."));
    ASSERT_TRUE(WaitFor([&] {
        QApplication::processEvents();
        return !dialog.PreviewPending();
    }));
    EXPECT_TRUE(dialog.PaintPanel->HasPicture());
    EXPECT_TRUE(dialog.PaintPanel->Caption().isEmpty());
    EXPECT_EQ(dialog.PictureLabel->text(), QStringLiteral(" (3000x2000)"));
    // Moved on before the decode ends: the small picture is on show, and the large one's decode
    // is no longer waited for.
    dialog.SelectionChanged(Q(data / "small.png"));
    // No events are processed between these three selections, so the large picture's result cannot
    // have been delivered before it is abandoned. A label of 3000x2000 at the end would mean that
    // the older decode had won.
    dialog.SelectionChanged(Q(data / "large.png"));
    EXPECT_TRUE(dialog.PreviewPending());
    dialog.SelectionChanged(Q(data / "small.png"));
    ASSERT_TRUE(WaitFor([&] {
        QApplication::processEvents();
        return !dialog.PreviewPending();
    }));
    EXPECT_EQ(dialog.PictureLabel->text(), QStringLiteral(" (321x123)"));
    EXPECT_TRUE(dialog.PaintPanel->HasPicture());
    EXPECT_TRUE(dialog.PaintPanel->Caption().isEmpty());
}

TEST_F(PicturesTest, OptionsWindowStartsAt128AndCancelRestoresTheBitRate) {
    // A global that FormShow depends on: with true the form shows Panel2, with false, further
    // down, Panel1. It is therefore set before each form is shown, and the test leaves it false.
    AudioOptions = true;
    {
        TForm3 form3;
        EXPECT_EQ(form3.ComboBox1->currentText(), QStringLiteral("128"));
        form3.FormShow();
        EXPECT_FALSE(form3.Panel2->isHidden());
        form3.ComboBox1->setCurrentIndex(3);
        // Cancelling must bring back the 128 that stood there when the form was shown, not keep
        // the entry at index 3.
        form3.Button2Click();
        EXPECT_EQ(form3.ComboBox1->currentText(), QStringLiteral("128"));
        form3.FormShow();
        form3.ComboBox1->setCurrentIndex(17);
        // Ok keeps the choice: index 17 is the entry "320".
        form3.Button1Click();
        EXPECT_EQ(form3.ComboBox1->currentText(), QStringLiteral("320"));
    }
    AudioOptions = false;
    TForm3 codecs;
    codecs.FormShow();
    EXPECT_EQ(codecs.Tag, 1);
    EXPECT_FALSE(codecs.Panel1->isHidden());
}

TEST_F(PicturesTest, WallpaperGoesToTheDesktopsSetter) {
    Magick({"-size", "64x48", "xc:navy", (data / "w.png").string()});
    // A fake setter on PATH that writes down how it was called.
    const TempDir bin;
    const auto log = bin / "calls.log";
    // Each argument is written with a "|" after it and each call ends its line, so the boundaries
    // between arguments stay visible. The log is appended to, which makes a second call show up as
    // a second line. The script needs only /bin/sh and its builtins, so it also runs with the
    // narrowed PATH below.
    WriteFile(bin / "feh", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log.string() + "'\necho >> '" + log.string() + "'\n");
    std::filesystem::permissions(bin / "feh", std::filesystem::perms::owner_all);
    // Copied into strings, because the pointer getenv returns may no longer be valid once setenv
    // has changed the variable.
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    const char* oldDesktop = getenv("XDG_CURRENT_DESKTOP");
    const std::string desktop = oldDesktop ? oldDesktop : "";
    // PATH holds nothing but the fake's directory, so a setter installed on the machine cannot be
    // found and run by name. The emptied desktop name likewise keeps the result independent of the
    // session the tests run in.
    setenv("PATH", bin.path().c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "", 1);
    OpenWindow(data.path());
    // Safe mode: recorded, the setter is not run.
    EXPECT_TRUE(SetWallpaperFromFile(PictureViewers()->Host(), Q(data / "w.png")));
    const auto paper = home / "VexloPaper.bmp";
    EXPECT_EQ(ImageFileSize(Q(paper)), QSize(64, 48));
    // The record is tab-separated: the action, the file, and the setter that would have been run.
    EXPECT_NE(ReadFile(home / "safe.log").find("SetWallpaper\t" + paper.string() + "\tfeh"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(log));
    // Outside safe mode the setter runs with the file.
    setenv("VEXLO_SAFE", "0", 1);
    std::string setter;
    EXPECT_TRUE(vexlo::platform::SetDesktopWallpaper(paper.string(), &setter));
    // Switched back right after the one call that needs it off, since the environment is shared by
    // the whole process.
    setenv("VEXLO_SAFE", "1", 1);
    EXPECT_EQ(setter, "feh");
    // The exact text also proves that the setter ran once only. feh's --no-fehbg keeps it from
    // writing its ~/.fehbg script.
    EXPECT_EQ(ReadFile(log), "--no-fehbg|--bg-fill|" + paper.string() + "|\n");
    // No setter at all: a message, nothing recorded.
    std::filesystem::remove(bin / "feh");
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    EXPECT_FALSE(SetWallpaperFromFile(PictureViewers()->Host(), Q(data / "w.png")));
    // Restored before the assertion below, which leaves the test when it fails; later tests in the
    // same process would otherwise inherit the narrowed PATH.
    setenv("PATH", oldPath.c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", desktop.c_str(), 1);
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_TRUE(answers.Asked().back().text.contains(QStringLiteral("обои")));
}

// An animated GIF saved as GIF keeps all its frames; saved in a format of one picture, it is the
// first frame.
TEST_F(PicturesTest, AnAnimatedGifSavedAsGifKeepsItsFrames) {
    Magick({"-delay", "10", "-size", "16x12", "xc:red", "xc:blue", "xc:green", (data / "anim.gif").string()});
    // Makes sure the source really has three frames, as the count checked after saving means
    // nothing otherwise.
    ASSERT_EQ(QImageReader(Q(data / "anim.gif")).imageCount(), 3);
    OpenWindow(data.path());
    for (const auto& [filter, name] : {std::pair{QStringLiteral("GIF Image (*.gif)"), QStringLiteral("copy")},
                                        std::pair{QStringLiteral("PNG Image (*.png)"), QStringLiteral("still")}}) {
        // Set anew in each round, because the closure refers to that round's `filter` and `name`.
        PictureDialogRunner() = [&](QDialog& d) {
            auto* dialog = dynamic_cast<TSavePictDialog*>(&d);
            if (!dialog) return int(QDialog::Rejected);
            dialog->selectNameFilter(filter);
            dialog->selectFile(Q(data / name.toStdString()));
            return int(QDialog::Accepted);
        };
        EXPECT_TRUE(SavePictureAs(PictureViewers()->Host(), Q(data / "anim.gif")));
    }
    PictureDialogRunner() = nullptr;
    QImageReader gif(Q(data / "copy.gif"));
    EXPECT_EQ(gif.imageCount(), 3);
    EXPECT_EQ(gif.size(), QSize(16, 12));
    EXPECT_EQ(ImageFormatOf(Q(data / "still.png")), QByteArray("png"));
    EXPECT_EQ(ImageFileSize(Q(data / "still.png")), QSize(16, 12));
}

// A name typed without its extension is completed with the chosen format's before anything is
// looked for: a picture of the final name is asked about ("Нет" leaves it, "Да" replaces it), a
// file of the bare name (never written) is left alone and never asked about.
TEST_F(PicturesTest, ASaveAsTypedWithoutTheExtensionAsksOnTheFinalName) {
    Magick({"-size", "40x30", "xc:red", (data / "new.png").string()});
    OpenWindow(data.path());
    // 2 answers "Нет" and 1 "Да". Both files are made afresh in each round, so the second does not
    // depend on what the first left behind.
    for (const int answer : {2, 1}) {
        SCOPED_TRACE(answer == 1 ? "yes" : "no");
        Magick({"-size", "10x10", "xc:blue", (data / "private.png").string()});
        ::chmod((data / "private.png").c_str(), 0600);
        WriteFile(data / "private", "the user's file without an extension\n");
        const std::string before = ReadFile(data / "private.png");
        PictureDialogRunner() = [&](QDialog& d) {
            auto* dialog = dynamic_cast<TSavePictDialog*>(&d);
            if (!dialog) return int(QDialog::Rejected);
            dialog->selectNameFilter(QStringLiteral("PNG Image (*.png)"));
            dialog->selectFile(Q(data / "private"));
            return int(QDialog::Accepted);
        };
        ScriptedAnswerer answers;
        answers.Push(answer);
        {
            ScopedAnswerer scope(&answers);
            // A refusal makes SavePictureAs return false, just as a dialog left without saving
            // would not count as a save.
            EXPECT_EQ(SavePictureAs(PictureViewers()->Host(), Q(data / "new.png")), answer == 1);
        }
        PictureDialogRunner() = nullptr;
        // Exactly one question: a second would mean that the existing file "private", without an
        // extension, had been asked about too.
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Файл %1 уже существует. Заменить его?").arg(Q(data / "private.png")));
        EXPECT_EQ(ReadFile(data / "private"), "the user's file without an extension\n");
        if (answer == 1) {
            EXPECT_EQ(ImageFileSize(Q(data / "private.png")), QSize(40, 30));
        } else {
            // A refused save must leave the old picture byte for byte as it was, so the contents
            // are compared and not just the dimensions.
            EXPECT_EQ(SizeAndHash(ReadFile(data / "private.png")), SizeAndHash(before));
        }
    }
}

// A picture saved over a private one (the person agreed) keeps it private: the replaced file's
// mode stays, through the platform's writer.
TEST_F(PicturesTest, ASaveAsOverAPrivatePictureKeepsItPrivate) {
    Magick({"-size", "40x30", "xc:red", (data / "new.png").string()});
    Magick({"-size", "10x10", "xc:blue", (data / "private.png").string()});
    ::chmod((data / "private.png").c_str(), 0600);
    OpenWindow(data.path());
    PictureDialogRunner() = [&](QDialog& d) {
        auto* dialog = dynamic_cast<TSavePictDialog*>(&d);
        if (!dialog) return int(QDialog::Rejected);
        dialog->selectNameFilter(QStringLiteral("PNG Image (*.png)"));
        dialog->selectFile(Q(data / "private"));
        return int(QDialog::Accepted);
    };
    ScriptedAnswerer answers;
    answers.Push(1);
    {
        ScopedAnswerer scope(&answers);
        EXPECT_TRUE(SavePictureAs(PictureViewers()->Host(), Q(data / "new.png")));
    }
    PictureDialogRunner() = nullptr;
    // Shows that the replacement took place (10x10 became 40x30); without this, an untouched file
    // would pass the mode check below.
    EXPECT_EQ(ImageFileSize(Q(data / "private.png")), QSize(40, 30));
    struct stat st {};
    ASSERT_EQ(::stat((data / "private.png").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits. A file created in the ordinary way under umask 022 would have 0644, so 0600 has
    // to come from the replaced file.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
