/*
 * Runs the tray client from a hidden window created on the message loop of the constructing
 * thread. The controller's bus calls the slots at the bottom, which only post their data to that
 * window, so login state, the open-window flags and the batch counts are changed only in Proc on
 * the loop's thread. Proc gives the sync link the first look at each message, then turns commands,
 * tray clicks and bus notices into calls on the controller, the window ports, the tray and the
 * sync link. The order of use is: construct, OnInitDialog, RunModal until OnExit ends the modal
 * loop, then destroy.
 */
#include "client/ui/DravikClientDlg.h"

#include "client/core/ClientLog.h"
#include "client/core/LoginChecks.h"
#include "client/ui/ClientDesktop.h"
#include "client/ui/UiTexts.h"
#include "platform/text.h"

using namespace client_tray;

namespace {

// Translated before use; it serves both as the tray tip and as the title of message boxes.
constexpr const char* kTipKey = "Dravik Client";
// FormatTranslated fills the three %d in order with the total, succeeded and failed counts.
constexpr const char* kSummaryKey =
    "Transfer a total of %d files, including %d successful transmission files, failure %d files.";
// Balloon titles, translated like every other text.
constexpr const char* kInfoTitle = "Information";
constexpr const char* kErrorTitle = "Error";

// open_ is indexed by the enum's underlying value, so each ClientWindow value must be below
// open_'s size.
std::size_t Index(ClientWindow window) { return static_cast<std::size_t>(window); }

}  // namespace

std::string WebAddressOf(const std::string& serverDomain) {
    // Another scheme, a user before an '@' (the browser would go to the host after it), or
    // a server's name the browser would read otherwise. The check takes the blanks off.
    http::WebAddressParts parts;
    if (WebAddressFaultOf(serverDomain, &parts) != WebAddressFault::None) return {};
    std::string address = parts.address;
    if (address.find("://") == std::string::npos) address = "http://" + address;
    const std::size_t hostStart = address.find("://") + 3;
    if (hostStart >= address.size() || address[hostStart] == '/') return {};
    // Any space or control character anywhere in the address rejects all of it.
    for (char c : address) {
        if (static_cast<unsigned char>(c) < 0x21) return {};
    }
    return address;
}

// Throws if the thread has no message loop. The watchdog callback holds control by reference, so
// the controller must outlive the watchdog thread.
CDravikClientDlg::CDravikClientDlg(ClientControl& control, const UiTexts& texts, Ports ports,
                                   std::atomic<bool>& firstRun, SyncProgramLink::Options syncOptions)
    : control_(control),
      texts_(texts),
      ports_(ports),
      firstRun_(firstRun),
      watchdog_([&control] { control.Http().CheckTimeout(); }) {
    plat::MessageLoop* loop = plat::MessageLoop::Current();
    if (!loop) throw std::logic_error("CDravikClientDlg needs a message loop on its thread");
    // The window is created before sync_, because the sync link is given window_.
    window_ = loop->CreateWindow([this](plat::Message& message) { return Proc(message); });
    sync_ = std::make_unique<SyncProgramLink>(*this, window_, std::move(syncOptions));
    // The handler keeps open_ in step with windows the user closes.
    if (ports_.windows) ports_.windows->SetClosedHandler([this](ClientWindow kind) { OnWindowClosed(kind); });
}

// Teardown order: the closed handler is cleared so no call reaches a half-destroyed object, and
// the bus is left so nothing more is posted. The watchdog thread is joined before sync_ and the
// window go, and the window is destroyed last because sync_ was given it.
CDravikClientDlg::~CDravikClientDlg() {
    if (ports_.windows) ports_.windows->SetClosedHandler({});
    LeaveBus();
    watchdog_.Stop();
    sync_.reset();
    plat::DestroyWindow(window_);
}

void CDravikClientDlg::LeaveBus() {
    // listening_ makes RemoveListener run once, whether kWmDestroy or the destructor comes first.
    if (!listening_) return;
    listening_ = false;
    control_.Bus().RemoveListener(this);
}

void CDravikClientDlg::Post(std::uint32_t message, plat::Payload payload) {
    plat::PostMessage(window_, message, 0, 0, std::move(payload));
}

