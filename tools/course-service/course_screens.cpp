// The course screens' part of the demo: three more courses (statuses "inactive", "unenrolled"
// and a second "active" one, with cover pictures and a long description), a course that holds a
// section of every type, the documents those sections point at, and the "bulk" account (password
// "bulk123", kept as its hash like every demo account) whose catalogue is large enough to measure
// the course list by.
//
// The documents are made here rather than kept as files: a PDF of four pages that pdf.js can
// draw (filled shapes and a standard font, a correct cross-reference table), a Markdown document
// with code blocks in a language highlight.js knows and in one it does not, a stored zip archive
// of exactly 1,572,864 bytes, and PNG cover pictures.
#include "course-service/course_screens.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>

namespace course {
namespace {

// ---- The demo entries --------------------------------------------------------------------

constexpr const char* screens_data = R"json({
  "courses": [
    {"course_id": "c-ds", "course_name": "数据结构与算法", "description": "从数组、链表到图论：每一种结构都配有可运行的示例。\n第一部分：线性结构与复杂度分析。\n第二部分：树、堆与散列表。\n第三部分：图的遍历与最短路径。\n第四部分：动态规划与贪心算法的综合练习。", "image_url": "{media}/course-media/cover-ds.png", "status": "inactive"},
    {"course_id": "c-ml", "course_name": "机器学习导论", "description": "线性模型、决策树与神经网络的入门课程。", "image_url": "{media}/course-media/cover-ml.png", "status": "unenrolled"},
    {"course_id": "c-os", "course_name": "操作系统原理", "description": "进程、内存与文件系统。", "image_url": "{media}/course-media/cover-os.png", "status": "active"}
  ],
  "playlist": [
    {"course_id": "c-ds", "section_id": "s-ds-1", "course_name": "数据结构与算法", "section_name": "第一讲：复杂度分析", "section_type": "video"},
    {"course_id": "c-ds", "section_id": "s-ds-2", "course_name": "数据结构与算法", "section_name": "第二讲：链表（加密视频）", "section_type": "video"},
    {"course_id": "c-ds", "section_id": "s-ds-3", "course_name": "数据结构与算法", "section_name": "课程讲义（PDF）", "section_type": "pdf"},
    {"course_id": "c-ds", "section_id": "s-ds-4", "course_name": "数据结构与算法", "section_name": "实验指导", "section_type": "markdown"},
    {"course_id": "c-ds", "section_id": "s-ds-5", "course_name": "数据结构与算法", "section_name": "数据集下载", "section_type": "zip"},
    {"course_id": "c-ds", "section_id": "s-ds-6", "course_name": "数据结构与算法", "section_name": "已下线的补充阅读", "section_type": "markdown"},
    {"course_id": "c-ds", "section_id": "s-ds-7", "course_name": "数据结构与算法", "section_name": "在线编程练习", "section_type": "exercise"},
    {"course_id": "c-ml", "section_id": "s-ml-1", "course_name": "机器学习导论", "section_name": "导论", "section_type": "video"},
    {"course_id": "c-os", "section_id": "s-os-1", "course_name": "操作系统原理", "section_name": "进程与线程", "section_type": "video"}
  ],
  "resources": {
    "s-ds-1": {"hash": "a87ff679a2f3e71d9181a67b7542122c", "size": 1048576, "res_type": "m3u8", "url": "{media}/hls/s-ds-1/index.m3u8?sig=ds1&expires=1893456000", "token": "res-ds-1"},
    "s-ds-2": {"hash": "e4da3b7fbbce2345d7772b0674a318d5", "size": 2097152, "res_type": "surface_m3u8", "url": "", "token": "res-ds-2"},
    "s-ds-3": {"hash": "1679091c5a880faf6fb5e6087eb1b2dc", "size": 0, "res_type": "pdf", "url": "{media}/course-media/algorithms.pdf?sig=a%2Fb&expires=1893456000&v=2", "token": "res-ds-3"},
    "s-ds-4": {"hash": "8f14e45fceea167a5a36dedd4bea2543", "size": 0, "res_type": "markdown", "url": "{media}/course-media/lab-guide.md", "token": "res-ds-4"},
    "s-ds-5": {"hash": "c9f0f895fb98ab9159f51fd0297e236d", "size": 1572864, "res_type": "zip", "url": "{media}/course-media/datasets.zip", "token": "res-ds-5"},
    "s-ds-6": {"hash": "45c48cce2e2d7fbdea1afc51c7c6ad26", "size": 0, "res_type": "markdown", "url": "{media}/course-media/withdrawn.md", "token": "res-ds-6"},
    "s-ds-7": {"hash": "d3d9446802a44259755d38e6d163e820", "size": 0, "res_type": "markdown", "url": "{media}/course-media/lab-guide.md", "token": "res-ds-7"},
    "s-ml-1": {"hash": "6512bd43d9caa6e02c990b0a82652dca", "size": 1048576, "res_type": "m3u8", "url": "{media}/hls/s-ml-1/index.m3u8", "token": "res-ml-1"},
    "s-os-1": {"hash": "c20ad4d76fe97759aa27a0c99bff6710", "size": 1048576, "res_type": "m3u8", "url": "{media}/hls/s-os-1/index.m3u8", "token": "res-os-1"},
    "s-edge-lost": {"hash": "aab3238922bcc25a6f606eb525ffdc56", "size": 1048576, "res_type": "surface_m3u8", "url": "", "token": "res-edge-lost"}
  },
  "surface_m3u8": {
    "s-ds-2": {
      "m3u8_content": "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n{media}/hls/s-ds-2/seg0.ts\n#EXTINF:10.0,\n{media}/hls/s-ds-2/seg1.ts\n#EXT-X-ENDLIST\n",
      "token": "surface-ds-2",
      "segment_count": 2
    }
  },
  "accounts": [
    {"username": "bulk", "password_hash": "0b1570273aa4f41947f14922e3c8bee1b47ff1693ce58ff4541ca3eff80e5bfc", "phone": "13800000009", "sms_code": "975310", "vendors": [{"vendor_id": "v-tovik", "vendor_name": "Tovik 学院"}]},
    {"username": "edge", "password_hash": "29efc5d0efa045f67b2d74ece6e950efcbeaed9d8ea9967993092bbb0f8d9feb", "phone": "13800000008", "sms_code": "864200", "vendors": [{"vendor_id": "v-tovik", "vendor_name": "Tovik 学院"}]}
  ]
})json";

