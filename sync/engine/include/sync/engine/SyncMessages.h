#pragma once
// Message numbers of the sync program's main window. Workers post (or send) them; the
// main window's message loop dispatches them.
#include <cstdint>

constexpr std::uint32_t WM_USER = 0x0400;
constexpr std::uint32_t WM_APP = 0x8000;

// Server-inventory thread: login result.
constexpr std::uint32_t WM_LOGIN_SUCCESS = WM_APP + 0x0D;
constexpr std::uint32_t WM_LOGIN_FAILURE = WM_APP + 0x0E;
// Local scan thread.
constexpr std::uint32_t WM_DEVICE_SCAN_FINISHED = WM_APP + 0x15;
constexpr std::uint32_t WM_ALL_FILES_HASH = WM_APP + 0x17;
// Cycle driver.
constexpr std::uint32_t WM_ALPHA_CONFORM = WM_APP + 0x1F;
constexpr std::uint32_t WM_DELTA_CONFORM = WM_APP + 0x20;
constexpr std::uint32_t WM_GAMMA_CONFORM = WM_APP + 0x21;
// wParam of WM_GAMMA_CONFORM (and of the reconciliation thread's OnGammaConform call): 0
// asks for the next step (a step did its work, or the cycle should go on); this value
// says that a step ended without doing its work (broken off by a newer reason, or nothing
// to apply).
constexpr std::uintptr_t kGammaStepWithoutWork = 1;
constexpr std::uint32_t WM_SIGMA_CONFORM = WM_APP + 0x22;
// Server inventory and commit threads: whether the server could be reached (posted).
// wParam 1: a whole server listing was read; lParam 0. wParam 0: a call did not reach a
// working server; lParam its status (a transport code of httperr, an HTTP status, or
// serverreach::kLoginRefused, see FailReasons.h).
constexpr std::uint32_t WM_SERVER_REACH = WM_APP + 0x23;
// Reconciliation thread (posted): a cycle was built after the server lost the folder the
// synchronised state was made against; wParam says how (once per loss):
//   kLostPutBack   the home listed empty (ServerLoss::kEmptyHome): the local items were
//                  kept and go to the server again;
//   kLostAsk       the same on a desktop: the local items are held until the user answers
//                  whether the cloud was emptied on purpose (EmptyHome.h);
//   kLostOtherHome the listing is of a home made anew (ServerLoss::kOtherHome): the local
//                  items were kept and go to the new home;
//   kLostAnewAgain a home made anew an hour or more after the last put-back, or the hour
//                  of a hold of one ended (EmptyHomeGuard::Action::kPutBackAgain): the
//                  local items were kept and go to the home listed now, once more.
constexpr std::uint32_t WM_SERVER_CONTENTS_LOST = WM_APP + 0x24;
constexpr std::uintptr_t kLostPutBack = 0;
constexpr std::uintptr_t kLostAsk = 1;
constexpr std::uintptr_t kLostOtherHome = 2;
constexpr std::uintptr_t kLostAnewAgain = 3;
// Server inventory thread (posted once the thread reads as idle): an inventory pass
// ended, however it ended. wParam 1: it ended by itself (a listing made, a login or a
// listing that failed); 0: a checkpoint broke it off (a break, a pause, the quit).
constexpr std::uint32_t WM_SERVER_LISTING_END = WM_APP + 0x25;
// Network monitor (timer 102 debounce).
constexpr std::uint32_t WM_ADAPTER_CHANGE = WM_APP + 0x29;
// The sync-details pages' messages (WM_APP+0x65 to WM_APP+0x68) are in sync/ui/FeedLists.h.
// Pipe commands from the client program.
constexpr std::uint32_t WM_PIPE_LOGIN = WM_USER + 0x191;
constexpr std::uint32_t WM_PIPE_EXIT = WM_USER + 0x192;
constexpr std::uint32_t WM_PIPE_OPEN_FOLDER = WM_USER + 0x193;
constexpr std::uint32_t WM_PIPE_SHOW_DETAILS = WM_USER + 0x194;
constexpr std::uint32_t WM_PIPE_SYNC_PAUSE = WM_USER + 0x195;
// Pause and resume share one message (wParam says which).
constexpr std::uint32_t WM_PIPE_CHOOSE_FOLDER = WM_USER + 0x196;
constexpr std::uint32_t WM_PIPE_LANGUAGE_ENGLISH = WM_USER + 0x197;
constexpr std::uint32_t WM_PIPE_LANGUAGE_CHINESE = WM_USER + 0x198;

// Pending-work reasons carried by WM_DELTA_CONFORM.
constexpr std::uint32_t kReasonLocalRescan = 1;
constexpr std::uint32_t kReasonServerRescan = 2;
constexpr std::uint32_t kReasonLocalChanges = 4;
constexpr std::uint32_t kReasonServerListing = 8;
