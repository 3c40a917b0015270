// The login dialog offscreen against the test server: the check-box coupling, the saved
// logins with their language and server, the advanced part, empty fields and refused
// logins, addresses of other schemes and unusable CA files, Enter, and a dialog opened
// while logged in.
#include "client/ui/qt/LoginDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <map>
#include <optional>

#include "support/ClientUiFixture.h"
#include "client/core/Config.h"
#include "client/ui/qt/BitButtonNL.h"
#include "http/CaFile.h"
#include "support/cafiles.h"
#include "support/responder.h"
#include "support/tlsresponder.h"
#include "support/webaddresses.h"

namespace {

using clientui::RecordingDesktop;

TEST(LoginRulesTest, CheckBoxesAreCoupled) {
    struct Case {
        bool changedAutoLogin, autoLogin, keep, expectAuto, expectKeep;
    } cases[] = {
        {true, true, false, true, true},     // checking Auto Login checks Memory Password
        {true, false, true, false, true},    // clearing Auto Login leaves Memory Password
        {false, true, false, false, false},  // clearing Memory Password clears Auto Login
        {false, false, true, false, true},   // checking Memory Password leaves Auto Login
    };
    for (const Case& c : cases) {
        bool autoLogin = c.autoLogin, keep = c.keep;
        CoupleLoginChecks(c.changedAutoLogin, autoLogin, keep);
        EXPECT_EQ(autoLogin, c.expectAuto);
        EXPECT_EQ(keep, c.expectKeep);
    }
    EXPECT_FALSE(AdvancedOpenFor("https://a.example", "https://a.example"));
    EXPECT_TRUE(AdvancedOpenFor("https://a.example/", "https://a.example"));
    EXPECT_EQ(IndexOfCode({"en", "zh-CN"}, "zh-CN"), 1);
    EXPECT_EQ(IndexOfCode({"en", "zh-CN"}, "fr"), -1);
}

class LoginDlgTest : public clientui::ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        config.DefaultDomainName = server->BaseUrl();
        config.DefaultLanguageCode = "en";
    }
    // Saves a login in the list (logged in once, then out again).
    void Save(UserInfo user) {
        ASSERT_EQ(control->Login(user), 1);
        control->Logout();
    }
    // Runs the dialog; `body` acts once it is open.
    int Run(CLoginDlg& dialog, std::function<void()> body) {
        QTimer::singleShot(0, [&dialog, body] {
            body();
            if (dialog.isVisible()) dialog.reject();
        });
        return dialog.exec();
    }
    template <class T>
    T* Child(CLoginDlg& dialog, int id) {
        return dialog.findChild<T*>(QString::number(id));
    }
    // A dialog in which alice types her password and `address` and logs in, the boxes and
    // the server's requests of before cleared; true when the dialog is still open after.
    bool LogInAt(const std::string& address) {
        desktop.boxes.clear();
        server->ClearRequests();
        CLoginDlg dialog(*control, config, keys, desktop);
        bool open = false;
        Run(dialog, [&] {
            Child<QComboBox>(dialog, CLoginDlg::kIdAccount)->setEditText("alice");
            Child<QLineEdit>(dialog, CLoginDlg::kIdPassword)->setText("secret");
            Child<QLineEdit>(dialog, CLoginDlg::kIdServer)->setText(QString::fromStdString(address));
            dialog.OnLogin();
            open = dialog.isVisible();
        });
        return open;
    }

    Config config;
    KeyTexts keys;
    RecordingDesktop desktop;
};

TEST_F(LoginDlgTest, OpenedWhileLoggedInItEndsAtOnce) {
    ASSERT_EQ(control->Login(Alice()), 1);
    CLoginDlg dialog(*control, config, keys, desktop);
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = dialog.isVisible(); });
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_FALSE(ran);
}

