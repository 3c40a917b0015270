// The decisions of the sync cycle's driver, as tables.
#include "sync/app/PhaseDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace phase;

TEST(PendingReasons, RescanAbsorbsItsSideAndBlocksItsChanges) {
    struct Case {
        std::uint32_t pending, reason, expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 4, 4},
        {0, 8, 8},
        {4, 1, 1},         // a full local rescan absorbs the local changes
        {1, 4, 1},         // no local changes recorded while it is pending
        {8, 2, 2},         // the same on the server side
        {2, 8, 2},
        {4, 2, 6},         // the other side's change stays
        {8, 1, 9},
        {1, 8, 9},
        {2, 4, 6},
        {12, 3, 3},        // both rescans absorb both change bits
        {0, 5, 1},         // a combined reason is judged as a whole
        {0, 0x30, 0},      // bits that are no reason are ignored
        {15 & ~5u, 4, 14}, // 2|8 pending, local changes join
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordReason(c.pending, c.reason), c.expected) << c.pending << " + " << c.reason;
    }
}

TEST(PendingReasons, InterruptMatrix) {
    struct Case {
        std::uint32_t pending, phase;
        ConformInterrupt expected;
    };
    const Case cases[] = {
        // local rescan: breaks every step but the server merge
        {kLocalRescan, kConformBuild, {true, false, 0}},
        {kLocalRescan, kConformLocalChanges, {true, false, 0}},
        {kLocalRescan, kConformHash, {true, false, 0}},
        {kLocalRescan, kConformServerChanges, {false, false, 0}},
        {kLocalRescan, kConformMatch, {true, false, 0}},
        // server rescan: leaves the local steps alone
        {kServerRescan, kConformBuild, {true, false, 0}},
        {kServerRescan, kConformLocalChanges, {false, false, 0}},
        {kServerRescan, kConformHash, {false, false, 0}},
        {kServerRescan, kConformServerChanges, {true, false, 0}},
        {kServerRescan, kConformMatch, {true, false, 0}},
        // local changes: taken by a running intake, abort a hash, break a match
        {kLocalChanges, kConformBuild, {false, false, 0}},
        {kLocalChanges, kConformLocalChanges, {false, false, kLocalChanges}},
        {kLocalChanges, kConformHash, {false, true, 0}},
        {kLocalChanges, kConformServerChanges, {false, false, 0}},
        {kLocalChanges, kConformMatch, {true, false, 0}},
        // server changes: taken by a running merge, break a match
        {kServerChanges, kConformBuild, {false, false, 0}},
        {kServerChanges, kConformServerChanges, {false, false, kServerChanges}},
        {kServerChanges, kConformHash, {false, false, 0}},
        {kServerChanges, kConformMatch, {true, false, 0}},
        // together
        {kLocalChanges | kServerChanges, kConformLocalChanges, {false, false, kLocalChanges}},
        {kLocalChanges | kServerRescan, kConformHash, {false, true, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InterruptFor(c.pending, c.phase), c.expected) << "pending " << c.pending << " phase " << c.phase;
    }
}

TEST(PendingReasons, ChangeStepServesLocalChangesFirst) {
    struct Case {
        std::uint32_t pending, cyclePhase;
        bool commitBusy;
        ChangePlan expected;
    };
    const Case cases[] = {
        {0, 1, false, {ChangeStep::None, 0}},
        {kLocalChanges, 0, false, {ChangeStep::DriverChanges, kLocalChanges}},
        {kLocalChanges, 1, false, {ChangeStep::ConformDriver, kLocalChanges}},
        {kLocalChanges, 2, true, {ChangeStep::ConformDriver, kLocalChanges}},
        {kLocalChanges | kServerChanges, 1, false, {ChangeStep::ConformDriver, kLocalChanges}},
        {kServerChanges, 0, false, {ChangeStep::AlphaServer, kServerChanges}},
        {kServerChanges, 0, true, {ChangeStep::AlphaServer, kServerChanges}},
        {kServerChanges, 1, false, {ChangeStep::ConformServer, kServerChanges}},
        {kServerChanges, 2, true, {ChangeStep::ServerDeferred, kServerChanges}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlanChangeStep(c.pending, c.cyclePhase, c.commitBusy), c.expected)
            << c.pending << " phase " << c.cyclePhase << " busy " << c.commitBusy;
    }
}

TEST(CycleSteps, NextStepAfterAReconciliationStep) {
    // pending, phase, local, server, commit, paused, online, conformReady -> step
    struct Case {
        CycleView view;
        GammaStep expected;
    };
    const auto view = [](std::uint32_t pending, std::uint32_t phaseNow, std::uint32_t local, std::uint32_t server,
                         std::int32_t commit, bool paused, bool online, bool ready) {
        CycleView v;
        v.pending = pending;
        v.cyclePhase = phaseNow;
        v.localState = local;
        v.serverState = server;
        v.commitState = commit;
        v.paused = paused;
        v.online = online;
        v.conformReady = ready;
        return v;
    };
    const Case cases[] = {
        {view(0, 1, 1, 2, 0, false, true, true), GammaStep::Hash},
        {view(0, 1, 1, 2, 0, true, false, true), GammaStep::Hash},  // hashing goes on paused and offline
        {view(0, 1, 2, 2, 0, false, true, true), GammaStep::Match},
        {view(0, 1, 2, 1, 0, false, true, true), GammaStep::None},  // a newer listing is still to merge
        {view(0, 1, 2, 2, 0, true, true, true), GammaStep::None},
        {view(0, 1, 2, 2, 0, false, false, true), GammaStep::None},
        {view(0, 2, 2, 2, 0, false, true, true), GammaStep::StartConform},
        {view(0, 2, 2, 2, 2, false, true, true), GammaStep::StartConform},
        {view(0, 2, 2, 2, 0, true, true, true), GammaStep::None},
        {view(0, 2, 2, 2, 0, false, false, true), GammaStep::None},
        {view(4, 2, 2, 2, 0, false, true, true), GammaStep::DealVariant},  // pending work first
        {view(4, 0, 0, 0, 0, true, false, true), GammaStep::DealVariant},
        {view(4, 2, 2, 2, 1, false, true, true), GammaStep::None},  // never during a commit run
        {view(4, 2, 2, 2, 0, false, true, false), GammaStep::None}, // nor with a busy or dead thread
        {view(0, 0, 2, 2, 0, false, true, true), GammaStep::None},
    };
    for (const Case& c : cases) {
        const CycleView& v = c.view;
        EXPECT_EQ(DecideGamma(v), c.expected)
            << "pending " << v.pending << " phase " << v.cyclePhase << " L" << v.localState << " S" << v.serverState
            << " C" << v.commitState << " paused " << v.paused << " online " << v.online << " ready "
            << v.conformReady;
    }
}

TEST(CycleSteps, QueuedLocalChangesComeBeforeACommitRun) {
    CycleView v;
    v.cyclePhase = 2;
    v.localState = 2;
    v.serverState = 2;
    v.online = true;
    v.conformReady = true;
    v.localQueued = true;
    EXPECT_EQ(DecideGamma(v), GammaStep::ApplyQueuedChanges);
    v.localQueued = false;
    EXPECT_EQ(DecideGamma(v), GammaStep::StartConform);
    // Steps that write nothing go on.
    v.localQueued = true;
    v.cyclePhase = 1;
    EXPECT_EQ(DecideGamma(v), GammaStep::Match);
    v.paused = true;
    v.cyclePhase = 2;
    EXPECT_EQ(DecideGamma(v), GammaStep::None);
}

TEST(CycleSteps, StartOfACommitRun) {
    EXPECT_EQ(DecideStart(true, true, false, true), StartStep::Rebuild);
    EXPECT_EQ(DecideStart(true, false, false, true), StartStep::ReportSuccess);
    EXPECT_EQ(DecideStart(true, false, true, false), StartStep::ReportSuccess);  // nothing to send anyway
    EXPECT_EQ(DecideStart(false, true, true, true), StartStep::Withheld);
    EXPECT_EQ(DecideStart(false, true, false, false), StartStep::Withheld);
    EXPECT_EQ(DecideStart(false, false, false, true), StartStep::Commit);

    EXPECT_TRUE(RootsAgree("ABCDEF", "abcdef"));
    EXPECT_FALSE(RootsAgree("", ""));  // unknown digests never agree
    EXPECT_FALSE(RootsAgree("ABC", ""));
    EXPECT_FALSE(RootsAgree("ABC", "ABD"));
}

TEST(CycleSteps, EndOfACommitRun) {
    EXPECT_EQ(DecideSigma(2, 2, false, true, true), (SigmaOutcome{true, false}));
    EXPECT_EQ(DecideSigma(1, 2, false, true, true), (SigmaOutcome{false, true}));
    EXPECT_EQ(DecideSigma(2, 1, false, true, false), (SigmaOutcome{false, false}));  // no rerun asked for
    EXPECT_EQ(DecideSigma(1, 1, true, true, true), (SigmaOutcome{false, false}));    // paused
    EXPECT_EQ(DecideSigma(1, 2, false, false, true), (SigmaOutcome{false, false}));  // offline
}

// A cycle that would end in step but leaves local items of the user's that cannot be
// synchronised ends failed, and the tray says so at the end and on every poll after; once
// those items are gone (or usable) the next end is in step again.
TEST(CycleSteps, LocalItemsThatCannotBeSynchronisedKeepTheCycleOutOfStep) {
    struct Case {
        const char* what;
        bool bothSucceeded, commitFailures, unsynced, viewAgrees;
        CycleEnd end;
        TrayState trayAtEnd, trayOnPoll;
    };
    const Case cases[] = {
        {"in step", true, false, false, true, {true, false}, TrayState::Synced, TrayState::Synced},
        {"in step but items not synchronised", true, false, true, true, {false, true}, TrayState::Failed,
         TrayState::Failed},
        // The trees agreed without a run: the last run's failures stay listed, in step.
        {"agreed, old failures listed", true, true, false, true, {true, false}, TrayState::Synced, TrayState::Synced},
        {"agreed, old failures and items not synchronised", true, true, true, true, {false, true}, TrayState::Failed,
         TrayState::Failed},
        {"failed items", false, true, false, true, {false, true}, TrayState::Failed, TrayState::Failed},
        {"failed items and items not synchronised", false, true, true, true, {false, true}, TrayState::Failed,
         TrayState::Failed},
        // A run broken off without failures goes again: still syncing, whatever is left.
        {"broken off", false, false, false, true, {false, false}, TrayState::Syncing, TrayState::Syncing},
        {"broken off, items not synchronised", false, false, true, true, {false, false}, TrayState::Syncing,
         TrayState::Syncing},
        // Both sides succeeded, but the run's own view of the sides differs: never in step,
        // and no failure to name either; the cycle goes again.
        {"view of the sides differs", true, false, false, false, {false, false}, TrayState::Syncing,
         TrayState::Syncing},
        {"view differs, old failures listed", true, true, false, false, {false, false}, TrayState::Syncing,
         TrayState::Syncing},
        {"view differs, items not synchronised", true, false, true, false, {false, true}, TrayState::Failed,
         TrayState::Failed},
    };
    for (const Case& c : cases) {
        const CycleEnd end = SettleCycle(c.bothSucceeded, c.commitFailures, c.unsynced, c.viewAgrees);
        EXPECT_EQ(end, c.end) << c.what;
        // What the window hands the tray from that end.
        TrayInputs in;
        in.commitState = end.inStep ? kCommitSucceeded : kCommitIdle;
        in.online = true;
        in.bothSucceeded = end.inStep;
        in.lastRunFailed = end.failed;
        EXPECT_EQ(TrayAfter(TrayEvent::CommitDone, in), c.trayAtEnd) << c.what;
        EXPECT_EQ(TrayAfter(TrayEvent::PollTimer, in), c.trayOnPoll) << c.what;
    }
}

TEST(TrayStates, LooksOfTheStates) {
    EXPECT_EQ(LookOf(TrayState::Synced).icon, 252);
    EXPECT_STREQ(LookOf(TrayState::Synced).tooltipKey, "Nuvet云盘 同步成功");
    EXPECT_TRUE(LookOf(TrayState::Syncing).animate);
    EXPECT_STREQ(LookOf(TrayState::Syncing).tooltipKey, "Nuvet云盘 正在同步...");
    EXPECT_EQ(LookOf(TrayState::Comparing).icon, 249);
    EXPECT_EQ(LookOf(TrayState::Connecting).icon, 0);  // the icon stays
    EXPECT_STREQ(LookOf(TrayState::Connecting).tooltipKey, "Nuvet云盘 正在连接...");
    EXPECT_EQ(LookOf(TrayState::Paused).icon, 251);
    EXPECT_EQ(LookOf(TrayState::Offline).icon, 268);
    EXPECT_STREQ(LookOf(TrayState::Offline).tooltipKey, "Nuvet云盘 离线状态");
}

namespace {
TrayInputs Inputs(std::int32_t commit, bool paused, bool online, bool both, bool unreachable = false,
                  bool failed = false) {
    TrayInputs in;
    in.commitState = commit;
    in.paused = paused;
    in.online = online;
    in.bothSucceeded = both;
    in.unreachable = unreachable;
    in.lastRunFailed = failed;
    return in;
}
}  // namespace

TEST(TrayStates, StateAfterEachEvent) {
    struct Case {
        TrayEvent event;
        std::int32_t commit;
        bool paused, online, both;
        std::optional<TrayState> expected;
    };
    const Case cases[] = {
        {TrayEvent::PollTimer, 2, false, true, false, TrayState::Synced},
        {TrayEvent::PollTimer, 0, false, true, false, TrayState::Syncing},
        {TrayEvent::PollTimer, 2, false, false, false, std::nullopt},  // offline: the offline look stays
        {TrayEvent::Resume, 2, false, false, false, TrayState::Synced},
        {TrayEvent::Resume, 1, false, true, false, TrayState::Syncing},
        {TrayEvent::Pause, 2, true, true, false, TrayState::Paused},
        {TrayEvent::NetworkDown, 2, false, false, false, TrayState::Offline},
        {TrayEvent::NetworkUp, 2, false, true, false, TrayState::Synced},
        {TrayEvent::NetworkUp, 0, false, true, false, TrayState::Syncing},
        {TrayEvent::NetworkUp, 2, true, true, false, TrayState::Paused},
        {TrayEvent::CommitDone, 2, false, true, true, TrayState::Synced},
        {TrayEvent::CommitDone, 0, false, true, false, TrayState::Syncing},
        {TrayEvent::CommitDone, 2, true, true, true, std::nullopt},
        {TrayEvent::CommitDone, 0, false, false, false, std::nullopt},
        {TrayEvent::CommitStarted, 1, false, true, false, TrayState::Syncing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrayAfter(c.event, Inputs(c.commit, c.paused, c.online, c.both)), c.expected)
            << static_cast<int>(c.event) << " commit " << c.commit;
    }
}

// A sync folder that cannot be listed is shown as such at every settling of the tray,
// whatever else stands (an unreachable server, failed items, a stale success), until a
// scan lists it; the pause and the offline look keep theirs.
TEST(TrayStates, ASyncFolderThatCannotBeUsedIsShownAsSuch) {
    struct Case {
        const char* what;
        TrayEvent event;
        std::int32_t commit;
        bool paused, online, unreachable, failed;
        std::optional<TrayState> expected;
    };
    const Case cases[] = {
        {"poll", TrayEvent::PollTimer, 0, false, true, false, false, TrayState::FolderUnusable},
        {"poll, server unreachable", TrayEvent::PollTimer, 0, false, true, true, false, TrayState::FolderUnusable},
        {"poll, earlier failures", TrayEvent::PollTimer, 0, false, true, false, true, TrayState::FolderUnusable},
        {"poll, offline", TrayEvent::PollTimer, 0, false, false, false, false, std::nullopt},
        {"resume", TrayEvent::Resume, 0, false, true, false, false, TrayState::FolderUnusable},
        {"network back", TrayEvent::NetworkUp, 0, false, true, false, false, TrayState::FolderUnusable},
        {"network back while paused", TrayEvent::NetworkUp, 0, true, true, false, false, TrayState::Paused},
        {"server answers", TrayEvent::ServerReach, 0, false, true, false, false, TrayState::FolderUnusable},
        {"a stale run's end", TrayEvent::CommitDone, 0, false, true, false, true, TrayState::FolderUnusable},
        {"pause", TrayEvent::Pause, 0, true, true, false, false, TrayState::Paused},
        {"network down", TrayEvent::NetworkDown, 0, false, false, false, false, TrayState::Offline},
    };
    for (const Case& c : cases) {
        TrayInputs in = Inputs(c.commit, c.paused, c.online, false, c.unreachable, c.failed);
        in.folderUnusable = true;
        EXPECT_EQ(TrayAfter(c.event, in), c.expected) << c.what;
    }
    EXPECT_EQ(WithServerTrouble(TrayState::FolderUnusable, true), TrayState::FolderUnusable);
    const TrayLook look = LookOf(TrayState::FolderUnusable);
    EXPECT_EQ(look.icon, 270);
    EXPECT_FALSE(look.animate);
    EXPECT_STREQ(look.tooltipKey, "Nuvet云盘 同步文件夹无法使用");
    EXPECT_STREQ(look.detailKey, "无法读取同步文件夹");
    // Another folder at the folder's place shows as itself, with the way out, and gives way
    // to nothing either.
    const TrayLook replaced = LookOf(TrayState::FolderReplaced);
    EXPECT_EQ(replaced.icon, 270);
    EXPECT_FALSE(replaced.animate);
    EXPECT_STREQ(replaced.tooltipKey, "Nuvet云盘 同步文件夹的位置上是另一个文件夹");
    EXPECT_STREQ(replaced.detailKey, kFolderReplacedWayOut);
    EXPECT_EQ(WithServerTrouble(TrayState::FolderReplaced, true), TrayState::FolderReplaced);
    EXPECT_EQ(WhileLoggingInAgain(TrayState::FolderReplaced, true), TrayState::FolderReplaced);
}

// While the server cannot be reached the tray says so until it answers again, whatever a
// commit run does meanwhile; a run that ended with failed items names them as failed,
// never as syncing.
TEST(TrayStates, AnUnreachableServerAndFailedItemsAreShownAsSuch) {
    struct Case {
        TrayEvent event;
        std::int32_t commit;
        bool paused, online, both, unreachable, failed;
        std::optional<TrayState> expected;
    };
    const Case cases[] = {
        {TrayEvent::ServerReach, 2, false, true, false, true, false, TrayState::Unreachable},
        {TrayEvent::ServerReach, 2, false, true, false, false, false, TrayState::Synced},  // back again
        {TrayEvent::ServerReach, 0, false, true, false, false, true, TrayState::Failed},
        {TrayEvent::ServerReach, 0, false, true, false, false, false, TrayState::Syncing},
        {TrayEvent::ServerReach, 2, true, true, false, true, false, std::nullopt},   // paused shows
        {TrayEvent::ServerReach, 2, false, false, false, true, false, std::nullopt},  // offline shows
        {TrayEvent::PollTimer, 2, false, true, false, true, false, TrayState::Unreachable},
        {TrayEvent::PollTimer, 0, false, true, false, false, true, TrayState::Failed},
        {TrayEvent::CommitStarted, 1, false, true, false, true, false, TrayState::Unreachable},
        {TrayEvent::CommitDone, 0, false, true, false, true, true, TrayState::Unreachable},
        {TrayEvent::CommitDone, 0, false, true, false, false, true, TrayState::Failed},
        {TrayEvent::CommitDone, 0, false, true, false, false, false, TrayState::Syncing},  // broken off: again
        {TrayEvent::CommitDone, 2, false, true, true, false, false, TrayState::Synced},
        {TrayEvent::Resume, 0, false, true, false, true, false, TrayState::Unreachable},
        {TrayEvent::NetworkUp, 0, false, true, false, false, true, TrayState::Failed},
        {TrayEvent::NetworkUp, 0, true, true, false, true, false, TrayState::Paused},
        {TrayEvent::NetworkDown, 0, false, false, false, true, false, TrayState::Offline},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrayAfter(c.event, Inputs(c.commit, c.paused, c.online, c.both, c.unreachable, c.failed)),
                  c.expected)
            << static_cast<int>(c.event) << " commit " << c.commit << " unreachable " << c.unreachable;
    }
    // Whatever state a step asks for gives way while the server cannot be reached, except
    // the pause, the offline look and the first connection.
    for (const TrayState state : {TrayState::Synced, TrayState::Syncing, TrayState::Comparing, TrayState::Failed}) {
        EXPECT_EQ(WithServerTrouble(state, true), TrayState::Unreachable);
        EXPECT_EQ(WithServerTrouble(state, false), state);
    }
    for (const TrayState state : {TrayState::Paused, TrayState::Offline, TrayState::Connecting}) {
        EXPECT_EQ(WithServerTrouble(state, true), state);
    }
    // A login again after the server lost the session is said over every state but the
    // pause and the offline look, an unreachable server's included (the server answered).
    for (const TrayState state : {TrayState::Synced, TrayState::Syncing, TrayState::Comparing, TrayState::Failed,
                                  TrayState::Connecting, TrayState::Unreachable}) {
        EXPECT_EQ(WhileLoggingInAgain(state, true), TrayState::LoggingInAgain);
        EXPECT_EQ(WhileLoggingInAgain(state, false), state);
    }
    for (const TrayState state : {TrayState::Paused, TrayState::Offline}) {
        EXPECT_EQ(WhileLoggingInAgain(state, true), state);
    }
    EXPECT_STREQ(LookOf(TrayState::LoggingInAgain).tooltipKey, "Nuvet云盘 正在重新登录...");
    EXPECT_EQ(LookOf(TrayState::Unreachable).icon, 268);
    EXPECT_STREQ(LookOf(TrayState::Unreachable).tooltipKey, "Nuvet云盘 无法访问服务器");
    EXPECT_EQ(LookOf(TrayState::Failed).icon, 270);
    EXPECT_FALSE(LookOf(TrayState::Failed).animate);
    EXPECT_STREQ(LookOf(TrayState::Failed).detailKey, "%d 个项目同步失败");
}

