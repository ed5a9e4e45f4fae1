// What the course screens need from the stand-in service beyond the base demo data: courses of
// every status with and without a cover, sections of every type, real documents (a PDF of several
// pages, Markdown with code blocks, a zip file of a known size, cover pictures), and a large
// catalogue for the benchmarks.
#pragma once

#include "course-service/http_server.h"
#include "course-service/router.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace course {

// The demo data with the course screens' courses, sections, resources and the "bulk" account.
json with_course_screens(json demo);

// The catalogue of the "bulk" account: `bulk_course_count` generated courses with two sections
// each; nothing for any other user. "{media}" is already replaced by `media`.
inline constexpr std::size_t bulk_course_count = 500;
std::optional<json> bulk_catalogue(const std::string& user, const std::string& media);

// The "edge" account (password "edge123"): a catalogue whose course ids hold the characters
// that addresses treat specially, each course with one video whose playlist text the service
// does not have, and more notices than a window shows at once, each longer than the window.
inline constexpr std::array<std::string_view, 12> edge_course_ids = {
    "a/b", "x?y=1", "p#q", "100%", "50%25", "with space", "数据 结构", "..", ".", "", "v1.2", "~"};
inline constexpr std::size_t edge_notice_count = 40;
std::optional<json> edge_catalogue(const std::string& user);
std::optional<json> edge_notices(const std::string& user);

// A cover picture: a two-colour gradient with a lighter disc, its colours chosen by `seed`.
Bytes course_cover_png(int width, int height, std::uint32_t seed);

// Serves the documents under "/course-media/*" and lets the page read "/docs/*" from its own
// origin, as the object storage of the real service does.
void register_course_media(Router& router);

} // namespace course
