// Throughput of the terminal engine against libvterm on the same generated streams, fed
// in 16 KiB chunks, plus the scroll-back's memory per cell. Prints one line per figure:
//   terminal <stream>: corvane=<MB/s> libvterm=<MB/s> ratio=<corvane/libvterm>
//   terminal scrollback: <bytes> bytes per cell
//   terminal scrollback 100000 lines: <MiB> MiB, <bytes> bytes per cell
//   terminal view flood: max event-loop stall <ms>
//   terminal view small writes: <writes> per second
//   terminal view 50MiB coloured over ssh with cpu hog: longest frame gap=<ms> total=<ms>
//     (a session panel on the test sshd, as the window shows a session, while `cat` prints
//     50 MiB of coloured lines and busy loops keep every core busy: the longest wait between
//     two frames the view painted, over all runs, and the median time from the command to
//     its end shown on the screen)
#include "terminal/terminal.h"
#include "terminal/utf8_decoder.h"

#ifdef CORVANE_BENCH_TERMINAL_VIEW
#include "bench_support.h"
#include "platform/keychain_secure_store.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "support/sshd_fixture.h"
#include "terminal/terminal_view.h"
#include "widgets/session/host_session_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>
#endif

extern "C" {
#include <vterm.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using corvane::terminal::appendUtf8;
using corvane::terminal::Terminal;

// 32 << 20 is 33,554,432 bytes. generate() appends whole pieces until the string reaches at least
// this size, so each stream runs a little past it, which is why it reserves an extra 4096 bytes.
constexpr size_t kStreamBytes = 32u << 20;
// Both engines get the input in 16 KiB write calls, so each pays the same per-call overhead. The
// last chunk of a stream may be shorter.
constexpr size_t kChunkBytes = 16u << 10;
// Both engines get a 120 by 40 screen. The generators use these bounds to keep lines narrower than
// the screen and cursor moves on it.
constexpr int kColumns = 120;
constexpr int kRows = 40;

// name picks a stream from the command line, prologue is written once at the start, and
// appendPiece adds one piece, usually one line, drawn from the shared generator.
struct Stream {
    const char* name;
    std::function<void(std::mt19937&, std::string&)> appendPiece;
    std::string prologue;
};

// Writes exactly `columns` bytes of random lowercase words of 1 to 10 letters with single spaces
// between them. For example, with columns 5 and a first draw of 4, it writes "abcd" and a space,
// which fills 5 cells. With a first draw of 7, min(7, 5) clips the word to 5 letters and no space
// follows.
void appendWords(std::mt19937& rng, std::string& out, int columns) {
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> wordLength(1, 10);
    int used = 0;
    while (used < columns) {
        // Clipping the word to the room left keeps the line from running past `columns`.
        const int length = std::min(wordLength(rng), columns - used);
        for (int i = 0; i < length; ++i)
            out.push_back(char(letter(rng)));
        used += length;
        // A space goes in only while room remains, so `used` ends exactly at `columns`.
        if (used < columns) {
            out.push_back(' ');
            ++used;
        }
    }
}

// The streams differ in what the engine must parse: plain text, dense SGR attribute changes,
// multibyte and wide UTF-8, scrolling inside a region, and cursor-addressed writes on the
// alternate screen.
std::vector<Stream> makeStreams() {
    std::vector<Stream> streams;
    streams.push_back({"plain",
                       [](std::mt19937& rng, std::string& out) {
                           // Widths from 10 to 118 keep each line plus its CR LF inside the 120
                           // columns, so no line wraps.
                           std::uniform_int_distribution<int> width(10, kColumns - 2);
                           appendWords(rng, out, width(rng));
                           out += "\r\n";
                       },
                       ""});
    streams.push_back({"sgr",
                       [](std::mt19937& rng, std::string& out) {
                           std::uniform_int_distribution<int> kind(0, 5);
                           std::uniform_int_distribution<int> byte(0, 255);
                           std::uniform_int_distribution<int> letter('a', 'z');
                           // 30 iterations, each with one escape sequence and two letters, so
                           // every line shows 60 visible cells.
                           for (int cell = 0; cell < 60; cell += 2) {
                               // kind picks one of six sequences: a 256-colour foreground, a
                               // 256-colour background, a 24-bit foreground with three random
                               // components, bold with one of the 8 basic foregrounds, a reset, or
                               // (kind 5) one of the 8 basic backgrounds with reverse video.
                               switch (kind(rng)) {
                               case 0:
                                   out += "\x1b[38;5;" + std::to_string(byte(rng)) + "m";
                                   break;
                               case 1:
                                   out += "\x1b[48;5;" + std::to_string(byte(rng)) + "m";
                                   break;
                               case 2:
                                   out += "\x1b[38;2;" + std::to_string(byte(rng)) + ";" +
                                          std::to_string(byte(rng)) + ";" + std::to_string(byte(rng)) + "m";
                                   break;
                               case 3:
                                   out += "\x1b[1;3" + std::to_string(byte(rng) % 8) + "m";
                                   break;
                               case 4:
                                   out += "\x1b[0m";
                                   break;
                               default:
                                   out += "\x1b[4" + std::to_string(byte(rng) % 8) + ";7m";
                                   break;
                               }
                               out.push_back(char(letter(rng)));
                               out.push_back(char(letter(rng)));
                           }
                           // Every line ends with its attributes reset before the line break.
                           out += "\x1b[m\r\n";
                       },
                       ""});
    streams.push_back({"utf8",
                       [](std::mt19937& rng, std::string& out) {
                           // Kinds 0 to 3 give CJK ideographs (40%), 4 gives emoticons (10%), 5
                           // and 6 give a letter with a combining mark (20%), 7 and 8 give Latin-1
                           // and Latin Extended-A letters (20%), and 9 gives a space (10%).
                           std::uniform_int_distribution<int> kind(0, 9);
                           std::uniform_int_distribution<int> cjk(0x4E00, 0x9FA5);
                           std::uniform_int_distribution<int> emoji(0x1F600, 0x1F64F);
                           std::uniform_int_distribution<int> latin(0xC0, 0x17F);
                           std::uniform_int_distribution<int> mark(0x300, 0x36F);
                           std::uniform_int_distribution<int> letter('a', 'z');
                           int used = 0;
                           // `used` counts screen cells: wide ideographs and emoji count 2, and a
                           // combining mark adds none. The loop stops at 70 or more, so a wide
                           // character drawn at 69 ends the line at 71 cells, still under 120.
                           while (used < 70) {
                               const int k = kind(rng);
                               if (k < 4) {
                                   appendUtf8(out, char32_t(cjk(rng)));
                                   used += 2;
                               } else if (k < 5) {
                                   appendUtf8(out, char32_t(emoji(rng)));
                                   used += 2;
                               } else if (k < 7) {
                                   appendUtf8(out, char32_t(letter(rng)));
                                   appendUtf8(out, char32_t(mark(rng)));
                                   used += 1;
                               } else if (k < 9) {
                                   appendUtf8(out, char32_t(latin(rng)));
                                   used += 1;
                               } else {
                                   out.push_back(' ');
                                   used += 1;
                               }
                           }
                           out += "\r\n";
                       },
                       ""});
    // Same lines as "plain", but each line feed at the region's bottom line scrolls only rows 5 to
    // 35, not the whole screen.
    streams.push_back({"scroll",
                       [](std::mt19937& rng, std::string& out) {
                           std::uniform_int_distribution<int> width(10, kColumns - 2);
                           appendWords(rng, out, width(rng));
                           out += "\r\n";
                       },
                       // A region in the middle of the screen, cursor at its bottom line.
                       "\x1b[5;35r\x1b[35;1H"});
    // The prologue switches to the alternate screen. Each piece moves the cursor to a random cell
    // and writes 10 cells of words with no line feed, so nothing scrolls. Starting columns stop at
    // 108, so the 10 cells end by column 117.
    streams.push_back({"alt",
                       [](std::mt19937& rng, std::string& out) {
                           std::uniform_int_distribution<int> row(1, kRows);
                           std::uniform_int_distribution<int> column(1, kColumns - 12);
                           std::uniform_int_distribution<int> color(0, 7);
                           out +=
                               "\x1b[" + std::to_string(row(rng)) + ";" + std::to_string(column(rng)) + "H";
                           // Three of the eight first draws add a basic foreground colour, picked
                           // by a second draw.
                           if (color(rng) < 3)
                               out += "\x1b[3" + std::to_string(color(rng)) + "m";
                           appendWords(rng, out, 10);
                       },
                       "\x1b[?1049h"});
    return streams;
}

// The fixed seed makes each stream the same bytes on every run and for both engines.
std::string generate(const Stream& stream) {
    std::mt19937 rng(12345);
    std::string out = stream.prologue;
    out.reserve(kStreamBytes + 4096);
    while (out.size() < kStreamBytes)
        stream.appendPiece(rng, out);
    return out;
}

// ---- the engines ------------------------------------------------------------------------

double seconds(const std::function<void()>& run) {
    // steady_clock, so changes to the wall clock cannot shift a measurement.
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Slices the input the same way as measureVterm. substr clips the last chunk to what remains.
void feedCorvane(const std::string& data, Terminal& terminal) {
    for (size_t offset = 0; offset < data.size(); offset += kChunkBytes)
        terminal.write(std::string_view(data).substr(offset, kChunkBytes));
}

// libvterm with its screen layer, the alternate screen and a 1000-line scroll-back kept
// by the callbacks, as an application would.
struct VtermScrollback {
    // Holds up to 1000 rows. Once full, `next` indexes the oldest row, which the next push
    // overwrites, so the rows form a ring.
    std::vector<std::vector<VTermScreenCell>> lines;
    size_t next = 0;
};

// Copies each row that scrolls off the top, as an application's scroll-back would. For example,
// the 1001st push overwrites lines[0] and moves next to 1, and the 2000th push wraps next back to
// 0.
int pushLine(int columns, const VTermScreenCell* cells, void* user) {
    auto* scrollback = static_cast<VtermScrollback*>(user);
    if (scrollback->lines.size() < 1000) {
        scrollback->lines.emplace_back(cells, cells + columns);
    } else {
        scrollback->lines[scrollback->next].assign(cells, cells + columns);
        scrollback->next = (scrollback->next + 1) % 1000;
    }
    return 1;
}

// Returns 0 to offer no line back, so libvterm never gets a scroll-back row to restore.
int popLine(int, VTermScreenCell*, void*) {
    return 0;
}

double measureVterm(const std::string& data) {
    // vterm_new takes rows before columns, while Terminal's constructor takes columns before rows.
    VTerm* vt = vterm_new(kRows, kColumns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VtermScrollback scrollback;
    // Value-initialised, so every callback left unset is null.
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = pushLine;
    callbacks.sb_popline = popLine;
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_enable_altscreen(screen, 1);
    // Hard reset after the callbacks and the alternate screen are set up, before timing starts.
    vterm_screen_reset(screen, 1);
    // Only the input loop is timed. Setup and vterm_free fall outside the measurement.
    const double elapsed = seconds([&] {
        for (size_t offset = 0; offset < data.size(); offset += kChunkBytes)
            vterm_input_write(vt, data.data() + offset, std::min(kChunkBytes, data.size() - offset));
    });
    vterm_free(vt);
    return elapsed;
}

// A new Terminal for every run, so each starts from an empty screen and scroll-back, as
// measureVterm's new VTerm does.
double measureCorvane(const std::string& data) {
    Terminal terminal(kColumns, kRows);
    return seconds([&] { feedCorvane(data, terminal); });
}

// Decimal megabytes. For example, 33,554,432 bytes in 0.5 s gives about 67.1 MB/s.
double megabytesPerSecond(size_t bytes, double elapsed) {
    return double(bytes) / 1e6 / elapsed;
}

#ifdef CORVANE_BENCH_TERMINAL_VIEW
// Feeds 100 MiB of coloured output into a visible view, one 64 KiB read per turn of the
// event loop as a socket would deliver it, while a 16 ms timer notes how late the UI
// thread answers.
double measureViewFloodStall(QApplication& app) {
    Terminal terminal(kColumns, kRows);
    corvane::terminal::TerminalView view(terminal);
    view.resize(1000, 700);
    view.show();

    std::string data;
    // makeStreams lists "plain" before "sgr", so the data is about 32 MiB of plain lines followed
    // by about 32 MiB of coloured ones, replayed until 100 MiB have been fed.
    for (const Stream& stream : makeStreams()) {
        if (std::strcmp(stream.name, "sgr") == 0 || std::strcmp(stream.name, "plain") == 0) {
            std::string part = generate(stream);
            data += part;
        }
    }
    constexpr size_t kFloodBytes = 100u << 20;
    constexpr size_t kReadBytes = 64u << 10;
    size_t fed = 0;
    size_t offset = 0;

    QTimer feeder;
    // A zero interval fires whenever the event loop has no other events waiting, so feeding and
    // painting take turns.
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // The offset wraps to 0 when a full 64 KiB read would pass the end. Every write is
        // therefore exactly 64 KiB, and the short tail is never sent.
        if (offset + kReadBytes > data.size())
            offset = 0;
        view.write(std::string_view(data).substr(offset, kReadBytes));
        offset += kReadBytes;
        fed += kReadBytes;
        // 100 MiB / 64 KiB is 1600 writes. After the last one, quit waits 100 ms so pending paints
        // and ticks still run.
        if (fed >= kFloodBytes) {
            feeder.stop();
            QTimer::singleShot(100, &app, &QApplication::quit);
        }
    });

    double maxStallMs = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(16);
    // The stall is the gap since the last tick minus the 16 ms interval. The first tick only
    // starts the clock. For example, a 40 ms gap records a 24 ms stall.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sinceTick.isValid())
            maxStallMs = std::max(maxStallMs, double(sinceTick.nsecsElapsed()) / 1e6 - 16.0);
        sinceTick.restart();
    });
    ticker.start();
    feeder.start();
    app.exec();
    // Ticks that arrive early give negative stalls, so the result is clamped at zero.
    return std::max(0.0, maxStallMs);
}