// Served as "lab-guide.md" by course_media, so both the s-ds-4 and s-ds-7 resources, whose URLs
// name that file, show this same text.
constexpr std::string_view lab_guide = R"md(# 实验指导

本实验实现一个**最小堆**，并用它完成 Top-K 查询。背景知识见[维基百科：二叉堆](https://en.wikipedia.org/wiki/Binary_heap)。

## 步骤

1. 实现 `push` 与 `pop`；
2. 用随机数据验证堆的性质；
3. 比较排序与堆两种做法的耗时。

## 参考实现

```python
import heapq

def top_k(items, k):
    """返回最大的 k 个元素。"""
    heap = []
    for x in items:
        heapq.heappush(heap, x)
        if len(heap) > k:
            heapq.heappop(heap)
    return sorted(heap, reverse=True)
```

伪代码（高亮器不认识这种语言，按纯文本显示）：

```pseudo
PROCEDURE sift_down(A, i)
    WHILE 2i + 1 < |A| DO
        swap A[i] with its larger child
```

| 操作 | 复杂度 |
|------|--------|
| push | O(log n) |
| pop  | O(log n) |
)md";

// ---- Byte helpers ------------------------------------------------------------------------

const std::array<std::uint32_t, 256>& crc_table() {
  // The table is built once, on the first call, as a function-local static; each entry is byte n
  // run through eight shift-and-XOR steps with the reflected CRC-32 polynomial.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// CRC-32 as zip and PNG use it, continued from `crc` over more bytes.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  // Inverting on entry and on return lets a caller pass an earlier result back in to continue over
  // more bytes; a start of 0 becomes the usual initial register of all ones.
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i)
    crc = crc_table()[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Writes the low `bytes` bytes of v, least significant first: v = 0x0403 with bytes = 2 gives 03
// 04, and any higher bytes are dropped.
void put_le(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Always four bytes, most significant first, which is the order PNG uses for chunk lengths and
// CRCs.
void put_be(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Appends the characters only, with no terminator and no length prefix.
void put(Bytes& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

// ---- PDF ---------------------------------------------------------------------------------

// A document of `pages` A4 pages: a coloured title band with the page number in Helvetica, and
// grey bars standing for lines of text. pdf.js needs nothing but what is in the file.
Bytes course_pdf(int pages) {
  // The second line's bytes above 127 mark the file as binary to readers, as PDF files customarily
  // do.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // offsets[k] is the byte offset of object k + 1, because `object` numbers objects by call order;
  // the calls below must therefore come in the order the references assume.
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  // Objects: 1 catalogue, 2 page tree, 3 font, then a page and its content for each page.
  std::string kids;
  // The page objects are 4, 6, 8, …; for four pages the list is "4 0 R 6 0 R 8 0 R 10 0 R ".
  for (int i = 0; i < pages; ++i)
    kids += std::to_string(4 + 2 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  static const char* const bands[] = {"0.25 0.62 1 rg", "0.40 0.76 0.23 rg", "0.90 0.64 0.24 rg",
                                      "0.96 0.42 0.42 rg"};
  for (int i = 0; i < pages; ++i) {
    const std::string n = std::to_string(i + 1);
    // The band colour repeats every four pages; the band is 495 by 80 points at x 50, y 712, near
    // the top of the 842-point-high page.
    std::string content = std::string(bands[i % 4]) + "\n50 712 495 80 re f\n";
    content += "BT /F1 32 Tf 1 1 1 rg 72 740 Td (Algorithms handout - page " + n + " of " +
               std::to_string(pages) + ") Tj ET\n0.55 0.55 0.55 rg\n";
    for (int line = 0; line < 18; ++line) {
      const int width = 495 - ((line * 37 + i * 53) % 160);
      content +=
          "50 " + std::to_string(660 - line * 30) + " " + std::to_string(width) + " 12 re f\n";
    }
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
           ">> >> /Contents " +
           std::to_string(5 + 2 * i) + " 0 R >>");
    // /Length counts every byte of `content`, including its final newline, which is the last byte
    // before "endstream".
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "endstream");
  }
  // The byte offset where "xref" begins, which startxref at the end must give.
  const std::size_t xref = pdf.size();
  // The count is one more than the objects written, because entry 0 is the free head of the list.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) {
    char entry[21];
    // Each entry is exactly 20 bytes (ten-digit offset, space, five-digit generation, space, "n",
    // space, newline), as the cross-reference format requires; the 21-byte buffer leaves room for
    // snprintf's terminator.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return Bytes(pdf.begin(), pdf.end());
}

// ---- Zip ---------------------------------------------------------------------------------

// A valid archive of one stored file, padded so that the whole archive is `size` bytes.
Bytes course_zip(std::size_t size) {
  constexpr std::string_view name = "datasets/graph-edges.csv";
  // A 30-byte local header, a 46-byte central header, the 22-byte end record and the name twice:
  // with the 24-character name that is 146, so 1,572,864 bytes leave 1,572,718 for the file's
  // data.
  constexpr std::size_t overhead = 30 + 46 + 22 + 2 * name.size();
  std::string data = "from,to,weight\n";
  // Rows are added until the text reaches the target; the resize then trims it to one byte short,
  // and the newline fills that byte, so the data always ends with a newline and has exactly the
  // right length.
  for (int i = 0; data.size() < size - overhead; ++i)
    data += std::to_string(i % 997) + "," + std::to_string((i * 31 + 7) % 997) + "," +
            std::to_string(i % 100) + "\n";
  data.resize(size - overhead - 1);
  data += '\n';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::uint32_t crc = crc32(0, bytes, data.size());
  const auto length = static_cast<std::uint32_t>(data.size());
  // The fields that the local and central headers share; with method 0 (stored) the compressed and
  // uncompressed sizes are both `length`.
  auto common = [&](Bytes& out) {
    put_le(out, 10, 2);     // version needed
    put_le(out, 0, 2);      // flags
    put_le(out, 0, 2);      // stored
    put_le(out, 0, 2);      // time
    put_le(out, 0x5B8F, 2); // date: 2025-12-15
    put_le(out, crc, 4);
    put_le(out, length, 4);
    put_le(out, length, 4);
    put_le(out, static_cast<std::uint32_t>(name.size()), 2);
    put_le(out, 0, 2); // extra length
  };
  Bytes zip;
  put_le(zip, 0x04034B50, 4);
  common(zip);
  put(zip, name);
  zip.insert(zip.end(), bytes, bytes + data.size());
  // The central directory starts right after the one entry's data; the end record gives this
  // offset.
  const auto central = static_cast<std::uint32_t>(zip.size());
  put_le(zip, 0x02014B50, 4);
  put_le(zip, 0x031E, 2); // made by: Unix
  common(zip);
  put_le(zip, 0, 2); // comment length
  put_le(zip, 0, 2); // disk
  put_le(zip, 0, 2); // internal attributes
  // External attributes: Unix mode 0644 in the high 16 bits, read that way because the "made by"
  // field says Unix.
  put_le(zip, 0644u << 16, 4);
  // The only entry's local header is at the very start of the archive.
  put_le(zip, 0, 4); // offset of the local header
  put(zip, name);
  const auto central_size = static_cast<std::uint32_t>(zip.size()) - central;
  // End record: disk numbers 0 and 0, one entry on this disk and one in total, then the central
  // directory's size and offset and a zero-length comment.
  put_le(zip, 0x06054B50, 4);
  put_le(zip, 0, 2);
  put_le(zip, 0, 2);
  put_le(zip, 1, 2);
  put_le(zip, 1, 2);
  put_le(zip, central_size, 4);
  put_le(zip, central, 4);
  put_le(zip, 0, 2);
  return zip;
}

// ---- PNG ---------------------------------------------------------------------------------

void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  // The length counts only the data, while the CRC covers the type and the data, which is why
  // `start` is taken after the length is written.
  put_be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  put(out, type);
  out.insert(out.end(), data.begin(), data.end());
  put_be(out, crc32(0, out.data() + start, out.size() - start));
}


// ---- Serving -----------------------------------------------------------------------------

// The page reads documents from its own origin (app://localhost), so the answers must allow it.
Response readable_by_page(Response r) {
  // A handler that already set the header keeps its own value, so the header is never sent twice.
  for (const auto& [name, value] : r.headers)
    if (name == "Access-Control-Allow-Origin")
      return r;
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return r;
}

Response bytes(std::string content_type, Bytes body) {
  Response r;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// Markdown documents a test has put under /course-media/ (POST /__test/document), by name.
struct TestDocuments {
  // Both the GET and the POST handlers take this lock before touching `texts`.
  std::mutex lock;
  std::map<std::string, std::string> texts;
};

TestDocuments& test_documents() {
  // Created on first use and kept for the life of the program; entries are replaced but never
  // removed.
  static TestDocuments documents;
  return documents;
}

Response course_media(const Request& req) {
  // Everything after the prefix is the name, so "/course-media/a/b.md" looks up "a/b.md".
  const std::string name = req.path.substr(std::string_view("/course-media/").size());
  {
    auto& documents = test_documents();
    std::lock_guard g(documents.lock);
    // Documents a test has stored are looked up first, so a test can replace even built-in names
    // such as "lab-guide.md".
    if (const auto it = documents.texts.find(name); it != documents.texts.end())
      return Response::text(200, it->second, "text/markdown; charset=utf-8");
  }
  if (name == "algorithms.pdf") {
    // Built on the first request and then reused; likewise the zip below.
    static const Bytes pdf = course_pdf(4);
    return bytes("application/pdf", pdf);
  }
  if (name == "lab-guide.md")
    return Response::text(200, lab_guide, "text/markdown; charset=utf-8");
  if (name == "datasets.zip") {
    static const Bytes zip = course_zip(1572864);
    return bytes("application/zip", zip);
  }
  if (name.starts_with("cover-") && name.ends_with(".png")) {
    // The seed depends only on the name, so each cover URL always gets the same picture, while
    // different names, such as the bulk catalogue's "cover-bulk.png", usually get different
    // colours.
    std::uint32_t seed = 0;
    for (char c : name)
      seed = seed * 31 + static_cast<unsigned char>(c);
    return bytes("image/png", course_cover_png(400, 300, seed % 1000));
  }
  // "withdrawn.md" and every other name: gone, as a removed document is on the real storage.
  return Response::text(404, "not found");
}

} // namespace

// A diagonal two-colour gradient with a lighter disc, stored without compression (deflate's
// stored blocks), so that no compression library is needed.
Bytes course_cover_png(int width, int height, std::uint32_t seed) {
  // Colour a is the top-left end of the gradient and b the bottom-right end; with seed below 1000,
  // as course_media passes, a's channels stay within 40–159, 60–179 and 110–229, and b's within
  // 20–79, 30 and 50–109.
  const std::uint8_t a[3] = {static_cast<std::uint8_t>(40 + seed * 53 % 120),
                             static_cast<std::uint8_t>(60 + seed * 97 % 120),
                             static_cast<std::uint8_t>(110 + seed * 29 % 120)};
  const std::uint8_t b[3] = {static_cast<std::uint8_t>(20 + seed * 71 % 60), 30,
                             static_cast<std::uint8_t>(50 + seed * 13 % 60)};
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    // Each scanline is one filter byte plus three bytes per pixel: a 400×300 picture has 300 rows
    // of 1,201 bytes, 360,300 bytes in all.
    raw.push_back(0); // no filter
    for (int x = 0; x < width; ++x) {
      // x + y reaches at most width + height − 2, so t runs from 0 at the top-left corner to just
      // under 255 at the bottom-right.
      const int t = (x + y) * 255 / (width + height);
      const int dx = x - width * 2 / 3, dy = y - height / 3;
      // The disc is centred two thirds across and one third down, with radius height/4: for
      // 400×300 that is centre (266, 100) and radius 75.
      const bool disc = dx * dx + dy * dy < height * height / 16;
      for (int c = 0; c < 3; ++c) {
        int v = (a[c] * (255 - t) + b[c] * t) / 255;
        if (disc)
          v = std::min(255, v + 60);
        raw.push_back(static_cast<std::uint8_t>(v));
      }
    }
  }
  // The zlib stream header: deflate data with no preset dictionary.
  Bytes z = {0x78, 0x01};
  // A stored block holds at most 65,535 bytes: 360,300 bytes become five full blocks and a final
  // one of 32,625. The first byte of each block is 1 only on the last block; then come LEN and its
  // ones' complement.
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    put_le(z, static_cast<std::uint32_t>(n), 2);
    put_le(z, static_cast<std::uint32_t>(~n & 0xFFFF), 2);
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
  }
  // The Adler-32 of the uncompressed scanlines, which zlib requires big-endian after the blocks.
  std::uint32_t s1 = 1, s2 = 0;
  for (std::uint8_t v : raw) {
    s1 = (s1 + v) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  put_be(z, (s2 << 16) | s1);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put_be(header, static_cast<std::uint32_t>(width));
  put_be(header, static_cast<std::uint32_t>(height));
  // Bit depth 8, colour type 2 (truecolour), then compression, filter and interlace methods 0.
  header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
  png_chunk(png, "IHDR", header);
  png_chunk(png, "IDAT", z);
  png_chunk(png, "IEND", {});
  return png;
}

json with_course_screens(json demo) {
  // List entries are appended after the base demo's entries, while table records are set by id and
  // replace any base record with the same id.
  const json extra = json::parse(screens_data);
  for (const char* list : {"courses", "playlist", "accounts"})
    for (const auto& item : extra[list])
      demo[list].push_back(item);
  for (const char* table : {"resources", "surface_m3u8"})
    for (const auto& [id, record] : extra[table].items())
      demo[table][id] = record;
  return demo;
}

// Only the "bulk" user gets this catalogue; every other user gets nullopt.
std::optional<json> bulk_catalogue(const std::string& user, const std::string& media) {
  if (user != "bulk")
    return std::nullopt;
  static const char* const statuses[] = {"active",   "pending",    "expired",
                                         "inactive", "unenrolled", "archived"};
  json courses = json::array(), playlist = json::array();
  // Statuses cycle through the six values, and only odd i has a cover: i = 0 is "c-bulk-1", active
  // with an empty image_url, and i = 1 is "c-bulk-2", pending with a cover. Each course gets two
  // sections: "-s1" as a video and "-s2" as a PDF.
  for (std::size_t i = 0; i < bulk_course_count; ++i) {
    const std::string id = "c-bulk-" + std::to_string(i + 1);
    const std::string name = "批量课程 " + std::to_string(i + 1);
    courses.push_back({{"course_id", id},
                       {"course_name", name},
                       {"description", "第 " + std::to_string(i + 1) +
                                           " 门课程的简介：它足够长，在卡片上要占满两行并被截断，"
                                           "这样列表的排版与真实目录一样费力。"},
                       {"image_url", i % 2 ? media + "/course-media/cover-bulk.png" : ""},
                       {"status", statuses[i % 6]}});
    for (int s = 1; s <= 2; ++s)
      playlist.push_back({{"course_id", id},
                          {"section_id", id + "-s" + std::to_string(s)},
                          {"course_name", name},
                          {"section_name", "第 " + std::to_string(s) + " 节"},
                          {"section_type", s == 1 ? "video" : "pdf"}});
  }
  return json{{"playlist", std::move(playlist)}, {"courses", std::move(courses)}};
}

std::optional<json> edge_catalogue(const std::string& user) {
  if (user != "edge")
    return std::nullopt;
  json courses = json::array(), playlist = json::array();
  // Every section here uses the id "s-edge-lost", whose resource in screens_data is of type
  // "surface_m3u8" with an empty url and has no entry in the "surface_m3u8" table.
  for (std::size_t i = 0; i < edge_course_ids.size(); ++i) {
    const std::string id(edge_course_ids[i]);
    const std::string name = "边界课程 " + std::to_string(i + 1);
    courses.push_back({{"course_id", id},
                       {"course_name", name},
                       {"description", "课程编号：" + id},
                       {"image_url", ""},
                       {"status", "active"}});
    // Every course holds the same video, whose playlist text the service cannot hand out.
    playlist.push_back({{"course_id", id},
                        {"section_id", "s-edge-lost"},
                        {"course_name", name},
                        {"section_name", "加密视频（播放列表缺失）"},
                        {"section_type", "video"}});
  }
  return json{{"playlist", std::move(playlist)}, {"courses", std::move(courses)}};
}

std::optional<json> edge_notices(const std::string& user) {
  if (user != "edge")
    return std::nullopt;
  static const char* const kinds[] = {"system", "course", "vendor"};
  json notices = json::array();
  // Numbering starts at 1; each body has 30 paragraphs, the day is 1 + i % 28 and the hour i % 24,
  // and the type cycles through `kinds`: i = 1 gives day 02, hour 01 and type "course".
  for (std::size_t i = 1; i <= edge_notice_count; ++i) {
    std::string body = "# 通知 " + std::to_string(i) + "\n\n";
    for (int p = 1; p <= 30; ++p)
      body += "第 " + std::to_string(p) + " 段：这一条通知足够长，详情区要自己滚动。\n\n";
    char when[32];
    std::snprintf(when, sizeof when, "2026-11-%02zuT%02zu:30:00", 1 + i % 28, i % 24);
    notices.push_back({{"title", "边界通知 " + std::to_string(i)},
                       {"content", body},
                       {"created_at", when},
                       {"type", kinds[i % 3]}});
  }
  return notices;
}

void register_course_media(Router& router) {
  // Every GET under /course-media/ is answered by course_media, with the cross-origin header
  // added.
  router.plain("GET", "/course-media/*",
               [](const Request& req) { return readable_by_page(course_media(req)); });
  // For the tests: {"name": "x.md", "text": "..."} serves that Markdown at /course-media/x.md.
  router.plain("POST", "/__test/document", [](const Request& req) {
    // With exceptions turned off, malformed JSON yields a discarded value; it is not an object, so
    // it ends in the 400 below.
    const json body = json::parse(req.body.begin(), req.body.end(), nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
        !body.contains("text") || !body["text"].is_string())
      return Response::text(400, "expected {\"name\": \"x.md\", \"text\": \"...\"}");
    auto& documents = test_documents();
    std::lock_guard g(documents.lock);
    // Storing a name again replaces its text; the text is served until the process ends.
    documents.texts[body["name"].get<std::string>()] = body["text"].get<std::string>();
    return Response::json("null");
  });
  // The base demo's documents, readable by the page as well.
  if (const PlainHandler* docs = router.find_plain("GET", "/docs/"); docs && *docs) {
    router.plain("GET", "/docs/*", [previous = *docs](const Request& req) {
      return readable_by_page(previous(req));
    });
  }
}

} // namespace course