// A question that waits for the user is what the tray says while nothing else is under
// way; a run (or kept local changes) under way keeps "syncing", and the looks that say
// why nothing can go on keep theirs. A server that refuses the session has a look of its
// own, with what happens next: never the unreachable one.
TEST(PhaseDriver, AQuestionThatWaitsAndARefusedLoginHaveTheirOwnLook) {
    const struct {
        TrayState state;
        bool working;
        TrayState expected;
    } cases[] = {
        {TrayState::Synced, false, TrayState::QuestionWaiting},
        {TrayState::Failed, false, TrayState::QuestionWaiting},
        {TrayState::Comparing, false, TrayState::QuestionWaiting},
        {TrayState::Syncing, false, TrayState::QuestionWaiting},
        {TrayState::Syncing, true, TrayState::Syncing},
        {TrayState::Paused, false, TrayState::Paused},
        {TrayState::Offline, false, TrayState::Offline},
        {TrayState::Connecting, false, TrayState::Connecting},
        {TrayState::Unreachable, false, TrayState::Unreachable},
        {TrayState::ServerRefusesLogin, false, TrayState::ServerRefusesLogin},
        {TrayState::LoggingInAgain, false, TrayState::LoggingInAgain},
        {TrayState::FolderUnusable, false, TrayState::FolderUnusable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WhileQuestionWaits(c.state, true, c.working), c.expected) << static_cast<int>(c.state);
        EXPECT_EQ(WhileQuestionWaits(c.state, false, c.working), c.state) << static_cast<int>(c.state);
    }
    const TrayLook question = LookOf(TrayState::QuestionWaiting);
    EXPECT_EQ(question.icon, kIconWarning);
    EXPECT_FALSE(question.animate);
    EXPECT_STREQ(question.tooltipKey, "Nuvet云盘 服务器上的文件夹已清空");
    EXPECT_STREQ(question.detailKey, "有一个问题等待您的回答");
    const TrayLook refused = LookOf(TrayState::ServerRefusesLogin);
    EXPECT_EQ(refused.icon, kIconWarning);
    EXPECT_FALSE(refused.animate);
    EXPECT_STREQ(refused.tooltipKey, "Nuvet云盘 服务器拒绝登录");
    EXPECT_STREQ(refused.detailKey, kLoginRefusedWayOut);
}