// The icon is added before any balloon can be shown, since ShowBalloon needs iconShown_. The bus
// listener is added before any login, so the login notice reaches Proc.
void CDravikClientDlg::OnInitDialog() {
    loginState_ = ClientLoggedOut;
    if (ports_.tray) {
        ports_.tray->SetNotifyWindow(window_);
        // The tip is cut to kMaxTip units.
        iconShown_ = ports_.tray->AddIcon(CutToUnits(texts_.Text(kTipKey), kMaxTip));
        if (!iconShown_) LogClientInfo("<tray>No notification area: the client runs without its icon");
    }
    watchdog_.Start();
    listening_ = control_.Bus().AddListener(this);
    // On a first run only the settings open; the login command follows when they close (see
    // OnWindowClosed).
    if (firstRun_.load()) {
        plat::PostMessage(window_, kWmCommand, kCmdConfigure);
    } else if (AutoLogin() != 1) {
        // AutoLogin returns 1 on success; 0 (no auto-login user) or a failure opens the login
        // dialog through ToggleLogin.
        plat::PostMessage(window_, kWmCommand, kCmdLogin);
    }
}

int CDravikClientDlg::RunModal() {
    plat::MessageLoop* loop = plat::MessageLoop::Current();
    // Blocks until OnExit calls EndModal, whose 0 is returned. Without a loop it returns
    // kModalAborted at once.
    return loop ? loop->RunModal(window_) : plat::kModalAborted;
}

// Only the first user with a nonzero AutoLogin flag is tried, and that one result is returned even
// if it fails. An empty list, or one with no such user, gives 0.
int CDravikClientDlg::AutoLogin() {
    control_.LoadUserInfoList();
    for (const UserInfo& user : control_.GetUsers()) {
        if (user.AutoLogin == 0) continue;
        const int result = control_.Login(user);
        // While a user is logged in, the user's language is the one in force, as after a
        // login through the dialog.
        if (result == 1 && !user.LanguageCode.empty()) control_.SetLanguage(user.LanguageCode);
        return result;
    }
    return 0;
}

bool CDravikClientDlg::IsOpen(ClientWindow window) const { return open_[Index(window)]; }

// The menu is rebuilt on each call, so it always shows the current login and sync state.
std::vector<MenuItem> CDravikClientDlg::CurrentMenu() const {
    MenuState state;
    state.loggedIn = loginState_ == ClientLoggedIn;
    state.syncRunning = sync_->IsRunning();
    state.syncPaused = sync_->IsPaused();
    return BuildMenu(state, texts_);
}

void CDravikClientDlg::ShowTrayMenu() {
    if (ports_.tray) ports_.tray->ShowMenu(CurrentMenu(), window_);
}

plat::MsgResult CDravikClientDlg::Proc(plat::Message& message) {
    // The sync link gets each message first. Every path in Proc returns 0.
    if (sync_ && sync_->HandleMessage(message)) return 0;
    switch (message.message) {
        case kWmCommand:
            OnCommand(static_cast<std::uint32_t>(message.wParam));
            return 0;
        case WM_CLIENT_TRAY_NOTIFY:
            OnTrayNotify(message.lParam);
            return 0;
        case WM_TRANSFER_SUMMARY:
            OnTransferSummary(message.wParam);
            return 0;
        case WM_EXIT_FOR_UPDATE:
            OnExit();
            return 0;
        case plat::kWmTimer:
            if (message.wParam == kTimerBatchRecount) {
                // The timer fires once: killing it and clearing recountArmed_ lets a later
                // CountBatch arm it again. The batch is counted here only if no batch is still
                // expanding at the tick.
                plat::KillTimer(window_, kTimerBatchRecount);
                recountArmed_ = false;
                if (control_.Transfers().ExpandingBatches() == 0) CountBatch();
            }
            return 0;
        case WM_BUS_LOGIN:
            if (const TextNotice* notice = message.payload.Get<TextNotice>()) {
                ShowBalloon(texts_.Text("Login information"), notice->text, kBalloonMs, BalloonIcon::Info);
                // The notice's ok flag alone decides the login state, whatever it was before.
                loginState_ = notice->ok ? ClientLoggedIn : ClientLoggedOut;
                // The cloud browser opens after every successful login.
                if (notice->ok) plat::PostMessage(window_, kWmCommand, kCmdMainWindow);
                // Sync that ran before the logout runs again for the new login.
                if (notice->ok && syncBeforeLogout_) {
                    // The flag is cleared first, so the sync is restored for one login only.
                    syncBeforeLogout_ = false;
                    sync_->RestoreAfterLogin();
                }
            }
            return 0;
        case WM_BUS_LOGOUT:
            if (const std::string* text = message.payload.Get<std::string>()) {
                loginState_ = ClientLoggedOut;
                ShowBalloon(texts_.Text("Logout information"), *text, kBalloonMs, BalloonIcon::Info);
                // No user is logged in: the global language is in force again (the goodbye
                // above is still in the user's). A login made since keeps the user's.
                if (control_.GetLoginState() == ClientLoggedOut)
                    control_.SetLanguage(control_.GetConfig().DefaultLanguageCode);
            }
            return 0;
        case WM_BUS_BALLOON:
            if (const Balloon* balloon = message.payload.Get<Balloon>())
                ShowBalloon(balloon->title, balloon->text, balloon->timeoutMs, balloon->icon);
            return 0;
        case WM_BUS_FINISHED:
            // The queue keeps the batch's running counts: nothing is recounted here.
            if (message.payload.Get<TransferItem>()) CountBatch();
            return 0;
        case WM_BUS_LANGUAGE:
            if (const std::string* code = message.payload.Get<std::string>()) OnLanguage(*code);
            return 0;
        case WM_RAISE:
            OnRaise();
            return 0;
        case plat::kWmDestroy:
            LeaveBus();
            return 0;
        default:
            return 0;
    }
}

