/*
 * Tests how kx reads the service's JSON replies into records and writes them back out as the
 * page's JSON text. Each record is read from a parsed nlohmann value, either as an object with
 * named keys or as an array of values in field order, and read failures carry an error text.
 * Written text is compared byte for byte, so these cases pin the writer's key order, escaping and
 * null handling as well as which inputs the readers accept.
 */
#include "kx/records.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kx::Json;

// One reading case: the service's JSON text, and what the page gets back (nullptr: the read
// fails).
struct Case {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* name;
  const char* input;
  // Exact text write_record must produce, or nullptr when read_record must fail.
  const char* written;
};

// Parses each input and reads it as R, then either requires a failure with a non-empty error text
// or requires the written form to match exactly.
template <kx::Record R> void check_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = kx::read_record<R>(Json::parse(c.input));
    if (c.written == nullptr) {
      // The streamed message is only evaluated when the expectation fails, that is when read holds
      // a value, so dereferencing it there is valid.
      EXPECT_FALSE(read.has_value()) << "read as " << kx::write_record(*read);
      // error() is only reachable when read holds no value, so a failed expectation above does not
      // touch it.
      if (!read) {
        EXPECT_FALSE(read.error().empty());
      }
    } else {
      ASSERT_TRUE(read.has_value()) << read.error();
      // Comparing whole texts fixes the key order and the absence of spaces in the writer's
      // output.
      EXPECT_EQ(kx::write_record(*read), c.written);
    }
  }
}

TEST(JsonReader, RepeatedKeyCountsWithItsLastValue) {
  // The records rely on this: the reply is parsed into a JSON value before it is read.
  auto v = Json::parse(R"({"a":1,"b":true,"a":"last"})");
  // The duplicate key collapses into one member, so the object has two, and the later value wins.
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v["a"], "last");
  auto nested = Json::parse(R"([{"x":{"y":1},"x":{"z":2}}])");
  // A repeated object-valued key replaces the earlier object wholesale; the two are not merged.
  EXPECT_EQ(nested[0]["x"].dump(), R"({"z":2})");
}

// Fixtures already in the writer's own key order, so they can appear unchanged in the expected
// texts.
constexpr const char* kItem =
    R"({"course_id":"c1","section_id":"s1","course_name":"Go","section_name":"Intro","section_type":"video"})";
constexpr const char* kCourse =
    R"({"course_id":"c1","course_name":"Go","description":"d","image_url":"","status":"active"})";

TEST(PlaylistRecord, ReadsAndWritesByTheCommonRules) {
  std::string item = kItem;
  std::string course = kCourse;
  // The canonical written form with both lists filled, expected whenever the input carries the
  // same item and course in any shape.
  std::string both = R"({"playlist":[)" + item + R"(],"courses":[)" + course + "]}";
  // Playlist takes an object or a two-element array; absent or null lists become empty, but any
  // wrong type inside fails the whole read. The std::string temporaries behind the c_str()
  // pointers last until check_cases returns.
  check_cases<kx::Playlist>({
      {"empty object gives two empty lists", "{}", R"({"playlist":[],"courses":[]})"},
      {"null lists read as empty", R"({"playlist":null,"courses":null})",
       R"({"playlist":[],"courses":[]})"},
      {"missing courses, playlist kept", (R"({"playlist":[)" + item + "]}").c_str(),
       (R"({"playlist":[)" + item + R"(],"courses":[]})").c_str()},
      {"both lists in field order whatever the reply's order",
       (R"({"courses":[)" + course + R"(],"playlist":[)" + item + "]}").c_str(), both.c_str()},
      {"unknown keys ignored and not written back",
       (R"({"extra":1,"playlist":[{"course_id":"c1","section_id":"s1","course_name":"Go",)"
        R"("section_name":"Intro","section_type":"video","more":[1,2]}],"courses":[)" +
        course + "]}")
           .c_str(),
       both.c_str()},
      {"courses given twice counts with the last",
       (R"({"courses":[{"course_id":"x","course_name":"","description":"","image_url":"",)"
        R"("status":""}],"playlist":[)" +
        item + R"(],"courses":[)" + course + "]}")
           .c_str(),
       both.c_str()},
      {"array of two arrays", (R"([[)" + item + "],[" + course + "]]").c_str(), both.c_str()},
      {"array of one: courses defaults", (R"([[)" + item + "]]").c_str(),
       (R"({"playlist":[)" + item + R"(],"courses":[]})").c_str()},
      {"empty array: both default", "[]", R"({"playlist":[],"courses":[]})"},
      {"array with null lists", "[null,null]", R"({"playlist":[],"courses":[]})"},
      {"item in array form", R"({"playlist":[["c","s","cn","sn","pdf"]]})",
       R"({"playlist":[{"course_id":"c","section_id":"s","course_name":"cn","section_name":"sn","section_type":"pdf"}],"courses":[]})"},
      {"array of three values fails", "[[],[],[]]", nullptr},
      {"item without section_type fails",
       R"({"playlist":[{"course_id":"c","section_id":"s","course_name":"cn","section_name":"sn"}]})",
       nullptr},
      {"course_id as a number fails",
       R"({"courses":[{"course_id":1,"course_name":"","description":"","image_url":"","status":""}]})",
       nullptr},
      {"text field null fails",
       R"({"courses":[{"course_id":"c","course_name":null,"description":"","image_url":"","status":""}]})",
       nullptr},
      {"key case matters",
       R"({"courses":[{"Course_id":"c","course_name":"","description":"","image_url":"","status":""}]})",
       nullptr},
      {"item array of four values fails", R"({"playlist":[["c","s","cn","sn"]]})", nullptr},
      {"item array of six values fails", R"({"playlist":[["c","s","cn","sn","v","x"]]})", nullptr},
      {"playlist as an object fails", R"({"playlist":{}})", nullptr},
      {"playlist as a text fails", R"({"playlist":"[]"})", nullptr},
      {"null payload fails", "null", nullptr},
      {"text payload fails", R"("x")", nullptr},
      {"number payload fails", "3", nullptr},
  });
}

