// File operations on both panes over real folders (a temporary folder stands in for the
// server), the texts they show, the permissions form, and the panes' selection rules.
#include "files/sftp_browser_state.h"
#include "files/sftp_file_operations.h"
#include "support/async_wait.h"
#include "support/file_bytes.h"
#include "support/folder_remote.h"
#include "support/qt_printers.h"
#include "support/undeletable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvane;
using corvane::test::await;
using corvane::test::FolderRemote;
using corvane::test::readBytes;
using corvane::test::UndeletableFile;
using corvane::test::writeBytes;

namespace {

// Creates the folder and any missing parents. A failed ASSERT inside a void helper only returns
// from this helper, so the calling test keeps running after the failure is recorded.
void makeDir(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

// Reads the mode with lstat, so a symlink's own mode is read rather than its target's. Masking
// with 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file-type
// bits. If lstat fails, the zero-initialised struct makes the result 0.
quint32 modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Each case pairs a typed name and pane with whether sftpNameProblem must return a non-empty
// complaint. A backslash is refused only on the local pane, while "/" is refused on both. Dot-only
// names are refused only when they are "." or "..", so "..." and ".hidden" pass.
TEST(SftpFileOperationsTexts, NamesTypedForRenameOrNewFolder) {
    struct Case {
        const char* name;
        bool local;
        bool refused;
    };
    const Case cases[] = {
        {"report.txt", false, false},
        {"report.txt", true, false},
        {"", false, true},
        {".", true, true},
        {"..", false, true},
        {"a/b", false, true},
        {"a/b", true, true},
        {"a\\b", true, true},
        {"a\\b", false, false},
        {".hidden", true, false},
        {"...", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!sftpNameProblem(QString::fromUtf8(c.name), c.local).isEmpty(), c.refused)
            << c.name << (c.local ? " (local)" : " (server)");
    // An embedded NUL character must be refused even on the server pane, where the backslash case
    // is allowed.
    EXPECT_FALSE(sftpNameProblem(QStringLiteral("a") + QChar(u'\0'), false).isEmpty());
}

// Checks the confirmation text built from a delete plan: singular and plural forms, thousands
// grouping (1204 becomes "1,204"), and the folder summary that is added only when folders are
// chosen.
TEST(SftpFileOperationsTexts, DeleteQuestionNamesWhatGoes) {
    auto item = [](const char* name, bool folder) {
        return SftpItem{"/x/" + QString(name), name, folder, false, {}};
    };
    // Builds n placeholder names. Only the length of plan.filesInFolders feeds the question, not
    // the names themselves.
    auto files = [](int n) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QString::number(i);
        return out;
    };
    struct Case {
        QList<SftpItem> chosen;
        int filesInFolders;
        const char* question;
    };
    // The last case shows that a chosen folder with zero files still gets the "including" clause,
    // with the plural "0 files".
    const Case cases[] = {
        {{item("a.txt", false)}, 0, "Delete “a.txt”?"},
        {{item("cache", true)}, 1204, "Delete “cache” with 1,204 files?"},
        {{item("one", true)}, 1, "Delete “one” with 1 file?"},
        {{item("a", false), item("b", false), item("c", false)}, 0, "Delete 3 items?"},
        {{item("a", true), item("b", true), item("c", false)},
         1204,
         "Delete 3 items, including 2 folders with 1,204 files?"},
        {{item("a", true), item("c", false)}, 0, "Delete 2 items, including 1 folder with 0 files?"},
    };
    for (const Case& c : cases) {
        SftpDeletePlan plan;
        plan.chosen = c.chosen;
        plan.filesInFolders = files(c.filesInFolders);
        EXPECT_EQ(sftpDeleteQuestion(plan), QString::fromUtf8(c.question));
    }
}

// The form keeps a mode and its nine checkboxes as one value, so changing a box updates the octal
// text and the reverse.
TEST(SftpFileOperationsTexts, PermissionsFormKeepsOctalAndBoxesInStep) {
    using F = SftpPermissionsForm;
    F form(0644);
    EXPECT_EQ(form.octal(), "644");
    EXPECT_TRUE(form.bit(F::owner, F::write));
    EXPECT_FALSE(form.bit(F::group, F::write));
    // Worked example: 0644 is rw-r--r--. Adding owner execute makes the owner digit 7; group stays
    // 4; removing others read makes the others digit 0. The result is 740, shown as "rwxr-----
    // (740)".
    form.setBit(F::owner, F::execute, true);
    form.setBit(F::others, F::read, false);
    EXPECT_EQ(form.octal(), "740");
    EXPECT_EQ(sftpModeLabel(form.mode()), "rwxr----- (740)");

    struct Case {
        const char* text;
        bool accepted;
        quint32 mode;
    };
    // Accepted texts replace the mode: surrounding spaces are trimmed, a leading 0 is allowed, and
    // four digits may carry setuid. Rejected texts (empty, non-octal, five digits, letters) return
    // false and leave the starting mode 0740 unchanged.
    const Case cases[] = {{"755", true, 0755},    {"0600", true, 0600}, {"4755", true, 04755},
                          {" 7 ", true, 07},      {"", false, 0740},    {"8", false, 0740},
                          {"77777", false, 0740}, {"rwx", false, 0740}};
    for (const Case& c : cases) {
        // A fresh form per case, so a rejected text is checked against the untouched 0740.
        F f(0740);
        EXPECT_EQ(f.setOctal(QString::fromUtf8(c.text)), c.accepted) << c.text;
        EXPECT_EQ(f.mode(), c.mode) << c.text;
    }
    // A special bit shows up as a fourth octal digit without disturbing the permission boxes:
    // others execute stays set in 04755.
    F setuid(04755);
    EXPECT_EQ(setuid.octal(), "4755");
    EXPECT_TRUE(setuid.bit(F::others, F::execute));
}

TEST(SftpFileOperationsTexts, FolderSizeText) {
    // The fields are bytes, files, folders and unreadable. Worked example: 1536 bytes prints as
    // "1.5 KB", and 1204 files as "1,204". The "could not be read" suffix appears only in the
    // second case, where unreadable is 2.
    EXPECT_EQ(sftpFolderSizeText({1536, 1204, 1, 0}), "1.5 KB in 1,204 files and 1 folder");
    EXPECT_EQ(sftpFolderSizeText({0, 1, 0, 2}), "0 B in 1 file and 0 folders (2 could not be read)");
}

// The same operations on the local pane and on the server pane (over a folder).
class SftpFileOperationsTest : public ::testing::TestWithParam<bool> {
protected:
    // Both temporary folders must exist, or every path built below would be meaningless.
    void SetUp() override { ASSERT_TRUE(disk.isValid() && outside.isValid()); }

    // The parameter is true for the local pane and false for the server pane, matching the suite
    // names given at instantiation.
    bool local() const { return GetParam(); }
    // The real path of `relative` on disk.
    QString real(const QString& relative) const { return disk.path() + "/" + relative; }
    // The path the operations take for it.
    QString path(const QString& relative) const { return local() ? real(relative) : "/" + relative; }
    // A link to a folder is marked as a link and not as a folder, so operations treat it as a
    // single entry and never descend into it.
    SftpItem item(const QString& relative) const {
        const QFileInfo info(real(relative));
        return SftpItem{
            path(relative), info.fileName(), info.isDir() && !info.isSymLink(), info.isSymLink(), {}};
    }
    // On the server side the tree's root is "/", because the remote serves disk.path() as its
    // root.
    QString folderPath() const { return local() ? disk.path() : QStringLiteral("/"); }

    // Members initialise in declaration order. disk must come before remote, which reads its path,
    // and remote before ops, which is built on it.
    QTemporaryDir disk;
    QTemporaryDir outside; // link targets, outside the tree
    FolderRemote remote{disk.path()};
    SftpFileOperations ops{remote};
};

// The second makeFolder on the same name must fail. Only the prefix of its text is fixed, because
// the reason after the colon comes from the backend.
TEST_P(SftpFileOperationsTest, NewFolderAndRenameRefuseWhatExistsAndBadNames) {
    writeBytes(real("a.txt"), "alpha");
    writeBytes(real("b.txt"), "beta");

    SftpOpReport made = await(ops.makeFolder(local(), folderPath(), "new"));
    EXPECT_TRUE(made.ok()) << made.text.toStdString();
    EXPECT_EQ(made.text, "Created folder “new”.");
    EXPECT_TRUE(QFileInfo(real("new")).isDir());
    SftpOpReport again = await(ops.makeFolder(local(), folderPath(), "new"));
    EXPECT_FALSE(again.ok());
    EXPECT_TRUE(again.text.startsWith("Could not create folder " + path("new") + ": "))
        << again.text.toStdString();

    SftpOpReport renamed = await(ops.rename(local(), item("a.txt"), "c.txt"));
    EXPECT_TRUE(renamed.ok()) << renamed.text.toStdString();
    EXPECT_EQ(renamed.done, QStringList{path("c.txt")});
    EXPECT_EQ(readBytes(real("c.txt")), "alpha");
    EXPECT_FALSE(QFileInfo::exists(real("a.txt")));

    // Renaming onto an existing name is refused rather than overwriting, and both files keep their
    // contents.
    SftpOpReport taken = await(ops.rename(local(), item("c.txt"), "b.txt"));
    EXPECT_EQ(taken.text, "Could not rename " + path("c.txt") + ": “b.txt” already exists");
    EXPECT_EQ(readBytes(real("b.txt")), "beta");
    EXPECT_EQ(readBytes(real("c.txt")), "alpha");

    SftpOpReport folder = await(ops.rename(local(), item("new"), "renamed"));
    EXPECT_TRUE(folder.ok()) << folder.text.toStdString();
    EXPECT_TRUE(QFileInfo(real("renamed")).isDir());

    // Each bad name ("../escape", "..", empty) must be refused with b.txt left in place. The check
    // after the loop confirms nothing was created next to the temporary folder.
    for (const QString& bad : {QStringLiteral("../escape"), QStringLiteral(".."), QString()}) {
        SftpOpReport refused = await(ops.rename(local(), item("b.txt"), bad));
        EXPECT_FALSE(refused.ok()) << bad.toStdString();
        EXPECT_EQ(readBytes(real("b.txt")), "beta");
    }
    EXPECT_FALSE(QFileInfo::exists(disk.path() + "/../escape"));
}

// The links point at files and a folder in a separate temporary folder, so any delete that
// followed them would be visible there.
TEST_P(SftpFileOperationsTest, DeletesATreeRecursivelyRemovingLinksNotTheirTargets) {
    makeDir(real("top/sub/deeper"));
    makeDir(real("top/empty"));
    writeBytes(real("top/f1"), "1");
    writeBytes(real("top/sub/f2"), "2");
    writeBytes(real("top/sub/deeper/f3"), "3");
    makeDir(outside.path() + "/kept");
    writeBytes(outside.path() + "/kept/inside.txt", "kept");
    writeBytes(outside.path() + "/kept.txt", "kept");
    ASSERT_TRUE(QFile::link(outside.path() + "/kept", real("top/folder-link")));
    ASSERT_TRUE(QFile::link(outside.path() + "/kept.txt", real("top/file-link")));
    writeBytes(real("lone.txt"), "lone");
    writeBytes(real("stays.txt"), "stays");

    // Worked count: folders top, sub, deeper and empty make 4. Files f1, f2 and f3 plus the two
    // links make 5 inside "top", and lone.txt brings the total to 10. The question counts only the
    // 2 chosen items and the files inside folders.
    const SftpDeletePlan plan = await(ops.planDelete(local(), {item("top"), item("lone.txt")}));
    EXPECT_EQ(sftpDeleteQuestion(plan), "Delete 2 items, including 1 folder with 5 files?");
    EXPECT_EQ(plan.itemCount(), 10); // 3 files, 2 links and the lone file; 4 folders
    // Every folder comes after everything inside it.
    EXPECT_LT(plan.folders.indexOf(path("top/sub/deeper")), plan.folders.indexOf(path("top/sub")));
    EXPECT_EQ(plan.folders.back(), path("top"));

    // The report text counts the 2 chosen items, while done lists all 10 removed entries.
    const SftpOpReport report = await(ops.runDelete(plan));
    EXPECT_TRUE(report.ok()) << report.text.toStdString();
    EXPECT_EQ(report.text, "Deleted 2 items.");
    EXPECT_EQ(report.done.size(), 10);
    EXPECT_FALSE(QFileInfo::exists(real("top")));
    EXPECT_FALSE(QFileInfo::exists(real("lone.txt")));
    EXPECT_EQ(readBytes(real("stays.txt")), "stays");
    EXPECT_EQ(readBytes(outside.path() + "/kept/inside.txt"), "kept");
    EXPECT_EQ(readBytes(outside.path() + "/kept.txt"), "kept");
}

// A folder swapped for a link to another tree between the question and the delete: nothing in
// that tree is deleted; the link itself goes.
TEST_P(SftpFileOperationsTest, AFolderSwappedForALinkAfterTheQuestionIsNotFollowed) {
    // Runs twice: once replacing "top" itself and once replacing "top/sub" after the plan was
    // made.
    for (const QString& swapped : {QStringLiteral("top"), QStringLiteral("top/sub")}) {
        SCOPED_TRACE(swapped.toStdString());
        makeDir(real("top/sub"));
        writeBytes(real("top/sub/f"), "f");
        writeBytes(real("top/g"), "g");
        // A copy is taken because replace changes the string in place. For "top/sub" this gives
        // "victim-top-sub", so each pass gets its own victim folder.
        const QString victim = outside.path() + "/victim-" + QString(swapped).replace('/', '-');
        // The victim holds f, g and sub/f so that both swaps map planned paths onto it. With "top"
        // swapped, top/g and top/sub/f would land on victim/g and victim/sub/f; with "top/sub"
        // swapped, top/sub/f would land on victim/f.
        makeDir(victim + "/sub");
        writeBytes(victim + "/sub/f", "precious");
        writeBytes(victim + "/g", "precious");
        writeBytes(victim + "/f", "precious");

        const SftpDeletePlan plan = await(ops.planDelete(local(), {item("top")}));
        // The real folder is moved aside rather than deleted, and a link to the victim takes its
        // name.
        ASSERT_TRUE(QDir().rename(real(swapped), disk.path() + "/moved-away"));
        ASSERT_TRUE(QFile::link(victim, real(swapped)));
        const SftpOpReport report = await(ops.runDelete(plan));

        EXPECT_EQ(readBytes(victim + "/sub/f"), "precious");
        EXPECT_EQ(readBytes(victim + "/g"), "precious");
        EXPECT_EQ(readBytes(victim + "/f"), "precious");
        // The link at the swapped path must be gone, yet the run still reports failure because
        // planned entries were no longer found as planned.
        EXPECT_FALSE(QFileInfo(real(swapped)).isSymLink()) << report.text.toStdString();
        EXPECT_FALSE(report.ok());
        // Cleanup so the next pass builds a fresh tree. The result of removing "top" is not
        // checked, since in the first pass it may no longer exist.
        ASSERT_TRUE(QDir(disk.path() + "/moved-away").removeRecursively());
        QDir(real("top")).removeRecursively();
    }
}

// The file is made undeletable. The test skips when that cannot be arranged in this environment.
TEST_P(SftpFileOperationsTest, APartlyFailedDeleteSaysWhatWentAndWhatStayed) {
    makeDir(real("top/locked"));
    writeBytes(real("top/ok.txt"), "ok");
    writeBytes(real("top/locked/stuck.txt"), "stuck");
    UndeletableFile stuck(real("top/locked/stuck.txt"));
    if (!stuck.ok())
        GTEST_SKIP() << "cannot make a file undeletable here";

    // The plan holds 4 items: top, top/locked, ok.txt and stuck.txt. The question counts the 2
    // files.
    const SftpDeletePlan plan = await(ops.planDelete(local(), {item("top")}));
    EXPECT_EQ(sftpDeleteQuestion(plan), "Delete “top” with 2 files?");
    const SftpOpReport report = await(ops.runDelete(plan));
    EXPECT_FALSE(report.ok());
    // Only ok.txt goes. The stuck file fails first, then each folder that still holds it fails,
    // which makes 3 failures.
    EXPECT_EQ(report.done, QStringList{path("top/ok.txt")});
    ASSERT_EQ(report.failed.size(), 3);
    EXPECT_EQ(report.failed.at(0).first, path("top/locked/stuck.txt"));
    // A folder that could not be emptied gets this fixed reason instead of a system error.
    EXPECT_EQ(report.failed.at(1).second, "something inside it could not be deleted");
    const QString prefix =
        "Deleted 1 of 4 items; 3 not deleted. Could not delete " + path("top/locked/stuck.txt") + ": ";
    EXPECT_TRUE(report.text.startsWith(prefix)) << report.text.toStdString();
    // The text names only the first failure in full and sums up the other 2 as "(and 2 more)".
    EXPECT_TRUE(report.text.endsWith(" (and 2 more).")) << report.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(real("top/ok.txt")));
    EXPECT_EQ(readBytes(real("top/locked/stuck.txt")), "stuck");
}

// The script body "#!/bin/sh\n" is 10 bytes, which is the size expected in the properties below.
TEST_P(SftpFileOperationsTest, PermissionsAndProperties) {
    writeBytes(real("run.sh"), "#!/bin/sh\n");
    makeDir(real("tree/a"));
    writeBytes(real("tree/one"), QByteArray(1000, 'x'));
    writeBytes(real("tree/a/two"), QByteArray(24, 'y'));
    // The link sits inside "tree" and points at tree/one, so the size count must not add that
    // file's bytes twice.
    ASSERT_TRUE(QFile::link(real("tree/one"), real("tree/link")));

    SftpOpReport set = await(ops.setPermissions(local(), item("run.sh"), 0750));
    EXPECT_TRUE(set.ok()) << set.text.toStdString();
    EXPECT_EQ(set.text, "Permissions of “run.sh” set to rwxr-x--- (750).");
    EXPECT_EQ(modeOf(real("run.sh")), 0750u);

    const SftpItemProperties file = await(ops.properties(local(), item("run.sh")));
    EXPECT_EQ(file.kind, "File");
    EXPECT_EQ(file.size, std::optional<quint64>(10));
    EXPECT_EQ(file.mode, std::optional<quint32>(0750));
    ASSERT_TRUE(file.modified.has_value());
    // Compared in whole seconds, because the two sources may differ in sub-second precision.
    EXPECT_EQ(file.modified->toSecsSinceEpoch(), QFileInfo(real("run.sh")).lastModified().toSecsSinceEpoch());
    // The owner text only has to contain the numeric owner id; any name shown with it is not
    // checked.
    EXPECT_TRUE(file.owner.contains(QString::number(QFileInfo(real("run.sh")).ownerId())))
        << file.owner.toStdString();
    EXPECT_EQ(await(ops.properties(local(), item("tree/link"))).kind, "Link");
    EXPECT_EQ(await(ops.properties(local(), item("tree"))).kind, "Folder");

    // Worked count: one (1000 bytes) plus a/two (24 bytes) gives 1024 bytes. The link counts as a
    // third file but adds none of its target's bytes. Only "a" counts as a folder, not "tree"
    // itself.
    const SftpFolderSize size = await(ops.folderSize(local(), path("tree")));
    EXPECT_EQ(size.files, 3); // two files and the link
    EXPECT_EQ(size.folders, 1);
    EXPECT_EQ(size.bytes, 1024u); // the link's target is not counted twice
    EXPECT_EQ(size.unreadable, 0);

    // Changing permissions of a missing item fails, and its text starts with the item's path.
    SftpOpReport missing = await(ops.setPermissions(local(), item("gone"), 0600));
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.text.startsWith("Could not change permissions of " + path("gone") + ": "))
        << missing.text.toStdString();
}