TEST_F(LoginDlgTest, ASavedLoginFillsTheFieldsAndChoosingItSwitchesTheLanguage) {
    UserInfo other = Alice(1);
    other.LanguageCode = "zh-CN";
    other.ServerDomainName = server->BaseUrl() + "/";  // another text of the server: advanced part opens
    Save(other);
    control->SetLanguage("en");
    CLoginDlg dialog(*control, config, keys, desktop);
    Run(dialog, [&] {
        EXPECT_EQ(Child<QComboBox>(dialog, CLoginDlg::kIdAccount)->currentText(), "alice");
        EXPECT_EQ(Child<QLineEdit>(dialog, CLoginDlg::kIdPassword)->text(), "secret");
        EXPECT_TRUE(Child<QCheckBox>(dialog, CLoginDlg::kIdAutoLogin)->isChecked());
        EXPECT_TRUE(Child<QCheckBox>(dialog, CLoginDlg::kIdKeepPassword)->isChecked());
        // No user is logged in: the global language stays in force; the saved login's own
        // language is the one its login will keep.
        EXPECT_EQ(control->Languages().GetCurrentCode(), "en");
        EXPECT_EQ(Child<QComboBox>(dialog, CLoginDlg::kIdLanguage)->currentIndex(), 1);
        // The user chooses the saved login: the whole interface takes its language.
        dialog.OnAccountChanged(0);
        EXPECT_EQ(control->Languages().GetCurrentCode(), "zh-CN");
        EXPECT_TRUE(dialog.AdvancedOpen());
        EXPECT_TRUE(Child<QLineEdit>(dialog, CLoginDlg::kIdServer)->isVisible());
        EXPECT_EQ(Child<QLineEdit>(dialog, CLoginDlg::kIdServer)->text().toStdString(), server->BaseUrl() + "/");
        // Reset puts the configured server back.
        dialog.OnReset();
        EXPECT_EQ(Child<QLineEdit>(dialog, CLoginDlg::kIdServer)->text().toStdString(), server->BaseUrl());
    });
}

TEST_F(LoginDlgTest, TheAdvancedPartGrowsTheDialogAndFollowsTheSwitch) {
    CLoginDlg dialog(*control, config, keys, desktop);
    Run(dialog, [&] {
        EXPECT_FALSE(dialog.AdvancedOpen());
        EXPECT_FALSE(Child<QLineEdit>(dialog, CLoginDlg::kIdServer)->isVisible());
        EXPECT_TRUE(Child<CBitButtonNL>(dialog, CLoginDlg::kIdAdvance)->isVisible());
        const int closedHeight = dialog.height();
        const int loginY = Child<CBitButtonNL>(dialog, CLoginDlg::kIdLogin)->y();
        Child<CBitButtonNL>(dialog, CLoginDlg::kIdAdvance)->click();
        EXPECT_TRUE(dialog.AdvancedOpen());
        EXPECT_EQ(dialog.height(), closedHeight + CLoginDlg::kAdvancedHeight);
        EXPECT_EQ(Child<CBitButtonNL>(dialog, CLoginDlg::kIdLogin)->y(), loginY + CLoginDlg::kAdvancedHeight);
        EXPECT_TRUE(Child<QComboBox>(dialog, CLoginDlg::kIdLanguage)->isVisible());
    });
    // Switched off, the button is hidden, but a saved login on another server still opens it.
    config.EnabledAdvanceLogin = false;
    UserInfo other = Alice();
    other.ServerDomainName = server->BaseUrl() + "/";
    Save(other);
    CLoginDlg second(*control, config, keys, desktop);
    Run(second, [&] {
        EXPECT_FALSE(Child<CBitButtonNL>(second, CLoginDlg::kIdAdvance)->isVisible());
        EXPECT_TRUE(second.AdvancedOpen());
    });
}

