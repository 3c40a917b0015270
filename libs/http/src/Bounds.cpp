/*
 * Hands the body to the platform's log excerpt, capped at kLoggedBodyBytes.
 */
#include "http/Bounds.h"

#include "platform/text.h"

namespace http {

std::string LogExcerpt(std::string_view body) { return plat::ExcerptForLog(body, kLoggedBodyBytes); }

}  // namespace http