// One short line per write and a turn of the event loop after each, as a shell that
// prints line by line delivers it, for one second: how many writes the visible view takes.
double measureViewSmallWritesPerSecond() {
    Terminal terminal(80, 24);
    corvane::terminal::TerminalView view(terminal);
    view.resize(700, 400);
    view.show();
    // Handles the events queued by show() before the clock starts, so they are not counted against
    // the writes.
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    long writes = 0;
    while (clock.elapsed() < 1000) {
        view.write("output line\r\n");
        ++writes;
        QCoreApplication::processEvents();
    }
    // Divides by the exact elapsed time, because the loop overshoots the 1000 ms by up to one
    // write and event pass.
    return double(writes) / (double(clock.nsecsElapsed()) / 1e9);
}

// ---- the window's path over SSH -------------------------------------------------------

constexpr qint64 kOverSshBytes = 50LL << 20;
// The longest frame gap is the largest over all five runs. The total is the median run.
constexpr int kOverSshRuns = 5;

// Busy loops in processes of their own, one per core, for as long as the object lives.
class CpuHogs {
public:
    // Each hog is a /bin/sh busy loop. waitForStarted makes sure every hog is running before the
    // constructor returns.
    explicit CpuHogs(int count) {
        for (int i = 0; i < count; ++i) {
            auto hog = std::make_unique<QProcess>();
            hog->start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            hog->waitForStarted();
            m_hogs.push_back(std::move(hog));
        }
    }
    // Kills and waits for each hog, so none outlives the object.
    ~CpuHogs() {
        for (const auto& hog : m_hogs) {
            hog->kill();
            hog->waitForFinished();
        }
    }
    CpuHogs(const CpuHogs&) = delete;
    CpuHogs& operator=(const CpuHogs&) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> m_hogs;
};