void CDravikClientDlg::OnTrayNotify(std::intptr_t mouse) {
    // Left click opens the cloud browser when logged in. Otherwise kCmdLogin goes through
    // ToggleLogin, which opens the login dialog while logged out.
    if (mouse == kWmLButtonUp) {
        plat::PostMessage(window_, kWmCommand, loginState_ == ClientLoggedIn ? kCmdMainWindow : kCmdLogin);
    } else if (mouse == kWmRButtonUp) {
        ShowTrayMenu();
    }
}

void CDravikClientDlg::OnCommand(std::uint32_t id) {
    // Commands that need a login are dropped while logged out. About, Configure, Login and Exit
    // always run.
    const bool in = loginState_ == ClientLoggedIn;
    switch (id) {
        case kCmdMainWindow:
            if (in) RunOnce(ClientWindow::MainWindow);
            break;
        case kCmdTransferList:
            if (in) RunOnce(ClientWindow::TransferList);
            break;
        case kCmdAbout:
            RunOnce(ClientWindow::About);
            break;
        case kCmdConfigure:
            RunOnce(ClientWindow::Settings);
            break;
        case kCmdLogin:
            ToggleLogin();
            break;
        case kCmdCloudWeb:
            if (in) OpenCloudWeb();
            break;
        case kCmdExit:
            OnExit();
            break;
        case kCmdSyncToggle:
            if (in) sync_->ToggleSync();
            break;
        case kCmdCloudPath:
            if (in) sync_->OpenCloudFolder();
            break;
        case kCmdSyncList:
            if (in) sync_->ShowSyncList();
            break;
        case kCmdSyncPause:
            if (in) sync_->TogglePause();
            break;
        case kCmdChangePath:
            if (in) sync_->ChangeFolder();
            break;
        default:
            break;
    }
}

// At most one window of each kind is open at a time; a second request raises the open one. Without
// window ports nothing opens.
void CDravikClientDlg::RunOnce(ClientWindow kind) {
    if (!ports_.windows) return;
    bool& open = open_[Index(kind)];
    if (open) {
        ports_.windows->Raise(kind);
        return;
    }
    // The flag is set before the open call, so a request that comes back in during it raises
    // instead of opening a second window.
    open = true;
    // The window opens beside the others; OnWindowClosed hears when it closes.
    switch (kind) {
        case ClientWindow::Login: ports_.windows->OpenLoginDialog(); break;
        case ClientWindow::MainWindow: ports_.windows->OpenMainWindow(); break;
        case ClientWindow::TransferList: ports_.windows->OpenTransferList(); break;
        case ClientWindow::Settings: ports_.windows->OpenSettings(); break;
        case ClientWindow::About: ports_.windows->OpenAbout(); break;
    }
}

void CDravikClientDlg::OnWindowClosed(ClientWindow kind) {
    open_[Index(kind)] = false;
    // While exiting, a closing window starts nothing new.
    if (exiting_) return;
    // A first run opens the settings first, then the login dialog.
    if (kind == ClientWindow::Settings && firstRun_.exchange(false)) plat::PostMessage(window_, kWmCommand, kCmdLogin);
}

