#pragma once
// What the update notice (CUpdateDlg) shows. It never claims an update it did not read:
// with an update site configured it checks that site's download page (the one the client
// program checks) and shows the version found there against the program's own; without a
// site it says that no check was made. Plain logic without a toolkit, any thread that owns
// it; the notice's window binds it.
#include <string>

class CLanguageIni;

class UpdateNoticeModel {
public:
    enum class State { Checking, NoSite, Failed, UpToDate, Newer };
    static constexpr int kCheckingLine = 1175;

    // `ownVersion` as the version box shows it ("1.0.0"); `site` empty when none is
    // configured.
    UpdateNoticeModel(std::string ownVersion, std::string site);
    State Current() const { return state_; }
    // The site's answer: the version its page names, empty when the check failed; a text
    // that is no version (VersionFromText) is a failed check. Compared as the client
    // compares (CompareVersionTexts: 1.0.0 equals 1.0.0.0).
    void TakeVersion(const std::string& serverVersion);
    const std::string& OwnVersion() const { return own_; }
    const std::string& Site() const { return site_; }
    // The version found, blanks around it dropped; empty unless it is a version.
    const std::string& ServerVersion() const { return server_; }
    // The download page (what "立即升级" opens).
    std::string PageAddress() const;
    // The headline, the version line and the explanation, translated.
    std::u16string Headline(const CLanguageIni& language) const;
    std::u16string VersionLine(const CLanguageIni& language) const;
    std::u16string Details(const CLanguageIni& language) const;
    // Whether the control of that id shows now (the checking line only while checking; the
    // update button and the version line only for a newer version).
    bool Visible(int id) const;

private:
    std::string own_, site_, server_;
    State state_;
};