// Notes when a widget paints.
class PaintClock : public QObject {
public:
    // Times are appended in paint order, so they increase. The caller clears them and restarts the
    // clock for each run.
    std::vector<qint64> paintsNs; // since `clock` started
    QElapsedTimer clock;

protected:
    // Records paints only while the clock is valid, then passes the event on so the widget still
    // paints.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && clock.isValid())
            paintsNs.push_back(clock.nsecsElapsed());
        return QObject::eventFilter(watched, event);
    }
};

struct OverSshFigures {
    double longestGapMs = 0;
    double totalMs = 0;
};

// Checks only the visible rows, row 0 included, not the scroll-back.
bool screenShows(corvane::HostSessionPanel& panel, const QString& text) {
    const auto& screen = panel.terminal().screen();
    for (int row = 0; row < screen.rows(); ++row)
        if (QString::fromStdString(screen.screenText(row)).contains(text))
            return true;
    return false;
}

std::optional<OverSshFigures> measureViewOverSsh() {
    using namespace corvane;
    QTemporaryDir dir;
    const QString stream = dir.filePath(QStringLiteral("coloured.txt"));
    {
        std::string data;
        for (const Stream& s : makeStreams()) {
            // Uses only the "sgr" generator, with a seed of its own rather than generate()'s.
            if (std::strcmp(s.name, "sgr") != 0)
                continue;
            std::mt19937 rng(4242);
            data.reserve(size_t(kOverSshBytes) + 4096);
            while (data.size() < size_t(kOverSshBytes))
                s.appendPiece(rng, data);
        }
        // Cut to exactly 50 MiB (52,428,800 bytes), then ended with an attribute reset and a line
        // break.
        data.resize(size_t(kOverSshBytes));
        data += "\x1b[m\r\n";
        QFile file(stream);
        // NewOnly fails if the file already exists. A failed open or a short write ends the
        // measurement with no figures.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            file.write(data.data(), qint64(data.size())) != qint64(data.size()))
            return std::nullopt;
    }

    test::SshdOptions options;
    options.accountStartupFiles = false; // the account's start-up files are not the view's
    test::SshdFixture sshd(options);
    const QString key = dir.filePath(QStringLiteral("id"));
    test::generateKeyPair(key, QStringLiteral("ed25519"));
    sshd.authorizeKeyFile(key + QStringLiteral(".pub"));
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.errorString()));
        return std::nullopt;
    }
    const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
    {
        QFile file(knownHosts);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return std::nullopt;
        file.write(sshd.knownHostsLine().toUtf8() + '\n');
    }

    KeychainSecureStore secrets;
    HostStore store(secrets, dir.filePath(QStringLiteral("hosts.json")));
    TerminalSettings settings;
    bool loaded = false;
    store.load().then([&] { settings.load().then([&] { loaded = true; }); });
    corvane::bench::spinUntil([&] { return loaded; }, 60000);

    HostProfileFields fields;
    fields.name = QStringLiteral("bench");
    fields.host = sshd.host();
    fields.port = sshd.port();
    fields.username = sshd.user();
    fields.authKind = AuthKind::privateKey;
    fields.privateKeyPath = key;
    fields.preferUtf8Locale = false;
    bool connected = false;
    bool failed = false;
    HostSessionPanel panel(QStringLiteral("tab"), HostProfile::create(fields), store, settings,
                           [&](HostSessionState state) {
                               connected |= state == HostSessionState::connected;
                               failed |= state == HostSessionState::failed;
                           });
    panel.setKnownHostsFiles(knownHosts, knownHosts);
    panel.resize(1000, 700);
    panel.show();
    // Sends the line and then a carriage return through the terminal's input path, as keys typed
    // into the panel would.
    auto type = [&](const QString& line) {
        panel.terminal().textInput(line.toStdString());
        panel.terminal().textInput("\r");
    };
    if (!corvane::bench::spinUntil([&] { return connected || failed; }, 60000) || !connected) {
        std::fprintf(stderr, "terminal view over ssh: no connection\n");
        return std::nullopt;
    }
    // The echo of this command is still shown before stty takes effect. The arithmetic makes the
    // typed text differ from the output, so "READY-42" on the screen can only come from the shell
    // running the command.
    type(QStringLiteral("stty -echo; echo READY-$((20+22))"));
    if (!corvane::bench::spinUntil([&] { return screenShows(panel, QStringLiteral("READY-42")); }, 60000))
        return std::nullopt;

    PaintClock paints;
    // Paint events for the view's content arrive at its viewport, so the filter goes there.
    panel.terminalView()->viewport()->installEventFilter(&paints);
    // Hogs start only after the connection is up, so login is not slowed, and they run until the
    // function returns. max keeps at least one hog.
    const CpuHogs hogs(std::max(1, QThread::idealThreadCount()));
    OverSshFigures figures;
    std::vector<double> totals;
    for (int run = 0; run < kOverSshRuns; ++run) {
        const QString end = QStringLiteral("END-%1").arg(run);
        // clear removes earlier output, including the previous run's marker. Each run has its own
        // END number, so a marker left from an earlier run cannot match.
        type(QStringLiteral("clear; cat '%1'; echo END-$((%2+0))").arg(stream).arg(run));
        // The clock restarts after the command is typed, so times count from the command.
        paints.paintsNs.clear();
        paints.clock.start();
        // The end counts once a frame has shown it.
        std::optional<qint64> shownNs;
        const bool done = corvane::bench::spinUntil(
            [&] {
                // Once at least one paint has been noted, each poll checks the screen. The first
                // hit records the newest paint time, and that ends the wait.
                if (!paints.paintsNs.empty() && screenShows(panel, end))
                    shownNs = paints.paintsNs.back();
                return shownNs.has_value();
            },
            300000);
        if (!done) {
            std::fprintf(stderr, "terminal view over ssh: run %d did not end\n", run);
            return std::nullopt;
        }
        // `previous` starts at 0, so the wait before the first frame also counts as a gap, and
        // paints after the shown one are ignored. For example, paints at 5, 20 and 90 ms with the
        // end shown at 90 give gaps of 5, 15 and 70, so 70.
        qint64 previous = 0;
        for (const qint64 at : paints.paintsNs) {
            if (at > *shownNs)
                break;
            figures.longestGapMs = std::max(figures.longestGapMs, double(at - previous) / 1e6);
            previous = at;
        }
        totals.push_back(double(*shownNs) / 1e6);
    }
    // With five runs the median is totals[2].
    std::sort(totals.begin(), totals.end());
    figures.totalMs = totals[totals.size() / 2];
    // Removes the filter before `paints` is destroyed when the function returns.
    panel.terminalView()->viewport()->removeEventFilter(&paints);
    return figures;
}