TEST_F(LoginDlgTest, EmptyFieldsAndARefusedLoginKeepTheDialogOpen) {
    CLoginDlg dialog(*control, config, keys, desktop);
    Run(dialog, [&] {
        dialog.OnLogin();
        ASSERT_EQ(desktop.boxes.size(), 1u);
        EXPECT_EQ(desktop.boxes[0], "Login: Please input Username, password and server domain name.");
        Child<QComboBox>(dialog, CLoginDlg::kIdAccount)->setEditText("alice");
        Child<QLineEdit>(dialog, CLoginDlg::kIdPassword)->setText("wrong");
        dialog.OnLogin();
        ASSERT_EQ(desktop.boxes.size(), 2u);
        EXPECT_EQ(desktop.boxes[1],
                  "Login: Login failed. Please make sure Username, Password and Domain Name are all correct.");
        EXPECT_TRUE(dialog.isVisible());
    });
    EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
}

TEST_F(LoginDlgTest, ARefusedCertificateIsToldWithTheServerAndTheReasonNotAsWrongCredentials) {
    const testsupport::TlsResponder https(testsupport::TestAuthority::SelfSigned("other.example"),
                                          "HTTP/1.1 403 X\r\nContent-Length: 0\r\n\r\n");
    CLoginDlg dialog(*control, config, keys, desktop);
    Run(dialog, [&] {
        Child<QComboBox>(dialog, CLoginDlg::kIdAccount)->setEditText("alice");
        Child<QLineEdit>(dialog, CLoginDlg::kIdPassword)->setText("secret");
        Child<QLineEdit>(dialog, CLoginDlg::kIdServer)->setText(QString::fromStdString(https.BaseUrl()));
        dialog.OnLogin();
        ASSERT_EQ(desktop.boxes.size(), 1u);
        EXPECT_EQ(desktop.boxes[0].find("Login: The certificate of the server " + https.BaseUrl() +
                                        " was refused.\nDetails: "),
                  0u)
            << desktop.boxes[0];
        EXPECT_TRUE(dialog.isVisible());
        // A later refusal of the credentials says so again, not the old certificate text.
        Child<QLineEdit>(dialog, CLoginDlg::kIdServer)->setText(QString::fromStdString(server->BaseUrl()));
        Child<QLineEdit>(dialog, CLoginDlg::kIdPassword)->setText("wrong");
        dialog.OnLogin();
        ASSERT_EQ(desktop.boxes.size(), 2u);
        EXPECT_EQ(desktop.boxes[1],
                  "Login: Login failed. Please make sure Username, Password and Domain Name are all correct.");
    });
    EXPECT_TRUE(https.Requests().empty()) << "the password reached a server whose certificate was refused";
    EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
}

// A login that gets no answer says what happened, in the user's language, with the server
// and libcurl's words as a detail: https to a server that speaks only http, a port where
// nothing listens, a certificate of another name. None of them sends the user to retype
// the password.
TEST_F(LoginDlgTest, ALoginThatGetsNoAnswerSaysWhatHappenedInBothLanguages) {
    const testsupport::TlsResponder otherName(testsupport::TestAuthority::SelfSigned("other.example"),
                                              "HTTP/1.1 403 X\r\nContent-Length: 0\r\n\r\n");
    const std::string plain = server->BaseUrl().substr(std::string("http://").size());
    const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort());
    const struct Case {
        std::string address;
        std::string english, chinese;  // the first line of the box
    } cases[] = {
        {"https://" + plain, "The secure connection (https) to the server https://" + plain + " failed.",
         "与服务器 https://" + plain + " 的安全连接（https）失败。"},
        {closed, "The server " + closed + " could not be reached.", "无法连接到服务器 " + closed + "。"},
        {otherName.BaseUrl(), "The certificate of the server " + otherName.BaseUrl() + " was refused.",
         "服务器 " + otherName.BaseUrl() + " 的证书被拒绝。"},
    };
    for (const std::string language : {"en", "zh-CN"}) {
        control->SetLanguage(language);
        ASSERT_EQ(control->Languages().GetCurrentCode(), language);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.address + ", " + language);
            EXPECT_TRUE(LogInAt(c.address));
            ASSERT_EQ(desktop.boxes.size(), 1u);
            const std::string& box = desktop.boxes[0];
            const std::string first = language == "en" ? c.english : c.chinese;
            const std::string details = language == "en" ? "\nDetails: " : "\n详细信息：";
            EXPECT_EQ(box.find("Login: " + first + details), 0u) << box;
            EXPECT_GT(box.size(), std::string("Login: " + first + details).size()) << "no detail: " << box;
            EXPECT_EQ(box.find("Username"), std::string::npos) << box;
            EXPECT_EQ(box.find("用户名"), std::string::npos) << box;
            EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
        }
    }
    EXPECT_TRUE(server->Requests("login").empty()) << "the password went out in plain text";
    EXPECT_TRUE(otherName.Requests().empty()) << "the password reached a server whose certificate was refused";
}