// Logged out, it opens the login dialog. Logged in, it logs out, closes the windows that need a
// login and posts kCmdLogin, which then opens the login dialog.
void CDravikClientDlg::ToggleLogin() {
    if (loginState_ == ClientLoggedOut) {
        RunOnce(ClientWindow::Login);
        return;
    }
    // Records whether sync was running, so WM_BUS_LOGIN can restore it after the next successful
    // login.
    syncBeforeLogout_ = sync_->IsRunning();
    if (syncBeforeLogout_) sync_->StopSync();
    control_.Logout();
    // The controller is logged out now; the bus's logout notice confirms it and shows
    // its balloon, but the login dialog may open before that notice arrives.
    loginState_ = control_.GetLoginState();
    if (ports_.windows) {
        if (open_[Index(ClientWindow::MainWindow)]) ports_.windows->Close(ClientWindow::MainWindow);
        if (open_[Index(ClientWindow::TransferList)]) ports_.windows->Close(ClientWindow::TransferList);
    }
    plat::PostMessage(window_, kWmCommand, kCmdLogin);
}

void CDravikClientDlg::OpenCloudWeb() {
    const std::string address = WebAddressOf(control_.GetCurrentUser().GetServer());
    // A rejected domain is both logged and shown. Without a desktop port, a valid address is
    // dropped without notice.
    if (address.empty()) {
        LogClientInfo("<tray>Cloud Web: the server domain is no web address; nothing opened");
        TellOpenFailed(texts_.Text("The server address is no web address: ") + control_.GetCurrentUser().GetServer());
        return;
    }
    if (ports_.desktop == nullptr) return;
    // Told when the desktop's opener fails, also after it started (no browser installed).
    ports_.desktop->OpenAddress(address, [this, alive = std::weak_ptr<int>(alive_), address] {
        if (alive.expired()) return;
        LogClientInfo("<tray>Cloud Web: no web browser opened the address");
        TellOpenFailed(texts_.Text("No web browser could open the address: ") + address);
    });
}

void CDravikClientDlg::TellOpenFailed(const std::string& text) {
    // The user chose the command: a failure is shown, not only logged.
    if (ports_.desktop) ports_.desktop->MessageBox(texts_.Text(kTipKey), text, ClientDesktop::BoxIcon::Exclamation);
}

// exiting_ makes a second call from kCmdExit or WM_EXIT_FOR_UPDATE a no-op. The sync link is told
// before the logout. Windows are closed while exiting_ is set, so OnWindowClosed posts nothing.
// EndModal comes last and makes RunModal return 0.
void CDravikClientDlg::OnExit() {
    if (exiting_) return;
    exiting_ = true;
    sync_->OnClientExit();
    control_.Logout();
    if (ports_.windows) {
        for (ClientWindow kind : {ClientWindow::About, ClientWindow::Login, ClientWindow::MainWindow,
                                  ClientWindow::TransferList, ClientWindow::Settings}) {
            // Only windows flagged open are closed.
            if (open_[Index(kind)]) ports_.windows->Close(kind);
        }
    }
    // Message boxes (the tray's own notices among them) and any other dialog still open
    // end too: a loop of theirs would keep the program running after its icon is gone.
    if (ports_.desktop) ports_.desktop->EndDialogs();
    if (iconShown_ && ports_.tray) ports_.tray->RemoveIcon();
    iconShown_ = false;
    watchdog_.Stop();
    // A pending recount timer would otherwise fire after the exit.
    plat::KillTimer(window_, kTimerBatchRecount);
    plat::EndModal(window_, 0);
}

void CDravikClientDlg::ShowBalloon(const std::string& title, const std::string& text, std::uint32_t timeoutMs,
                                   BalloonIcon icon) {
    // Each balloon is logged, even when there is no icon to show it.
    LogClientInfo("<tray>Balloon: " + plat::EscapeForLog(title) + ": " + plat::EscapeForLog(text));
    if (!ports_.tray || !iconShown_) return;
    Balloon balloon;
    // The title and text are cut to the tray's limits.
    balloon.title = CutToUnits(title, kMaxBalloonTitle);
    balloon.text = CutToUnits(text, kMaxBalloonText);
    balloon.timeoutMs = timeoutMs;
    balloon.icon = icon;
    ports_.tray->ShowBalloon(balloon);
}

// Example: with 2 batches still expanding, the first call arms kTimerBatchRecount and later calls
// only return, until the tick clears recountArmed_. If SetTimer fails, recountArmed_ stays false
// and the next call tries again.
void CDravikClientDlg::CountBatch() {
    // A batch still being expanded gets half a second before its results are counted.
    if (control_.Transfers().ExpandingBatches() != 0) {
        if (!recountArmed_) {
            recountArmed_ = plat::SetTimer(window_, kTimerBatchRecount, kBatchRecountMs);
        }
        return;
    }
    int total = 0, succeeded = 0, failed = 0;
    // No results leaves the last counts in place and posts nothing. The counts wait in members
    // until the posted message is handled.
    if (control_.Transfers().TakeBatchResults(total, succeeded, failed)) {
        summaryTotal_ = total;
        summarySucceeded_ = succeeded;
        summaryFailed_ = failed;
        plat::PostMessage(window_, WM_TRANSFER_SUMMARY, kSummaryBatch);
    }
}

