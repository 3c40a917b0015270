// The browser and transfer list windows offscreen over the fake services: every control
// by its id, buttons following the model, check boxes and the header box, Ctrl+V once per
// key press, Enter that never closes, a drop, work posted from the bus thread, Upload and
// Download through the real picker, and the transfer list's tabs, counters and retry click.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

#include "client/ui/qt/BitButtonNL.h"
#include "client/ui/qt/FolderFileSelectDialog.h"
#include "client/ui/qt/MainDlg.h"
#include "client/ui/qt/TransferListDlg.h"
#include "support/ClientUiFakes.h"
#include "support/QtApp.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace {

using testsupport::WaitUntil;
using uitest::FakeServices;
using uitest::Node;

// A left click at `pos` of `widget`: press and release.
void Click(QWidget* widget, const QPoint& pos) {
    const QPointF global = widget->mapToGlobal(QPointF(pos));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class BrowserWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        services.folders["MyDocument"].children = {Node("d", "Dir", true, 0x7F), Node("a", "a.txt", false, 0x1F),
                                                   Node("b", "b.txt", false, 0x11)};
        dialog = std::make_unique<CMainDlg>(services, [this] { ++transferListOpened; });
        dialog->show();
        Settle();
    }
    void EnterHome() {
        dialog->Model().ActivateRow(0);
        Settle();
    }
    bool Enabled(int id) { return dialog->Button(id)->isEnabled(); }
    void Key(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(&dialog->List(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(&dialog->List(), &release);
    }

    FakeServices services;
    std::unique_ptr<CMainDlg> dialog;
    int transferListOpened = 0;
};

TEST_F(BrowserWindowTest, EveryControlCarriesItsId) {
    EXPECT_EQ(dialog->objectName(), "129");
    for (const char* id : {"1019", "1032", "1027", "1026", "1028", "1029", "1033", "1031", "1030", "1042", "1034",
                           "1025", "1018", "1035"})
        EXPECT_NE(dialog->findChild<QWidget*>(id), nullptr) << id;
    EXPECT_EQ(dialog->windowTitle(), "Dravik");
    EXPECT_EQ(dialog->Table().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
}

TEST_F(BrowserWindowTest, ButtonsAndPathFollowTheFolderAndChecks) {
    // At the root nothing but navigation is possible and the path is empty.
    EXPECT_FALSE(Enabled(CMainDlg::kIdNewFolder));
    EXPECT_FALSE(Enabled(CMainDlg::kIdUpload));
    EXPECT_FALSE(dialog->Button(CMainDlg::kIdEmptyBin)->isVisible());
    EXPECT_EQ(dialog->PathLabelText(), "");
    EnterHome();
    EXPECT_EQ(dialog->Table().rowCount(), 3);
    EXPECT_EQ(dialog->PathLabelText(), "/MyDocument");
    EXPECT_TRUE(Enabled(CMainDlg::kIdNewFolder));
    EXPECT_TRUE(Enabled(CMainDlg::kIdUpload));
    EXPECT_FALSE(Enabled(CMainDlg::kIdDownload));

    // Selecting the preview-only file: the Edit button reads Preview.
    dialog->List().selectRow(2);
    Settle();
    EXPECT_EQ(dialog->Model().CheckedRows(), std::set<int>{2});
    EXPECT_TRUE(Enabled(CMainDlg::kIdDownload));
    EXPECT_TRUE(Enabled(CMainDlg::kIdEdit));
    EXPECT_EQ(dialog->Button(CMainDlg::kIdEdit)->text(), "Preview");
    EXPECT_EQ(dialog->Table().data(dialog->Table().index(2, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST_F(BrowserWindowTest, CheckBoxesToggleSingleRowsAndTheHeaderBoxChecksAll) {
    EnterHome();
    QTableView& list = dialog->List();
    auto clickBox = [&](int row) {
        const QRect cell = list.visualRect(dialog->Table().index(row, 0));
        Click(list.viewport(), QPoint(cell.left() + 6, cell.center().y()));
        Settle();
    };
    clickBox(0);
    clickBox(1);
    EXPECT_EQ(dialog->Model().CheckedRows(), (std::set<int>{0, 1}));
    EXPECT_FALSE(dialog->HeaderChecked());
    clickBox(2);
    EXPECT_TRUE(dialog->HeaderChecked());
    clickBox(1);
    EXPECT_EQ(dialog->Model().CheckedRows(), (std::set<int>{0, 2}));
    EXPECT_FALSE(dialog->HeaderChecked());
    // The header box: all, then none.
    auto* header = list.horizontalHeader();
    const QPoint box(header->sectionViewportPosition(0) + 10, header->height() / 2);
    Click(header->viewport(), box);
    Settle();
    EXPECT_TRUE(dialog->Model().AllChecked());
    EXPECT_EQ(list.selectionModel()->selectedRows().size(), 3);
    Click(header->viewport(), box);
    Settle();
    EXPECT_TRUE(dialog->Model().CheckedRows().empty());
    EXPECT_TRUE(list.selectionModel()->selectedRows().isEmpty());
}

TEST_F(BrowserWindowTest, PasteActsOncePerPressAndEnterNeverCloses) {
    EnterHome();
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile("/tmp/one.txt"), QUrl::fromLocalFile("/tmp/two")});
    QApplication::clipboard()->setMimeData(mime);
    Key(Qt::Key_V, Qt::ControlModifier);
    Key(Qt::Key_V, Qt::ControlModifier, true);  // the key held down: no second paste
    Key(Qt::Key_V, Qt::NoModifier);
    Settle();
    ASSERT_EQ(services.batches.size(), 1u);
    EXPECT_EQ(services.batches[0].paths, (std::vector<std::string>{"/tmp/one.txt", "/tmp/two"}));
    EXPECT_EQ(transferListOpened, 1);

    Key(Qt::Key_Return, Qt::NoModifier);
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    Settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
}

TEST_F(BrowserWindowTest, DropQueuesAnUpload) {
    EnterHome();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/dropped.txt")});
    QDropEvent drop(QPointF(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(dialog.get())->event(&drop);
    Settle();
    ASSERT_EQ(services.batches.size(), 1u);
    EXPECT_EQ(services.batches[0].paths, std::vector<std::string>{"/tmp/dropped.txt"});
}

TEST_F(BrowserWindowTest, BusSlotsReachTheWindowThroughItsThread) {
    EnterHome();
    EditTaskStateMessage state;
    state.reference = "a";
    state.parentRef = "home-ref";
    std::thread bus([&] { dialog->Model().OnEditTaskState(state); });
    bus.join();
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return dialog->Table().data(dialog->Table().index(1, 6), Qt::DisplayRole).toString() == "Editing";
    }));
}

// ---- Upload and Download through the real picker ---------------------------------------

bool PumpUntil(const std::function<bool()>& done) {
    return WaitUntil([&] {
        QCoreApplication::processEvents();
        return done();
    });
}

// The picker as the user meets it: its name box, its list, its OK button.
struct PickerHands {
    CFolderFileSelectDialog& picker;

    QLineEdit* Box() const { return picker.findChild<QLineEdit*>("fileNameEdit"); }
    QPushButton* Ok() const {
        return picker.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    }
    QAbstractItemView* List() const {
        for (const char* name : {"listView", "treeView"}) {
            auto* view = picker.findChild<QAbstractItemView*>(name);
            if (view != nullptr && view->isVisible()) return view;
        }
        return nullptr;
    }
    QFileSystemModel* Files() const { return picker.findChild<QFileSystemModel*>("qt_filesystem_model"); }
    // Waits until the list shows `name` in the folder now open.
    QModelIndex Item(const std::string& name) const {
        const QString path = QString::fromStdString(picker.CurrentFolder() + "/" + name);
        QModelIndex index;
        PumpUntil([&] {
            index = Files()->index(path);
            return index.isValid() && List() != nullptr && !List()->visualRect(index).isEmpty();
        });
        return index;
    }
    // The list's choice as OK will read it: the one item selected in the folder now open, and
    // the name box naming it or nothing (the toolkit writes the name there only while the
    // box does not have the keyboard).
    bool Chosen(const std::string& name) const {
        QAbstractItemView* list = List();
        if (list == nullptr || Box() == nullptr) return false;
        QStringList selected;
        for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) {
            if (index.column() == 0) selected.push_back(Files()->filePath(index));
        }
        const QString path = QString::fromStdString(picker.CurrentFolder() + "/" + name);
        const QString box = Box()->text();
        return selected == QStringList{path} && (box.isEmpty() || box == QString::fromStdString(name));
    }
    // Clicks `name` in the list, at its row as the list shows it at that moment, and waits
    // until the picker holds that choice alone. The toolkit fills and sorts the list while
    // the picker is up, so rows move under a click: a click that met another row, or a
    // choice the moving list lost, is made again until it holds (false when it never did).
    bool Choose(const std::string& name) const {
        const QString path = QString::fromStdString(picker.CurrentFolder() + "/" + name);
        return PumpUntil([&] {
            if (Chosen(name)) return true;
            QAbstractItemView* list = List();
            const QModelIndex index = Files()->index(path);
            if (list == nullptr || !index.isValid()) return false;
            list->scrollTo(index);
            const QRect rect = list->visualRect(index);
            if (!rect.isEmpty()) Click(list->viewport(), QPoint(rect.left() + 8, rect.center().y()));
            // Looked at again once the events of the click have run.
            return false;
        });
    }
    void Key(QWidget* to, int key, const QString& text = QString()) const {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(to, &release);
        QCoreApplication::processEvents();
    }
    void Type(const std::string& text) const {
        Box()->setFocus();
        for (QChar c : QString::fromStdString(text)) Key(Box(), c.toUpper().unicode(), QString(c));
    }
};

// Presses a browser button whose command runs a picker modally, does `act` with the
// picker once it is up, and answers every message box of the browser that follows with
// OK, keeping its text. A picker still open long after `act` is cancelled as a failure.
std::vector<std::string> PressWithPicker(CMainDlg& window, int button,
                                         const std::function<void(PickerHands)>& act) {
    std::vector<std::string> messages;
    bool acted = false, busy = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (busy) return;
        busy = true;
        for (auto* box : window.findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!box->isVisible()) continue;
            messages.push_back(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
        }
        for (auto* picker : window.findChildren<CFolderFileSelectDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!picker->isVisible()) continue;
            if (!acted) {
                acted = true;
                act(PickerHands{*picker});
            } else if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the picker stayed open";
                picker->reject();
            }
        }
        busy = false;
    });
    timer.start(10);
    window.Button(button)->click();
    EXPECT_TRUE(acted) << "no picker opened";
    return messages;
}