TEST(Debounce, AcceptsOneRestartPerHalfSecond) {
    RestartThrottle throttle;
    // reports at 0, 300, 600, 900, 1100, 1101 ms
    const std::vector<std::pair<std::uint64_t, bool>> reports = {
        {1000, true}, {1300, false}, {1600, true}, {1900, false}, {2100, false}, {2101, true},
        {2000, false},  // earlier than the last accepted one
    };
    for (const auto& [now, accepted] : reports) EXPECT_EQ(throttle.Accept(now), accepted) << now;
    throttle.Reset();
    EXPECT_TRUE(throttle.Accept(2102));
}

namespace {

class FakeWindows : public ModalGuard::Actions {
public:
    bool IsLive(ModalGuard::WindowRef w) override { return live.count(w) != 0; }
    void Raise(ModalGuard::WindowRef w) override { log.push_back("raise " + std::to_string(w)); }
    void Hide(ModalGuard::WindowRef w) override { log.push_back("hide " + std::to_string(w)); }
    void Close(ModalGuard::WindowRef w) override {
        log.push_back("close " + std::to_string(w));
        live.erase(w);
    }
    std::set<ModalGuard::WindowRef> live;
    std::vector<std::string> log;
};

}  // namespace

TEST(ModalGuardTest, OneWindowPerGuardedCommand) {
    FakeWindows windows;
    ModalGuard guard(windows);
    EXPECT_EQ(guard.Dispatch(kCmdSyncDetails, 0, 0), 1);
    windows.live.insert(7);
    EXPECT_EQ(guard.Dispatch(kCmdSyncDetails, 1, 7), 1);
    // A second request raises the open window.
    EXPECT_EQ(guard.Dispatch(kCmdSyncDetails, 0, 0), 0);
    EXPECT_EQ(guard.Dispatch(kCmdSyncDetails, 1, 8), 0);
    EXPECT_EQ(windows.log, (std::vector<std::string>{"raise 7"}));
    // Settings and change of account share one slot; the details slot is another.
    windows.live.insert(9);
    EXPECT_EQ(guard.Dispatch(kCmdSettings, 1, 9), 1);
    EXPECT_EQ(guard.Dispatch(kCmdChangeAccount, 0, 0), 0);
    // Once the window is gone (no longer live), the query allows a new one.
    windows.live.erase(7);
    EXPECT_EQ(guard.Dispatch(kCmdSyncDetails, 0, 0), 1);
    EXPECT_EQ(guard.Dispatch(kCmdSyncDetails, 2, 7), 1);
    EXPECT_EQ(guard.DetailsWindow(), 0u);
    // Other commands are never guarded.
    EXPECT_EQ(guard.Dispatch(32774, 0, 0), 1);
}

