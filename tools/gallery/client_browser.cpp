// The gallery's pages of the client's cloud browser and transfer list: both windows with
// sample folders and transfers (a folder deleted on the server while shown among them), in
// Chinese and in English, through the client's own language catalogues.
#include "client_browser.h"

#include "Gallery.h"

#include <QApplication>

#include <algorithm>
#include <iostream>
#include <map>

#include "client/core/LanguageManager.h"
#include "client/ui/qt/MainDlg.h"
#include "client/ui/qt/TransferListDlg.h"

namespace {

// Folders get kindFlags 1 and no version, files get kindFlags 0 and the version "1." plus day
// modulo 4, so day 12 gives "1.0" and day 11 gives "1.3". Only the day and hour of the modifier's
// time vary; its other fields are fixed.
CloudNode Sample(const std::string& ref, const std::string& name, bool folder, std::uint16_t flags,
                 std::int64_t size, const char* who, int day, int hour) {
    CloudNode n;
    n.nodeRef = ref;
    n.name = name;
    n.kindFlags = folder ? 1 : 0;
    n.actionFlags = flags;
    n.size = size;
    n.version = folder ? "" : "1." + std::to_string(day % 4);
    n.modifier.displayName = who;
    n.modifier.time = DateTime{2024, 0, 5, static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(hour), 12, 40, 8, 0};
    return n;
}

// All tasks share one local folder and one remote folder. The given path serves both as
// relativePath and as remoteName, so a nested path such as "/a/b.pdf" keeps its slashes in the
// remote name.
TransferFileTask SampleTask(std::int32_t id, const std::string& path, std::int64_t size, std::int32_t direction,
                            std::int32_t kind = TransferOrdinary) {
    TransferFileTask t;
    t.id = id;
    t.direction = direction;
    t.kind = kind;
    t.size = size;
    t.localFolder = "/home/user/Documents";
    t.relativePath = path;
    t.remoteFolderPath = "/CloudRoot/MyDocument";
    t.remoteName = path;
    return t;
}

// FromTask turns the task into a list item with the given state. Only the minute of the finish
// time is then set, so items in the same list differ by that minute alone.
TransferItem SampleItem(std::int32_t id, const std::string& path, std::int64_t size, std::int32_t direction,
                        std::int32_t state, int minute) {
    TransferItem item = TransferItem::FromTask(SampleTask(id, path, size, direction), state);
    item.finishTime = DateTime{2024, 0, 5, 12, 9, static_cast<std::uint8_t>(minute), 5, 8, 0};
    return item;
}

// A cloud of sample folders and a transfer queue, with texts from the language catalogue.
class SampleServices final : public ClientServices {
public:
    // folders_ is keyed "MyDocument" and "RecycleBin" for the two roots and by the reference "r1"
    // for the subfolder. OpenFolder fails on any key without an entry.
    explicit SampleServices(LanguageManager& languages) : languages_(languages) {
        CloudListing home;
        home.node.MakeRoot(RootKindMyDocument, "home");
        home.children = {
            Sample("r1", "项目资料", true, 0x7F, 0, "王小明", 12, 9),
            Sample("r2", "Design drafts", true, 0x7F, 0, "Anna Berg", 11, 16),
            Sample("r3", "季度报告-2024Q1.docx", false, 0x7F, 1843200, "王小明", 12, 10),
            Sample("r4", "Budget overview 2024.xlsx", false, 0x7F, 95232, "Anna Berg", 10, 14),
            Sample("r5", "合同扫描件.pdf", false, 0x7B, 3567001, "李华", 9, 11),
            Sample("r6", "team-photo.jpg", false, 0x13, 5365813, "Anna Berg", 8, 8),
            Sample("r7", "readme.md", false, 0x7F, 812, "王小明", 7, 17),
            Sample("r8", "archive-2023.zip", false, 0x01, 734003200, "李华", 6, 15),
        };
        folders_["MyDocument"] = home;
        CloudListing bin;
        bin.node.MakeRoot(RootKindRecycleBin, "bin");
        bin.children = {Sample("b1", "旧草稿", true, 0x82, 0, "王小明", 3, 9),
                        Sample("b2", "notes-old.txt", false, 0x82, 2048, "Anna Berg", 2, 13)};
        folders_["RecycleBin"] = bin;
        CloudListing projects;
        // Copies the first home entry (reference "r1"), so this listing's own node matches the row
        // its parent shows. home has already been stored by value, and this copy does not change
        // it.
        projects.node = home.children[0];
        projects.children = {Sample("p1", "接口说明.pdf", false, 0x7F, 1610612, "李华", 12, 8),
                             Sample("p2", "Release plan.xlsx", false, 0x7F, 40960, "Anna Berg", 11, 10)};
        folders_["r1"] = projects;

        running_ = {SampleTask(11, "/照片/海边日落.jpg", 5242880 + 123456, TransferUpward),
                    SampleTask(12, "/项目资料/接口说明.pdf", 1610612, TransferDownward, TransferEdit)};
        waiting_ = {SampleTask(13, "/Design drafts/home-final-v3.psd", 161061273, TransferUpward),
                    SampleTask(14, "/readme.md", 812, TransferDownward, TransferPreview)};
        finished_ = {SampleItem(21, "/合同/合同.pdf", 356000, TransferDownward, TransferFinished, 14),
                     SampleItem(22, "/Budget overview 2024.xlsx", 95232, TransferUpward, TransferFinished, 13),
                     SampleItem(23, "/截图.png", 1048576, TransferUpward, TransferFinished, 12)};
        failed_ = {SampleItem(31, "/视频/发布会.mp4", 209715200, TransferUpward, TransferFailed, 10),
                   SampleItem(32, "/locked.docx", 4096, TransferDownward, TransferCancelled, 11),
                   SampleItem(33, "/项目资料/会议纪要.docx", 20480, TransferUpward, TransferFailed, 9)};
        // failed_ is indexed in the order it was listed above, so each of the three items gets its
        // own failure value: the cancelled item gets TransferFailureStopped.
        failed_[0].failure = HttpErrorTransport;
        failed_[1].failure = TransferFailureStopped;
        // An edit saved back after someone else changed the cloud file.
        failed_[2].failure = TransferFailureServerChanged;
    }