class PickerFlowTest : public BrowserWindowTest {
protected:
    void SetUp() override {
        BrowserWindowTest::SetUp();
        RememberDownloadFolder("");
        testsupport::WriteFile(home / ".ssh/authorized_keys", "key");
        testsupport::WriteFile(home / "Projects/inner/x.txt", "x");
        testsupport::WriteFile(home / "notes.txt", "notes");
        EnterHome();
    }
    void TearDown() override { RememberDownloadFolder(""); }

    testsupport::Sandbox sandbox;
    const std::filesystem::path home = sandbox.Home();
};

TEST_F(PickerFlowTest, UploadQueuesOnlyWhatTheUserChose) {
    // OK with nothing chosen: the folder the picker is in is shown, not uploaded.
    std::string shownFolder;
    std::vector<std::string> messages = PressWithPicker(*dialog, CMainDlg::kIdUpload, [&](PickerHands hands) {
        shownFolder = hands.picker.CurrentFolder();
        hands.Ok()->click();
    });
    EXPECT_EQ(shownFolder, home.string());
    EXPECT_EQ(messages, std::vector<std::string>{"Path: " + home.string()});
    EXPECT_TRUE(services.batches.empty());
    EXPECT_EQ(transferListOpened, 0);

    // A folder's name typed, its completion list open (it opens as soon as the name
    // matches, and takes the keys), and Enter: the picker goes into that folder.
    std::string afterEnter;
    bool stillOpen = false;
    messages = PressWithPicker(*dialog, CMainDlg::kIdUpload, [&](PickerHands hands) {
        hands.Item("Projects");  // the folder is listed: the name can match
        hands.Type("Projects");
        QAbstractItemView* popup = hands.Box()->completer()->popup();
        if (!PumpUntil([&] { return popup->isVisible(); })) {
            ADD_FAILURE() << "the completion list did not open";
        }
        QWidget* keys = QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget() : popup;
        hands.Key(keys, Qt::Key_Return);
        PumpUntil([&] { return hands.picker.CurrentFolder() == (home / "Projects").string(); });
        afterEnter = hands.picker.CurrentFolder();
        stillOpen = hands.picker.isVisible();
        hands.picker.reject();
    });
    EXPECT_TRUE(stillOpen) << "Enter on a folder's name is no OK";
    EXPECT_EQ(afterEnter, (home / "Projects").string());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(services.batches.empty());

    // A file chosen in the list, then OK: that file and nothing else.
    messages = PressWithPicker(*dialog, CMainDlg::kIdUpload, [&](PickerHands hands) {
        if (!hands.Choose("notes.txt")) {
            ADD_FAILURE() << "notes.txt could not be chosen in the list";
            hands.picker.reject();
            return;
        }
        hands.Ok()->click();
    });
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(services.batches.size(), 1u);
    EXPECT_EQ(services.batches[0].direction, TransferUpward);
    EXPECT_EQ(services.batches[0].paths, std::vector<std::string>{(home / "notes.txt").string()});
    Settle();
    EXPECT_EQ(transferListOpened, 1);
}

