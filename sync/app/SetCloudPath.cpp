/*
 * Chooses and checks the local sync folder for an account. ProposeSyncFolder builds a default
 * below the documents folder and adds a numeric suffix until no other known user claims it.
 * CheckFolderChange trims, normalises and follows a link in a picked folder, then judges it
 * invalid, taken, unchanged or new, and ReportFolderRefusal shows a box for the first two
 * verdicts. CSetCloudPath keeps the chosen folder and the proposal from Init so that Cancel can go
 * back to it. The headless chooser and LoggingMessageBoxes give a run without dialogs, cancelling
 * and logging instead.
 */
#include "sync/app/SetCloudPath.h"

#include <log4cpp/Category.hh>

#include "platform/filefacts.h"
#include "platform/fileops.h"
#include "platform/userdirs.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"

namespace {

std::u16string WithoutTrailingSlash(std::u16string folder) {
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    return folder;
}

}  // namespace

// ------------------------------------------------------------------ message boxes

std::u16string FormatKeyText(std::u16string_view text, std::u16string_view argument) {
    std::u16string out(text);
    const std::size_t marker = out.find(u"%s");
    // Only the first "%s" is replaced. For example, "x %s %s" with "z" gives "x z %s", and text
    // without a marker is returned unchanged.
    if (marker != std::u16string::npos) out.replace(marker, 2, argument);
    return out;
}

void LoggingMessageBoxes::Show(const BoxMessage& message) {
    // Boxes are logged rather than shown, and the caption is added in parentheses only when there
    // is one.
    std::string line = "Message box: " + BaseFunc::WideToUtf8(FormatKeyText(message.textKey, message.argument));
    if (!message.captionKey.empty()) line += " (" + BaseFunc::WideToUtf8(message.captionKey) + ")";
    SyncLog().info(EscapeForLog(line));
}

// ------------------------------------------------------------------ folder checks

bool SameFolder(std::string_view a, std::string_view b) {
    return BaseFunc::IsSameFolder(BaseFunc::AnsiToWide(std::string(a)), BaseFunc::AnsiToWide(std::string(b)));
}

std::optional<std::string> OtherUserOfFolder(std::string_view folder, std::string_view account,
                                             const std::vector<CurrentUser>& knownUsers) {
    std::u16string other;
    // Another user counts only when the lookup returns 0 and actually names someone.
    if (BaseFunc::FindOtherUserOfFolder(BaseFunc::AnsiToWide(std::string(folder)), BaseFunc::AnsiToWide(std::string(account)),
                                        knownUsers, other) == 0 &&
        !other.empty()) {
        return BaseFunc::WideToUtf8(other);
    }
    return std::nullopt;
}

std::u16string ProposeSyncFolder(const std::string& documentsFolder, const std::string& account,
                                 const std::vector<CurrentUser>& knownUsers) {
    std::string base = plat::fs::Join(plat::fs::Join(documentsFolder, "Nuvet云盘"), account);
    // Shown and compared in the form the folder is kept in ("/home//me" as "/home/me").
    if (std::string normalised; plat::fs::ResolveFolderPath(base, normalised)) base = std::move(normalised);
    std::string candidate = base;
    // Each suffix is added to the plain base, so if base is taken and base(1) is free the result
    // is base(1), not base(1)(2).
    for (std::size_t n = 1; OtherUserOfFolder(candidate, account, knownUsers); ++n) {
        candidate = base + "(" + std::to_string(n) + ")";
    }
    return BaseFunc::AnsiToWide(candidate);
}

// Walks up from the folder to the nearest existing directory. A path that cannot be resolved, or
// the root reached without a directory, gives home.
std::u16string FolderBrowserStart(const std::u16string& folder, const std::string& home) {
    std::string path;
    if (!plat::fs::ResolveFolderPath(BaseFunc::WideToUtf8(folder), path)) return BaseFunc::AnsiToWide(home);
    for (;;) {
        plat::fs::ItemFacts facts;
        if (plat::fs::StatTarget(path, facts) && facts.kind == plat::fs::Kind::Directory) {
            return BaseFunc::AnsiToWide(path);
        }
        if (path == "/") return BaseFunc::AnsiToWide(home);
        const std::size_t cut = path.rfind('/');
        // A parent directly under the root has its cut at 0 and becomes "/". For example,
        // /home/me/gone/x climbs to /home/me/gone and then to /home/me.
        path.resize(cut == 0 ? 1 : cut);
    }
}