TEST(ModalGuardTest, ExitClosesEveryGuardedWindow) {
    FakeWindows windows;
    ModalGuard guard(windows);
    windows.live = {3, 4};
    guard.Dispatch(kCmdSyncDetails, 1, 3);
    guard.Dispatch(kCmdChangeAccount, 1, 4);
    EXPECT_EQ(guard.Dispatch(kCmdExit, 0, 0), 1);
    EXPECT_EQ(windows.log, (std::vector<std::string>{"hide 3", "close 3", "close 4", "hide 4"}));
    EXPECT_EQ(guard.DetailsWindow(), 0u);
    EXPECT_EQ(guard.AccountWindow(), 0u);
}

// ---- the server listing ----

namespace {

constexpr std::uint64_t kPollMs = 900;

ListingView ListingCase(bool wanted, bool busy, bool mayStart, bool owed, std::optional<std::uint64_t> due) {
    ListingView v;
    v.loginWanted = wanted;
    v.listingBusy = busy;
    v.mayStart = mayStart;
    v.owed = owed;
    v.pollDueMs = due;
    v.pollMs = kPollMs;
    return v;
}

}  // namespace

TEST(ServerListing, PlanAfterEachEvent) {
    using Poll = ListingPlan::Poll;
    const auto paused = [](ListingView v) {
        v.paused = true;
        return v;
    };
    const auto held = [](ListingView v) {
        v.held = true;
        return v;
    };
    struct Case {
        const char* name;
        ListingEvent event;
        ListingView view;
        ListingPlan expected;
    };
    const Case cases[] = {
        {"logged out: the poll stops", ListingEvent::Other, ListingCase(false, false, true, true, 300),
         {Poll::Kill, false, false}},
        {"logged out, no poll", ListingEvent::PollFired, ListingCase(false, false, true, false, std::nullopt),
         {Poll::Keep, false, false}},
        {"paused: the poll stops, nothing owed", ListingEvent::Other, paused(ListingCase(true, true, false, true, 300)),
         {Poll::Kill, false, false}},
        {"held by a new folder", ListingEvent::ListingEnded, held(ListingCase(true, false, true, false, 300)),
         {Poll::Kill, false, false}},
        {"no poll while a listing runs: armed all the same", ListingEvent::Other,
         ListingCase(true, true, false, false, std::nullopt), {Poll::Arm, false, false}},
        {"no poll, nothing runs", ListingEvent::Other, ListingCase(true, false, true, false, std::nullopt),
         {Poll::Arm, false, false}},
        {"a poll due later than a period is armed anew", ListingEvent::Other,
         ListingCase(true, false, true, false, kPollMs + 1), {Poll::Arm, false, false}},
        {"due within the period", ListingEvent::Other, ListingCase(true, false, true, false, kPollMs),
         {Poll::Keep, false, false}},
        {"a listing that ended by itself starts the period anew", ListingEvent::ListingEnded,
         ListingCase(true, false, true, false, 10), {Poll::Arm, false, false}},
        {"the poll lists", ListingEvent::PollFired, ListingCase(true, false, true, false, kPollMs),
         {Poll::Keep, true, false}},
        {"the poll finds a listing under way", ListingEvent::PollFired, ListingCase(true, true, false, false, kPollMs),
         {Poll::Keep, false, false}},
        {"the poll finds a commit run: the listing is owed", ListingEvent::PollFired,
         ListingCase(true, false, false, false, kPollMs), {Poll::Keep, false, true}},
        {"an owed listing starts once it may", ListingEvent::Other, ListingCase(true, false, true, true, 200),
         {Poll::Keep, true, false}},
        {"an owed listing waits", ListingEvent::Other, ListingCase(true, false, false, true, 200),
         {Poll::Keep, false, true}},
        {"an owed listing after a broken-off one", ListingEvent::Other, ListingCase(true, false, true, true, std::nullopt),
         {Poll::Arm, true, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlanListing(c.event, c.view), c.expected) << c.name;
    }
}

namespace {

// The window, its inventory thread, the poll timer and the cycle's busy spells as the
// program has them. The window carries out PlanListing after every message it handles
// (the poll and the end of a pass with their own event first). The inventory ends a pass
// at its next checkpoint, stopped when a break came meanwhile or the cycle is paused;
// the end reaches the window later, as a message of its own. A replaced inventory's end
// comes after its successor is in place.
class ListingModel {
public:
    enum class Step {
        Login,              // a login handed over: the busy inventory is replaced, a listing from scratch starts
        LoginRefused,       // the login state becomes 0; the busy inventory is replaced
        Pause,
        Resume,
        LocalChange,        // breaks a pass under way
        CommitStart,        // breaks a pass under way
        CommitEnd,
        ConformStart,
        ConformEnd,
        PassDone,           // the pass under way reaches its end: a listing made
        PassFailed,         // refused, cut or timed out (the login stays)
        CertificateRefused, // the login state becomes 0
        ReplaceInventory,
        HoldBegin,          // a new sync folder waits: every worker breaks off
        HoldEnd,            // the folder is taken: the inventory lists
        EndMessage,         // the window handles the oldest end of a pass
        Time,               // a third of a poll period passes; a due poll fires
        StrayKill,          // a handler kills the poll timer behind the rule's back
        kCount
    };
    static constexpr int kSteps = static_cast<int>(Step::kCount);

    static const char* Name(Step step) {
        static const char* const names[] = {"login", "login refused", "pause", "resume", "local change",
                                            "commit start", "commit end", "conform start", "conform end",
                                            "pass done", "pass failed", "certificate refused", "replace",
                                            "hold begin", "hold end", "end message", "time", "stray kill"};
        return names[static_cast<int>(step)];
    }

    // Carries the step out; false (with `why`) when the rule does not hold after it.
    bool Do(Step step, std::string& why) {
        switch (step) {
            case Step::Login:
                loginState_ = 1;
                Replace();
                commit_ = false;
                Queue();  // the rescan's listing
                return Message(ListingEvent::Other, why);
            case Step::LoginRefused:
                loginState_ = 0;
                Replace();
                commit_ = false;
                return Message(ListingEvent::Other, why);
            case Step::Pause:
                paused_ = true;
                return Message(ListingEvent::Other, why);
            case Step::Resume:
                paused_ = false;
                if (loginState_ == 1 && passes_ == 0) owed_ = true;
                return Message(ListingEvent::Other, why);
            case Step::LocalChange:
                if (passes_ > 0) stopAsked_ = true;
                return Message(ListingEvent::Other, why);
            case Step::CommitStart:
                if (commit_ || paused_) return true;
                commit_ = true;
                if (passes_ > 0) stopAsked_ = true;
                return Message(ListingEvent::Other, why);
            case Step::CommitEnd:
                if (!commit_) return true;
                commit_ = false;
                return Message(ListingEvent::Other, why);
            case Step::ConformStart:
                if (conform_ || commit_) return true;
                conform_ = true;
                return Message(ListingEvent::Other, why);
            case Step::ConformEnd:
                if (!conform_) return true;
                conform_ = false;
                return Message(ListingEvent::Other, why);
            case Step::PassDone:
            case Step::PassFailed:
            case Step::CertificateRefused:
                if (passes_ == 0) return true;
                EndPass(step);
                // Not a message: between the pass's end and its message, the message is the mend.
                if (!ListingKept(View()) && ends_.empty()) {
                    why = "the rule broken after the end of a pass, with no message on its way";
                    return false;
                }
                return true;
            case Step::ReplaceInventory:
                Replace();
                return Message(ListingEvent::Other, why);
            case Step::HoldBegin:
                if (held_) return true;
                held_ = true;
                if (passes_ > 0) stopAsked_ = true;
                return Message(ListingEvent::Other, why);
            case Step::HoldEnd:
                if (!held_) return true;
                held_ = false;
                if (loginState_ != 0 && !paused_) due_ = now_ + kPollMs;
                Queue();
                return Message(ListingEvent::Other, why);
            case Step::EndMessage: {
                if (ends_.empty()) return true;
                const bool byItself = ends_.front();
                ends_.pop_front();
                return Message(byItself ? ListingEvent::ListingEnded : ListingEvent::Other, why);
            }
            case Step::Time:
                now_ += kPollMs / 3;
                if (!due_ || *due_ > now_) return true;
                due_ = now_ + kPollMs;  // the loop arms a periodic timer again before it is handled
                ++polls_;
                return Message(ListingEvent::PollFired, why);
            case Step::StrayKill:
                due_.reset();
                return Message(ListingEvent::Other, why);
            case Step::kCount: break;
        }
        return true;
    }

    // Frees the cycle: every pass ends, every message is handled, the pause and the hold
    // end, the login is made. False when that does not come to rest.
    bool Settle(std::string& why) {
        for (int round = 0; round < 100; ++round) {
            bool acted = true;
            if (passes_ > 0) {
                if (!Do(Step::PassDone, why)) return false;
            } else if (!ends_.empty()) {
                if (!Do(Step::EndMessage, why)) return false;
            } else if (paused_) {
                if (!Do(Step::Resume, why)) return false;
            } else if (held_) {
                if (!Do(Step::HoldEnd, why)) return false;
            } else if (commit_) {
                if (!Do(Step::CommitEnd, why)) return false;
            } else if (conform_) {
                if (!Do(Step::ConformEnd, why)) return false;
            } else if (loginState_ == 0) {
                if (!Do(Step::Login, why)) return false;
            } else {
                acted = false;
            }
            if (!acted) return true;
        }
        why = "the cycle does not come to rest";
        return false;
    }

    int Started() const { return started_; }
    bool Busy() const { return passes_ > 0; }

private:
    ListingView View() const {
        ListingView v;
        v.loginWanted = loginState_ != 0;
        v.paused = paused_;
        v.held = held_;
        v.listingBusy = passes_ > 0;
        v.mayStart = passes_ == 0 && !commit_ && !conform_;
        v.owed = owed_;
        if (due_) v.pollDueMs = *due_ > now_ ? *due_ - now_ : 0;
        v.pollMs = kPollMs;
        return v;
    }

    // The window handles a message: its own event, then the rule as after every message.
    bool Message(ListingEvent event, std::string& why) {
        Carry(PlanListing(event, View()));
        Carry(PlanListing(ListingEvent::Other, View()));
        const ListingView v = View();
        if (!ListingKept(v)) {
            why = "no listing under way and no poll due within a period";
            return false;
        }
        if (ListingWanted(v) && v.owed && v.mayStart) {
            why = "an owed listing waits while the cycle could list";
            return false;
        }
        return true;
    }

    void Carry(const ListingPlan& plan) {
        owed_ = plan.owed;
        if (plan.poll == ListingPlan::Poll::Arm) due_ = now_ + kPollMs;
        if (plan.poll == ListingPlan::Poll::Kill) due_.reset();
        if (plan.start) Queue();
    }

    void Queue() {
        if (passes_ == 0) stopAsked_ = false;  // the pass begins with its events reset
        ++passes_;
        ++started_;
    }

    void Replace() {
        if (passes_ == 0) return;
        ends_.push_back(false);  // the old thread ends at its next checkpoint, later
        passes_ = 0;
    }

    void EndPass(Step how) {
        const bool byItself = !stopAsked_ && !paused_;
        if (byItself) {
            if (how == Step::PassDone) loginState_ = 2;
            if (how == Step::CertificateRefused) loginState_ = 0;
        }
        ends_.push_back(byItself);
        --passes_;
        stopAsked_ = false;  // the next queued pass begins with its events reset
    }

    std::uint64_t now_ = 0;
    std::optional<std::uint64_t> due_;
    std::uint32_t loginState_ = 0;
    bool paused_ = false;
    bool held_ = false;
    bool commit_ = false;
    bool conform_ = false;
    bool owed_ = false;
    int passes_ = 0;
    bool stopAsked_ = false;
    std::deque<bool> ends_;
    int started_ = 0;
    int polls_ = 0;
};

using Step = ListingModel::Step;

std::string Describe(const std::vector<Step>& steps) {
    std::string out;
    for (const Step step : steps) out += std::string(out.empty() ? "" : ", ") + ListingModel::Name(step);
    return out;
}

// Runs the steps with the rule checked after each, then frees the cycle: a listing starts
// within one poll period of that. Empty when all held, else what failed.
std::string RunListingSteps(const std::vector<Step>& steps) {
    ListingModel model;
    std::string why;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!model.Do(steps[i], why)) return why + " after step " + std::to_string(i + 1);
    }
    if (!model.Settle(why)) return why + " while the cycle is freed";
    const int started = model.Started();
    for (int third = 0; third < 3 && model.Started() == started; ++third) {
        if (!model.Do(Step::Time, why)) return why + " while the poll period passes";
    }
    if (model.Started() == started) return "no listing within one poll period of a free cycle";
    return {};
}

}  // namespace

