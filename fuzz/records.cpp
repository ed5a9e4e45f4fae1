// The service's records: each kind read from the same JSON value; what reads writes out in the
// page's form and reads back to the same record.
#include "kx/records.h"

#include "fuzz.h"
#include "platform/text/json_text.h"

namespace {

template <kx::Record R> void check(const kx::Json& v) {
  const auto record = kx::read_record<R>(v);
  if (!record)
    return;
  const auto back = kx::read_record<R>(kx::Json::parse(kx::write_record(*record)));
  fuzz::require(back && *back == *record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = text::parse_json(fuzz::text_of(data, size));
  if (!value)
    return 0;
  check<kx::PlaylistItem>(*value);
  check<kx::CourseItem>(*value);
  check<kx::Playlist>(*value);
  check<kx::ResourceItem>(*value);
  check<kx::Notice>(*value);
  check<kx::NoticeList>(*value);
  check<kx::Transcript>(*value);
  check<kx::SurfaceM3u8Response>(*value);
  check<kx::Vendor>(*value);
  check<kx::HashResponse>(*value);
  (void)kx::read_vendor_list(*value);
  return 0;
}