void printOverSsh(const OverSshFigures& figures) {
    std::printf(
        "terminal view 50MiB coloured over ssh with cpu hog: longest frame gap=%.0f ms total=%.0f ms\n",
        figures.longestGapMs, figures.totalMs);
    std::fflush(stdout);
}
#endif

} // namespace

// Optional argument: the one stream to run (for profiling), or "over-ssh" for the session
// panel's line alone.
int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    // "over-ssh" skips every stream and the scroll-back figures and runs only the panel
    // measurement.
    const bool overSshOnly = only != nullptr && std::strcmp(only, "over-ssh") == 0;
    for (const Stream& stream : makeStreams()) {
        if (overSshOnly)
            break;
        if (only && std::strcmp(only, stream.name) != 0)
            continue;
        const std::string data = generate(stream);
        // Best of three runs each, alternating, so that neither engine gets a warmer or
        // quieter machine than the other.
        double corvane = measureCorvane(data);
        double vterm = measureVterm(data);
        // Two more alternating runs per engine, keeping the fastest of the three.
        for (int run = 1; run < 3; ++run) {
            corvane = std::min(corvane, measureCorvane(data));
            vterm = std::min(vterm, measureVterm(data));
        }
        const double corvaneRate = megabytesPerSecond(data.size(), corvane);
        const double vtermRate = megabytesPerSecond(data.size(), vterm);
        std::printf("terminal %s: corvane=%.1f libvterm=%.1f ratio=%.2f\n", stream.name, corvaneRate,
                    vtermRate, corvaneRate / vtermRate);
        std::fflush(stdout);
    }

    // A single named stream prints only its own line.
    if (only && !overSshOnly)
        return 0;
