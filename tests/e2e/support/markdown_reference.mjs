// The reference for the Markdown benchmark and test: the page's own libraries (marked,
// marked-highlight, highlight.js, from web/node_modules) configured as the page configures them,
// without anything of the page itself, run by node on the same text.
//
//   node markdown_reference.mjs WEB_DIR MARKDOWN_FILE HTML_FILE ROUNDS
//
// Writes the HTML to HTML_FILE and prints {"parse_ms": the median of ROUNDS parses} as JSON.
import { readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'

const [webDir, markdownFile, htmlFile, roundsText] = process.argv.slice(2)
const require = createRequire(join(webDir, 'package.json'))
const { Marked } = require('marked')
const { markedHighlight } = require('marked-highlight')
const hljs = require('highlight.js')

const marked = new Marked(
  markedHighlight({
    langPrefix: 'hljs language-',
    highlight: (code, lang) =>
      hljs.highlight(code, { language: lang && hljs.getLanguage(lang) ? lang : 'plaintext' }).value,
  }),
)
const text = readFileSync(markdownFile, 'utf8')
const rounds = Math.max(1, Number(roundsText) || 1)
let html = ''
const times = []
for (let i = 0; i < rounds; i++) {
  const start = performance.now()
  html = marked.parse(text, { async: false })
  times.push(performance.now() - start)
}
times.sort((a, b) => a - b)
writeFileSync(htmlFile, html)
process.stdout.write(JSON.stringify({ parse_ms: times[Math.floor(times.length / 2)] }) + '\n')
