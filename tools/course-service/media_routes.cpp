// The demo videos: real HLS clips (H.264 and AAC in MPEG-TS segments, made by media/make-clips)
// read from the media directory, with a switch that makes segment requests fail for the
// player's recovery tests.
//
//   POST /__test/media-fault {"status": 404}   every later segment request answers 404
//   POST /__test/media-fault {"status": 200, "segment": "seg3.ts", "html": true}
//                                              only that segment answers, with that status, an
//                                              HTML error page (as a proxy or a server in
//                                              trouble may answer with 200)
//   POST /__test/media-fault {"status": 0}     segments are served again
//   GET /hls/bench/seg-2mib.ts                 a 2 MiB segment for the benchmarks
//   GET /mirror.ts/hls/<clip>/...              the same clips under a folder whose name holds
//                                              ".ts", as some storage hosts name theirs: the
//                                              player must still tell the playlist from a segment
//
// The player's page comes from its own origin (app://localhost), so every media answer allows
// any origin to read it, as a storage host that serves course media would.
#include "course-service/media_routes.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace course {
namespace {

// What segment requests answer instead of the clip's bytes. The service answers requests on
// several threads, so the fault is read and changed under a lock.
struct SegmentFault {
  int status = 0;      // 0: no fault
  std::string segment; // empty: every segment
  bool html = false;   // an HTML error page rather than a short text
};

std::mutex fault_mutex;
SegmentFault segment_fault;

std::optional<Response> fault_answer(const std::string& name) {
  SegmentFault fault;
  {
    std::lock_guard lock(fault_mutex);
    fault = segment_fault;
  }
  if (fault.status == 0 || (!fault.segment.empty() && fault.segment != name))
    return std::nullopt;
  if (!fault.html)
    return Response::text(fault.status, "segment refused");
  return Response::text(fault.status,
                        "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>"
                        "<body><h1>Bad Gateway</h1><p>The upstream server is not answering.</p>"
                        "</body></html>\n",
                        "text/html; charset=utf-8");
}

std::string content_type_of(const std::string& path) {
  if (path.ends_with(".m3u8"))
    return "application/vnd.apple.mpegurl";
  if (path.ends_with(".ts"))
    return "video/mp2t";
  return "application/octet-stream";
}

Response with_cors(Response r) {
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return r;
}

// One file of a clip's directory; names holding anything but a plain file name are refused.
Response clip_file(const std::string& clip, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.'))
    return with_cors(Response::text(404, "not found"));
  if (name.ends_with(".ts")) {
    if (auto fault = fault_answer(name))
      return with_cors(std::move(*fault));
  }
  std::ifstream in(std::string(COURSE_SERVICE_MEDIA_DIR) + "/" + clip + "/" + name,
                   std::ios::binary);
  if (!in)
    return with_cors(Response::text(404, "not found"));
  Response r;
  r.content_type = content_type_of(name);
  r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return with_cors(std::move(r));
}

} // namespace

void register_media_routes(Router& router) {
  for (const char* clip : {"s-go-1", "s-go-2"}) {
    for (const std::string root : {"/hls/", "/mirror.ts/hls/"}) {
      const std::string prefix = root + clip + "/";
      router.plain("GET", prefix + "*", [clip, prefix](const Request& req) {
        return clip_file(clip, req.path.substr(prefix.size()));
      });
    }
  }
  // A 2 MiB segment (transport-stream framing, null packets) for the cache benchmark: what the
  // network costs against what the cache costs for the same bytes.
  router.plain("GET", "/hls/bench/seg-2mib.ts", [](const Request&) {
    Response r;
    r.content_type = "video/mp2t";
    r.body.assign(2 * 1024 * 1024, 0xFF);
    for (std::size_t at = 0; at + 4 <= r.body.size(); at += 188) {
      r.body[at] = 0x47;
      r.body[at + 1] = 0x1F;
      r.body[at + 2] = 0xFF;
      r.body[at + 3] = 0x10;
    }
    return with_cors(std::move(r));
  });
  router.plain("POST", "/__test/media-fault", [](const Request& req) {
    const json body = json::parse(req.body.begin(), req.body.end(), nullptr, false);
    if (!body.is_object() || !body.contains("status") || !body["status"].is_number_integer() ||
        (body.contains("segment") && !body["segment"].is_string()) ||
        (body.contains("html") && !body["html"].is_boolean()))
      return Response::text(400, "expected {\"status\": N, \"segment\": name, \"html\": bool}");
    std::lock_guard lock(fault_mutex);
    segment_fault = {body["status"].get<int>(), body.value("segment", std::string()),
                     body.value("html", false)};
    return Response::json("null");
  });
}

} // namespace course
