// What the course screens need from the stand-in service beyond the base demo data: courses of
// every status with and without a cover, sections of every type, real documents (a PDF of several
// pages, Markdown with code blocks, a zip file of a known size, cover pictures), and a large
// catalogue for the benchmarks.
#pragma once

#include "course-service/http_server.h"
#include "course-service/router.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace course {

// The demo data with the course screens' courses, sections, resources and the "bulk" account.
json with_course_screens(json demo);

// The catalogue of the "bulk" account: `bulk_course_count` generated courses with two sections
// each; nothing for any other user. "{media}" is already replaced by `media`.
inline constexpr std::size_t bulk_course_count = 500;
std::optional<json> bulk_catalogue(const std::string& user, const std::string& media);

// A cover picture: a two-colour gradient with a lighter disc, its colours chosen by `seed`.
Bytes course_cover_png(int width, int height, std::uint32_t seed);

// Serves the documents under "/course-media/*" and lets the page read "/docs/*" from its own
// origin, as the object storage of the real service does.
void register_course_media(Router& router);

} // namespace course
