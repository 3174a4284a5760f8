#pragma once
#include <filesystem>
#include <string>

#include <httplib.h>

#include "reply.hpp"

namespace studio {

// The site origin: files of `content_dir`, read from disk at every request so that files added later
// are served too. Folders answer with their index.html. Paths that leave the folder are refused.
// In small .json and .html files the text "{{SITE}}" is replaced by `site_origin`, so that content
// can name absolute addresses of this server whatever port it got.
Reply site_reply(const std::filesystem::path& content_dir, const std::string& site_origin, const httplib::Request& req);

inline constexpr const char* kSitePlaceholder = "{{SITE}}";

// A strong validator that changes whenever the file's bytes change.
std::string file_etag(const std::filesystem::path& file, std::uint64_t size);

// True when an "if-none-match" header value names `etag` (or is "*").
bool etag_matches(const std::string& if_none_match, const std::string& etag);

std::string content_type_for(const std::filesystem::path& file);

}  // namespace studio