// The order a fault soak logged: a pause and a resume while the login call is under way,
// the first listing broken off by a local change, then local changes only.
TEST(ServerListing, APauseDuringTheLoginAndABrokenFirstListingLeaveTheNextListingDue) {
    const std::vector<Step> steps = {Step::Login,       Step::Pause,        Step::Resume,      Step::LocalChange,
                                     Step::PassDone,    Step::EndMessage,   Step::LocalChange, Step::ConformStart,
                                     Step::ConformEnd,  Step::LocalChange,  Step::ConformStart, Step::ConformEnd};
    EXPECT_EQ(RunListingSteps(steps), "") << Describe(steps);
}

// Every order of up to four steps, each from every kind.
TEST(ServerListing, EveryShortOrderKeepsAListingRunningOwedOrDue) {
    std::vector<Step> steps;
    int failures = 0;
    const std::function<void(int)> walk = [&](int left) {
        if (failures > 3) return;
        const std::string failed = RunListingSteps(steps);
        if (!failed.empty()) {
            ++failures;
            ADD_FAILURE() << failed << ": " << Describe(steps);
            return;
        }
        if (left == 0) return;
        for (int k = 0; k < ListingModel::kSteps; ++k) {
            steps.push_back(static_cast<Step>(k));
            walk(left - 1);
            steps.pop_back();
        }
    };
    walk(4);
}

// Long random orders (a fixed seed; DRAVIK_LISTING_SEQUENCES sets how many).
TEST(ServerListing, LongRandomOrdersKeepAListingRunningOwedOrDue) {
    int sequences = 3000;
    if (const char* size = std::getenv("DRAVIK_LISTING_SEQUENCES")) sequences = std::max(1, std::atoi(size));
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> kind(0, ListingModel::kSteps - 1);
    for (int n = 0; n < sequences; ++n) {
        std::vector<Step> steps(80);
        for (Step& step : steps) step = static_cast<Step>(kind(random));
        const std::string failed = RunListingSteps(steps);
        ASSERT_EQ(failed, "") << "sequence " << n << ": " << Describe(steps);
    }
}