// A server that answers the login with its own failure (a status of 500 or more) is told
// as that, with the status, and what to do: wait, or tell its administrator. Nothing sends
// the user to retype a correct password, and the next login, answered, goes through.
TEST_F(LoginDlgTest, AServerThatFailsToAnswerTheLoginIsToldAsSuchNotAsWrongCredentials) {
    const std::string origin = server->BaseUrl();
    for (const std::string language : {"en", "zh-CN"}) {
        control->SetLanguage(language);
        for (const int status : {500, 503}) {
            SCOPED_TRACE(language + ", " + std::to_string(status));
            server->InjectFault(testserver::Fault{"login", testserver::FaultKind::Status, status});
            EXPECT_TRUE(LogInAt(origin));
            ASSERT_EQ(desktop.boxes.size(), 1u);
            const std::string& box = desktop.boxes[0];
            const std::string told =
                language == "en" ? "Login: The server " + origin +
                                       " failed to answer the login. Try again later; if it goes on, tell the "
                                       "server's administrator.\nDetails: HTTP "
                                 : "Login: 服务器 " + origin +
                                       " 未能应答登录请求。请稍后再试；如果问题持续，请告知服务器管理员。\n详细信息：HTTP ";
            EXPECT_EQ(box, told + std::to_string(status));
            EXPECT_EQ(server->Requests("login").size(), 1u) << "one request per press";
            EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
        }
    }
    control->SetLanguage("en");
    EXPECT_FALSE(LogInAt(origin));
    EXPECT_EQ(control->GetLoginState(), ClientLoggedIn) << "each fault answered one login";
    control->Logout();
}