// Example: total 5, succeeded 4, failed 1 sends an error tip; 0 failed sends an info tip. Nothing
// is sent while logged out.
void CDravikClientDlg::OnTransferSummary(std::uintptr_t kind) {
    if (kind != kSummaryBatch) return;
    const std::string text = FormatTranslated(texts_, kSummaryKey,
                                              {std::to_string(summaryTotal_), std::to_string(summarySucceeded_),
                                               std::to_string(summaryFailed_)});
    if (control_.GetLoginState() != ClientLoggedIn) return;
    control_.SendControlMessage(ControlMessage::Make(MessageSourceControl,
                                                     summaryFailed_ == 0 ? MessageInfoTip : MessageErrorTip, text));
}

void CDravikClientDlg::OnLanguage(const std::string& code) {
    sync_->SendLanguage(code);
    if (ports_.tray && iconShown_) {
        // A balloon still showing is in the old language, so it is cleared and the tip is
        // translated again.
        ports_.tray->ClearBalloon();
        ports_.tray->SetTip(CutToUnits(texts_.Text(kTipKey), kMaxTip));
    }
}

void CDravikClientDlg::OnRaise() {
    // The first open window in this order is raised. If none is open, it acts as a left click on
    // the icon.
    for (ClientWindow kind : {ClientWindow::Login, ClientWindow::MainWindow, ClientWindow::Settings,
                              ClientWindow::TransferList, ClientWindow::About}) {
        if (open_[Index(kind)]) {
            if (ports_.windows) ports_.windows->Raise(kind);
            return;
        }
    }
    OnTrayNotify(kWmLButtonUp);
}

// ---------------------------------------------------------------- bus slots

void CDravikClientDlg::OnLoginResult(const TextNotice& notice) {
    // Each bus slot only posts, so its data is handled in Proc on the window's thread.
    Post(WM_BUS_LOGIN, plat::Payload::Make<TextNotice>(notice));
}

void CDravikClientDlg::OnLogoutResult(const std::string& text) {
    Post(WM_BUS_LOGOUT, plat::Payload::Make<std::string>(text));
}

void CDravikClientDlg::OnTip(const std::string& text) {
    // Tip balloons stay five times as long as login and logout balloons.
    Post(WM_BUS_BALLOON, plat::Payload::Make<Balloon>(Balloon{texts_.Text("Tips"), text, 5 * kBalloonMs, BalloonIcon::Info}));
}

void CDravikClientDlg::OnInfoTip(const std::string& text) {
    Post(WM_BUS_BALLOON, plat::Payload::Make<Balloon>(Balloon{texts_.Text(kInfoTitle), text, 5 * kBalloonMs, BalloonIcon::Info}));
}

void CDravikClientDlg::OnErrorTip(const std::string& text) {
    Post(WM_BUS_BALLOON, plat::Payload::Make<Balloon>(Balloon{texts_.Text(kErrorTitle), text, 5 * kBalloonMs, BalloonIcon::Error}));
}

void CDravikClientDlg::OnTransferTaskFinished(const TransferItem& item) {
    Post(WM_BUS_FINISHED, plat::Payload::Make<TransferItem>(item));
}

void CDravikClientDlg::OnLanguageChanged(const std::string& languageCode) {
    Post(WM_BUS_LANGUAGE, plat::Payload::Make<std::string>(languageCode));
}

// ---------------------------------------------------------------- sync link host

bool CDravikClientDlg::SyncLogin(SyncLoginData& login) {
    // Returns false, leaving login untouched, unless a user is logged in and the last login user
    // has an account.
    if (control_.GetLoginState() != ClientLoggedIn) return false;
    const UserInfo last = control_.GetLastLoginUser();
    if (last.Account.empty()) return false;
    login.account = last.Account;
    login.password = last.Password;
    login.serverAddress = last.ServerDomainName;
    login.caFile = control_.GetConfig().CaFile;
    return true;
}

std::string CDravikClientDlg::SyncLanguageCode() { return control_.Languages().GetCurrentCode(); }

void CDravikClientDlg::ShowSyncNotice(const std::string& key) {
    control_.SendControlMessage(ControlMessage::Make(MessageSourceControl, MessageInfoTip, texts_.Text(key)));
}
