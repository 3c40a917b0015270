// The main window's side of the link with the client program: the login hand-over, the
// pipe commands, the choice of another folder, the language, and the flag query that
// stands in for WM_COPYDATA.
#include "sync/app/ClientLink.h"

#include <log4cpp/Category.hh>

#include <algorithm>

#include "platform/text.h"
#include "platform/userdirs.h"
#include "sync/app/FlagQueryEndpoint.h"
#include "sync/app/OrvaneApp.h"
#include "sync/app/SetCloudPath.h"
#include "sync/app/SyncGlobals.h"
#include "sync/app/SyncShell.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"
#include "sync/engine/SyncMessages.h"
#include "sync/net/WebCloud.h"

namespace {
// The log names keep the window's handlers, whose work this is.
void Debug(const char* handler) { SyncLog().debug(std::string("call COrvaneDlg::") + handler); }
}  // namespace

// The login handler's folder-taken callback captures this object, so it reports through this
// link's message box. The history file is "history.txt" inside the data folder.
ClientLink::ClientLink(COrvaneApp& app, LoginWindow& window)
    : app_(app),
      shell_(app.Shell()),
      tray_(app.Tray()),
      login_(LoginEnvironment{&Globals(), &app, &window, &app.Chooser(), app.DataFolderUtf8(), plat::DocumentsDir(),
                              [&app] { return app.LoadServerProfile(); },
                              [this](const std::string& other) { TellFolderTaken(other); }}),
      history_(app.DataFolderUtf8() + "/history.txt") {}

// Stops the pipe link, if one was started, before the members are destroyed.
ClientLink::~ClientLink() { StopPipes(); }

// ---------------------------------------------------------------- pipes

bool ClientLink::StartPipes(plat::WindowId window) {
    // Kept for the messages that EndLogin and ChooseFolder post back to the window.
    window_ = window;
    // Each start makes a new link, which replaces any earlier one.
    pipes_ = std::make_unique<SyncPipeLink>();
    return pipes_->Start(window);
}

void ClientLink::StopPipes() {
    if (pipes_) pipes_->Stop();
}

// Both writes return false when the pipes were never started.
bool ClientLink::WritePauseState(bool paused) { return pipes_ && pipes_->WritePauseState(paused); }

bool ClientLink::WriteExitNotice() { return pipes_ && pipes_->WriteExitNotice(); }

// ---------------------------------------------------------------- login

void ClientLink::OnPipeLogin(plat::Message& message) {
    Debug("OnPipeLogin");
    std::unique_ptr<PipeLoginData> data = message.payload.Take<PipeLoginData>();
    // A message that carries no login data is ignored.
    if (!data) return;
    login_.Logging(data->account, data->password);
}

bool ClientLink::LoginCredentials(std::u16string& account, std::u16string& password) {
    account = plat::ToUtf16(Globals().LoginUser());
    password = plat::ToUtf16(Globals().LoginPassword());
    // Both outputs are filled even on failure. Success needs a non-empty account and a usable
    // server address; an empty password is allowed.
    return !account.empty() && Globals().ServerAddressUsable();
}

bool ClientLink::EndLogin() {
    // A non-zero result from the login handler means the login goes on. Zero posts WM_PIPE_EXIT to
    // the window, stops the pipes and returns false.
    if (login_.EndLogin() != 0) return true;
    plat::PostMessage(window_, WM_PIPE_EXIT, 0, 0);
    StopPipes();
    return false;
}

void ClientLink::OnLoginFailure() {
    Debug("OnloginFailure");
    // The error text is built from the web cloud's login reply after it is converted to UTF-8.
    Globals().SetLoginError(LoginFailureText(BaseFunc::WideToUtf8(app_.WebCloud().LoginReply())));
}

// ---------------------------------------------------------------- history

void ClientLink::ReadHistory() {
    Debug("ReadSyncHisList");
    history_.ReadOnce(Globals().CurrentUserRecord().UserName);
}

void ClientLink::SaveHistory() {
    Debug("SaveSyncHisList");
    history_.Save();
    SyncLog().debug("call COrvaneDlg::SaveSyncHisList end");
}

// ---------------------------------------------------------------- commands

void ClientLink::OnPipeLanguage(int language, bool closeDetails) {
    Debug(language == 0 ? "OnPipeLanguageEnglish" : "OnPipeLanguageChinese");
    // Only a real change of language updates the tray and closes open windows. The tooltip text is
    // reset on every call.
    if (language_.load() != language) {
        language_ = language;
        tray_.SetLanguage(language);
        // The details window closes only when the caller asks for it; an open folder browser
        // always closes.
        if (closeDetails && shell_.DetailsOpen()) shell_.CloseDetails();
        if (shell_.FolderBrowserOpen()) shell_.CloseFolderBrowser();
    }
    tray_.SetTooltipText(std::string());
}

std::optional<std::u16string> ClientLink::ChooseFolder() {
    shell_.RaiseMainWindow();
    // Only one folder browser is shown at a time: an open one is brought forward and no folder is
    // returned.
    if (shell_.FolderBrowserOpen()) {
        shell_.RaiseFolderBrowser();
        return std::nullopt;
    }

    const std::u16string current = app_.syncFolder;
    // The browser starts from a place derived from the current folder and the home folder.
    const std::optional<std::u16string> picked = shell_.BrowseForFolder(
        std::u16string(CSetCloudPath::kBrowseTitleKey), FolderBrowserStart(current, plat::HomeDir()));
    const FolderChange change =
        CheckFolderChange(picked, current, Globals().LoginUser(), Globals().KnownUsers());
    switch (change.verdict) {
        case FolderChange::kNoChange:
            // The same path, where another folder (or a link) took the synchronised one's
            // place: the user chose it, and it is synchronised as a new folder.
            if (!app_.SyncFolderIsStateFolder()) return change.folder;
            // The synchronised folder is still in its place: there is nothing to change.
            return std::nullopt;
        case FolderChange::kInvalid:
            shell_.MessageBox("提示", "无效路径");
            // For an invalid path and for a folder taken by another account, the choice is asked
            // again by posting WM_PIPE_CHOOSE_FOLDER after the message box.
            plat::PostMessage(window_, WM_PIPE_CHOOSE_FOLDER, 0, 0);
            return std::nullopt;
        case FolderChange::kTaken:
            TellFolderTaken(change.otherUser);
            plat::PostMessage(window_, WM_PIPE_CHOOSE_FOLDER, 0, 0);
            return std::nullopt;
        case FolderChange::kNewFolder:
            break;
    }
    return change.folder;
}

void ClientLink::TellFolderTaken(const std::string& otherAccount) {
    // The other account's name is passed as an argument to the text under kFolderTakenKey.
    shell_.MessageBox("警告提示", BaseFunc::WideToUtf8(std::u16string(kFolderTakenKey)), {otherAccount});
}

// The chosen folder is handed to the login handler, which carries out the change.
void ClientLink::TakeFolder(const std::u16string& folder) { login_.ChangeFolder(folder); }

// ---------------------------------------------------------------- flag query

std::intptr_t ClientLink::OnCopyData(plat::Message& message) {
    const CopyDataRequest* request = message.payload.Get<CopyDataRequest>();
    if (request == nullptr) return 0;
    // byteCount counts bytes of UTF-16 text, so halving it gives code units. The count is clamped
    // to the data actually held: byteCount 10 with 3 units held reads 3.
    const std::size_t units = std::min<std::size_t>(request->byteCount / 2, request->data.size());
    return AnswerFlagQuery(app_, request->dwData, request->data.data(), units);
}