// Only http and https (or no scheme: http) are logged in to, whether the address is typed
// into the dialog or comes from "Config.xml": any other scheme is refused before anything
// goes out (the listener at its address sees no connection), the box says why and the
// field is shown to mend it. So is an address with user information before an '@': the
// host after it (here the test server itself) would get the password.
TEST_F(LoginDlgTest, OnlyHttpAndHttpsAddressesWithoutUserInformationAreLoggedInTo) {
    const testsupport::TestAuthority authority;
    config.CaFile = (box.Root() / "ca.pem").string();
    authority.WriteCaFile(config.CaFile);
    control->SetConfig(config);
    const testsupport::TlsResponder https(authority.Issue("127.0.0.1"), "HTTP/1.1 403 X\r\nContent-Length: 0\r\n\r\n");
    testsupport::ScriptStep refuse;
    refuse.reply = testsupport::ScriptedResponder::Reply(500, "{}");
    testsupport::ScriptedResponder listener({refuse});
    const std::string other = "127.0.0.1:" + std::to_string(listener.Port());
    const std::string plain = server->BaseUrl().substr(std::string("http://").size());
    const std::string scheme =
        "Login: Please input the correct URL of the Server.\nOnly http:// and https:// addresses are accepted.";
    const std::string user = "Login: Please input the correct URL of the Server.\nThe address must not hold a user "
                             "name or password (an '@' before the server's name).";
    enum class Outcome { LoggedIn, ReachedHttps, Refused };
    struct Case {
        const char* name;
        std::string address;
        Outcome outcome;
        std::string box;  // the refusal's box
    };
    const Case cases[] = {
        {"http ok", server->BaseUrl(), Outcome::LoggedIn, ""},
        {"https ok", https.BaseUrl(), Outcome::ReachedHttps, ""},
        {"no scheme", plain, Outcome::LoggedIn, ""},
        {"gopher", "gopher://" + other, Outcome::Refused, scheme},
        {"ftp", "ftp://" + other, Outcome::Refused, scheme},
        {"file", "file:///etc/passwd", Outcome::Refused, scheme},
        {"dict", "DICT://" + other, Outcome::Refused, scheme},
        {"a name before the server", "http://cloud.example@" + plain, Outcome::Refused, user},
        {"a name and password", "http://alice:secret@" + plain, Outcome::Refused, user},
        {"no scheme, a name", "cloud.example@" + plain, Outcome::Refused, user},
        {"https, a name", "https://cloud.example@" + https.BaseUrl().substr(8), Outcome::Refused, user},
    };
    const std::string configPath = (box.Root() / "Config.xml").string();
    for (const bool fromConfig : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromConfig ? ", from Config.xml" : ", typed"));
            Config shown = config;
            if (fromConfig) {
                Config written = config;
                written.DefaultDomainName = c.address;
                ASSERT_TRUE(SaveConfigFile(configPath, written));
                ASSERT_TRUE(LoadConfigFile(configPath, shown));
                control->SetConfig(shown);
            }
            // No saved login fills the fields: the dialog shows the configured address.
            ASSERT_TRUE(SaveUserInfoListFile(control->ConfigDirectory() + "/" + UserInfoList::kFileName, UserInfoList()));
            desktop.boxes.clear();
            server->ClearRequests();
            const std::size_t httpsBefore = https.Requests().size();
            CLoginDlg dialog(*control, shown, keys, desktop);
            Run(dialog, [&] {
                Child<QComboBox>(dialog, CLoginDlg::kIdAccount)->setEditText("alice");
                Child<QLineEdit>(dialog, CLoginDlg::kIdPassword)->setText("secret");
                auto* field = Child<QLineEdit>(dialog, CLoginDlg::kIdServer);
                if (!fromConfig) field->setText(QString::fromStdString(c.address));
                EXPECT_EQ(field->text().toStdString(), c.address);
                dialog.OnLogin();
                if (c.outcome == Outcome::Refused) {
                    EXPECT_EQ(desktop.boxes, std::vector<std::string>{c.box});
                    EXPECT_TRUE(dialog.isVisible());
                    EXPECT_TRUE(dialog.AdvancedOpen());
                    EXPECT_EQ(dialog.focusWidget(), field);
                    EXPECT_EQ(field->selectedText().toStdString(), c.address);
                }
            });
            switch (c.outcome) {
                case Outcome::LoggedIn:
                    EXPECT_TRUE(desktop.boxes.empty()) << desktop.boxes[0];
                    EXPECT_EQ(control->GetLoginState(), ClientLoggedIn);
                    break;
                case Outcome::ReachedHttps:
                    EXPECT_EQ(https.Requests().size(), httpsBefore + 1) << "the https server was not asked";
                    EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
                    break;
                case Outcome::Refused:
                    EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
                    EXPECT_TRUE(server->Requests().empty()) << "the password went out";
                    EXPECT_EQ(https.Requests().size(), httpsBefore) << "the password went out";
                    break;
            }
            control->Logout();
        }
    }
    EXPECT_EQ(listener.Connections(), 0u) << "a login went out over another scheme";
}

