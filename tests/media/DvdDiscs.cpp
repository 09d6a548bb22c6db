/*
 * Builds small DVD folders for the tests by running ffmpeg, spumux and dvdauthor. ffmpeg encodes
 * test pictures and tones to MPEG-2, spumux lays button pictures over the menus, and dvdauthor
 * turns the streams and an XML description into DISC/VIDEO_TS. The steps hand files to one another
 * by name within a single working folder, so the names in each XML text must match those written
 * just before it. The first step that fails stops the rest, and the maker returns false.
 */
#include "DvdDiscs.h"

#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/DvdNavChild.h"

#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace vexlo::test::media {

namespace {

// The player runs the disc's navigation in a child process of the real program.
const bool kNavChild = [] {
    // Runs during static initialisation, so the path is in place before a test body starts. A test
    // that swaps in a script of its own has to put this path back afterwards, or later discs would
    // run that script.
    vexlo::media::SetDvdChildProgram(QString::fromStdString(VexloBinary().string()));
    return true;
}();

// Boxes beyond the end of `labels` are filled but carry no text, so the default empty list gives
// plain rectangles.
void SavePng(const fs::path& p, const QColor& background, const QVector<QRect>& boxes, const QColor& box, const QStringList& labels = {}) {
    // The same 352x240 as the menu's video, so a button's rectangle means the same pixels in both.
    // The alpha channel is needed for the overlays, whose background is transparent.
    QImage img(352, 240, QImage::Format_ARGB32);
    img.fill(background);
    QPainter painter(&img);
    for (int i = 0; i < boxes.size(); ++i) {
        painter.fillRect(boxes[i], box);
        if (i < labels.size()) {
            painter.setPen(Qt::white);
            painter.drawText(boxes[i], Qt::AlignCenter, labels[i]);
        }
    }
    // Painting has to be finished before the image is encoded.
    painter.end();
    img.save(QString::fromStdString(p.string()));
}

// Authors the disc that `dir`/dvd.xml describes into `dir`/DISC; says why on failure.
bool AuthorDisc(const fs::path& dir, const std::string& xml, const char* format = "NTSC") {
    WriteFile(dir / "dvd.xml", xml);
    // Runs inside `dir` because the XML names its streams and its DISC destination by relative
    // path.
    const RunResult author = RunProgram({"dvdauthor", "-x", "dvd.xml"}, dir.string(), {std::string("VIDEO_FORMAT=") + format});
    if (author.exitCode != 0) std::fprintf(stderr, "dvdauthor: %s\n", author.err.c_str());
    return author.exitCode == 0 && fs::exists(dir / "DISC" / "VIDEO_TS" / "VIDEO_TS.IFO");
}

// A menu: a background picture with its buttons, a second of MPEG-2 (with a tone in AC-3 of
// `channels` channels, none for 0), the buttons' highlight (red) and select (green) pictures put
// in by spumux.
bool MakeMenu(const fs::path& dir, const std::string& name, const QColor& background, const QVector<QRect>& buttons,
              const QStringList& labels, int channels = 0) {
    // The three pictures share the same rectangles, so the highlight and select colours fall
    // exactly on the drawn buttons. Only the background carries the labels.
    SavePng(dir / (name + "_bg.png"), background, buttons, QColor(128, 128, 128), labels);
    SavePng(dir / (name + "_hl.png"), Qt::transparent, buttons, QColor(255, 0, 0));
    SavePng(dir / (name + "_sel.png"), Qt::transparent, buttons, QColor(0, 255, 0));
    // A looped still has no end of its own; the `-t 1` added below limits it to one second.
    std::vector<std::string> args = {"-loop", "1", "-i", (dir / (name + "_bg.png")).string()};
    if (channels > 0) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=660:duration=1"});
    // `-s` comes after `-target` so that it replaces the frame size the target sets.
    args.insert(args.end(), {"-t", "1", "-target", "ntsc-dvd", "-s", "352x240"});
    if (channels > 0) args.insert(args.end(), {"-ac", std::to_string(channels)});
    else args.push_back("-an");
    args.push_back((dir / (name + "_plain.mpg")).string());
    if (!Ffmpeg(args)) return false;
    std::string xml = "<subpictures><stream><spu start=\"00:00:00.00\" force=\"yes\" highlight=\"" + name + "_hl.png\" select=\"" +
                      name + "_sel.png\">";
    for (int i = 0; i < buttons.size(); ++i) {
        const QRect& b = buttons[i];
        // QRect's right() and bottom() are the last pixel inside: a button at x 10 with width 100
        // gives x0 10 and x1 109. The names b1, b2 and so on must match the button names in the
        // disc's XML.
        xml += "<button name=\"b" + std::to_string(i + 1) + "\" x0=\"" + std::to_string(b.left()) + "\" y0=\"" + std::to_string(b.top()) +
               "\" x1=\"" + std::to_string(b.right()) + "\" y1=\"" + std::to_string(b.bottom()) + "\"/>";
    }
    xml += "</spu></stream></subpictures>";
    WriteFile(dir / (name + ".xml"), xml);
    const std::string plain = ReadFile(dir / (name + "_plain.mpg"));
    // spumux works as a filter: the plain stream goes in on its standard input, and its output
    // becomes the .mpg file that the disc's XML names.
    const RunResult spu = RunProgram({"spumux", "-m", "dvd", name + ".xml"}, dir.string(), {"VIDEO_FORMAT=NTSC"}, &plain);
    if (spu.exitCode != 0) {
        std::fprintf(stderr, "spumux: %s\n", spu.err.c_str());
        return false;
    }
    WriteFile(dir / (name + ".mpg"), spu.out);
    return true;
}

// A title of a test picture with a 440 Hz tone in AC-3 of `channels` channels (0: the tone's one).
bool MakeTestTitle(const fs::path& file, int seconds, int channels = 0) {
    const std::string length = std::to_string(seconds);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001:duration=" + length, "-f", "lavfi",
                                     "-i", "sine=frequency=440:duration=" + length, "-target", "ntsc-dvd", "-s", "352x240"};
    if (channels > 0) args.insert(args.end(), {"-ac", std::to_string(channels)});
    args.push_back(file.string());
    return Ffmpeg(args);
}

}  // namespace

