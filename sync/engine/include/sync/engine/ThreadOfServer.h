#pragma once
// The server inventory thread: on each run it makes sure the program is logged in, lists
// the account's whole server tree into a tree of the run's own, saves that listing, hands
// it over whole as the application's waiting listing (SyncApp::HandOverServerListing,
// replacing one not taken yet) and then tells the main window that a listing is ready.
// Every pass, however it ends (a listing made, a failed login or listing, broken off at a
// checkpoint), ends with WM_SERVER_LISTING_END once the thread reads as idle: the window
// keeps the poll from its own state (a listing under way, owed or due), so the thread
// never arms or kills the poll timer itself. The thread never touches a listing another
// thread may be taking.
//
// Results reach the main window as posted messages: WM_ALPHA_CONFORM (0, 1) while no
// unified tree exists, WM_DELTA_CONFORM (8, 0) once one does, WM_SERVER_REACH after each
// login or listing that did not reach the server and after each whole listing,
// WM_SERVER_LISTING_END after each pass, and the login result
// through ServerInventoryHost::OnLoginResult (which the window turns into a message on
// its own thread). The window's login state (SyncWindow::serverState) is written here:
// 1 login wanted, 2 logged in. The command loop is CWorkerLoop's: BIND takes the
// application and the listing tree, and a missing one ends the thread with 0xFFFFFFFF.
#include <cstdint>
#include <string>

#include "sync/common/TreeNode.h"
#include "sync/common/WorkerLoop.h"
#include "sync/engine/EngineContext.h"

// What the inventory needs of the main window besides SyncWindow. The program's main
// window implements both; tests use a fake.
class ServerInventoryHost {
public:
    virtual ~ServerInventoryHost() = default;
    // The account and password the client handed over; false when there are none.
    virtual bool LoginCredentials(std::u16string& account, std::u16string& password) = 0;
    // The result of a login attempt (called on the inventory thread).
    virtual void OnLoginResult(bool success) = 0;
    // Writes the listing to "Server.txt" in the data folder.
    virtual void SaveServerListing(const FileNode& listing) = 0;
};

class CThreadOfServer : public CWorkerLoop {
public:
    // `app` is the application object (its web-API object and main window are used),
    // `tree` its "Waiter" tree (where a finished listing waits; written only through
    // SyncApp::HandOverServerListing).
    CThreadOfServer(SyncApp* app, FileNode* tree);
    ~CThreadOfServer() override;

    // One inventory: the result of _InventoryOnRunHandler, or 0 when a checkpoint stopped
    // it (EndedByItself() then says false).
    std::uint32_t ServerThreadOnRun();
    // Whether the last inventory ended by itself rather than at a checkpoint.
    bool EndedByItself() const { return endedByItself_; }
    // Login when needed, listing, save, report: 1 when a listing was made.
    std::uint32_t _InventoryOnRunHandler();

    SyncApp* app = nullptr;
    FileNode* tree = nullptr;

protected:
    bool Bind() override;
    bool IsPassCommand(std::uint32_t command) const override { return command == THREAD_CMD_RUN; }
    std::uint32_t RunPass(std::uint32_t command) override;
    // Tells the window that the pass ended (WM_SERVER_LISTING_END), once it reads as idle.
    void AfterPass(std::uint32_t command, std::uint32_t result) override;

private:
    ServerInventoryHost* Host() const;
    // Tells the main window whether the server answered (WM_SERVER_REACH): a whole
    // listing read, or the status of a login or listing that did not reach it (nothing
    // when a checkpoint ended the call).
    void ReportReach(bool reached, std::uint32_t status);

    bool endedByItself_ = false;  // the inventory thread's own
};