// Files without an extension ("Makefile", "README") are listed and can be chosen like any
// other file.
TEST_F(PickerFlowTest, TheUploadPickerListsFilesWithoutAnExtension) {
    testsupport::WriteFile(home / "Makefile", "all:");
    testsupport::WriteFile(home / "README", "read me");
    bool listed = false;
    const std::vector<std::string> messages = PressWithPicker(*dialog, CMainDlg::kIdUpload, [&](PickerHands hands) {
        const QModelIndex readme = hands.Item("README");
        const QModelIndex makefile = hands.Item("Makefile");
        listed = readme.isValid() && makefile.isValid() && hands.Item("notes.txt").isValid();
        if (!makefile.isValid()) {
            hands.picker.reject();
            return;
        }
        if (!hands.Choose("Makefile")) {
            ADD_FAILURE() << "Makefile could not be chosen in the list";
            hands.picker.reject();
            return;
        }
        hands.Ok()->click();
    });
    EXPECT_TRUE(listed) << "a file without an extension is not listed";
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(services.batches.size(), 1u);
    EXPECT_EQ(services.batches[0].paths, std::vector<std::string>{(home / "Makefile").string()});
}

TEST_F(PickerFlowTest, DownloadGoesWhereThePickerIsAndItOpensInTheDownloadFolder) {
    dialog->List().selectRow(1);
    Settle();
    // First in the download folder; OK with nothing chosen takes the folder it is in.
    std::string opened;
    PressWithPicker(*dialog, CMainDlg::kIdDownload, [&](PickerHands hands) {
        opened = hands.picker.CurrentFolder();
        hands.picker.setDirectory(QString::fromStdString((home / "Projects").string()));
        hands.Ok()->click();
    });
    EXPECT_EQ(opened, (home / "Downloads").string());
    ASSERT_EQ(services.batches.size(), 1u);
    EXPECT_EQ(services.batches[0].direction, TransferDownward);
    EXPECT_EQ(services.batches[0].target, (home / "Projects").string());
    // Then where the last download went.
    PressWithPicker(*dialog, CMainDlg::kIdDownload, [&](PickerHands hands) {
        opened = hands.picker.CurrentFolder();
        hands.picker.reject();
    });
    EXPECT_EQ(opened, (home / "Projects").string());
    EXPECT_EQ(services.batches.size(), 1u);
}

