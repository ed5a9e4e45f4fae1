// The page shown when the application cannot be mounted at all. The error's message and stack
// are set as text: they may hold markup from anywhere, and must never become part of the page.

function paragraph(doc: Document, label: string | null, text: string): HTMLParagraphElement {
  const p = doc.createElement('p')
  if (label !== null) {
    const strong = doc.createElement('strong')
    strong.textContent = label
    p.append(strong, doc.createTextNode(' '))
  }
  p.append(doc.createTextNode(text))
  return p
}

export function describeError(error: unknown): { message: string; stack: string } {
  const e = error as { message?: unknown; stack?: unknown } | null
  const message = e && typeof e === 'object' && e.message ? String(e.message) : String(error)
  const stack = e && typeof e === 'object' && e.stack ? String(e.stack) : '无堆栈信息'
  return { message, stack }
}

export function renderMountFailure(error: unknown, doc: Document = document): HTMLElement {
  const { message, stack } = describeError(error)
  const block = doc.createElement('div')
  block.className = 'mount-failure'
  block.style.padding = '20px'
  block.style.fontFamily = 'Arial, sans-serif'
  block.style.color = '#333'

  const heading = doc.createElement('h2')
  heading.textContent = '应用加载失败'
  heading.style.color = '#f56c6c'

  const details = paragraph(doc, '错误详情:', stack)
  details.style.whiteSpace = 'pre-wrap'

  block.append(
    heading,
    paragraph(doc, '错误信息:', message),
    details,
    paragraph(doc, null, '请检查控制台获取更多信息'),
  )

  const host = doc.getElementById('app') ?? doc.body
  host.replaceChildren(block)
  return block
}
