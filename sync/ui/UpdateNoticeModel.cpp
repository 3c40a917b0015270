/*
 * Tracks one update check. It starts as NoSite when the trimmed site is empty, and as Checking
 * otherwise. One answer through TakeVersion turns Checking into Failed, UpToDate or Newer.
 * Headline, VersionLine, Details and Visible derive the notice's texts and which controls show
 * from that state, and every text goes through the language file.
 */
#include "sync/ui/UpdateNoticeModel.h"

#include <cstddef>

#include "platform/text.h"
#include "sync/ui/LanguageIni.h"
#include "updatesite/VersionPage.h"

namespace {

// Strips ASCII blanks from both ends; an all-blank text becomes empty.
std::string Trimmed(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
    std::size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::u16string U16(const std::string& text) { return plat::ToUtf16(text); }

// Controls of the update notice that show no data of this program: the release date and
// size of an update (the download page names neither).
bool NoDataControl(int id) { return id == 1172 || id == 1173; }

}  // namespace

// Because the site is trimmed first, a site of only blanks also means NoSite.
UpdateNoticeModel::UpdateNoticeModel(std::string ownVersion, std::string site)
    : own_(std::move(ownVersion)), site_(Trimmed(site)), state_(site_.empty() ? State::NoSite : State::Checking) {}

void UpdateNoticeModel::TakeVersion(const std::string& serverVersion) {
    // Only the first answer while Checking counts; later answers, and any answer in NoSite, are
    // ignored.
    if (state_ != State::Checking) return;
    // Only a version is shown and compared; any other text counts as a failed check.
    server_ = VersionFromText(serverVersion);
    if (server_.empty()) {
        state_ = State::Failed;
        return;
    }
    // A comparison result of zero or more, such as the same version on both sides, counts as up to
    // date.
    state_ = CompareVersionTexts(own_, server_) >= 0 ? State::UpToDate : State::Newer;
}

// With no site, no address is built and the result is empty.
std::string UpdateNoticeModel::PageAddress() const { return site_.empty() ? std::string() : VersionPageUrl(site_); }

std::u16string UpdateNoticeModel::Headline(const CLanguageIni& language) const {
    switch (state_) {
        case State::Checking: return language.GetString(u"正在检查是否有新版本...");
        case State::NoSite: return language.GetString(u"没有检查更新");
        case State::Failed: return language.GetString(u"检查更新失败");
        case State::UpToDate: return language.GetString(u"当前已是最新版本");
        case State::Newer: return language.GetString(u"可升级至：");
    }
    return {};
}

std::u16string UpdateNoticeModel::VersionLine(const CLanguageIni& language) const {
    if (state_ != State::Newer) return {};
    return language.Format(u"Nuvet云盘 %s", {U16(server_)});
}

std::u16string UpdateNoticeModel::Details(const CLanguageIni& language) const {
    // A program without a version shows "-".
    std::u16string text = language.Format(u"当前版本：%s", {U16(own_.empty() ? std::string("-") : own_)});
    text += u"\n\n";
    switch (state_) {
        case State::Checking: break;
        case State::NoSite: text += language.GetString(u"没有配置更新站点，因此没有检查新版本。"); break;
        case State::Failed: text += language.Format(u"无法从更新站点读取版本信息：%s", {U16(PageAddress())}); break;
        case State::UpToDate: text += language.Format(u"更新站点提供的版本：%s", {U16(server_)}); break;
        case State::Newer: text += language.Format(u"新版本可从更新站点下载：%s", {U16(PageAddress())}); break;
    }
    return text;
}

// The checks run in order: the no-data controls are always hidden; while Checking, only the
// checking line shows; after that the checking line is hidden, and controls 1 and 1171 show only
// when a newer version exists.
bool UpdateNoticeModel::Visible(int id) const {
    if (NoDataControl(id)) return false;
    if (state_ == State::Checking) return id == kCheckingLine;
    if (id == kCheckingLine) return false;
    if (id == 1 || id == 1171) return state_ == State::Newer;
    return true;
}