// Runs every parameterised test once per pane, naming the instances Local and Server.
INSTANTIATE_TEST_SUITE_P(BothPanes, SftpFileOperationsTest, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "Local" : "Server"; });

// ---- selection ----------------------------------------------------------------------------

TEST(SftpSelection, ClicksAndCtrlASelectAsInAFileManager) {
    // The server side is served from "server" through FolderRemote, and the local pane starts in
    // "disk". Only the remote pane's selection is exercised here.
    QTemporaryDir server, disk;
    for (const char* name : {"a", "b", "c", "d", "e"})
        writeBytes(server.path() + "/" + name, name);
    makeDir(server.path() + "/folder");
    FolderRemote remote(server.path());
    SftpBrowserState state(remote, disk.path());
    await(state.loadRemote());
    // Shown: folder, a, b, c, d, e.

    enum Step { toggle, range, all, clear, search };
    struct Case {
        const char* what;
        QList<std::pair<Step, QString>> steps;
        QStringList selected;
    };
    const Case cases[] = {
        {"ctrl+click adds", {{toggle, "b"}, {toggle, "d"}}, {"b", "d"}},
        {"ctrl+click again removes", {{toggle, "b"}, {toggle, "d"}, {toggle, "b"}}, {"d"}},
        {"shift+click from the anchor", {{toggle, "b"}, {range, "d"}}, {"b", "c", "d"}},
        {"shift+click upwards", {{toggle, "d"}, {range, "a"}}, {"a", "b", "c", "d"}},
        {"shift+click without anchor starts at the top", {{range, "b"}}, {"folder", "a", "b"}},
        {"shift+click replaces", {{toggle, "e"}, {toggle, "a"}, {range, "b"}}, {"a", "b"}},
        {"ctrl+a selects every row", {{all, ""}}, {"folder", "a", "b", "c", "d", "e"}},
        {"ctrl+a selects the visible rows", {{search, "c"}, {all, ""}, {search, ""}}, {"c"}},
        {"hidden rows are not acted on", {{toggle, "a"}, {toggle, "c"}, {search, "c"}}, {"c"}},
        {"clear", {{all, ""}, {clear, ""}}, {}},
    };
    // Selection and search are reset before each case, so cases do not depend on one another.
    // Expected names follow listing order, with the folder first.
    for (const Case& c : cases) {
        state.clearSelection(SftpSide::remote);
        // In "shift+click replaces", the last toggle (a) becomes the anchor, so the range to b
        // replaces the whole selection and drops e.
        state.setRemoteSearchController(QString());
        for (const auto& [step, name] : c.steps) {
            switch (step) {
            case toggle:
                state.toggleSelected(SftpSide::remote, name);
                break;
            case range:
                state.selectRangeTo(SftpSide::remote, name);
                break;
            case all:
                state.selectAll(SftpSide::remote);
                break;
            case clear:
                state.clearSelection(SftpSide::remote);
                break;
            case search:
                state.setRemoteSearchController(name);
                break;
            }
        }
        // In "hidden rows are not acted on", a stays toggled but is filtered out by the search, so
        // only visible selected rows come back.
        QStringList names;
        for (const RemoteEntry& e : state.selectedRemoteEntries())
            names << e.name;
        EXPECT_EQ(names, c.selected) << c.what;
    }
}