bool HaveDvdTools() { return HaveTool("dvdauthor") && HaveTool("spumux") && HaveTool("ffmpeg"); }

// Only builds the path; whether the file exists is not checked.
QString DiscFile(const fs::path& dir, const char* name) { return QString::fromStdString((dir / "DISC" / "VIDEO_TS" / name).string()); }

bool MakeMenusDisc(const fs::path& d) {
    bool ok = MakeMenu(d, "title", QColor(0, 0, 128), {kButton1, kButton2}, {QStringLiteral("Title 1"), QStringLiteral("Title 2")}) &&
              MakeMenu(d, "root", QColor(0, 96, 0), {kRootButton}, {QStringLiteral("Play")});
    ok = ok && MakeTestTitle(d / "t1.mpg", 2);
    ok = ok && Ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=352x240:rate=30000/1001:duration=1", "-target", "ntsc-dvd", "-s", "352x240",
                       "-an", (d / "red.mpg").string()});
    // The second title is one red second and then three blue ones, each with an endless pause, so
    // playback holds at the end of red until the still is skipped.
    ok = ok && Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:size=352x240:rate=30000/1001:duration=3", "-target", "ntsc-dvd", "-s", "352x240",
                       "-an", (d / "blue.mpg").string()});
    return ok && AuthorDisc(d, R"(<dvdauthor dest="DISC">
 <vmgm><menus><pgc entry="title">
   <button name="b1">jump title 1;</button>
   <button name="b2">jump title 2;</button>
   <vob file="title.mpg" pause="inf"/>
 </pgc></menus></vmgm>
 <titleset>
  <menus><pgc entry="root">
   <button name="b1">jump title 1;</button>
   <vob file="root.mpg" pause="inf"/>
  </pgc></menus>
  <titles>
   <pgc><vob file="t1.mpg"/><post>call vmgm menu 1;</post></pgc>
   <pgc><vob file="red.mpg" pause="inf"/><vob file="blue.mpg" pause="inf"/><post>call vmgm menu 1;</post></pgc>
  </titles>
 </titleset>
</dvdauthor>
)");
}