// Size must be a JSON integer between -2^63 and 2^63-1: floats fail even when integral, as do
// numeric texts, null and anything past either bound.
TEST(ResourceRecord, SizeIsASigned64BitInteger) {
  // In array form the five values follow the field order hash, size, res_type, url, token, as the
  // array-form case shows.
  check_cases<kx::ResourceItem>({
      {"object", R"({"hash":"h","size":10,"res_type":"video","url":"u","token":"t"})",
       R"({"hash":"h","size":10,"res_type":"video","url":"u","token":"t"})"},
      {"negative size kept", R"({"hash":"h","size":-1,"res_type":"r","url":"u","token":"t"})",
       R"({"hash":"h","size":-1,"res_type":"r","url":"u","token":"t"})"},
      {"largest size",
       R"({"hash":"h","size":9223372036854775807,"res_type":"r","url":"u","token":"t"})",
       R"({"hash":"h","size":9223372036854775807,"res_type":"r","url":"u","token":"t"})"},
      {"smallest size",
       R"({"hash":"h","size":-9223372036854775808,"res_type":"r","url":"u","token":"t"})",
       R"({"hash":"h","size":-9223372036854775808,"res_type":"r","url":"u","token":"t"})"},
      {"array form", R"(["h",5,"r","u","t"])",
       R"({"hash":"h","size":5,"res_type":"r","url":"u","token":"t"})"},
      {"2^63 fails",
       R"({"hash":"h","size":9223372036854775808,"res_type":"r","url":"u","token":"t"})", nullptr},
      {"2^64 fails",
       R"({"hash":"h","size":18446744073709551616,"res_type":"r","url":"u","token":"t"})", nullptr},
      {"below -2^63 fails",
       R"({"hash":"h","size":-9223372036854775809,"res_type":"r","url":"u","token":"t"})", nullptr},
      {"fraction fails", R"({"hash":"h","size":1.5,"res_type":"r","url":"u","token":"t"})",
       nullptr},
      {"integral float fails", R"({"hash":"h","size":2.0,"res_type":"r","url":"u","token":"t"})",
       nullptr},
      {"exponent fails", R"({"hash":"h","size":1e3,"res_type":"r","url":"u","token":"t"})",
       nullptr},
      {"digits in a text fail", R"({"hash":"h","size":"10","res_type":"r","url":"u","token":"t"})",
       nullptr},
      {"size null fails", R"({"hash":"h","size":null,"res_type":"r","url":"u","token":"t"})",
       nullptr},
      {"missing token fails", R"({"hash":"h","size":1,"res_type":"r","url":"u"})", nullptr},
      {"array of four fails", R"(["h",5,"r","u"])", nullptr},
      {"empty object fails", "{}", nullptr},
  });
}

