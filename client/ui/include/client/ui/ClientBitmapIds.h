#pragma once
// Resource ids of the client program's pictures (resources/client/bitmaps/<id>.svg). The
// windows' logic names a picture by its id; the widgets draw it (client/ui/qt's
// ClientResources).

namespace client_ui {

enum ClientBitmapId : int {
    kIconClient = 128,       // window and tray icon
    kMenuBitmapSettings = 197,
    kMenuBitmapWeb = 198,
    kAboutBanner = 203,
    kLoginLogo = 216,
};

}  // namespace client_ui
