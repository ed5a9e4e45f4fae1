// Markdown texts for the renderer's tests: a corpus of every block and inline kind, kept as
// files so that the benchmark in the real window checks the same texts, and edge cases.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

const corpusDir = join(__dirname, 'corpus')
export const CORPUS: [string, string][] = readdirSync(corpusDir)
  .filter((name) => name.endsWith('.md'))
  .sort()
  .map((name) => [name, readFileSync(join(corpusDir, name), 'utf8')])

// Texts that lead marked's rules through their rarer paths, and outside text as a hostile
// service could write it.
export const EDGE: [string, string][] = [
  // The sanitiser drops comments and form controls, so these stay out of the shared corpus.
  ['comments', 'a <!-- comment --> b\n\n<!--\nmulti-line comment\n-->\n\nc'],
  ['task list items', '+ plus\n+ [ ] task open\n+ [x] task done\n\n- [ ] loose\n\n- [X] task'],
  ['an empty text', ''],
  ['only line breaks', '\n\n\n'],
  ['Windows and old Mac line ends', 'a\r\nb\r\n\r\n# h\r\rc\r==='],
  ['a setext underline after a quote line', 'a\n> q\n==='],
  ['a setext underline after a heading line', 'a\n# h\n==='],
  ['a setext underline after a list line', 'a\n- l\n---'],
  ['a setext underline after a blank line', 'a\n\n==='],
  ['a setext underline after a line of spaces', 'a\n   \n==='],
  ['a setext underline with spaces around it', 'a\n   ===   \nb'],
  ['an underline indented as code', 'a\n    ==='],
  ['an underline followed by text', 'a\n=== x\n---'],
  ['an underline after a line separator', 'a\u2028b\n===\n'],
  ['an underline that starts the text', '\n===\n'],
  ['an underline followed by blank lines', 'Title\n==\n\n\n\nnext'],
  ['a setext heading after a definition', '[a]: /u\nTitle\n---'],
  ['a setext heading of many lines', 'one\ntwo\nthree\n---'],
  ['a setext heading in a list item', '- item\n  text\n  ---'],
  ['a setext heading in a quote', '> quote\n> ==='],
  ['a long run of asterisks', '*'.repeat(3000)],
  ['a long run of underscores in words', 'a_'.repeat(2000)],
  ['a long run of opening brackets', '['.repeat(3000) + 'x'],
  ['brackets and parentheses in turn', '[]('.repeat(1000)],
  ['a long run of backticks', '`'.repeat(3000) + 'x'],
  ['a long run of tildes', '~'.repeat(3000)],
  ['a long run of angle brackets', '<'.repeat(3000)],
  ['quotes nested 200 deep', '>'.repeat(200) + ' deep'],
  ['lists nested 100 deep', Array.from({ length: 100 }, (_, i) => ' '.repeat(2 * i) + '- x').join('\n')],
  ['many emphasis openers without closers', '*a '.repeat(1000)],
  ['links with odd characters', '[a](<>) [b](\\) [c](javascript:alert(1)) [d](%) [e](\u0000) [f](\u202e)'],
  ['a link whose label runs long', '[' + 'a'.repeat(5000) + '](u)'],
  ['script and handlers', '<script>alert(1)</script>\n\n<img src=x onerror="alert(1)">'],
  ['the UI kit\'s own classes', '<div class="el-overlay"><div class="el-dialog">登录已过期</div></div>'],
  ['a long fenced block', '```js\n' + 'const a = "x" // c\n'.repeat(2000) + '```'],
  ['a fence that never closes', '```\n' + 'line\n'.repeat(500)],
  ['a table of many rows', '| a | b |\n|---|---|\n' + '| 1 | *2* |\n'.repeat(500)],
  ['many short paragraphs', Array.from({ length: 500 }, (_, i) => `Paragraph ${i} with *text*.`).join('\n\n')],
  ['lines without blank lines between headings', Array.from({ length: 300 }, (_, i) => `text ${i}\n# h${i}`).join('\n')],
  ['odd Unicode', '\u0000 \ufffd \ud800 𝒜 ‮ \u200b *强调* _中文_ **粗体**'],
]
