/*
 * Runs the client's version-update dialog. It reads the update site's version and compares it with
 * the local file version. From that it either returns an end code at once or moves into an offer
 * state, which GetView turns into dialog content. The button handlers then move state_ on: Update
 * starts an installer download through download_, and OnDownloadResult maps that download's final
 * result to an end code. Automatic checks also read and extend a skip list kept as XML in the
 * update folder. Decide must run first, since the handlers rely on the serverVersion_ and state_
 * it sets.
 */
#include "client/local/VersionUpdate.h"

#include <log4cpp/Category.hh>

#include <algorithm>

#include "client/core/ClientFiles.h"
#include "client/core/ClientLog.h"
#include "client/core/XmlSupport.h"
#include "http/Bounds.h"
#include "updatesite/VersionPage.h"
#include "platform/fileops.h"

namespace {
constexpr const char* kUpdateFolderName = "WindowsClientApplication";
constexpr const char* kSkipFileName = "SkipVersions.xml";
}  // namespace

VersionUpdate::VersionUpdate(Options options)
    : options_(std::move(options)), localVersion_(options_.fileVersion) {}

VersionUpdate::~VersionUpdate() {
    // Cancelling before Join keeps the destructor from waiting for a running download to finish on
    // its own.
    download_.Cancel();
    download_.Join();
}

std::string VersionUpdate::UpdateFolder() const { return plat::fs::Join(options_.baseFolder, kUpdateFolderName); }

std::string VersionUpdate::SkipFilePath() const { return plat::fs::Join(UpdateFolder(), kSkipFileName); }

// ---------------------------------------------------------------------- decision

std::optional<int> VersionUpdate::Decide() {
    std::string failure;
    // The fetched text goes to Decide(string) even on failure, where an empty version ends with
    // EndNoServerVersion.
    const std::string version = GetServerVersion(options_.updateSite, options_.pageTimeout, &failure);
    // The reason already shows the page's text as a log excerpt.
    if (version.empty() && !failure.empty()) LogClientInfo("<version> The download page could not be read: " + failure);
    return Decide(version);
}

std::optional<int> VersionUpdate::Decide(const std::string& serverVersion) {
    // Only a version goes further: the site's text is shown and logged, and compared.
    serverVersion_ = VersionFromText(serverVersion);
    if (serverVersion_.empty() && !serverVersion.empty()) {
        LogClientInfo("<version> The update site's version text is no version: " + http::LogExcerpt(serverVersion));
    }
    if (serverVersion_.empty()) {
        ClientLog().debug("<version> Get windows client version info failed!");
        return EndNoServerVersion;
    }
    LogClientInfo("<version> local version = " + localVersion_ + " server version = " + serverVersion_);
    // Only automatic checks stop here on an equal or older server version. A manual check goes on,
    // so with local "2.1" and server "2.1" it reaches ShowOffer and shows the latest-version
    // notice.
    if (CompareVersionTexts(localVersion_, serverVersion_) >= 0 && options_.automatic) return EndNothingToDo;
    // IsSkipVersion returns false outside automatic mode, so manual checks never skip.
    if (IsSkipVersion()) {
        ClientLog().debug("<version> server version = " + serverVersion_ + "--- Is skip version");
        return EndNothingToDo;
    }
    ShowOffer();
    return std::nullopt;
}

void VersionUpdate::ShowOffer() {
    const bool newer = CompareVersionTexts(localVersion_, serverVersion_) < 0;
    // An automatic check only gets here with a newer server version, so StateLatest is reached
    // only by manual checks that found nothing newer.
    state_ = options_.automatic || newer ? StateOffer : StateLatest;
}

VersionUpdate::View VersionUpdate::GetView() const {
    View view;
    switch (state_) {
        case StateOffer:
            view.headline = true;
            view.notUpdateButton = true;
            // The skip box matches OnNotUpdate, which only records a skip in automatic mode.
            view.skipBox = options_.automatic;
            view.headlineKey = "New version detected:";
            view.headlineVersion = serverVersion_;
            view.updateButtonKey = "Update";
            break;
        case StateLatest:
            view.headline = true;
            view.headlineKey = "The current version is the latest version.";
            view.updateButtonKey = "OK";  // the only button closes the notice
            break;
        case StateDownloading:
            view.status = true;
            view.progress = true;
            view.updateButtonKey = "Cancel update";
            break;
    }
    return view;
}

// ----------------------------------------------------------------------- buttons