// A NoticeList is written through write_record_list as a bare array, so its cases need their own
// loop rather than check_cases.
TEST(NoticeRecords, ListIsRequiredAndWrittenAsAnArray) {
  struct ListCase {
    const char* name;
    const char* input;
    const char* written; // the page's form: the array of notices; nullptr: fails
  };
  // notices is required and not nullable; the array form must hold exactly one list; one bad
  // notice fails the whole list; a notice in array form has four values.
  const std::vector<ListCase> cases = {
      {"empty list", R"({"notices":[]})", "[]"},
      {"one notice, unknown keys dropped",
       R"({"notices":[{"id":7,"title":"T","content":"C","created_at":"2026-01-01T00:00:00Z","type":"vendor"}]})",
       R"([{"title":"T","content":"C","created_at":"2026-01-01T00:00:00Z","type":"vendor"}])"},
      {"notice in array form", R"({"notices":[["T","C","D","system"]]})",
       R"([{"title":"T","content":"C","created_at":"D","type":"system"}])"},
      {"array holding one list", R"([[["T","C","D","course"]]])",
       R"([{"title":"T","content":"C","created_at":"D","type":"course"}])"},
      {"array of two values fails", R"([[],[]])", nullptr},
      {"empty array fails", "[]", nullptr},
      {"missing notices fails", "{}", nullptr},
      {"null notices fails", R"({"notices":null})", nullptr},
      {"missing created_at fails the whole list",
       R"({"notices":[{"title":"T","content":"C","created_at":"D","type":"t"},{"title":"T","content":"C","type":"t"}]})",
       nullptr},
      {"created_at as a number fails",
       R"({"notices":[{"title":"T","content":"C","created_at":1700000000,"type":"t"}]})", nullptr},
      {"notice array of three values fails", R"({"notices":[["T","C","D"]]})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = kx::read_record<kx::NoticeList>(Json::parse(c.input));
    if (c.written == nullptr) {
      // Failures here are checked only for having no value, not for their error text.
      EXPECT_FALSE(read.has_value());
    } else {
      ASSERT_TRUE(read.has_value()) << read.error();
      // Keys unknown to Notice, such as id, are dropped from the written form.
      EXPECT_EQ(kx::write_record_list(read->notices), c.written);
    }
  }
}

TEST(TranscriptRecords, TextsAndSegmentCount) {
  // Transcript has two required text fields, read by name or as a two-element array; extra keys
  // are dropped.
  check_cases<kx::Transcript>({
      {"object with extra keys", R"({"nice_subtitle":"[]","outline":"[{}]","x":1})",
       R"({"nice_subtitle":"[]","outline":"[{}]"})"},
      {"array of two texts", R"(["a","b"])", R"({"nice_subtitle":"a","outline":"b"})"},
      {"nice_subtitle null fails", R"({"nice_subtitle":null,"outline":""})", nullptr},
      {"outline missing fails", R"({"nice_subtitle":""})", nullptr},
      {"array of one fails", R"(["a"])", nullptr},
      {"null fails", "null", nullptr},
  });
  // segment_count follows the same integer rules as size: -1 and 0 are kept, while 1.5, a numeric
  // text, true and 2^63 all fail.
  check_cases<kx::SurfaceM3u8Response>({
      {"object", R"({"m3u8_content":"#EXTM3U\n","token":"t","segment_count":3})",
       R"({"m3u8_content":"#EXTM3U\n","token":"t","segment_count":3})"},
      {"minus one kept", R"({"m3u8_content":"","token":"","segment_count":-1})",
       R"({"m3u8_content":"","token":"","segment_count":-1})"},
      {"array form", R"(["m","t",0])", R"({"m3u8_content":"m","token":"t","segment_count":0})"},
      {"1.5 fails", R"({"m3u8_content":"","token":"","segment_count":1.5})", nullptr},
      {"digits in a text fail", R"({"m3u8_content":"","token":"","segment_count":"3"})", nullptr},
      {"2^63 fails", R"({"m3u8_content":"","token":"","segment_count":9223372036854775808})",
       nullptr},
      {"boolean fails", R"({"m3u8_content":"","token":"","segment_count":true})", nullptr},
  });
}

TEST(HashResponseRecord, ListOfTexts) {
  // One element that is not a text fails the whole list; the array form wraps the list in a
  // one-element array.
  check_cases<kx::HashResponse>({
      {"object", R"({"version_hash_list":["a","b"],"other":1})",
       R"({"version_hash_list":["a","b"]})"},
      {"array of one list", R"([["a"]])", R"({"version_hash_list":["a"]})"},
      {"element not a text fails", R"({"version_hash_list":["a",1]})", nullptr},
      {"missing list fails", "{}", nullptr},
      {"null list fails", R"({"version_hash_list":null})", nullptr},
  });
}

TEST(Reader, TextsAreReadWithTheirLength) {
  // An escaped NUL is a character like any other: the text goes on past it, in and out.
  const std::string reply = R"({"title":"a\u0000b","content":"","created_at":"","type":"x\u0000"})";
  auto n = kx::read_record<kx::Notice>(Json::parse(reply));
  ASSERT_TRUE(n.has_value()) << n.error();
  // The std::string(ptr, len) form is needed because a plain literal would stop at the NUL.
  EXPECT_EQ(n->title, std::string("a\0b", 3));
  EXPECT_EQ(n->type, std::string("x\0", 2));
  // Equality with the input shows the round trip is byte for byte, key order included.
  EXPECT_EQ(kx::write_record(*n), reply);
}

TEST(Writer, EscapesWhatJsonRequiresAndKeepsUtf8) {
  // The title holds quotes; the content holds a backslash, newline, tab and the control byte 0x01;
  // the type is non-ASCII UTF-8.
  kx::Notice n{"Say \"hi\"", "a\\b\nc\td\x01", "2026-05-01", "课程通知"};
  auto text = kx::write_record(n);
  EXPECT_EQ(text, R"({"title":"Say \"hi\"","content":"a\\b\nc\td\u0001","created_at":"2026-05-01",)"
                  "\"type\":\"课程通知\"}");
  // And the page parses it back to the same strings.
  auto back = kx::read_record<kx::Notice>(Json::parse(text));
  ASSERT_TRUE(back.has_value());
  // Reading the writer's own text must give back an equal Notice.
  EXPECT_EQ(*back, n);
}

// read_vendor_list takes an array whose elements are objects or two-element arrays, keeping their
// order; anything but an array fails.
TEST(VendorList, ObjectsOrPairsInOrder) {
  struct VendorCase {
    const char* name;
    const char* input;
    std::vector<kx::Vendor> expected;
    bool ok;
  };
  // Each Vendor is built from an id and a name; the repeated-key case keeps the later vendor_id b
  // with the earlier name A.
  const std::vector<VendorCase> cases = {
      {"empty list", "[]", {}, true},
      {"objects in order, extra keys ignored",
       R"([{"vendor_id":"v2","vendor_name":"B","logo":"x"},{"vendor_id":"v1","vendor_name":"甲"}])",
       {{"v2", "B"}, {"v1", "甲"}},
       true},
      {"pair form", R"([["v1","A"]])", {{"v1", "A"}}, true},
      {"repeated key counts with the last",
       R"([{"vendor_id":"a","vendor_name":"A","vendor_id":"b"}])",
       {{"b", "A"}},
       true},
      {"vendor lacking its name", R"([{"vendor_id":"v1"}])", {}, false},
      {"name as a number", R"([{"vendor_id":"v1","vendor_name":2}])", {}, false},
      {"pair of three", R"([["v1","A","x"]])", {}, false},
      {"not an array", R"({"vendor_id":"v1","vendor_name":"A"})", {}, false},
      {"null", "null", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = kx::read_vendor_list(Json::parse(c.input));
    // Success or failure is compared for every case; the vendors themselves are compared only when
    // the read should succeed.
    ASSERT_EQ(read.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read, c.expected);
    }
  }
}

// write_login_result writes status, user_token, refresh_token, vendors and message in that order
// in every case here, with null for anything the result lacks.
TEST(LoginResultWriter, KeysInOrderAbsentValuesNull) {
  struct ResultCase {
    const char* name;
    kx::LoginResult result;
    const char* written;
  };
  // An empty vendor choice writes an empty array, not null, and text fields are escaped as in the
  // record writer.
  const std::vector<ResultCase> cases = {
      {"success with both tokens", kx::LoginResult::success("u\"t", "r"),
       R"({"status":"success","user_token":"u\"t","refresh_token":"r","vendors":null,"message":null})"},
      {"success without refresh token", kx::LoginResult::success("u"),
       R"({"status":"success","user_token":"u","refresh_token":null,"vendors":null,"message":null})"},
      {"bare success", kx::LoginResult::success(),
       R"({"status":"success","user_token":null,"refresh_token":null,"vendors":null,"message":null})"},
      {"vendor choice", kx::LoginResult::select_vendor({{"v1", "机构"}, {"v2", "B"}}),
       R"({"status":"select_vendor","user_token":null,"refresh_token":null,"vendors":[{"vendor_id":"v1","vendor_name":"机构"},{"vendor_id":"v2","vendor_name":"B"}],"message":null})"},
      {"empty vendor choice", kx::LoginResult::select_vendor({}),
       R"({"status":"select_vendor","user_token":null,"refresh_token":null,"vendors":[],"message":null})"},
      {"error", kx::LoginResult::error("bad\nline"),
       R"({"status":"error","user_token":null,"refresh_token":null,"vendors":null,"message":"bad\nline"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kx::write_login_result(c.result), c.written);
  }
}

// 0xC3 starts a two-byte UTF-8 sequence but is followed by '(', so the text is invalid and the
// writer returns the empty text rather than an error.
TEST(LoginResultWriter, InvalidUtf8GivesTheEmptyText) {
  EXPECT_EQ(kx::write_login_result(kx::LoginResult::error("\xC3(")), "");
}

} // namespace