// Targets are the whole selection when the clicked row is part of it, the row alone when it is
// not, and nothing for an unknown name.
TEST(SftpSelection, OperationsActOnTheSelectionOrTheRowAndANewListingClearsIt) {
    QTemporaryDir server, disk;
    for (const char* name : {"a", "b", "c"}) {
        writeBytes(server.path() + "/" + name, name);
        writeBytes(disk.path() + "/" + name, name);
    }
    makeDir(server.path() + "/sub");
    FolderRemote remote(server.path());
    SftpBrowserState state(remote, disk.path());
    await(state.loadRemote());
    await(state.loadLocal());

    state.toggleSelected(SftpSide::remote, "a");
    state.toggleSelected(SftpSide::remote, "c");
    state.toggleSelected(SftpSide::local, "b");
    auto names = [](const auto& entries) {
        QStringList out;
        for (const auto& e : entries) {
            // LocalEntry gives its name through a method while RemoteEntry has a field, so the
            // branch is chosen at compile time for each entry type.
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, LocalEntry>)
                out << e.name();
            else
                out << e.name;
        }
        return out;
    };
    EXPECT_EQ(names(state.remoteTargets("c")), QStringList({"a", "c"}));
    EXPECT_EQ(names(state.remoteTargets("b")), QStringList({"b"})); // not selected: the row alone
    EXPECT_TRUE(state.remoteTargets("missing").isEmpty());
    EXPECT_EQ(names(state.localTargets("b")), QStringList({"b"}));
    EXPECT_EQ(names(state.localTargets("a")), QStringList({"a"}));
    // The local pane only has b selected, so asking for a returns a alone; remote selections do
    // not leak into the local pane.
    EXPECT_FALSE(state.isSelected(SftpSide::local, "a")); // the panes keep their own selection
    EXPECT_TRUE(state.isSelected(SftpSide::local, "b"));

    // Reloading the remote pane clears its selection but leaves the local selection as it was.
    await(state.loadRemote()); // a refresh is a new listing
    EXPECT_TRUE(state.selectedRemoteEntries().isEmpty());
    EXPECT_TRUE(state.isSelected(SftpSide::local, "b"));
    state.toggleSelected(SftpSide::remote, "a");
    // The value 0040755 includes the POSIX directory type bits (040000), which mark the entry as a
    // folder that can be opened.
    RemoteEntry sub{"sub", {}, {}};
    sub.attrs.permissions = 0040755;
    await(state.openRemote(sub)); // navigation
    EXPECT_TRUE(state.selectedRemoteEntries().isEmpty());
    // Going up on the local pane clears the local selection, just as navigation cleared the remote
    // one.
    state.goUpLocal();
    EXPECT_TRUE(state.selectedLocalEntries().isEmpty());
}

} // namespace
