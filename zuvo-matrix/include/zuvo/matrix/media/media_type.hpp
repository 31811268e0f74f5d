#pragma once
// The type media is served to the page as. Only pictures, sound and video are ever named: a type
// that a web view would run (HTML, SVG, XML, script) never comes out of here, whatever the
// sender stated or the bytes hold.

#include <optional>
#include <string>
#include <string_view>

namespace zuvo::matrix {

// The sender's stated type when it is a plain image/audio/video type, else the type the first
// bytes show, else "application/octet-stream".
std::string page_media_type(std::string_view bytes, const std::optional<std::string>& stated);

}  // namespace zuvo::matrix