int VersionUpdate::OnNotUpdate(bool skipTicked) {
    if (options_.automatic && skipTicked) AddSkipVersion();
    return EndNothingToDo;
}

std::optional<int> VersionUpdate::OnUpdate(plat::WindowId window) {
    switch (state_) {
        // While downloading, this button reads "Cancel update" and takes the same path as closing
        // the dialog.
        case StateDownloading: return OnCloseRequest();
        case StateLatest: return EndNothingToDo;
        case StateOffer: break;
    }
    // state_ changes before Start, so GetView already shows status and progress while the download
    // runs.
    state_ = StateDownloading;
    LogClientInfo("<version> Begin download new version");
    InstallerDownload::Request request;
    request.url = InstallerUrl(options_.updateSite);
    request.folder = UpdateFolder();
    request.noDataLimit = options_.noDataLimit;
    request.maxBytes = options_.installerCeiling;
    request.totalLimit = options_.installerTimeLimit;
    download_.Start(std::move(request), window);
    return std::nullopt;
}

std::optional<int> VersionUpdate::OnCloseRequest() {
    if (state_ != StateDownloading) return EndNothingToDo;
    // The end comes with the download's result, which no longer counts as a success.
    cancelledByUser_ = true;
    download_.Cancel();
    return std::nullopt;
}

std::optional<int> VersionUpdate::OnDownloadResult(int result) {
    // Only these five results are final; any other value leaves the dialog open.
    switch (result) {
        case InstallerDownloaded:
        case InstallerFolderFailed:
        case InstallerFileFailed:
        case InstallerTransferFailed:
        case InstallerCancelled: break;
        default: return std::nullopt;
    }
    // Joining waits until download_ is finished before its installer path is read.
    download_.Join();
    if (cancelledByUser_) return EndNothingToDo;
    switch (result) {
        case InstallerDownloaded:
            installerPath_ = download_.InstallerPath();
            // A success report with no installer path counts as a failed download.
            return installerPath_.empty() ? std::optional<int>(EndDownloadFailed) : std::optional<int>(EndInstallerReady);
        case InstallerFolderFailed:
        case InstallerFileFailed: return EndFileOccupied;
        case InstallerTransferFailed:
            ClientLog().debug("<version> Download install file failed!");
            return EndDownloadFailed;
        default: return EndNothingToDo;
    }
}

// --------------------------------------------------------------------- skip list

bool VersionUpdate::IsSkipVersion() {
    if (!options_.automatic) return false;
    std::string text;
    // A missing or unreadable file means no version is skipped, and skipped_ keeps its earlier
    // contents.
    if (ReadWholeFile(SkipFilePath(), text) != FileRead::Read) {
        ClientLog().debug("<version> Open \"SkipVersions.xml\" file failed!");
        return false;
    }
    xmlsupport::ParsedXml xml;
    rapidxml::xml_node<>* root = xml.Parse(text) ? xml.Root(nullptr) : nullptr;
    if (root == nullptr) {
        ClientLog().debug("<version> Parsing \"SkipVersions.xml\" file failed!");
        return false;
    }
    // skipped_ is rebuilt from the file, so a later AddSkipVersion writes back the file's entries
    // plus the new one.
    skipped_.clear();
    for (rapidxml::xml_node<>* child = root->first_node(); child != nullptr; child = child->next_sibling()) {
        // Each element child counts as one version, whatever its tag name; text and other node
        // types are ignored.
        if (child->type() == rapidxml::node_element) skipped_.push_back(xmlsupport::ValueOf(child));
    }
    return std::find(skipped_.begin(), skipped_.end(), serverVersion_) != skipped_.end();
}

bool VersionUpdate::AddSkipVersion() {
    // A version already in the list returns true without rewriting the file.
    if (std::find(skipped_.begin(), skipped_.end(), serverVersion_) != skipped_.end()) return true;
    skipped_.push_back(serverVersion_);
    if (!plat::fs::MakeDirectories(UpdateFolder())) return false;

    rapidxml::xml_document<> doc;
    xmlsupport::StartDocument(doc);
    rapidxml::xml_node<>* root = doc.allocate_node(rapidxml::node_element, "SkipVersions");
    doc.append_node(root);
    for (const std::string& version : skipped_) {
        root->append_node(doc.allocate_node(rapidxml::node_element, "version", xmlsupport::Keep(doc, version)));
    }
    // The whole file is rewritten, with each entry of skipped_ as a version element under
    // SkipVersions.
    return WriteFileReplacing(SkipFilePath(), xmlsupport::Print(doc), 0644);
}