    // The server session is gone and cannot be renewed: every call fails with 401.
    bool sessionGone = false;

    // The folder `reference` is deleted on the server: its listing is refused by status and
    // the folder above lists without it.
    void DeleteFolder(const std::string& reference) {
        // Erasing the key first makes a later OpenFolder for it fail. The erase-remove over every
        // listing, not only the parent, drops each entry with that nodeRef: after
        // DeleteFolder("r1"), "MyDocument" lists 7 children instead of 8.
        folders_.erase(reference);
        for (auto& [key, listing] : folders_) {
            auto& children = listing.children;
            children.erase(std::remove_if(children.begin(), children.end(),
                                          [&](const CloudNode& node) { return node.nodeRef == reference; }),
                           children.end());
        }
    }

    // The root is built fresh from the two root names on each call and never reads folders_, so
    // DeleteFolder cannot change it.
    bool GetRootListing(CloudListing& listing) override {
        listing.BuildRoot("home", "bin");
        return true;
    }
    // lastError_ is set before each return, so LastError reports the latest call:
    // HttpErrorNotLoggedIn while sessionGone, HttpErrorOtherStatus for an unknown key,
    // HttpErrorNone on success. On failure it returns 0 and leaves `listing` as it was. On success
    // the copy has hasMoreItems cleared, so a sample folder arrives as one page. The three paging
    // arguments are ignored.
    int OpenFolder(CloudListing& listing, const std::string& key, int, int, int) override {
        lastError_ = sessionGone ? HttpErrorNotLoggedIn : HttpErrorNone;
        if (sessionGone) return 0;
        const auto it = folders_.find(key);
        if (it == folders_.end()) {
            lastError_ = HttpErrorOtherStatus;  // as a server answers for an item it does not have
            return 0;
        }
        listing = it->second;
        listing.hasMoreItems = 0;
        return 1;
    }
    // Operations that would change the cloud or the queue all report failure and change nothing,
    // so every view keeps the sampled state.
    int CreateMultiLayers(const std::string&, const std::string&) override { return 0; }
    int Rename(const std::string&, const std::string&) override { return 0; }
    bool Delete(const std::string&, const std::vector<std::string>&) override { return false; }
    bool Restore(const std::vector<std::string>&) override { return false; }
    int GetLoginState() const override { return 2; }
    int LastError() const override { return lastError_; }
    // Renewal always fails, so once sessionGone is set a refresh cannot recover until the flag is
    // cleared.
    bool RenewSession() override { return false; }
    void AddBatchTask(const TransferBatchTask&) override {}
    // Each call returns copies of the fixed lists, so the transfer dialog sees the same queue
    // however often it reads it.
    std::list<TransferFileTask> CopyWaitingTasks() override { return waiting_; }
    std::list<TransferFileTask> CopyRunningTasks() override { return running_; }
    std::deque<TransferItem> CopyFinishedTasks() override { return finished_; }
    std::deque<TransferItem> CopyFailedTasks() override { return failed_; }
    bool RemoveFailedTask(std::int32_t) override { return false; }
    int AddEditTask(const EditPreviewTaskInfo&) override { return 0; }
    // Both entries name files of the "home" listing by reference ("r3" and "r7"). Their remaining
    // fields are passed as they stand.
    std::list<EditListEntry> CopyEditTasks() override {
        EditListEntry editing{"r3", "home", -1, EditKindEdit};
        EditListEntry uploading{"r7", "home", 40, EditKindEdit, 1, 1000, 425, 0};
        return {editing, uploading};
    }
    // Texts and the language code are read from the shared LanguageManager at call time, so they
    // follow the language ClientBrowserGallery set before building these services.
    std::string Text(const std::string& key) const override { return languages_.LookUp(key); }
    std::string CurrentLanguage() const override { return languages_.GetCurrentCode(); }
    Config GetConfig() const override { return Config(); }
    void ForwardTip(const std::string&) override {}
    bool Subscribe(MessageListener*) override { return false; }
    void Unsubscribe(MessageListener*) override {}

private:
    // Held by reference: the manager must outlive the services. ClientBrowserGallery ensures this
    // by declaring it before the loop.
    LanguageManager& languages_;
    int lastError_ = HttpErrorNone;
    std::map<std::string, CloudListing> folders_;
    std::list<TransferFileTask> waiting_, running_;
    std::deque<TransferItem> finished_, failed_;
};

// Scans only the rows of the folder shown now and activates the first row whose name matches
// exactly, then settles so the opened listing is in place for the next step. When no row matches
// it does nothing, and the next picture shows the unchanged folder.
void EnterRow(CMainDlg& dialog, const std::string& name, plat::MessageLoop& loop) {
    CloudBrowserModel& model = dialog.Model();
    for (int row = 0; row < model.RowCount(); ++row)
        if (model.Row(row).name == name) {
            model.ActivateRow(row);
            gallery::Settle(loop);
            return;
        }
}

}  // namespace