FolderChange CheckFolderChange(const std::optional<std::u16string>& picked, const std::u16string& currentFolder,
                               const std::string& account, const std::vector<CurrentUser>& knownUsers) {
    FolderChange change;
    // Without a pick, the default-constructed change is returned.
    if (!picked) return change;
    change.folder = WithoutTrailingSlash(*picked);
    if (std::string normalised; plat::fs::ResolveFolderPath(BaseFunc::WideToUtf8(change.folder), normalised)) {
        change.folder = BaseFunc::AnsiToWide(normalised);
    }
    // A link picked takes the folder it leads to: the sync folder is that folder.
    const std::string picked8 = BaseFunc::WideToUtf8(change.folder);
    if (plat::fs::GetKind(picked8) == plat::fs::Kind::Link) {
        if (std::string real = plat::fs::FolderPathLeadsTo(picked8); !real.empty()) {
            change.folder = BaseFunc::AnsiToWide(real);
        }
    }
    // The usability and ownership checks run on the link target, not on the link itself.
    if (!BaseFunc::IsUsableSyncFolder(change.folder)) {
        change.verdict = FolderChange::kInvalid;
        return change;
    }
    const std::string folder = BaseFunc::WideToUtf8(change.folder);
    if (auto other = OtherUserOfFolder(folder, account, knownUsers)) {
        change.verdict = FolderChange::kTaken;
        change.otherUser = std::move(*other);
        return change;
    }
    // The current folder is the one its path leads to, through a link there or not.
    change.verdict = SameFolder(folder, BaseFunc::WideToUtf8(currentFolder)) ? FolderChange::kNoChange
                                                                            : FolderChange::kNewFolder;
    return change;
}

bool ReportFolderRefusal(const FolderChange& change, MessageBoxes& boxes) {
    // Returns true only when a box was shown. kNoChange and kNewFolder pass silently.
    if (change.verdict == FolderChange::kInvalid) {
        boxes.Show(BoxMessage{std::u16string(kInvalidFolderKey), {}, {}, BoxIcon::None});
        return true;
    }
    if (change.verdict == FolderChange::kTaken) {
        boxes.Show(BoxMessage{std::u16string(kFolderTakenKey), BaseFunc::AnsiToWide(change.otherUser),
                              std::u16string(kWarningCaptionKey), BoxIcon::Information});
        return true;
    }
    return false;
}

// ------------------------------------------------------------------- folder dialog

CSetCloudPath::CSetCloudPath(std::string account, std::int32_t mode, std::vector<CurrentUser> knownUsers,
                             std::string documentsFolder)
    : account_(std::move(account)),
      mode_(mode),
      knownUsers_(std::move(knownUsers)),
      documentsFolder_(std::move(documentsFolder)) {}

void CSetCloudPath::Init() {
    // A folder already set before Init is kept, and whatever Init ends with becomes the proposal
    // that Cancel restores.
    if (folder_.empty()) folder_ = ProposeSyncFolder(documentsFolder_, account_, knownUsers_);
    proposal_ = folder_;
}

std::u16string_view CSetCloudPath::PromptKey() const {
    switch (mode_) {
        case kFirstLogin: return u"该账户第一次登陆云盘，请指定云盘目录，若不指定则按默认路径存储：";
        case kFolderTaken: return u"该账户指定的云盘目录已被其他账户使用，请重新指定，若不指定则按默认路径存储：";
        // Any mode other than kFirstLogin and kFolderTaken gets this last prompt.
        default: return u"该账户指定的云盘目录已不存在，请重新指定，若不指定则按默认路径存储：";
    }
}

// Returns false, leaving folder_ unchanged, when nothing was picked or the pick was refused.
bool CSetCloudPath::Browse(const std::optional<std::u16string>& picked, MessageBoxes& boxes) {
    if (!picked) return false;
    // The dialog checks the folder against the other accounts only; the current folder
    // counts as a change here.
    const FolderChange change = CheckFolderChange(picked, std::u16string(), account_, knownUsers_);
    if (ReportFolderRefusal(change, boxes)) return false;
    folder_ = change.folder;
    return true;
}

void CSetCloudPath::Cancel() { folder_ = proposal_; }

std::u16string CSetCloudPath::BrowseStart() const { return FolderBrowserStart(folder_, plat::HomeDir()); }

// The dialog ends as if cancelled, so the folder falls back to Init's proposal.
void HeadlessFolderChooser::RunSetCloudPath(CSetCloudPath& dialog) { dialog.Cancel(); }

std::optional<std::u16string> HeadlessFolderChooser::BrowseForFolder(std::u16string_view /*titleKey*/,
                                                                     const std::u16string& /*startFolder*/) {
    // With no folder picked, Browse returns false.
    return std::nullopt;
}
