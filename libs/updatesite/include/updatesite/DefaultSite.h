#pragma once
// The update site both programs check when their configuration names none. A header of
// its own so that the programs' settings take the address without the page's reader.

// The site's address ("http://host[:port][/path]").
inline constexpr const char* kDefaultUpdateSiteAddress = "https://www.dravik.com";