TEST(TransferListWindowTest, TabsCountersAndRetry) {
    TestApp();
    FakeServices services;
    TransferFileTask running;
    running.id = 1;
    running.state = TransferRunning;
    running.relativePath = "/r.txt";
    services.running = {running};
    TransferItem failed;
    failed.id = 2;
    failed.state = TransferFailed;
    failed.direction = TransferUpward;
    failed.localFolder = "/home/u";
    failed.relativePath = "/f.txt";
    failed.remoteName = "/f.txt";
    services.failed = {failed};
    CTransferListDlg dialog(services);
    dialog.show();
    Settle();
    EXPECT_EQ(dialog.objectName(), "131");
    for (const char* id : {"1036", "1039", "1066", "1067", "1041", "1042", "1040"})
        EXPECT_NE(dialog.findChild<QWidget*>(id), nullptr) << id;
    EXPECT_EQ(dialog.windowTitle(), "Transfer List");
    EXPECT_EQ(dialog.Tabs().tabText(2), "Failed List");
    EXPECT_EQ(dialog.CounterText(), "Total / Waiting / Transferring: 1 / 0 / 1");
    EXPECT_TRUE(dialog.List(0).isVisible());
    EXPECT_FALSE(dialog.RetryAllButton()->isVisible());

    dialog.Tabs().setCurrentIndex(2);
    Settle();
    EXPECT_FALSE(dialog.List(0).isVisible());
    EXPECT_TRUE(dialog.List(2).isVisible());
    EXPECT_TRUE(dialog.RetryAllButton()->isVisible());
    EXPECT_EQ(dialog.CounterText(), "Tranfer Failed: 1");

    QTableView& list = dialog.List(2);
    const QRect retry = list.visualRect(list.model()->index(0, TransferListModel::kRetryColumn));
    Click(list.viewport(), retry.center());
    Settle();
    ASSERT_EQ(services.batches.size(), 1u);
    EXPECT_EQ(services.batches[0].paths, std::vector<std::string>{"/home/u/f.txt"});
    EXPECT_EQ(list.model()->rowCount(), 0);
    EXPECT_EQ(dialog.CounterText(), "Tranfer Failed: 0");
}


