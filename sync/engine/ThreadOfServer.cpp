#include "sync/engine/ThreadOfServer.h"

#include <log4cpp/Category.hh>

#include "sync/common/SyncLog.h"
#include "sync/engine/FailReasons.h"
#include "sync/engine/SyncMessages.h"
#include "sync/net/WebCloud.h"

CThreadOfServer::CThreadOfServer(SyncApp* appObject, FileNode* listingTree)
    : CWorkerLoop(appObject, listingTree, u"CThreadOfServer") {}

CThreadOfServer::~CThreadOfServer() { StopAndWait(); }

ServerInventoryHost* CThreadOfServer::Host() const {
    return app != nullptr ? dynamic_cast<ServerInventoryHost*>(app->mainWindow) : nullptr;
}

bool CThreadOfServer::Bind() {
    app = static_cast<SyncApp*>(param1);
    tree = static_cast<FileNode*>(param2);
    return app != nullptr && tree != nullptr;
}

std::uint32_t CThreadOfServer::RunPass(std::uint32_t) { return ServerThreadOnRun(); }

std::uint32_t CThreadOfServer::ServerThreadOnRun() {
    endedByItself_ = false;
    const std::uint32_t result = _InventoryOnRunHandler();
    if (IsStopResult(CheckState("CThreadOfServer::ServerThreadOnRun", 159))) return 0;
    endedByItself_ = true;
    return result;
}

void CThreadOfServer::AfterPass(std::uint32_t, std::uint32_t) {
    // Posted after the done event was set: the window that handles it finds the thread
    // idle (unless another pass waits) and may hand it the next listing.
    SyncWindow* window = app != nullptr ? app->mainWindow : nullptr;
    if (window != nullptr) window->PostMessage(WM_SERVER_LISTING_END, endedByItself_ ? 1 : 0, 0);
}

void CThreadOfServer::ReportReach(bool reached, std::uint32_t status) {
    SyncWindow* window = app != nullptr ? app->mainWindow : nullptr;
    if (window == nullptr) return;
    // A call that a checkpoint ended says nothing about the server.
    if (!reached && (status == httperr::kStopped || IsStopResult(PollSuspend()))) {
        return;
    }
    window->PostMessage(WM_SERVER_REACH, reached ? 1 : 0, static_cast<std::intptr_t>(status));
}

std::uint32_t CThreadOfServer::_InventoryOnRunHandler() {
    if (IsStopResult(CheckState("CThreadOfServer::_InventoryOnRunHandler", 180))) return 0;
    ServerInventoryHost* host = Host();
    SyncWindow* window = app != nullptr ? app->mainWindow : nullptr;
    CWebCloud* web = app != nullptr ? app->webCloud : nullptr;
    if (host == nullptr || window == nullptr || web == nullptr || tree == nullptr) return 0;

    if (!g_bNetworkUp.load()) {
        if (window->serverState != 2) window->serverState = 1;
        host->OnLoginResult(false);
        return 0;
    }

    bool ok = web->LoggedIn();
    bool certificateRefused = false;
    if (!ok) {
        std::u16string account;
        std::u16string password;
        web->ResetLastStatus();
        const bool asked = host->LoginCredentials(account, password);
        if (asked) ok = web->iLogin(this, account, password) == 1;
        certificateRefused = !ok && web->LastStatus() == httperr::kCertificateRejected;
        if (ok) {
            host->OnLoginResult(true);
            SyncLog().info("Login Success <ThreadOfServer> line:208");
        } else {
            host->OnLoginResult(false);
            SyncLog().info("Login Failure <ThreadOfServer> line:216");
            // A login that was answered without a session was refused by the server.
            const std::uint32_t status = web->LastStatus();
            if (asked) ReportReach(false, status == 200 ? serverreach::kLoginRefused : status);
        }
    }
    // A login is wanted until one succeeds; a failed or unanswered attempt is tried again
    // at the next poll, so the poll timer stays armed. A refused certificate is no
    // outage: asking again would fail the same way, so the poll stops (state 0) until
    // the next login starts it anew.
    if (certificateRefused) {
        SyncLog().error("Login stopped: the server's certificate was refused; no retry until the next login");
        window->serverState = 0;
        return 0;
    }
    window->serverState = 1;
    if (!ok) return 0;
    window->serverState = 2;

    if (IsStopResult(CheckState("CThreadOfServer::_InventoryOnRunHandler", 231))) return 0;
    web->ResetLastStatus();
    // The listing is built in a tree of this run's own and handed over whole once read:
    // the Waiter tree is never shared with a listing under way.
    FileNode listing(SyncFileInfo("Waiter"));
    const std::uint64_t asked = app->emptyHome.Asking();
    if (web->iListServerDirs(this, &listing) != 1) {
        // A refusal (403), or a lost session the server would not renew, ended the login:
        // log in again at the next poll. A listing that found the server otherwise is an
        // outage until one is read again.
        if (!web->LoggedIn()) {
            window->serverState = 1;
        } else {
            ReportReach(false, web->LastStatus());
        }
        return 0;
    }
    if (IsStopResult(CheckState("CThreadOfServer::_InventoryOnRunHandler", 240))) return 0;
    ReportReach(true, 0);

    host->SaveServerListing(listing);
    // Handed over before the message: the message finds this listing or a newer one.
    app->HandOverServerListing(listing, asked);
    if (window->reconcileState == 0) {
        window->PostMessage(WM_ALPHA_CONFORM, 0, 1);
    } else {
        window->PostMessage(WM_DELTA_CONFORM, 8, 0);
    }
    return 1;
}