// The shared table of addresses typed into the dialog, each naming the test server: a form
// libcurl reads with a user name or password ("http:///evil@host"), without a host, with
// another scheme or a query is refused with its reason and sends nothing; a good one
// (a port, a path, no scheme) reaches the server.
TEST_F(LoginDlgTest, TheServerAddressTableThroughTheDialog) {
    const std::string plain = server->BaseUrl().substr(std::string("http://").size());
    const std::string bad = "Login: Please input the correct URL of the Server.";
    for (const testsupport::WebAddressCase& c : testsupport::WebAddressCases(plain)) {
        SCOPED_TRACE(c.address);
        LogInAt(c.address);
        switch (c.fault) {
            case http::WebAddressFault::None:
                EXPECT_FALSE(server->Requests().empty()) << "a good address was refused";
                break;
            case http::WebAddressFault::OtherScheme:
                EXPECT_EQ(desktop.boxes, std::vector<std::string>{bad + "\nOnly http:// and https:// addresses are accepted."});
                break;
            case http::WebAddressFault::UserInfo:
                EXPECT_EQ(desktop.boxes, std::vector<std::string>{bad + "\nThe address must not hold a user name or "
                                                                        "password (an '@' before the server's name)."});
                break;
            case http::WebAddressFault::HostNotAsWritten:
                EXPECT_EQ(desktop.boxes, std::vector<std::string>{bad + "\nThe server's name must be written as it is: "
                                                                        "without '%' codes, and an IP address in full."});
                break;
            case http::WebAddressFault::NonAsciiHost:
                EXPECT_EQ(desktop.boxes, std::vector<std::string>{bad + "\nThe server's name must be written in plain "
                                                                        "ASCII characters: write an international name "
                                                                        "in its xn-- form."});
                break;
            default: EXPECT_EQ(desktop.boxes, std::vector<std::string>{bad}); break;
        }
        if (c.fault != http::WebAddressFault::None) {
            EXPECT_TRUE(server->Requests().empty()) << "the password went out to " << server->Requests().front().path;
            EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
        }
        control->Logout();
    }
}

// Only a regular, readable file of bounded size serves as the CA file of "Config.xml":
// with any other the login is refused before any request, the box names the file and
// why in the user's language, and a FIFO there is never waited on (the dialog would
// freeze).
TEST_F(LoginDlgTest, ALoginWithAnUnusableCaFileIsRefusedAndNeverWaitsOnIt) {
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const std::string configPath = (box.Root() / "Config.xml").string();
    const std::map<std::string, std::string> chinese = {
        {"it does not exist", "该文件不存在"},
        {"it is not a regular file", "该路径不是普通文件"},
        {"it is larger than 4 MiB", "该文件大于 4 MiB"},
        {"it cannot be read", "该文件无法读取"},
    };
    const std::vector<testsupport::CaFileCase> cases =
        testsupport::CaFileCases(box.Dir("ca"), pem, http::kCaFileCeiling);
    for (const std::string language : {"en", "zh-CN"}) {
        for (const testsupport::CaFileCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + language);
            control->SetLanguage(language);
            ASSERT_EQ(control->Languages().GetCurrentCode(), language);
            Config written = config;
            written.CaFile = c.path;
            ASSERT_TRUE(SaveConfigFile(configPath, written));
            ASSERT_TRUE(LoadConfigFile(configPath, config));
            ASSERT_EQ(config.CaFile, c.path);
            control->SetConfig(config);
            server->ClearRequests();
            desktop.boxes.clear();
            std::optional<testsupport::FifoDeadline> deadline;
            if (c.fifo) deadline.emplace(c.path, std::chrono::seconds(10));
            CLoginDlg dialog(*control, config, keys, desktop);
            Run(dialog, [&] {
                Child<QComboBox>(dialog, CLoginDlg::kIdAccount)->setEditText("alice");
                Child<QLineEdit>(dialog, CLoginDlg::kIdPassword)->setText("secret");
                dialog.OnLogin();
            });
            if (deadline) {
                EXPECT_FALSE(deadline->Freed()) << "the login waited on the FIFO";
            }
            if (c.usable) {
                EXPECT_TRUE(desktop.boxes.empty()) << desktop.boxes[0];
                EXPECT_EQ(control->GetLoginState(), ClientLoggedIn);
                control->Logout();
                continue;
            }
            ASSERT_EQ(chinese.count(c.reason), 1u) << c.reason;
            const std::string told = language == "en"
                                         ? "The CA file '" + c.path + "' cannot be used: " + c.reason + "."
                                         : "CA 文件“" + c.path + "”无法使用：" + chinese.at(c.reason) + "。";
            EXPECT_EQ(desktop.boxes, std::vector<std::string>{"Login: " + told});
            EXPECT_TRUE(server->Requests("login").empty()) << "the password went out";
            EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
        }
    }
}