// For each language the catalogue is set. A code the manager does not take is counted as a
// failure, but the pictures are still saved. Only English names get a suffix: "client/browser" and
// "client/browser-en".
void ClientBrowserGallery(plat::MessageLoop& loop) {
    using gallery::SaveWidget;
    LanguageManager languages;
    languages.SetAppDirectory(QCoreApplication::applicationDirPath().toStdString());
    languages.LoadLanguageList();
    for (const char* code : {"zh-CN", "en"}) {
        if (languages.SetLanguage(code) != code) {
            std::cerr << "no client catalogue for " << code << "\n";
            ++gallery::g_failures;
        }
        const QString suffix = std::string(code) == "en" ? QStringLiteral("-en") : QString();
        // Fresh services for each language, so the deletion of "r1" in one pass never reaches the
        // next. Within a pass, the deletion scene is the last one to read folders.
        SampleServices services(languages);
        {
            CMainDlg browser(services, {});
            SaveWidget(browser, "client/browser-root" + suffix, loop);
            EnterRow(browser, "MyDocument", loop);
            // Rows are chosen by index in the model's current order, not by name. Row 2 is cleared
            // before row 5 is checked, so the third picture shows a single checked row.
            browser.Model().SetChecked(2, true);
            SaveWidget(browser, "client/browser" + suffix, loop);
            browser.Model().SetChecked(2, false);
            browser.Model().SetChecked(5, true);
            SaveWidget(browser, "client/browser-preview" + suffix, loop);
            // EnterRow searches only the current listing, so the browser must return to the root
            // before "RecycleBin" can be found.
            browser.Model().GoRoot();
            EnterRow(browser, "RecycleBin", loop);
            SaveWidget(browser, "client/browser-bin" + suffix, loop);
        }
        {
            // A folder that cannot be opened because the session is gone for good.
            CMainDlg browser(services, {}, nullptr, [] {});
            EnterRow(browser, "MyDocument", loop);
            // The flag is set only after "MyDocument" has opened, so the first listing loads and
            // the Refresh is the call that fails. It is cleared afterwards so the next scene, on
            // the same services, lists normally.
            services.sessionGone = true;
            browser.Model().Refresh();
            SaveWidget(browser, "client/browser-session-lost" + suffix, loop);
            services.sessionGone = false;
        }
        {
            // A folder deleted on the server while the browser shows it: the browser goes up
            // to the folder above and says why.
            CMainDlg browser(services, {});
            EnterRow(browser, "MyDocument", loop);
            EnterRow(browser, "项目资料", loop);
            SaveWidget(browser, "client/browser-folder" + suffix, loop);
            // The folder is removed while its listing is on screen, and only the Refresh makes the
            // browser ask the services again.
            services.DeleteFolder("r1");
            browser.Model().Refresh();
            SaveWidget(browser, "client/browser-folder-gone" + suffix, loop);
        }
        {
            // Tabs are selected by index, so names[] must follow the dialog's tab order. For
            // example, tab 2 in English is saved as "client/transfers-failed-en".
            CTransferListDlg transfers(services);
            const char* names[] = {"transfers-running", "transfers-succeeded", "transfers-failed"};
            for (int tab = 0; tab < 3; ++tab) {
                transfers.SelectTab(tab);
                SaveWidget(transfers, QStringLiteral("client/%1%2").arg(names[tab]).arg(suffix), loop);
            }
        }
    }
}