// Plays six-channel sound first, then a stereo menu whose button leads to the mono title. Each
// title has its own title set because a set's audio attributes, the channel count among them,
// apply to all its titles.
bool MakeChannelsDisc(const fs::path& d) {
    bool ok = MakeMenu(d, "menu", QColor(0, 0, 128), {kButton1}, {QStringLiteral("Mono")}, 2);
    for (const auto& [name, channels] : {std::pair<std::string, int>{"six", 6}, {"mono", 1}})
        ok = ok && MakeTestTitle(d / (name + ".mpg"), 2, channels);
    return ok && AuthorDisc(d, R"(<dvdauthor dest="DISC">
 <vmgm>
  <fpc>jump title 1;</fpc>
  <menus><pgc entry="title">
   <button name="b1">jump title 2;</button>
   <vob file="menu.mpg" pause="inf"/>
  </pgc></menus>
 </vmgm>
 <titleset><titles><pgc><vob file="six.mpg"/><post>call vmgm menu 1;</post></pgc></titles></titleset>
 <titleset><titles><pgc><vob file="mono.mpg"/><post>call vmgm menu 1;</post></pgc></titles></titleset>
</dvdauthor>
)");
}

bool MakeLongTitleDisc(const fs::path& d) {
    return MakeTestTitle(d / "long.mpg", 40) && AuthorDisc(d, R"(<dvdauthor dest="DISC">
 <vmgm><fpc>jump title 1;</fpc></vmgm>
 <titleset><titles><pgc><vob file="long.mpg"/></pgc></titles></titleset>
</dvdauthor>
)");
}

// The damage tests copy this folder for every case, so its size counts each time. They also rely
// on its single title set, VTS_01.
bool MakeShortTitleDisc(const fs::path& d) {
    return MakeTestTitle(d / "short.mpg", 1) && AuthorDisc(d, R"(<dvdauthor dest="DISC">
 <vmgm><fpc>jump title 1;</fpc></vmgm>
 <titleset><titles><pgc><vob file="short.mpg"/></pgc></titles></titleset>
</dvdauthor>
)");
}

// After the title, the post command calls menu 2, whose pre command jumps to itself without
// showing a picture. The late damage tests overwrite that post command in place, so the title must
// keep one, and they seek to second 18 of these 20 to reach it soon.
bool MakeLateCommandsDisc(const fs::path& d) {
    // Temporal noise compresses badly, which makes the title's video large for its length.
    const bool ok = Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001:duration=20,noise=alls=80:allf=t", "-f", "lavfi",
                            "-i", "sine=frequency=440:duration=20", "-target", "ntsc-dvd", "-s", "352x240", (d / "noisy.mpg").string()});
    return ok && AuthorDisc(d, R"(<dvdauthor dest="DISC">
 <vmgm><fpc>jump title 1;</fpc><menus>
  <pgc entry="title"><pre>jump title 1;</pre></pgc>
  <pgc><pre>jump vmgm menu 2;</pre></pgc>
 </menus></vmgm>
 <titleset><titles><pgc><vob file="noisy.mpg"/><post>call vmgm menu 2;</post></pgc></titles></titleset>
</dvdauthor>
)");
}

bool MakeFullSizeDisc(const fs::path& d, bool pal) {
    const std::string size = pal ? "720x576" : "720x480", rate = pal ? "25" : "30000/1001";
    // Without `-s` the target's own full frame size stands, and the source is generated at that
    // size and rate. The format passed to dvdauthor has to agree with the target.
    return Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=1", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=1", "-target", pal ? "pal-dvd" : "ntsc-dvd", (d / "full.mpg").string()}) &&
           AuthorDisc(d, R"(<dvdauthor dest="DISC">
 <vmgm><fpc>jump title 1;</fpc></vmgm>
 <titleset><titles><pgc><vob file="full.mpg"/></pgc></titles></titleset>
</dvdauthor>
)", pal ? "PAL" : "NTSC");
}

}  // namespace vexlo::test::media
