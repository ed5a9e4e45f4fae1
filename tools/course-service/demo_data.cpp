// The stand-in service's demo data: accounts, courses, sections, resources, notices and
// transcripts. Kept in the executable so that the service needs no file beside it. "{media}" in
// an address stands for the media host as the client reaches this service. An account keeps only
// its password's hash, for the build's default hash context and key (the passwords are in the
// README; "course-service --hash-password TEXT" computes the hash of a new one).
#include "course-service/api_operations.h"

namespace course {

// Returns the demo data as JSON text that callers parse, as answers_host does for "endpoints".
// Each course has a different status, and only one has an image_url. Section s-go-2 has an empty
// url and res_type surface_m3u8; its playlist text sits under "surface_m3u8" with six segment
// lines, matching segment_count. Subtitles and outlines are JSON strings inside the JSON, so they
// must be parsed a second time. The fifth cue starts before the fourth ends, and the outline times
// mix minute and hour forms.
const char* demo_data_json() {
  // Because the literal is raw with the json delimiter, backslash escapes such as \n and \" reach
  // the JSON parser unchanged, and a plain )" in the text cannot end it. Only one account carries
  // choose_vendor, s-web-2 declares a size of 0, and the notice timestamps come in three forms:
  // with Z, with an offset, and with a space and no zone.
  return R"json({
  "accounts": [
    {
      "username": "student",
      "password_hash": "ea328bb949d58249dd93c23b010a90be4d1deb399fc67d93cfdaa44592270813",
      "phone": "13800000001",
      "sms_code": "246810",
      "vendors": [{"vendor_id": "v-tovik", "vendor_name": "Tovik 学院"}]
    },
    {
      "username": "multi",
      "password_hash": "8a324d9859cf55d16141132b98fb3cfa1870effbe799db75002c6d010cd8372f",
      "phone": "13800000002",
      "sms_code": "135790",
      "vendors": [
        {"vendor_id": "v-north", "vendor_name": "北方职业学院"},
        {"vendor_id": "v-south", "vendor_name": "南方技术学校"}
      ]
    },
    {
      "username": "solo",
      "password_hash": "9bb5d9692104f75b01d010af3c20d3631706700c0abe4ac2dd91a7d894d0cd1b",
      "phone": "13800000003",
      "sms_code": "112233",
      "vendors": [{"vendor_id": "v-solo", "vendor_name": "独立学堂"}],
      "choose_vendor": true
    }
  ],
  "endpoints": ["demo", "school1"],
  "courses": [
    {"course_id": "c-go", "course_name": "Go 语言入门", "description": "从安装到并发：一门面向初学者的 Go 课程。", "image_url": "", "status": "active"},
    {"course_id": "c-rust", "course_name": "Rust 系统编程", "description": "所有权、借用与零成本抽象。", "image_url": "{media}/images/rust.png", "status": "pending"},
    {"course_id": "c-web", "course_name": "Web 前端基础", "description": "HTML, CSS and a little \"JavaScript\".", "image_url": "", "status": "expired"},
    {"course_id": "c-ai", "course_name": "AI 应用实践", "description": "大模型应用的设计与评估。", "image_url": "", "status": "archived"}
  ],
  "playlist": [
    {"course_id": "c-go", "section_id": "s-go-1", "course_name": "Go 语言入门", "section_name": "第一课：安装与环境", "section_type": "video"},
    {"course_id": "c-go", "section_id": "s-go-2", "course_name": "Go 语言入门", "section_name": "第二课：并发模型", "section_type": "video"},
    {"course_id": "c-go", "section_id": "s-go-3", "course_name": "Go 语言入门", "section_name": "课程讲义", "section_type": "pdf"},
    {"course_id": "c-go", "section_id": "s-go-4", "course_name": "Go 语言入门", "section_name": "练习说明", "section_type": "markdown"},
    {"course_id": "c-rust", "section_id": "s-rust-1", "course_name": "Rust 系统编程", "section_name": "示例代码", "section_type": "zip"},
    {"course_id": "c-rust", "section_id": "s-rust-2", "course_name": "Rust 系统编程", "section_name": "所有权", "section_type": "video"},
    {"course_id": "c-web", "section_id": "s-web-1", "course_name": "Web 前端基础", "section_name": "课前阅读", "section_type": "markdown"},
    {"course_id": "c-web", "section_id": "s-web-2", "course_name": "Web 前端基础", "section_name": "随堂测验", "section_type": "quiz"},
    {"course_id": "c-ai", "section_id": "s-ai-1", "course_name": "AI 应用实践", "section_name": "导论", "section_type": "video"}
  ],
  "resources": {
    "s-go-1": {"hash": "b1946ac92492d2347c6235b4d2611184", "size": 1048576, "res_type": "m3u8", "url": "{media}/hls/s-go-1/index.m3u8", "token": "res-go-1"},
    "s-go-2": {"hash": "591785b794601e212b260e25925636fd", "size": 2097152, "res_type": "surface_m3u8", "url": "", "token": "res-go-2"},
    "s-go-3": {"hash": "6f5902ac237024bdd0c176cb93063dc4", "size": 4096, "res_type": "pdf", "url": "{media}/docs/go-handout.pdf", "token": "res-go-3"},
    "s-go-4": {"hash": "0cc175b9c0f1b6a831c399e269772661", "size": 512, "res_type": "markdown", "url": "{media}/docs/go-exercises.md", "token": "res-go-4"},
    "s-rust-1": {"hash": "92eb5ffee6ae2fec3ad71c777531578f", "size": 8192, "res_type": "zip", "url": "{media}/files/rust-examples.zip", "token": "res-rust-1"},
    "s-rust-2": {"hash": "4a8a08f09d37b73795649038408b5f33", "size": 1048576, "res_type": "m3u8", "url": "{media}/hls/s-rust-2/index.m3u8", "token": "res-rust-2"},
    "s-web-1": {"hash": "8277e0910d750195b448797616e091ad", "size": 256, "res_type": "markdown", "url": "{media}/docs/web-reading.md", "token": "res-web-1"},
    "s-web-2": {"hash": "e1671797c52e15f763380b45e841ec32", "size": 0, "res_type": "quiz", "url": "{media}/files/quiz.json", "token": "res-web-2"},
    "s-ai-1": {"hash": "c4ca4238a0b923820dcc509a6f75849b", "size": 1048576, "res_type": "m3u8", "url": "{media}/hls/s-ai-1/index.m3u8", "token": "res-ai-1"}
  },
  "surface_m3u8": {
    "s-go-2": {
      "m3u8_content": "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4.0,\n{media}/hls/s-go-2/seg0.ts\n#EXTINF:4.0,\n{media}/hls/s-go-2/seg1.ts\n#EXTINF:4.0,\n{media}/hls/s-go-2/seg2.ts\n#EXTINF:4.0,\n{media}/hls/s-go-2/seg3.ts\n#EXTINF:4.0,\n{media}/hls/s-go-2/seg4.ts\n#EXTINF:4.0,\n{media}/hls/s-go-2/seg5.ts\n#EXT-X-ENDLIST\n",
      "token": "surface-go-2",
      "segment_count": 6
    }
  },
  "transcripts": {
    "s-go-1": {
      "nice_subtitle": "[{\"start\":0,\"end\":4.5,\"text\":\"欢迎来到 Go 语言入门。\"},{\"start\":4.5,\"end\":9,\"text\":\"今天我们安装工具链。\"},{\"start\":9,\"end\":15,\"text\":\"Run \\\"go version\\\" to check.\"},{\"start\":15,\"end\":22,\"text\":\"设置 GOPATH 与模块。\"},{\"start\":20,\"end\":26,\"text\":\"第二行字幕与上一行重叠。\"},{\"start\":26,\"end\":36,\"text\":\"本课小结：工具链已就绪。\"}]",
      "outline": "[{\"start\":\"00:00\",\"title\":\"课程介绍\"},{\"start\":\"00:12\",\"title\":\"安装工具链\"},{\"start\":\"00:00:24\",\"title\":\"小结\"}]"
    },
    "s-go-2": {
      "nice_subtitle": "[{\"start\":0,\"end\":8,\"text\":\"goroutine 与 channel。\"},{\"start\":8,\"end\":24,\"text\":\"select 语句等待多个 channel。\"}]",
      "outline": "[{\"start\":\"00:00\",\"title\":\"并发与并行\"},{\"start\":\"00:08\",\"title\":\"select 语句\"}]"
    }
  },
  "notices": [
    {"title": "系统维护通知", "content": "# 系统维护\n\n本周六 **02:00–04:00** 系统维护，期间无法登录。\n\n## 维护期间\n\n1. 已缓存的视频仍可观看\n2. 新的登录请求会被拒绝\n\n维护开始前会广播 `maintenance` 消息：\n\n```bash\necho \"maintenance\"\n```\n", "created_at": "2026-12-01T08:00:00Z", "type": "system"},
    {"title": "Go 课程更新", "content": "## 第二课已上线\n\n- 并发模型\n- `select` 语句\n\n```go\nfunc main() {\n\tfmt.Println(\"hello\")\n}\n```\n\n课后练习的配置（一行很长的示例，在代码块里左右滚动）：\n\n```tovik-config\nexercise = \"s-go-2\" deadline = \"2026-12-31\" submit = \"https://media.tovik-oss.localhost/submit?course=c-go&section=s-go-2&format=zip\"\n```\n", "created_at": "2026-12-05T12:30:00+08:00", "type": "course"},
    {"title": "机构公告", "content": "# 报名通知\n\n报名截止日期为 12 月 31 日。路径示例：C:\\courses\\go\n\n```\n报名电话：400-000-0000\n```\n", "created_at": "2026-12-10 09:15:00", "type": "vendor"}
  ]
})json";
}

}  // namespace course
