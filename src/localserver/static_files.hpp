#pragma once
// Serving files of the page tree with validators, conditional requests and
// single byte ranges.
#include <string_view>

#include "localserver/http_message.hpp"
#include "localserver/page_tree.hpp"

namespace velmora::localserver {

// Content type by extension (".html", ".js", ".css", ".png", ...).
std::string_view contentTypeFor(std::string_view path);

// Answers req with file: 200, 206, 304 or 416.
void serveStaticFile(const Request& req, Response& res, std::string_view path,
                     const PageFile& file);

}  // namespace velmora::localserver