// In the Chinese interface an address with user information is refused in Chinese.
TEST_F(LoginDlgTest, AnAddressWithUserInformationIsRefusedInTheUsersLanguage) {
    control->SetLanguage("zh-CN");
    ASSERT_EQ(control->Languages().GetCurrentCode(), "zh-CN");
    CLoginDlg dialog(*control, config, keys, desktop);
    Run(dialog, [&] {
        Child<QComboBox>(dialog, CLoginDlg::kIdAccount)->setEditText("alice");
        Child<QLineEdit>(dialog, CLoginDlg::kIdPassword)->setText("secret");
        const std::string address = "http://cloud.example@" + server->BaseUrl().substr(7);
        Child<QLineEdit>(dialog, CLoginDlg::kIdServer)->setText(QString::fromStdString(address));
        dialog.OnLogin();
    });
    EXPECT_EQ(desktop.boxes,
              std::vector<std::string>{"Login: 请输入正确的服务器地址。\n地址中不能含有用户名或密码（服务器名称前的“@”）。"});
    EXPECT_TRUE(server->Requests("login").empty()) << "the password went out";
}

TEST_F(LoginDlgTest, EnterInThePasswordLogsInAndEndsTheDialog) {
    CLoginDlg dialog(*control, config, keys, desktop);
    const int result = Run(dialog, [&] {
        Child<QComboBox>(dialog, CLoginDlg::kIdAccount)->setEditText("alice");
        QLineEdit* password = Child<QLineEdit>(dialog, CLoginDlg::kIdPassword);
        password->setText("secret");
        // A repeated key (held down) does nothing; the press itself logs in.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(password, &repeat);
        EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(password, &enter);
        EXPECT_FALSE(dialog.isVisible());
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(control->GetLoginState(), ClientLoggedIn);
    EXPECT_TRUE(desktop.boxes.empty());
    // The login was saved with the dialog's choices.
    const std::vector<UserInfo> users = control->GetUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Account, "alice");
    EXPECT_EQ(users[0].LanguageCode, "en");
}

// A login puts the language chosen for it in force (the user's language while the user
// is logged in), and keeps it saved with the login.
TEST_F(LoginDlgTest, ALoginPutsItsLanguageInForce) {
    const struct Case {
        const char* saved;   // the saved login's language
        const char* chosen;  // chosen in the dialog; empty: left as the dialog opened
    } cases[] = {{"zh-CN", ""}, {"en", "zh-CN"}, {"zh-CN", "en"}};
    for (const Case& c : cases) {
        UserInfo alice = Alice();
        alice.LanguageCode = c.saved;
        Save(alice);
        control->SetLanguage("en");
        const std::string expected = *c.chosen != '\0' ? c.chosen : c.saved;
        CLoginDlg dialog(*control, config, keys, desktop);
        Run(dialog, [&] {
            if (*c.chosen != '\0') {
                auto* language = Child<QComboBox>(dialog, CLoginDlg::kIdLanguage);
                language->setCurrentIndex(IndexOfCode({"en", "zh-CN"}, c.chosen));
                emit language->activated(language->currentIndex());
            }
            dialog.OnLogin();
            EXPECT_FALSE(dialog.isVisible()) << c.saved << c.chosen;
        });
        EXPECT_EQ(control->GetLoginState(), ClientLoggedIn) << c.saved << c.chosen;
        EXPECT_EQ(control->Languages().GetCurrentCode(), expected) << c.saved << c.chosen;
        ASSERT_EQ(control->GetUsers().size(), 1u);
        EXPECT_EQ(control->GetUsers()[0].LanguageCode, expected) << c.saved << c.chosen;
        control->Logout();
    }
}

}  // namespace