#ifdef CORVANE_BENCH_TERMINAL_VIEW
    if (overSshOnly) {
        // Uses the offscreen platform unless the caller chose one, so the view runs without a
        // display. It must be set before QApplication is constructed, which is when the platform
        // is chosen.
        qputenv("QT_QPA_PLATFORM",
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        QApplication app(argc, argv);
        const std::optional<OverSshFigures> overSsh = measureViewOverSsh();
        if (!overSsh)
            return 1;
        printOverSsh(*overSsh);
        return 0;
    }
#endif
    // Memory of a full scroll-back of ordinary lines.
    Terminal terminal(kColumns, kRows);
    for (const Stream& stream : makeStreams()) {
        if (std::strcmp(stream.name, "plain") == 0) {
            std::string data = generate(stream);
            // Only the first 4 MiB of the plain stream are fed.
            data.resize(4u << 20);
            feedCorvane(data, terminal);
        }
    }
    const auto& screen = terminal.screen();
    // Average storage per cell held in the scroll-back.
    std::printf("terminal scrollback: %.1f bytes per cell\n",
                double(screen.scrollbackBytes()) / double(screen.scrollbackCells()));
    std::fflush(stdout);
    // A full scroll-back of the largest length: ordinary lines until it holds them all.
    {
        Terminal full(kColumns, kRows);
        full.screen().setScrollbackLimit(corvane::terminal::TerminalScreen::kMaxScrollbackLines);
        std::string data;
        for (const Stream& stream : makeStreams()) {
            if (std::strcmp(stream.name, "plain") == 0)
                data = generate(stream);
        }
        // Feeds the same 32 MiB plain stream again and again until the scroll-back holds the
        // maximum number of lines.
        while (full.screen().scrollbackSize() < corvane::terminal::TerminalScreen::kMaxScrollbackLines)
            feedCorvane(data, full);
        const auto& fullScreen = full.screen();
        std::printf("terminal scrollback %d lines: %.1f MiB, %.1f bytes per cell\n",
                    fullScreen.scrollbackSize(), double(fullScreen.scrollbackBytes()) / double(1 << 20),
                    double(fullScreen.scrollbackBytes()) / double(fullScreen.scrollbackCells()));
        std::fflush(stdout);
    }
#ifdef CORVANE_BENCH_TERMINAL_VIEW
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // One QApplication, created only after the engine-only figures, serves all three view
    // measurements.
    QApplication app(argc, argv);
    // The flood test ends its app.exec() with quit(). The small-writes test after it drives the
    // event loop itself with processEvents().
    std::printf("terminal view flood: max event-loop stall %.1f ms\n", measureViewFloodStall(app));
    std::fflush(stdout);
    std::printf("terminal view small writes: %.0f per second\n", measureViewSmallWritesPerSecond());
    std::fflush(stdout);
    const std::optional<OverSshFigures> overSsh = measureViewOverSsh();
    if (!overSsh)
        return 1;
    printOverSsh(*overSsh);
#endif
    return 0;
}