// The failed list cuts long names and reasons in their cells; hovering one shows it whole,
// also for the rows a snapshot brought (which carry no recorded tip).
TEST(TransferListWindowTest, CutNamesAndReasonsShowWholeInTheirTips) {
    TestApp();
    FakeServices services;
    const std::string folder = "/home/u/" + std::string(120, 'd');
    TransferItem failed;
    failed.id = 7;
    failed.state = TransferFailed;
    failed.direction = TransferDownward;
    failed.localFolder = folder;
    failed.relativePath = "/a-file-with-a-rather-long-name-that-the-column-cannot-hold.txt";
    failed.failure = TransferFailureNone;
    failed.reason = "The server refused the request: " + std::string(150, 'r');
    services.failed = {failed};
    CTransferListDlg dialog(services);
    dialog.resize(700, 400);
    dialog.show();
    dialog.Tabs().setCurrentIndex(2);
    Settle();
    QTableView& list = dialog.List(2);
    ASSERT_EQ(list.model()->rowCount(), 1);
    const struct {
        const char* name;
        int column;
        std::string whole;
    } cells[] = {
        {"name", 0, folder + failed.relativePath},
        {"reason", TransferListModel::kReasonColumn, failed.reason},
    };
    for (const auto& cell : cells) {
        const QModelIndex index = list.model()->index(0, cell.column);
        const QRect rect = list.visualRect(index);
        EXPECT_GT(list.fontMetrics().horizontalAdvance(QString::fromStdString(cell.whole)), rect.width())
            << cell.name << ": the cell is not cut";
        QHelpEvent hover(QEvent::ToolTip, rect.center(), list.viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(list.viewport(), &hover);
        EXPECT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            return QToolTip::isVisible();
        })) << cell.name;
        EXPECT_EQ(QToolTip::text().toStdString(), cell.whole) << cell.name;
        QToolTip::hideText();
    }
}

}  // namespace
